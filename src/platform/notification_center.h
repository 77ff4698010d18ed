// The default notification centre: named notifications delivered synchronously, on the posting
// thread, to the observers registered for that name and sender.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace trovel {

struct Notification {
    std::string name;
    // Who posted it, for observers that listen to one sender only; compared, never followed.
    const void* sender = nullptr;
    // What the notification carries (the new album, the upload request): usually a shared_ptr.
    std::any object;
    // Null when the poster gave none.
    nlohmann::json userInfo;

    // The object as a shared_ptr<T>, or null when it holds something else.
    template <typename T>
    std::shared_ptr<T> objectAs() const {
        if (auto p = std::any_cast<std::shared_ptr<T>>(&object)) return *p;
        return nullptr;
    }
};

using ObserverToken = std::uint64_t;

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Registers a callback for notifications of this name (empty: every name) from this sender
    // (null: any sender). The token removes it again; tokens are never 0.
    ObserverToken addObserver(const std::string& name, const void* sender, Callback callback);
    // After this returns the callback is not called again, and no call of it is still running
    // on another thread, so its captures may be destroyed. Safe from inside any callback,
    // the removed one included; unknown tokens are ignored.
    void removeObserver(ObserverToken token);

    // Calls the matching observers in the order they were added, on this thread, before
    // returning. The observers are those registered when posting starts (one added meanwhile
    // hears the next post); an exception from one is logged and the others still run.
    void postNotification(const Notification& notification);
    void post(const std::string& name, const void* sender = nullptr, std::any object = {},
              nlohmann::json userInfo = nullptr);
    // Posts with the object as both the carried object and the sender.
    template <typename T>
    void post(const std::string& name, const std::shared_ptr<T>& object,
              nlohmann::json userInfo = nullptr) {
        post(name, object.get(), std::any(object), std::move(userInfo));
    }

    std::size_t observerCount() const;

private:
    struct Observer;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace trovel
