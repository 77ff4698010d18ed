// Operations and the named queues that run them on worker threads, with a concurrency limit,
// cancellation and a completion action per operation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace trovel {

class OperationQueue;
namespace detail {
struct OperationQueueState;
}

// One unit of work. A subclass overrides main(), which runs on a worker thread of the queue
// and may block (an upload runs its whole transfer there). The operation is finished when
// main() returns; a cancelled operation that had not started finishes without running main().
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Marks the operation cancelled. Before it starts this means it never runs; while it runs
    // main() sees isCancelled() and decides when to stop. Safe from any thread, any number of
    // times. Virtual so that an operation that wants to run anyway can keep its own flag.
    virtual void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

    // Runs exactly once after the operation has ended, run or cancelled, on a thread of its
    // queue. Set it before adding the operation to a queue.
    void setCompletionBlock(std::function<void()> block);

protected:
    virtual void main() = 0;

private:
    friend class OperationQueue;
    friend struct detail::OperationQueueState;
    // Runs main() unless cancelled, then the completion action; both behind the exception
    // barrier.
    void perform();

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> enqueued_{false};
    std::function<void()> completion_;
};

// An operation made from a function.
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

protected:
    void main() override;

private:
    std::function<void()> block_;
};

// Runs operations on worker threads it starts as needed, at most maxConcurrent at a time
// (0: no limit), in the order they were added. Destruction lets every operation added so far
// end, then joins the workers; destroyed from inside one of its own operations it leaves the
// workers to finish the rest on their own.
class OperationQueue {
public:
    static constexpr int kNoLimit = 0;

    explicit OperationQueue(std::string name = {}, int maxConcurrent = kNoLimit);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const;
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // Adds an operation; it must not have been added to a queue before.
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperationWithBlock(std::function<void()> block);
    // Cancels every operation waiting or running; waiting ones end without running.
    void cancelAllOperations();
    // Blocks until every operation added so far has ended (its completion action included).
    // Must not be called from one of this queue's operations.
    void waitUntilAllOperationsAreFinished();
    // Operations added and not yet ended.
    std::size_t operationCount() const;

private:
    std::shared_ptr<detail::OperationQueueState> state_;
};

}  // namespace trovel
