// Operation queues: the orderings of start, cancel and finish, limits, FIFO order, the
// exception barrier and safe destruction.
#include "platform/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/log_capture.h"

namespace trovel {
namespace {

using namespace std::chrono_literals;

// A one-way signal a test opens and a thread waits on.
class Gate {
public:
    // The flag is set under the mutex, so a waiter cannot check it, find it false and then sleep
    // through the notification. Nothing resets the flag, so opening a gate twice does no harm.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns true at once if the gate was opened earlier, since the predicate is checked before
    // sleeping, and false if the timeout passes first. The limit turns a missed signal into a
    // failed check instead of a hung test run.
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Records what its body saw; the body waits for `proceed` before looking at the flag.
class ProbeOperation : public Operation {
public:
    // `started` is opened by the body and `proceed` by the test; between the two the test knows
    // that the body is running and can act on it.
    Gate started;
    Gate proceed;
    // These are atomic because the body writes them on a queue thread while the test reads them
    // from its own.
    std::atomic<bool> ran{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> wasExecuting{false};
    std::atomic<int> completions{0};

    // The block is set here, before the operation can reach a queue, because setting it after the
    // add is refused. It captures a plain `this`, as a shared pointer would make the operation own
    // itself.
    ProbeOperation() {
        setCompletionBlock([this] { ++completions; });
    }

protected:
    // The order matters: `ran` and `wasExecuting` are stored before `started` opens, so a test
    // that passes that gate can rely on them. The cancel flag is read only after `proceed`, so a
    // cancel made between the two gates must be seen. If nobody opens `proceed`, the wait times
    // out and the body goes on.
    void main() override {
        ran = true;
        wasExecuting = isExecuting();
        started.open();
        proceed.wait();
        sawCancel = isCancelled();
    }
};

// The moment, relative to the probe's life, at which a row calls cancel().
enum class CancelAt { Never, BeforeStart, WhileRunning, AfterFinish };

TEST(OperationQueue, StartCancelFinishOrderings) {
    struct Row {
        const char* name;
        CancelAt when;
        // Two calls in a row show that a repeated cancel changes nothing and brings no second
        // completion.
        int cancels;
        bool runs;
        // True only when the cancel falls between the two gates; a cancel after the end sets the
        // flag too late for the body to see it.
        bool bodySeesCancel;
    };
    const Row rows[] = {
        {"never cancelled", CancelAt::Never, 0, true, false},
        {"cancelled before start", CancelAt::BeforeStart, 1, false, false},
        {"cancelled twice before start", CancelAt::BeforeStart, 2, false, false},
        {"cancelled while running", CancelAt::WhileRunning, 1, true, true},
        {"cancelled twice while running", CancelAt::WhileRunning, 2, true, true},
        {"cancelled after finishing", CancelAt::AfterFinish, 1, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OperationQueue queue("UploadQueue", 1);
        // A first operation holds the only slot so the probe is still waiting when cancelled.
        Gate holdSlot;
        queue.addOperationWithBlock([&] { holdSlot.wait(); });
        auto probe = std::make_shared<ProbeOperation>();
        queue.addOperation(probe);
        // With a limit of one and the slot held, the probe can be neither running nor finished
        // yet.
        EXPECT_FALSE(probe->isExecuting());
        EXPECT_FALSE(probe->isFinished());
        auto cancel = [&] {
            for (int i = 0; i < row.cancels; ++i) probe->cancel();
        };
        // This must come before `holdSlot` opens; afterwards the probe could start at any moment
        // and the row would no longer test a waiting operation.
        if (row.when == CancelAt::BeforeStart) cancel();
        holdSlot.open();
        if (row.when == CancelAt::WhileRunning) {
            // Once `started` is open the body is inside main(), and it stays there because
            // `proceed` is still closed, so the check of isExecuting() cannot race with the end.
            ASSERT_TRUE(probe->started.wait());
            EXPECT_TRUE(probe->isExecuting());
            cancel();
        }
        // Opened for each row, also those where the body never runs, so that a probe which does
        // run is not held until its gate times out.
        probe->proceed.open();
        queue.waitUntilAllOperationsAreFinished();
        // The operation is already finished here, so this cancel may change isCancelled() but
        // neither `sawCancel` nor the completion count.
        if (row.when == CancelAt::AfterFinish) cancel();

        EXPECT_EQ(probe->ran.load(), row.runs);
        EXPECT_EQ(probe->sawCancel.load(), row.bodySeesCancel);
        if (row.runs) {
            EXPECT_TRUE(probe->wasExecuting);
        }
        // The flag tells that cancel() was called, not that work was stopped: in the "cancelled
        // after finishing" row the body ran to its end and isCancelled() is still true.
        EXPECT_EQ(probe->isCancelled(), row.cancels > 0);
        EXPECT_TRUE(probe->isFinished());
        EXPECT_FALSE(probe->isExecuting());
        // Completion runs exactly once however the operation ended, even if main() was skipped
        // because of a cancel before the start.
        EXPECT_EQ(probe->completions.load(), 1);
        EXPECT_EQ(queue.operationCount(), 0u);
    }
}

TEST(OperationQueue, LimitOfOneRunsInAdditionOrderOneAtATime) {
    OperationQueue queue("UploadQueue", 1);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    for (int i = 0; i < 50; ++i)
        queue.addOperationWithBlock([&, i] {
            int now = ++running;
            peak = std::max(peak.load(), now);
            // The pause keeps each body in progress long enough for a second one to overlap it if
            // the limit were not kept.
            std::this_thread::sleep_for(100us);
            {
                // The lock guards the vector should bodies ever overlap; the test must not depend
                // on the very limit it checks.
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
        });
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 50u);
    // Operation i appended i, so order[i] == i for all 50 proves first in, first out.
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(order[i], static_cast<int>(i));
    EXPECT_EQ(peak.load(), 1);
}

TEST(OperationQueue, ConcurrencyLimitIsReachedButNotExceeded) {
    struct Row {
        int limit;
        int operations;
        int expectedPeak;
    };
    // With a limit of 3, twelve operations must peak at 3; without a limit all eight must run
    // together and peak at 8.
    for (const Row& row : {Row{3, 12, 3}, Row{OperationQueue::kNoLimit, 8, 8}}) {
        SCOPED_TRACE(row.limit);
        OperationQueue queue("limits", row.limit);
        std::mutex mutex;
        std::condition_variable cv;
        int running = 0;
        int peak = 0;
        for (int i = 0; i < row.operations; ++i)
            queue.addOperationWithBlock([&] {
                // A unique_lock is needed because wait_for releases the mutex while it sleeps.
                // Otherwise the first body would shut the others out and the peak would stay at 1.
                std::unique_lock lock(mutex);
                // Both counters change under the mutex. With a limit of 3 the first three bodies
                // raise the peak to 1, 2 and 3; the third arrival satisfies the predicate, and
                // later bodies find it already true and do not wait.
                peak = std::max(peak, ++running);
                cv.notify_all();
                // Wait until the expected number run side by side (or give up after a while),
                // so a queue that runs fewer at once shows a lower peak.
                cv.wait_for(lock, 2s, [&] { return peak >= row.expectedPeak; });
                // The mutex is held again once wait_for returns, so this decrement is guarded like
                // the increment.
                --running;
            });
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(peak, row.expectedPeak);
    }
}

TEST(OperationQueue, CancelAllStopsWaitingOperationsAndFlagsTheRunningOne) {
    OperationQueue queue("UploadQueue", 1);
    auto first = std::make_shared<ProbeOperation>();
    queue.addOperation(first);
    std::vector<std::shared_ptr<ProbeOperation>> rest;
    for (int i = 0; i < 10; ++i) {
        rest.push_back(std::make_shared<ProbeOperation>());
        // Opened in advance so that a body which ran by mistake would end at once and show up in
        // `ran`, not stall the queue.
        rest.back()->proceed.open();
        queue.addOperation(rest.back());
    }
    // Makes sure the first operation is running, not waiting, when everything is cancelled;
    // otherwise it would be skipped and `sawCancel` would stay false.
    ASSERT_TRUE(first->started.wait());
    // The count covers the running operation as well as the waiting ones: 1 + 10 = 11.
    EXPECT_EQ(queue.operationCount(), 11u);
    queue.cancelAllOperations();
    // Opened after the cancel, so the body looks at its flag only once that flag must be set.
    // Cancelling does not interrupt a running body; it has to return by itself.
    first->proceed.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(first->sawCancel);
    EXPECT_EQ(first->completions.load(), 1);
    // The cancelled operations never ran, yet they count as finished and each completion block was
    // called once, so code waiting for completions is not left hanging.
    for (const auto& op : rest) {
        EXPECT_FALSE(op->ran);
        EXPECT_TRUE(op->isFinished());
        EXPECT_EQ(op->completions.load(), 1);
    }
    // The queue still works after a cancel.
    std::atomic<bool> later{false};
    queue.addOperationWithBlock([&] { later = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(later);
}

TEST(OperationQueue, OperationsRunOffTheAddingThreadAndCompletionFollowsTheBody) {
    OperationQueue queue("request queue");
    // Plain variables suffice here: the queue's thread writes them and the test reads them only
    // after waiting for all operations to finish.
    std::thread::id bodyThread;
    std::thread::id completionThread;
    bool finishedInCompletion = false;
    auto op = std::make_shared<BlockOperation>([&] { bodyThread = std::this_thread::get_id(); });
    // The block is stored in the operation itself, so it captures a raw pointer; a copy of `op`
    // would form a reference cycle and leak the operation.
    op->setCompletionBlock([&, raw = op.get()] {
        completionThread = std::this_thread::get_id();
        // The operation must already report itself finished when its completion block runs, so
        // that the block can act on the final state.
        finishedInCompletion = raw->isFinished();
    });
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_NE(bodyThread, std::this_thread::get_id());
    EXPECT_EQ(completionThread, bodyThread);
    EXPECT_TRUE(finishedInCompletion);
}

TEST(OperationQueue, ExceptionsAreLoggedAndTheQueueGoesOn) {
    // Created before the queue so that it is in place for, and outlives, the warnings logged by
    // the queue's threads.
    test::LogCapture log;
    OperationQueue queue("UploadQueue", 1);
    std::atomic<int> completions{0};
    auto throwing =
        std::make_shared<BlockOperation>([] { throw std::runtime_error("body failed"); });
    throwing->setCompletionBlock([&] {
        // Counted before the throw, so the count proves that the block ran although it also fails.
        ++completions;
        throw std::runtime_error("completion failed");
    });
    queue.addOperation(throwing);
    std::atomic<bool> next{false};
    // With a limit of one this block can run only after the throwing operation has given up its
    // slot, so `next` shows that neither exception stopped the queue.
    queue.addOperationWithBlock([&] { next = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(next);
    EXPECT_EQ(completions.load(), 1);
    EXPECT_TRUE(throwing->isFinished());
    // The body and the completion block are guarded separately: a failed body still gets its
    // completion, and each exception yields one warning of its own.
    EXPECT_EQ(log.warnings("Unexpected Exception body failed"), 1);
    EXPECT_EQ(log.warnings("Unexpected Exception completion failed"), 1);
}

TEST(OperationQueue, MisuseFailsTheConsistencyCheck) {
    OperationQueue queue("UploadQueue", 1);
    EXPECT_THROW(queue.addOperation(nullptr), ConsistencyError);
    auto op = std::make_shared<BlockOperation>([] {});
    queue.addOperation(op);
    // An operation can be added once only, whether or not its first run has ended by now. Its
    // completion block is fixed from the add onwards too.
    EXPECT_THROW(queue.addOperation(op), ConsistencyError);
    EXPECT_THROW(op->setCompletionBlock([] {}), ConsistencyError);
    // Waiting on the queue from its own operation would never return.
    std::atomic<bool> refused{false};
    // The exception is caught inside the body, because one that escaped would be swallowed and
    // logged by the queue and the test could not tell what it was.
    queue.addOperationWithBlock([&] {
        try {
            queue.waitUntilAllOperationsAreFinished();
        } catch (const ConsistencyError&) {
            refused = true;
        }
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(refused);
}

TEST(OperationQueue, DestructionLetsAddedOperationsEnd) {
    // The counters live outside the inner scope, so they outlast the queue whose operations refer
    // to them.
    std::atomic<int> ran{0};
    std::atomic<int> completions{0};
    {
        OperationQueue queue("UploadQueue", 1);
        for (int i = 0; i < 5; ++i) {
            auto op = std::make_shared<BlockOperation>([&] {
                // The pause leaves operations waiting when the scope ends. A count of 5 afterwards
                // shows that the destructor waits for them instead of cancelling them.
                std::this_thread::sleep_for(2ms);
                ++ran;
            });
            op->setCompletionBlock([&] { ++completions; });
            queue.addOperation(op);
        }
    }
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(completions.load(), 5);
}

TEST(OperationQueue, DestroyedFromItsOwnOperationTheRestStillRuns) {
    auto queue = std::make_shared<OperationQueue>("UploadQueue", 1);
    std::atomic<int> ran{0};
    Gate allDone, allAdded;
    // The first operation waits until the others are queued: its completion drops the queue.
    auto first = std::make_shared<BlockOperation>([&] {
        // Without this wait the first completion could reset `queue` while the loop below still
        // calls addOperation() through it.
        allAdded.wait();
        ++ran;
    });
    // The completion action holds the last reference to the queue and drops it.
    first->setCompletionBlock([&queue] { queue.reset(); });
    queue->addOperation(first);
    for (int i = 0; i < 3; ++i) {
        auto op = std::make_shared<BlockOperation>([&] { ++ran; });
        op->setCompletionBlock([&] {
            // The first body and the three added here make 4. Operations run one at a time, so
            // only the last completion sees that value and opens the gate.
            if (ran == 4) allDone.open();
        });
        queue->addOperation(op);
    }
    // From here until `allDone` opens, the test must not touch `queue`, which the first completion
    // resets on another thread.
    allAdded.open();
    EXPECT_TRUE(allDone.wait());
    EXPECT_EQ(ran.load(), 4);
    // Reading the pointer is in order now, because the reset happened in the first completion,
    // before the last one opened the gate.
    EXPECT_EQ(queue, nullptr);
}

}  // namespace
}  // namespace trovel
