// Rendering ahead: priority in plan order, the window bound, taking finished, running and
// unstarted renders, cancelling and destroying while renders run; and through the host, the
// same bytes as a direct render.
#include "host/render_ahead.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "host/local_files_host.h"
#include "host_test_support.h"
#include "platform/format.h"

namespace trovel::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::HostTest;
using testing::slurp;

// A render function the test holds back: each render waits until released, and everything
// it was asked is recorded.
class Gate {
public:
    // The returned function keeps a pointer to this gate, so the gate must outlive the RenderAhead
    // that calls it. Each test declares the gate first, and reverse destruction order then ends
    // the RenderAhead before it.
    RenderAhead::RenderFunction function() {
        return [this](uint32_t index, const ImageExportOptions& options) {
            // One mutex guards all the fields. The wait below gives it up while a render is held,
            // which lets several renders be held at once and lets release(), open() and the
            // getters in.
            std::unique_lock lock(mutex_);
            started_.push_back(index);
            threads_[index] = std::this_thread::get_id();
            ++running_;
            maxRunning_ = std::max(maxRunning_, running_);
            // Tests in waitForStarts() and held renders sleep on the same condition variable, so
            // all are woken; waking one could pick a sleeper whose condition is still false.
            changed_.notify_all();
            // The condition is tested before sleeping, so a release made before its render starts
            // is not lost.
            changed_.wait(lock, [&] { return open_ || released_.count(index); });
            --running_;
            Rendered r;
            r.ok = true;
            // The index and the width are in the data so that a test can tell a render of another
            // photo, or one made with other options, from the right one.
            r.data = format("render %d at %d", index, options.width);
            return r;
        };
    }
    // A release lasts: the index stays in the set, and a later render of it passes straight
    // through.
    void release(uint32_t index) {
        std::lock_guard lock(mutex_);
        released_.insert(index);
        changed_.notify_all();
    }
    // Opening cannot be undone. Renders held now and those started later all go through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until count renders have started; false after a while.
    bool waitForStarts(size_t count) {
        std::unique_lock lock(mutex_);
        // started_ is never cleared, so count is the total since the gate was made, not the number
        // running now. Waiting for 3 is met by two finished renders and one held.
        return changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
    }
    std::vector<uint32_t> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int maxRunning() {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    std::thread::id threadOf(uint32_t index) {
        std::lock_guard lock(mutex_);
        // An index that never started gets a default id here, which equals no running thread's id.
        return threads_[index];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> started_;
    std::map<uint32_t, std::thread::id> threads_;
    std::set<uint32_t> released_;
    bool open_ = false;
    int running_ = 0;
    int maxRunning_ = 0;
};

// The box is square, so the width alone tells two sets of options apart: at(10) matches another
// at(10) and differs from at(20).
ImageExportOptions at(int width) {
    ImageExportOptions o;
    o.quality = 3;
    o.width = width;
    o.height = width;
    o.metadata = 3;
    return o;
}

TEST(RenderAhead, OneThreadRendersInPlanOrderWithinTheWindow) {
    Gate gate;
    RenderAhead ahead(gate.function(), 1, 2);
    ahead.plan({5, 3, 3, 9, 1}, at(100));
    ASSERT_TRUE(gate.waitForStarts(1));
    gate.release(5);
    ASSERT_TRUE(gate.waitForStarts(2));
    gate.release(3);
    // 5 and 3 are done and not taken: the window of two is full, so 9 waits.
    std::this_thread::sleep_for(100ms);
    // A start that must not happen cannot be waited for. The sleep gives the idle thread time to
    // start 9 wrongly before the list is read.
    EXPECT_EQ(gate.started(), (std::vector<uint32_t>{5, 3}));
    auto five = ahead.take(5, at(100));
    ASSERT_TRUE(five);
    EXPECT_EQ(five->data, "render 5 at 100");
    // Taking 5 leaves only 3 in the window, which makes room for 9.
    ASSERT_TRUE(gate.waitForStarts(3));
    EXPECT_EQ(gate.started(),
              (std::vector<uint32_t>{5, 3, 9}));  // the duplicate 3 was planned once
    gate.open();
    EXPECT_EQ(ahead.take(3, at(100))->data, "render 3 at 100");
    EXPECT_EQ(ahead.take(9, at(100))->data, "render 9 at 100");
    EXPECT_EQ(ahead.take(1, at(100))->data, "render 1 at 100");
    EXPECT_FALSE(ahead.hasPlanFor(at(100)));
    // Renders made by take() on this thread count too. When 1 is taken, 5, 3 and 9 are already
    // finished, so the maximum stays at 1 whichever thread renders it.
    EXPECT_LE(gate.maxRunning(), 1);
}

TEST(RenderAhead, NoRenderStartsWhileTheWaitingOnesHoldTheByteBudget) {
    Gate gate;
    gate.open();
    // Each render is 15 bytes ("render N at 100"); a budget of 20 lets two be held at most.
    RenderAhead ahead(gate.function(), 1, 10, 20);
    // With nothing held 0 starts, and with 15 bytes held, still under 20, 1 starts. At 30 bytes 2
    // has to wait, although the window of 10 has room.
    ahead.plan({0, 1, 2, 3}, at(100));
    ASSERT_TRUE(gate.waitForStarts(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gate.started(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(ahead.take(0, at(100))->data, "render 0 at 100");
    EXPECT_EQ(ahead.take(1, at(100))->data, "render 1 at 100");
    // Both takes bring the held bytes back to 0, so 2 starts, and 3 follows at 15 bytes.
    ASSERT_TRUE(gate.waitForStarts(4));
    EXPECT_EQ(ahead.take(3, at(100))->data, "render 3 at 100");
}

TEST(RenderAhead, TakeWaitsForARunningRenderAndRendersAnUnstartedOneItself) {
    Gate gate;
    RenderAhead ahead(gate.function(), 2, 2);
    ahead.plan({0, 1, 2, 3}, at(50));
    ASSERT_TRUE(gate.waitForStarts(2));
    // The window holds two; its two threads may start them in either order.
    auto started = gate.started();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<uint32_t>{0, 1}));
    // The release has to come from another thread, because take(0) blocks this one until the
    // render of 0 is finished.
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        gate.release(0);
    });
    EXPECT_EQ(ahead.take(0, at(50))->data, "render 0 at 50");
    releaser.join();
    // The render came from a worker: take() waited for the one under way and did not start a
    // second on this thread.
    EXPECT_NE(gate.threadOf(0), std::this_thread::get_id());
    // Taking 3 drops 1 and 2, which the exporter passed over.
    gate.open();
    auto three = ahead.take(3, at(50));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->data, "render 3 at 50");
    EXPECT_FALSE(ahead.hasPlanFor(at(50)));
    // Nothing is planned any more, and a passed-over photo is not taken later.
    EXPECT_FALSE(ahead.take(1, at(50)));
}

TEST(RenderAhead, AnUnstartedRenderIsMadeOnTheCallersThread) {
    Gate gate;
    RenderAhead ahead(gate.function(), 1, 1);
    ahead.plan({0, 1, 2}, at(10));
    ASSERT_TRUE(gate.waitForStarts(1));  // the one thread is held on 0; 1 and 2 wait
    // Released before the take, because take() renders 2 on this very thread, which would
    // otherwise wait in the gate with nobody to release it. Photo 0 stays held, so the only worker
    // cannot be the one that renders 2.
    gate.release(2);
    auto two = ahead.take(2, at(10));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->data, "render 2 at 10");
    EXPECT_EQ(gate.threadOf(2), std::this_thread::get_id());
    // The worker is still held on 0, and the destructor waits for renders under way, so the test
    // could not end with the gate shut.
    gate.open();
}

TEST(RenderAhead, OtherOptionsOrUnplannedIndicesAreNotTaken) {
    Gate gate;
    gate.open();
    RenderAhead ahead(gate.function(), 2, 4);
    EXPECT_FALSE(ahead.take(0, at(10)));
    ahead.plan({0, 1}, at(10));
    // A take that does not match, by options or by index, returns nothing and leaves the plan as
    // it was; the checks below find it still there.
    EXPECT_FALSE(ahead.take(0, at(20)));
    EXPECT_FALSE(ahead.take(7, at(10)));
    EXPECT_TRUE(ahead.hasPlanFor(at(10)));
    EXPECT_FALSE(ahead.hasPlanFor(at(20)));
    EXPECT_EQ(ahead.take(1, at(10))->data, "render 1 at 10");
}

TEST(RenderAhead, CancelWakesAWaitingTakeAndDropsTheRest) {
    Gate gate;
    RenderAhead ahead(gate.function(), 2, 4);
    ahead.plan({0, 1, 2, 3}, at(10));
    ASSERT_TRUE(gate.waitForStarts(2));
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        ahead.cancel();
    });
    EXPECT_FALSE(ahead.take(0, at(10)));  // the render under way is dropped, not waited for
    canceller.join();
    EXPECT_FALSE(ahead.hasPlanFor(at(10)));
    // The gate opens only after take() has returned, so its empty answer came from the cancel and
    // not from a render that finished.
    gate.open();
    // The two renders under way finish unused; no further one starts.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gate.started().size(), 2u);
}

TEST(RenderAhead, DestroyedWhileRendersRun) {
    Gate gate;
    // Declared outside the block because it has to open the gate while the destructor, at the end
    // of the block, is waiting for the three held renders.
    std::thread opener;
    // Atomic because the end hook runs on each of the three worker threads.
    std::atomic<int> ended{0};
    {
        RenderAhead ahead(gate.function(), 3, 6, RenderAhead::kDefaultByteBudget, [&] { ++ended; });
        ahead.plan({0, 1, 2, 3, 4, 5, 6, 7}, at(10));
        ASSERT_TRUE(gate.waitForStarts(3));
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.open();
        });
    }
    opener.join();
    // The three renders under way were waited for; nothing more started; each thread ended
    // through its end hook.
    EXPECT_EQ(gate.started().size(), 3u);
    EXPECT_EQ(ended, 3);
}

TEST(RenderAhead, PlanningAgainWithTheSameOptionsKeepsTheRendersUnderWay) {
    Gate gate;
    RenderAhead ahead(gate.function(), 3, 4);
    ahead.plan({0}, at(10));
    ASSERT_TRUE(gate.waitForStarts(1));
    // The selection grows as it is read: the render of 0 under way is still wanted.
    ahead.plan({0, 1}, at(10));
    ahead.plan({0, 1, 2}, at(10));
    // Photo 0 is still held on its thread, so the second and third starts are 1 and 2 on the other
    // two. A restarted plan would show 0 twice in the sorted list below.
    ASSERT_TRUE(gate.waitForStarts(3));
    gate.open();
    EXPECT_EQ(ahead.take(0, at(10))->data, "render 0 at 10");
    EXPECT_EQ(ahead.take(2, at(10))->data, "render 2 at 10");
    auto started = gate.started();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<uint32_t>{0, 1, 2})) << "a photo was rendered twice";
    // Other options start over.
    ahead.plan({3, 4}, at(20));
    EXPECT_EQ(ahead.take(4, at(20))->data, "render 4 at 20");
}

TEST(RenderAhead, TheFirstPhotoOfAPlanIsKeptAheadOfTheOthers) {
    // While the first photo renders, the others get half of the remaining threads, rounded down:
    // with 5 threads (5 - 1) / 2 = 2, with 2 threads none.
    struct Row {
        unsigned threads;
        size_t othersWhileFirstRenders;
    } rows[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threads);
        Gate gate;
        RenderAhead ahead(gate.function(), row.threads, 8, RenderAhead::kDefaultByteBudget, {},
                          /*firstAhead=*/true);
        // The first photo is 7, the highest index, so its precedence can only come from its place
        // in the plan. The window of 8 is larger than the six photos and holds nothing back.
        ahead.plan({7, 1, 2, 3, 4, 5}, at(10));
        ASSERT_TRUE(gate.waitForStarts(1 + row.othersWhileFirstRenders));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(gate.started().size(), 1 + row.othersWhileFirstRenders);
        auto started = gate.started();
        // With several threads the order of the starts is not fixed, so 7 is looked for anywhere
        // in the list.
        EXPECT_NE(std::find(started.begin(), started.end(), 7u), started.end());
        // Once the first is rendered every thread works.
        gate.release(7);
        // Photo 7 is done and every thread now holds one render, which makes 1 + threads starts in
        // all: 4 with three threads. The plan's six photos are the upper limit.
        ASSERT_TRUE(gate.waitForStarts(std::min<size_t>(6, 1 + row.threads)));
        gate.open();
        EXPECT_EQ(ahead.take(7, at(10))->data, "render 7 at 10");
        EXPECT_EQ(ahead.take(5, at(10))->data, "render 5 at 10");
    }
}

TEST(RenderAhead, AnExceptionInARenderBecomesAFailure) {
    RenderAhead ahead(
        [](uint32_t, const ImageExportOptions&) -> Rendered { throw std::runtime_error("boom"); },
        1, 1);
    ahead.plan({0}, at(10));
    auto r = ahead.take(0, at(10));
    // The failure arrives as a result with ok false, unlike the empty answer for a photo that is
    // not planned. An exception leaving a worker thread would end the process.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(r->error.is(kHostErrorDomain, kHostRenderFailed));
}

// Compares the files a host writes with render-ahead to those written without it, byte for byte.
class HostRenderAhead : public HostTest {
protected:
    std::vector<fs::path> photos(int count, int width = 1200, int height = 900) {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            SamplePhoto s;
            s.width = width;
            s.height = height;
            // Each photo has its own seed and title, so renders handed out for the wrong index
            // would show up as different bytes.
            s.seed = static_cast<uint32_t>(i + 1);
            s.title = format("photo %d", i);
            files.push_back(sample(format("p%d.jpg", i), s));
        }
        return files;
    }
    static ImageExportOptions options() { return at(500); }

    // The bytes a host without render-ahead writes for each photo.
    std::vector<std::string> direct(const std::vector<fs::path>& files) {
        LocalFilesHost host(files, testing::hostOptions(0, false));
        std::vector<std::string> bytes;
        for (uint32_t i = 0; i < files.size(); ++i) {
            fs::path dest = dir / format("direct%d.jpg", i);
            EXPECT_TRUE(host.exportImageAtIndex(i, dest.string(), options()));
            bytes.push_back(slurp(dest));
        }
        // Confirms that the reference bytes did not themselves come from render-ahead.
        EXPECT_EQ(host.renderedAhead(), 0u);
        return bytes;
    }
};

TEST_F(HostRenderAhead, PrefetchedRendersAreTheDirectRendersBytes) {
    auto files = photos(8);
    auto expected = direct(files);
    // Automatic render-ahead is off here, so the plan comes from prefetch() alone.
    LocalFilesHost host(files, testing::hostOptions(4, false));
    host.prefetch({0, 1, 2, 3, 4, 5, 6, 7}, options());
    // The exporter passes over photo 2 and 5.
    for (uint32_t i : {0u, 1u, 3u, 4u, 6u, 7u}) {
        SCOPED_TRACE(i);
        fs::path dest = dir / format("ahead%d.jpg", i);
        ASSERT_TRUE(host.exportImageAtIndex(i, dest.string(), options()));
        EXPECT_EQ(slurp(dest), expected[i]);
        EXPECT_EQ(host.lastExportedImageSize().width, 500);
    }
    // No exact number is expected: a photo the exporter reaches before a worker does is rendered
    // by the export call itself.
    EXPECT_GT(host.renderedAhead(), 0u);
    // Nothing is written but what the exporter asked for.
    EXPECT_FALSE(fs::exists(dir / "ahead2.jpg"));
}

TEST_F(HostRenderAhead, TheFirstExportPlansTheRestOfTheSelection) {
    auto files = photos(6);
    auto expected = direct(files);
    fs::path movie = dir / "between.mp4";
    testing::spit(movie, "movie");
    std::vector<fs::path> selection = files;
    // The movie becomes index 3 and the later photos move up by one. The loop leaves it out of
    // written, so that list still lines up with expected.
    selection.insert(selection.begin() + 3, movie);
    LocalFilesHost host(selection, testing::hostOptions(3));
    std::vector<std::string> written;
    for (uint32_t i = 0; i < selection.size(); ++i) {
        fs::path dest = dir / format("auto%d.%@", i, i == 3 ? "mp4" : "jpg");
        ASSERT_TRUE(host.exportImageAtIndex(i, dest.string(), options()));
        if (i != 3) written.push_back(slurp(dest));
        // Let the workers get ahead, as uploads give them time to.
        if (i == 0) std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(slurp(dir / "auto3.mp4"), "movie");
    EXPECT_GT(host.renderedAhead(), 0u);
}

TEST_F(HostRenderAhead, WithTheExpectedOptionsPhotosRenderAsTheSelectionIsRead) {
    auto files = photos(5);
    auto expected = direct(files);
    fs::path movie = dir / "clip.mov";
    testing::spit(movie, "movie");
    std::vector<fs::path> selection = files;
    selection.insert(selection.begin() + 1, movie);
    HostOptions o = testing::hostOptions(2);
    o.expectedExport = options();
    LocalFilesHost host(selection, o);
    // No call has asked for a photo yet.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls until three renders are finished, with 30 seconds as the limit for a slow machine. The
    // counter rises without any export call, so it counts finished renders, not those taken.
    while (host.renderedAhead() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(host.renderedAhead(), 3u);
    std::vector<std::string> written;
    for (uint32_t i = 0; i < selection.size(); ++i) {
        fs::path dest = dir / format("early%d.%@", i, i == 1 ? "mov" : "jpg");
        ASSERT_TRUE(host.exportImageAtIndex(i, dest.string(), options()));
        if (i != 1) written.push_back(slurp(dest));
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(host.renderedAhead(), 5u) << "each photo rendered once, by the workers";
}

TEST_F(HostRenderAhead, UnusableExpectedOptionsRenderNothingAhead) {
    auto files = photos(2);
    // Each set of options has one bad value and is otherwise usable, so each is shown to be
    // refused for that value alone.
    ImageExportOptions badQuality = options(), noWidth = options();
    badQuality.quality = 9;
    noWidth.width = 0;
    for (const ImageExportOptions& bad : {badQuality, noWidth}) {
        HostOptions o = testing::hostOptions(2);
        o.expectedExport = bad;
        LocalFilesHost host(files, o);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(host.renderedAhead(), 0u);
        // The export brings its own good options, so a bad expectation does not stop it.
        ASSERT_TRUE(host.exportImageAtIndex(0, (dir / "fine.jpg").string(), options()));
    }
}

TEST(HostCores, TheRenderThreadsFollowTheCpusThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    // A thread pinned to one CPU (as taskset pins a process) counts one.
    unsigned pinned = 0;
    // The affinity call with 0 changes only the calling thread. A thread of its own keeps the
    // test's thread unpinned, and the join makes pinned readable without a lock.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Picks the first CPU this process may use; CPU 0 may be outside its set, and pinning to
        // it would then fail.
        for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        // If pinning fails, pinned stays 0 and the check below reports it.
        if (sched_setaffinity(0, sizeof(one), &one) == 0) pinned = usableCores();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

TEST_F(HostRenderAhead, OtherOptionsAndCancelStillGiveRightFiles) {
    auto files = photos(6);
    auto expected = direct(files);
    LocalFilesHost host(files, testing::hostOptions(2, false));
    host.prefetch({0, 1, 2, 3, 4, 5}, at(200));
    // The plan is for a width of 200 and the export asks for 500, so no planned render may be
    // used; the bytes must equal the direct render's.
    ASSERT_TRUE(host.exportImageAtIndex(0, (dir / "o0.jpg").string(), options()));
    EXPECT_EQ(slurp(dir / "o0.jpg"), expected[0]);
    host.cancelPrefetch();
    for (uint32_t i = 1; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        fs::path dest = dir / format("o%d.jpg", i);
        ASSERT_TRUE(host.exportImageAtIndex(i, dest.string(), options()));
        EXPECT_EQ(slurp(dest), expected[i]);
    }
}

TEST_F(HostRenderAhead, DestroyedWhilePhotosRender) {
    // Ten larger photos on four threads make it likely that renders are still under way when the
    // host is destroyed.
    auto files = photos(10, 1600, 1200);
    auto started = std::chrono::steady_clock::now();
    {
        LocalFilesHost host(files, testing::hostOptions(4));
        host.prefetch({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, options());
        ASSERT_TRUE(host.exportImageAtIndex(0, (dir / "first.jpg").string(), options()));
    }
    // Renders go to memory until asked for: the plan leaves no files behind.
    size_t written = 0;
    // The samples are named p0.jpg to p9.jpg and are skipped by their first letter, and the cache
    // folder is not a regular file. That leaves first.jpg, the one export asked for.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("p", 0) != 0 && entry.is_regular_file())
            ++written;
    EXPECT_EQ(written, 1u);
    // The clock started after the samples were written, so this bounds the host's whole life, its
    // destructor included.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace trovel::host
