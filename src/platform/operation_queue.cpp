// Operation queues over a growing pool of std::threads that share the queue's state, so a
// worker never outlives what it touches.
#include "platform/operation_queue.h"

#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/exception_barrier.h"

namespace trovel {
namespace detail {

// Adding an operation puts it in waiting and calls dispatch(); a worker inside work() moves it to
// running, performs it without the lock and takes it out again. All fields but name are guarded by
// mutex. The one condition variable serves both idle workers and threads waiting for the queue to
// empty, hence notify_all throughout. Each worker holds a shared_ptr to this state, so the state
// must be created through make_shared.
struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    std::string name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;
    std::vector<std::thread> workers;
    // Kept apart from workers because a detached or swapped-out std::thread no longer gives its id
    // there, while onWorkerThread() must still recognise it.
    std::vector<std::thread::id> workerIds;
    int maxConcurrent = 0;
    std::size_t idleWorkers = 0;
    bool closing = false;

    bool onWorkerThread() const {
        auto self = std::this_thread::get_id();
        for (const auto& id : workerIds)
            if (id == self) return true;
        return false;
    }

    bool mayStartMore() const {
        return maxConcurrent <= 0 || running.size() < static_cast<std::size_t>(maxConcurrent);
    }

    // Called with the lock held: wakes an idle worker, or starts one when none is idle and the
    // limit leaves room.
    void dispatch() {
        if (waiting.empty() || !mayStartMore()) return;
        // With a limit of 4, 3 running and 5 waiting, only 1 more may start, so one worker is
        // wanted. The subtraction cannot wrap because mayStartMore() has just shown running to be
        // below the limit.
        std::size_t wanted = waiting.size();
        if (maxConcurrent > 0)
            wanted = std::min(wanted, static_cast<std::size_t>(maxConcurrent) - running.size());
        if (idleWorkers >= wanted) {
            changed.notify_all();
            return;
        }
        std::size_t toStart = wanted - idleWorkers;
        for (std::size_t i = 0; i < toStart; ++i) {
            workers.emplace_back([self = shared_from_this()] { self->work(); });
            workerIds.push_back(workers.back().get_id());
        }
        changed.notify_all();
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idleWorkers;
            changed.wait(lock, [&] { return closing || (!waiting.empty() && mayStartMore()); });
            --idleWorkers;
            // Closing ends a worker only when it can take nothing, so operations still waiting are
            // run after a destructor on a worker thread has set it.
            if (waiting.empty() || !mayStartMore()) {
                if (closing) return;
                continue;
            }
            auto operation = std::move(waiting.front());
            waiting.pop_front();
            running.push_back(operation);
            lock.unlock();
            operation->perform();
            lock.lock();
            // Removed only after perform() has returned, so waiters and operationCount() treat the
            // completion action as part of the operation.
            std::erase(running, operation);
            lock.unlock();
            operation.reset();  // drop our reference before the waiters learn it ended
            lock.lock();
            changed.notify_all();
        }
    }

    bool allEnded() const { return waiting.empty() && running.empty(); }
};

}  // namespace detail

void Operation::cancel() {
    cancelled_.store(true);
}

void Operation::setCompletionBlock(std::function<void()> block) {
    require(!enqueued_.load(), "Operation is already queued");
    completion_ = std::move(block);
}

void Operation::perform() {
    if (!cancelled_.load()) {
        executing_.store(true);
        runGuarded([&] { main(); });
        executing_.store(false);
    }
    // Set before the completion action runs, so that action already sees isFinished() as true.
    finished_.store(true);
    // Moved out so that the action and its captures are released when perform() returns, even if
    // someone still holds the operation.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) runGuarded(completion);
}

void BlockOperation::main() {
    if (block_) block_();
}

OperationQueue::OperationQueue(std::string name, int maxConcurrent)
    : state_(std::make_shared<detail::OperationQueueState>()) {
    state_->name = std::move(name);
    state_->maxConcurrent = maxConcurrent < 0 ? 0 : maxConcurrent;
}

OperationQueue::~OperationQueue() {
    std::vector<std::thread> workers;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->onWorkerThread()) {
            // Joining would wait for ourselves; the workers hold the state and end on their own.
            state_->closing = true;
            for (auto& worker : state_->workers) worker.detach();
            state_->workers.clear();
            state_->changed.notify_all();
            return;
        }
        state_->changed.wait(lock, [&] { return state_->allEnded(); });
        state_->closing = true;
        // The threads are joined after the lock is released, since each worker needs the mutex to
        // leave its wait and return.
        workers.swap(state_->workers);
        state_->changed.notify_all();
    }
    for (auto& worker : workers) worker.join();
}

const std::string& OperationQueue::name() const {
    return state_->name;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard lock(state_->mutex);
    state_->maxConcurrent = count < 0 ? 0 : count;
    state_->dispatch();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    require(operation != nullptr, "Operation must not be nil");
    // The exchange lets just one of two threads adding the same operation through, and the flag is
    // not cleared later, so a finished operation cannot be queued again.
    require(!operation->enqueued_.exchange(true), "Operation is already queued");
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(operation));
    state_->dispatch();
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> all;
    {
        // Waiting operations stay in the queue, so a worker still takes each one through perform()
        // and its completion action runs.
        std::lock_guard lock(state_->mutex);
        all.assign(state_->waiting.begin(), state_->waiting.end());
        all.insert(all.end(), state_->running.begin(), state_->running.end());
    }
    // Outside the lock: cancel() may be an operation's own code.
    for (auto& operation : all) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    // Checked under the lock because onWorkerThread() reads workerIds. An operation waiting here
    // would wait for itself, as it stays in running until it returns.
    require(!state_->onWorkerThread(), "Queue must not wait on itself");
    state_->changed.wait(lock, [&] { return state_->allEnded(); });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running.size();
}

}  // namespace trovel
