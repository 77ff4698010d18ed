// Rendering photos ahead of the exporter on several threads: the exporter asks for its
// photos one at a time in selection order, while the renders of the next ones already run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/export_protocols.h"

namespace trovel::host {

// One photo rendered as a JPEG, or the reason it could not be.
struct Rendered {
    bool ok = false;
    std::string data;
    PixelSize size;
    Error error;
    // The MD5 sums (hex) of data and of the photo's own file, taken on the render thread: the
    // exporter's one thread would otherwise read both again for every photo it sends.
    ExportedChecksums checksums;
};

bool sameOptions(const ImageExportOptions& a, const ImageExportOptions& b);

class RenderAhead {
public:
    using RenderFunction =
        std::function<Rendered(uint32_t index, const ImageExportOptions& options)>;

    // render runs on the worker threads (threads of them, started with the first plan) and on
    // the threads that take a photo whose render has not begun. At most window photos are
    // rendering or rendered and waiting to be taken, and no render starts while the finished
    // ones waiting hold byteBudget bytes or more: full-size renders of large photos are many
    // megabytes each.
    // threadEnd runs on each worker thread as it ends.
    // With firstAhead, the first photo of a plan with new options is kept ahead: until it is
    // rendered, the other photos use at most (threads - 1) / 2 threads.
    RenderAhead(RenderFunction render, unsigned threads, size_t window,
                size_t byteBudget = kDefaultByteBudget, std::function<void()> threadEnd = {},
                bool firstAhead = false);
    static constexpr size_t kDefaultByteBudget = 256u << 20;
    // Cancels, then waits for renders under way (their results are dropped).
    ~RenderAhead();
    RenderAhead(const RenderAhead&) = delete;
    RenderAhead& operator=(const RenderAhead&) = delete;

    // Replaces the plan: these indices (duplicates ignored), in this order of priority, with
    // these options. With the options of the plan before, renders of photos still planned are
    // kept (done, under way or waiting); with other options the earlier renders finish unused.
    void plan(const std::vector<uint32_t>& indices, const ImageExportOptions& options);

    // The photo at index rendered with options, when the plan holds it with those options:
    // a finished render at once, one under way when it finishes, one not yet begun rendered
    // here on the calling thread. Photos planned before it are dropped from the plan (the
    // exporter asks in selection order, so it has passed over them). Nothing when the plan
    // does not hold it or is cancelled meanwhile; the caller then renders it itself.
    std::optional<Rendered> take(uint32_t index, const ImageExportOptions& options);

    // Whether photos with these options are still planned.
    bool hasPlanFor(const ImageExportOptions& options) const;

    // Drops the plan; renders under way finish unused.
    void cancel();

    // How many renders the worker threads have finished (used or not), for tests and benchmarks.
    uint64_t workerRenders() const;

private:
    enum class State { Queued, Running, Done };
    struct Job {
        uint32_t index = 0;
        State state = State::Queued;
        std::optional<Rendered> result;
    };

    Rendered renderGuarded(uint32_t index, const ImageExportOptions& options) const;
    void work();
    size_t inFlightLocked() const;
    size_t runningLocked() const;
    bool leadRenderingLocked() const;
    size_t heldBytesLocked() const;
    std::deque<Job>::iterator findLocked(uint32_t index);

    RenderFunction render_;
    std::function<void()> threadEnd_;
    unsigned threadCount_;
    size_t window_;
    size_t byteBudget_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable jobFinished_;
    std::deque<Job> jobs_;
    ImageExportOptions options_{};
    uint64_t generation_ = 0;  // counts plans and cancels; a render of an older one is dropped
    uint64_t workerRenders_ = 0;
    bool firstAhead_;
    bool planned_ = false;          // a plan is held (not cancelled since)
    std::optional<uint32_t> lead_;  // the first photo of the plan, until it is rendered
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace trovel::host
