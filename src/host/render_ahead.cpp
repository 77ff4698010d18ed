// The render-ahead pool: a plan of photos in priority order, worker threads, and handing a
// finished render to the exporter's call.
#include "host/render_ahead.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "host/host_errors.h"
#include "platform/log.h"

namespace trovel::host {

bool sameOptions(const ImageExportOptions& a, const ImageExportOptions& b) {
    return a.format == b.format && a.quality == b.quality && a.unused == b.unused &&
           a.width == b.width && a.height == b.height && a.metadata == b.metadata;
}

RenderAhead::RenderAhead(RenderFunction render, unsigned threads, size_t window, size_t byteBudget,
                         std::function<void()> threadEnd, bool firstAhead)
    : render_(std::move(render)),
      threadEnd_(std::move(threadEnd)),
      threadCount_(std::max(1u, threads)),
      window_(std::max<size_t>(1, window)),
      byteBudget_(byteBudget),
      firstAhead_(firstAhead) {}

RenderAhead::~RenderAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++generation_;
        jobs_.clear();
    }
    workAvailable_.notify_all();
    jobFinished_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void RenderAhead::plan(const std::vector<uint32_t>& indices, const ImageExportOptions& options) {
    {
        std::lock_guard lock(mutex_);
        // A plan with the same options keeps the renders it still wants: a selection that is
        // planned again as it grows loses nothing already under way.
        std::deque<Job> earlier;
        if (planned_ && sameOptions(options, options_)) {
            earlier.swap(jobs_);
        } else {
            ++generation_;
            lead_.reset();
            if (firstAhead_ && !indices.empty()) lead_ = indices.front();
        }
        jobs_.clear();
        options_ = options;
        planned_ = true;
        // The earlier jobs by index: a selection read photo by photo is planned again after
        // each one, and a search of the earlier plan for every photo of the new one made
        // reading 5,000 photos take most of a minute before the first upload.
        std::unordered_map<uint32_t, size_t> earlierAt;
        earlierAt.reserve(earlier.size());
        for (size_t k = 0; k < earlier.size(); ++k) earlierAt.emplace(earlier[k].index, k);
        std::unordered_set<uint32_t> seen;
        seen.reserve(indices.size());
        for (uint32_t index : indices) {
            if (!seen.insert(index).second) continue;
            auto kept = earlierAt.find(index);
            if (kept != earlierAt.end())
                jobs_.push_back(std::move(earlier[kept->second]));
            else
                jobs_.push_back(Job{index, State::Queued, std::nullopt});
        }
        // Started on first use, so that a host that never exports holds no threads.
        while (workers_.size() < threadCount_) workers_.emplace_back([this] { work(); });
    }
    jobFinished_.notify_all();
    workAvailable_.notify_all();
}

std::optional<Rendered> RenderAhead::take(uint32_t index, const ImageExportOptions& options) {
    std::unique_lock lock(mutex_);
    if (!sameOptions(options, options_)) return std::nullopt;
    auto job = findLocked(index);
    if (job == jobs_.end()) return std::nullopt;
    jobs_.erase(jobs_.begin(), job);
    // What was dropped frees places in the window.
    workAvailable_.notify_all();
    uint64_t generation = generation_;
    if (jobs_.front().state == State::Queued) {
        jobs_.pop_front();
        lock.unlock();
        workAvailable_.notify_all();
        return renderGuarded(index, options);
    }
    jobFinished_.wait(lock, [&] {
        return generation != generation_ || jobs_.empty() || jobs_.front().state == State::Done;
    });
    if (generation != generation_ || jobs_.empty() || jobs_.front().index != index)
        return std::nullopt;
    std::optional<Rendered> result = std::move(jobs_.front().result);
    jobs_.pop_front();
    lock.unlock();
    workAvailable_.notify_all();
    return result;
}

bool RenderAhead::hasPlanFor(const ImageExportOptions& options) const {
    std::lock_guard lock(mutex_);
    return !jobs_.empty() && sameOptions(options, options_);
}

void RenderAhead::cancel() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        jobs_.clear();
        planned_ = false;
        lead_.reset();
    }
    jobFinished_.notify_all();
}

uint64_t RenderAhead::workerRenders() const {
    std::lock_guard lock(mutex_);
    return workerRenders_;
}

Rendered RenderAhead::renderGuarded(uint32_t index, const ImageExportOptions& options) const {
    try {
        return render_(index, options);
    } catch (const std::exception& e) {
        // On a render thread, which nothing above guards: the photo fails with the reason.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        Rendered failed;
        failed.error = Error::make(kHostErrorDomain, kHostRenderFailed,
                                   std::string("Unexpected exception: ") + e.what());
        return failed;
    }
}

size_t RenderAhead::inFlightLocked() const {
    return static_cast<size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state != State::Queued; }));
}

size_t RenderAhead::runningLocked() const {
    return static_cast<size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::Running; }));
}

bool RenderAhead::leadRenderingLocked() const {
    if (!lead_) return false;
    auto job = std::find_if(jobs_.begin(), jobs_.end(),
                            [this](const Job& j) { return j.index == *lead_; });
    // Taken by the exporter (rendered on its thread) or dropped: nothing to keep ahead.
    return job != jobs_.end() && job->state != State::Done;
}

size_t RenderAhead::heldBytesLocked() const {
    size_t bytes = 0;
    for (const Job& j : jobs_)
        if (j.result) bytes += j.result->data.size();
    return bytes;
}

std::deque<RenderAhead::Job>::iterator RenderAhead::findLocked(uint32_t index) {
    return std::find_if(jobs_.begin(), jobs_.end(),
                        [index](const Job& j) { return j.index == index; });
}

void RenderAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto next = jobs_.end();
        workAvailable_.wait(lock, [&] {
            if (stopping_) return true;
            if (inFlightLocked() >= window_ || heldBytesLocked() >= byteBudget_) return false;
            next = std::find_if(jobs_.begin(), jobs_.end(),
                                [](const Job& j) { return j.state == State::Queued; });
            if (next == jobs_.end()) return false;
            // While the plan's first photo renders, the others use at most half the other
            // threads: renders on sibling hyperthreads and in the same cache slow it down, and
            // the work around the start of an export (reading the selection, logging in)
            // needs a core too; the first upload waits for nothing else.
            if (leadRenderingLocked() && next->index != *lead_ &&
                runningLocked() >= 1 + (threadCount_ - 1) / 2)
                return false;
            return true;
        });
        if (stopping_) {
            lock.unlock();
            if (threadEnd_) threadEnd_();
            return;
        }
        next->state = State::Running;
        uint32_t index = next->index;
        ImageExportOptions options = options_;
        uint64_t generation = generation_;
        lock.unlock();
        Rendered result = renderGuarded(index, options);
        lock.lock();
        ++workerRenders_;
        if (generation == generation_) {
            if (auto job = findLocked(index); job != jobs_.end() && job->state == State::Running) {
                job->state = State::Done;
                job->result = std::move(result);
            }
            if (lead_ == index) lead_.reset();
        }
        jobFinished_.notify_all();
        // A freed place in the window, or the first photo done, may let others start.
        workAvailable_.notify_all();
    }
}

}  // namespace trovel::host
