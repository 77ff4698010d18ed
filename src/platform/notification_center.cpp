// Delivery works on a snapshot of the observer list taken under the lock and calls observers
// without it, so an observer may post, add or remove observers, and several threads may post
// at once. Each observer counts its calls in flight so that removal can wait for them.
#include "platform/notification_center.h"

#include <condition_variable>
#include <thread>

#include "platform/exception_barrier.h"

namespace trovel {

struct NotificationCenter::Observer {
    ObserverToken token = 0;
    std::string name;
    const void* sender = nullptr;
    Callback callback;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    // Threads inside the callback right now (one entry per nested call).
    std::vector<std::thread::id> callers;

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (sender == nullptr || sender == n.sender);
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* sender,
                                              Callback callback) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = sender;
    observer->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    observer->token = nextToken_++;
    observers_.push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if ((*it)->token == token) {
                observer = *it;
                observers_.erase(it);
                break;
            }
        }
    }
    if (!observer) return;
    std::unique_lock lock(observer->mutex);
    observer->removed = true;
    // Wait for calls on other threads; our own (removal from inside the callback) cannot end
    // before we return, so they are left out.
    auto self = std::this_thread::get_id();
    observer->idle.wait(lock, [&] {
        for (const auto& id : observer->callers)
            if (id != self) return false;
        return true;
    });
}

void NotificationCenter::postNotification(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_)
            if (observer->matches(notification)) snapshot.push_back(observer);
    }
    auto self = std::this_thread::get_id();
    for (const auto& observer : snapshot) {
        {
            std::lock_guard lock(observer->mutex);
            if (observer->removed) continue;
            observer->callers.push_back(self);
        }
        runGuarded([&] { observer->callback(notification); });
        std::lock_guard lock(observer->mutex);
        for (auto it = observer->callers.begin(); it != observer->callers.end(); ++it) {
            if (*it == self) {
                observer->callers.erase(it);
                break;
            }
        }
        observer->idle.notify_all();
    }
}

void NotificationCenter::post(const std::string& name, const void* sender, std::any object,
                              nlohmann::json userInfo) {
    postNotification(Notification{name, sender, std::move(object), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

}  // namespace trovel
