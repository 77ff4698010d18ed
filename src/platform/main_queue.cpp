// The main queue's global accessor, the blocking sync() and our run loop.
#include "platform/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/exception_barrier.h"

namespace trovel {
namespace {

std::mutex g_installMutex;

// Never destroyed, like every queue ever installed (see install()): worker threads that outlive
// main() may still post while the exit handlers run.
std::shared_ptr<MainQueue>& installed() {
    static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<RunLoopMainQueue>());
    return *queue;
}

constexpr auto kIdleRecheck = std::chrono::milliseconds(5);

bool onInitialThread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// Signals the waiting sync() caller when the task has run, and also when the queue drops the
// task unrun: the signal rides on the task object's destruction.
struct SyncSignal {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    }
};

struct SyncGuard {
    std::shared_ptr<SyncSignal> signal;
    explicit SyncGuard(std::shared_ptr<SyncSignal> s) : signal(std::move(s)) {}
    SyncGuard(const SyncGuard&) = delete;
    SyncGuard& operator=(const SyncGuard&) = delete;
    ~SyncGuard() { signal->finish(); }
};

}  // namespace

void MainQueue::runTask(const Task& task) noexcept {
    if (task) runGuarded(task);
}

void MainQueue::sync(Task task) {
    if (isMainThread()) {
        runTask(task);
        return;
    }
    auto signal = std::make_shared<SyncSignal>();
    auto guard = std::make_shared<SyncGuard>(signal);
    async([guard, task = std::move(task)]() mutable {
        runTask(task);
        task = nullptr;  // release what the task holds before the caller resumes
    });
    guard.reset();
    std::unique_lock lock(signal->mutex);
    signal->done.wait(lock, [&] { return signal->finished; });
}

MainQueue& MainQueue::main() {
    std::lock_guard lock(g_installMutex);
    return *installed();
}

std::shared_ptr<MainQueue> MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::shared_ptr<MainQueue> previous;
    {
        std::lock_guard lock(g_installMutex);
        previous = installed();
        installed() = queue ? std::move(queue) : std::make_shared<RunLoopMainQueue>();
        // Kept for good: main() hands out a plain reference, which another thread may be
        // about to use (a worker posting its result as the command line ends).
        static auto* everInstalled = new std::vector<std::shared_ptr<MainQueue>>();
        if (std::find(everInstalled->begin(), everInstalled->end(), previous) ==
            everInstalled->end())
            everInstalled->push_back(previous);
    }
    if (previous && previous.get() != &main()) previous->discardPending();
    return previous;
}

RunLoopMainQueue::~RunLoopMainQueue() {
    discardPending();
}

void RunLoopMainQueue::discardPending() {
    // Dropping the tasks outside the lock: a task's destruction wakes a sync() waiter.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
}

void RunLoopMainQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

bool RunLoopMainQueue::isMainThread() const {
    std::lock_guard lock(mutex_);
    if (mainThread_) return *mainThread_ == std::this_thread::get_id();
    return onInitialThread();
}

void RunLoopMainQueue::designateMainThread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    mainThread_ = id;
}

void RunLoopMainQueue::becomeMainThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

void RunLoopMainQueue::run() {
    becomeMainThread();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopRequested_ || !tasks_.empty(); });
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runTask(task);
    }
}

bool RunLoopMainQueue::runUntil(const std::function<bool()>& predicate,
                                std::chrono::milliseconds timeout) {
    becomeMainThread();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        Task task;
        {
            std::unique_lock lock(mutex_);
            // The predicate may turn true on another thread without a task to wake us, so
            // an idle loop looks at it again every few milliseconds.
            auto slice = std::min(deadline, std::chrono::steady_clock::now() + kIdleRecheck);
            bool ready =
                wake_.wait_until(lock, slice, [&] { return stopRequested_ || !tasks_.empty(); });
            if (stopRequested_) {
                stopRequested_ = false;
                lock.unlock();
                return predicate();
            }
            if (!ready) {
                if (std::chrono::steady_clock::now() < deadline) continue;
                lock.unlock();
                return predicate();
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runTask(task);
    }
}

void RunLoopMainQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

std::size_t RunLoopMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace trovel
