// The main queue: ordering, inline and blocking sync, stop and time-out, the exception barrier
// and replacing the global queue.
#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/log_capture.h"

namespace trovel {
namespace {

using namespace std::chrono_literals;

TEST(MainQueue, RunsTasksInOrderOnTheThreadThatRunsTheLoop) {
    RunLoopMainQueue queue;
    std::vector<int> order;
    std::atomic<bool> onMain{true};
    std::thread producer([&] {
        EXPECT_FALSE(queue.isMainThread());
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                if (!queue.isMainThread()) onMain = false;
                order.push_back(i);
            });
        queue.async([&] { queue.stop(); });
    });
    queue.run();
    producer.join();
    ASSERT_EQ(order.size(), 100u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(order[i], static_cast<int>(i));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(queue.isMainThread());
}

TEST(MainQueue, SyncOnTheMainThreadRunsInlineEvenWhenNested) {
    RunLoopMainQueue queue;
    queue.designateMainThread(std::this_thread::get_id());
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        queue.sync([&] { order.push_back(2); });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(MainQueue, SyncFromAWorkerWaitsUntilTheMainThreadHasRunIt) {
    RunLoopMainQueue queue;
    queue.designateMainThread(std::this_thread::get_id());
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        queue.sync([&] {
            ranOnMain = queue.isMainThread();
            std::this_thread::sleep_for(20ms);
            ran = true;
        });
        EXPECT_TRUE(ran);  // the task has finished when sync returns
        returned = true;
    });
    // Nothing runs the task until the main thread turns its loop.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(queue.runUntil([&] { return returned.load(); }, 5s));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, SyncReturnsWhenTheQueueDropsTheTaskUnrun) {
    auto queue = std::make_unique<RunLoopMainQueue>();
    queue->designateMainThread(std::this_thread::get_id());
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        queue->sync([&] { ran = true; });
        returned = true;
    });
    while (queue->pendingCount() == 0) std::this_thread::sleep_for(1ms);
    queue.reset();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran);
}

TEST(MainQueue, StopAskedBeforeRunIsNotLost) {
    RunLoopMainQueue queue;
    std::thread stopper([&] { queue.stop(); });
    stopper.join();
    queue.run();  // returns at once instead of hanging
    // The stop was used up: the next loop runs until its own stop.
    int ran = 0;
    queue.async([&] { ++ran; });
    queue.async([&] { queue.stop(); });
    queue.async([&] { ++ran; });
    queue.run();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(MainQueue, RunUntilEndsOnThePredicateOrTheTimeOut) {
    RunLoopMainQueue queue;
    EXPECT_FALSE(queue.runUntil([] { return false; }, 30ms));
    int count = 0;
    for (int i = 0; i < 5; ++i) queue.async([&] { ++count; });
    EXPECT_TRUE(queue.runUntil([&] { return count == 3; }, 5s));
    EXPECT_EQ(count, 3);  // stops as soon as the predicate holds
    EXPECT_EQ(queue.pendingCount(), 2u);
}

TEST(MainQueue, ExceptionsInTasksAreLoggedAndTheLoopGoesOn) {
    test::LogCapture log;
    RunLoopMainQueue queue;
    queue.designateMainThread(std::this_thread::get_id());
    bool after = false;
    queue.async([] { throw std::runtime_error("boom in async"); });
    queue.async([] { throw 42; });
    queue.async([&] { after = true; });
    EXPECT_TRUE(queue.runUntil([&] { return after; }, 5s));
    EXPECT_NO_THROW(queue.sync([] { throw std::runtime_error("boom in sync"); }));
    std::thread worker(
        [&] { EXPECT_NO_THROW(queue.sync([] { throw std::runtime_error("boom from worker"); })); });
    while (queue.pendingCount() == 0) std::this_thread::sleep_for(1ms);
    queue.runUntil([&] { return queue.pendingCount() == 0; }, 5s);
    worker.join();
    EXPECT_EQ(log.warnings("Unexpected Exception boom in async"), 1);
    EXPECT_EQ(log.warnings("Unexpected Exception boom in sync"), 1);
    EXPECT_EQ(log.warnings("Unexpected Exception boom from worker"), 1);
    EXPECT_EQ(log.warnings("Unexpected Exception (not a std::exception)"), 1);
}

// Stands in for a GUI event loop: runs every task at once on the posting thread.
class ImmediateQueue : public MainQueue {
public:
    void async(Task task) override {
        ++posted;
        runTask(task);
    }
    bool isMainThread() const override { return true; }
    int posted = 0;
};

TEST(MainQueue, AnotherImplementationCanBeInstalledAndRemoved) {
    // The default queue treats the process's initial thread (which runs the tests) as main.
    EXPECT_TRUE(MainQueue::main().isMainThread());
    bool workerSeesMain = true;
    std::thread([&] { workerSeesMain = MainQueue::main().isMainThread(); }).join();
    EXPECT_FALSE(workerSeesMain);

    auto immediate = std::make_shared<ImmediateQueue>();
    auto previous = MainQueue::install(immediate);
    int ran = 0;
    MainQueue::main().async([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(immediate->posted, 1);
    EXPECT_EQ(MainQueue::install(previous), immediate);
    EXPECT_EQ(&MainQueue::main(), previous.get());
}

TEST(MainQueue, AReplacedQueueStaysUsableForWorkersThatStillHoldIt) {
    // A worker takes the installed queue, the program then installs another and lets go of
    // its own; the worker's late posts and waits must neither touch freed memory nor hang.
    auto mine = std::make_shared<RunLoopMainQueue>();
    mine->designateMainThread(std::this_thread::get_id());
    auto previous = MainQueue::install(mine);
    std::atomic<bool> holding{false}, replaced{false}, waitedOut{false};
    std::thread worker([&] {
        MainQueue& held = MainQueue::main();
        holding = true;
        held.sync([] {});  // queued, then dropped by the replacement: returns unrun
        waitedOut = true;
        while (!replaced) std::this_thread::sleep_for(1ms);
        held.async([] {});
    });
    while (!holding || mine->pendingCount() == 0) std::this_thread::sleep_for(1ms);
    MainQueue::install(previous);
    mine.reset();
    replaced = true;
    worker.join();
    EXPECT_TRUE(waitedOut);
}

}  // namespace
}  // namespace trovel
