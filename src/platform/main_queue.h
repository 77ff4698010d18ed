// The main thread's task queue: an interface a GUI event loop can stand behind, and our own
// run loop for the command line and the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace trovel {

class MainQueue {
public:
    using Task = std::function<void()>;

    virtual ~MainQueue() = default;

    // Queues the task to run on the main thread later, in the order tasks were queued.
    virtual void async(Task task) = 0;
    // Runs the task on the main thread and returns after it has run: inline when called on
    // the main thread, otherwise queued and waited for. Also returns when the queue discards
    // the task unrun (being destroyed). An exception from the task is logged, not rethrown.
    virtual void sync(Task task);
    virtual bool isMainThread() const = 0;

    // The process's main queue. Our run loop until another implementation is installed.
    static MainQueue& main();
    // Installs the queue main() answers from now on (the GUI installs its event loop's) and
    // returns the previous one, so a test can put it back. The previous queue drops the tasks
    // it still holds (their sync() callers return) and stays alive until the process ends: a
    // worker thread may still hold the reference main() gave it a moment ago.
    static std::shared_ptr<MainQueue> install(std::shared_ptr<MainQueue> queue);

protected:
    // Drops the tasks waiting to run, without running them.
    virtual void discardPending() {}

    // Runs one task with the exception barrier every implementation owes its tasks.
    static void runTask(const Task& task) noexcept;
};

// Our own run loop. The main thread is the one designated, else the thread that last called
// run() or runUntil(), else the process's initial thread.
class RunLoopMainQueue : public MainQueue {
public:
    RunLoopMainQueue() = default;
    ~RunLoopMainQueue() override;
    RunLoopMainQueue(const RunLoopMainQueue&) = delete;
    RunLoopMainQueue& operator=(const RunLoopMainQueue&) = delete;

    void async(Task task) override;
    bool isMainThread() const override;

    void designateMainThread(std::thread::id id);

    // Runs tasks until stop() is called.
    void run();
    // Runs tasks until the predicate holds (checked after each task and every few
    // milliseconds while idle, since another thread may make it true without a task),
    // stop() is called, or the time-out passes. Returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Makes the running loop return after its current task. A stop asked for while no loop
    // runs is kept for the next one, so a stop from another thread cannot be lost in the gap
    // before run() starts.
    void stop();

    // How many tasks wait to run.
    std::size_t pendingCount() const;

protected:
    void discardPending() override;

private:
    void becomeMainThread();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::optional<std::thread::id> mainThread_;
    bool stopRequested_ = false;
};

}  // namespace trovel
