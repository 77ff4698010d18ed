// The notification centre: matching by name and sender, synchronous delivery, removal from
// inside callbacks and across threads, concurrent posting and the exception barrier.
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/log_capture.h"

namespace trovel {
namespace {

using namespace std::chrono_literals;

// Drives the notification centre through its public calls: observers are added with a name and a
// sender filter, posts are made from one or more threads, and the callbacks record what reached
// them. Most tests use a centre of their own, while the last uses the shared default one. Together
// they fix the rules callers rely on: delivery ends before post returns, a removed observer is not
// called again, and removal from another thread waits for a running call. The threaded tests use
// atomics to hold a callback at a known point or to count calls.
TEST(NotificationCenter, ObserversMatchByNameAndSender) {
    int senderA = 0, senderB = 0;
    struct Row {
        const char* name;
        std::string observedName;
        const void* observedSender;
        std::string postedName;
        const void* postedSender;
        bool delivered;
    };
    // An empty observed name matches every name and a null observed sender matches any sender;
    // both filters must match. An observer of senderA is therefore not called for a post without a
    // sender. The two ints serve only as distinct addresses.
    const Row rows[] = {
        {"same name, any sender", "TrovelLoginNotification", nullptr, "TrovelLoginNotification",
         &senderA, true},
        {"same name, no sender", "TrovelLoginNotification", nullptr, "TrovelLoginNotification",
         nullptr, true},
        {"other name", "TrovelLoginNotification", nullptr, "TrovelLogoutNotification", nullptr,
         false},
        {"same name, that sender", "ImageDataSentNotification", &senderA,
         "ImageDataSentNotification", &senderA, true},
        {"same name, other sender", "ImageDataSentNotification", &senderA,
         "ImageDataSentNotification", &senderB, false},
        {"same name, posted without sender", "ImageDataSentNotification", &senderA,
         "ImageDataSentNotification", nullptr, false},
        {"every name, any sender", "", nullptr, "AlbumAddedNotification", &senderB, true},
        {"every name, that sender", "", &senderB, "AlbumAddedNotification", &senderB, true},
        {"every name, other sender", "", &senderB, "AlbumAddedNotification", &senderA, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NotificationCenter center;
        int calls = 0;
        auto token = center.addObserver(row.observedName, row.observedSender,
                                        [&](const Notification&) { ++calls; });
        center.post(row.postedName, row.postedSender);
        EXPECT_EQ(calls, row.delivered ? 1 : 0);
        center.removeObserver(token);
        // The same post after removal must leave the count alone: a matching row stays at 1,
        // another at 0.
        center.post(row.postedName, row.postedSender);
        EXPECT_EQ(calls, row.delivered ? 1 : 0);
    }
}

struct Album {
    int id = 0;
};

TEST(NotificationCenter, DeliversObjectAndUserInfoOnThePostingThreadBeforePostReturns) {
    NotificationCenter center;
    std::thread::id calledOn;
    std::shared_ptr<Album> received;
    const void* sender = nullptr;
    nlohmann::json userInfo;
    // The token is dropped, so this observer stays for the life of the centre and hears the second
    // post below as well.
    center.addObserver("AlbumAddedNotification", nullptr, [&](const Notification& n) {
        calledOn = std::this_thread::get_id();
        received = n.objectAs<Album>();
        sender = n.sender;
        userInfo = n.userInfo;
        EXPECT_EQ(n.objectAs<int>(), nullptr);  // wrong type asked for: null, no throw
    });
    auto album = std::make_shared<Album>(Album{42});
    std::thread poster([&] {
        center.post("AlbumAddedNotification", album, {{"ImageTotalBytes", 10}});
        // Reading this without a lock is sound because the callback ran on this same thread,
        // inside post.
        EXPECT_EQ(received, album);  // already delivered
    });
    // Must be read before join, since a joined thread object no longer has the thread's id.
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(calledOn, posterId);
    // Posting an object without naming a sender makes the object's own address the sender.
    EXPECT_EQ(sender, album.get());
    EXPECT_EQ(userInfo, (nlohmann::json{{"ImageTotalBytes", 10}}));

    // A post with only a name must overwrite both values: no object gives a null pointer, no user
    // info a null JSON value.
    center.post("AlbumAddedNotification");
    EXPECT_EQ(received, nullptr);
    EXPECT_TRUE(userInfo.is_null());
}

TEST(NotificationCenter, ObserversRunInOrderAndMayChangeTheListWhileCalled) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Captured by reference, because addObserver returns a token only after its callback has been
    // built.
    ObserverToken second = 0, self = 0;
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);  // later in this very post: not called any more
        center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    second =
        center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self-removing");
        // A removal made from inside the observer's own callback must not wait for that call to
        // end, or it would wait for itself.
        center.removeObserver(self);
        center.post("Nested");  // posting from inside a callback works too
    });
    int nested = 0;
    center.addObserver("Nested", nullptr, [&](const Notification&) { ++nested; });

    center.post("N");
    // "second" was removed before its turn came, and "added" is missing because an observer added
    // during a post is not part of that post.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self-removing"}));
    EXPECT_EQ(nested, 1);
    calls.clear();
    center.post("N");
    // The observer added during the first post hears the second, as does the one it adds.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
    center.removeObserver(0);
    center.removeObserver(9999);  // unknown tokens are ignored
}

TEST(NotificationCenter, ExceptionsInObserversAreLoggedAndTheOthersStillRun) {
    test::LogCapture log;
    NotificationCenter center;
    int after = 0;
    // The throwing observer is registered first, so the counter after it shows that delivery went
    // on past the exception.
    center.addObserver("N", nullptr,
                       [](const Notification&) { throw std::runtime_error("observer failed"); });
    center.addObserver("N", nullptr, [&](const Notification&) { ++after; });
    EXPECT_NO_THROW(center.post("N"));
    EXPECT_EQ(after, 1);
    EXPECT_EQ(log.warnings("Unexpected Exception observer failed"), 1);
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> callbackDone{false};
    // The callback announces itself through inside and then stays open until release is set, so
    // the removal is certain to begin during the call.
    auto token = center.addObserver("N", nullptr, [&](const Notification&) {
        inside = true;
        while (!release) std::this_thread::sleep_for(1ms);
        callbackDone = true;
    });
    std::thread poster([&] { center.post("N"); });
    while (!inside) std::this_thread::sleep_for(1ms);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        center.removeObserver(token);
        EXPECT_TRUE(callbackDone);  // the call had ended before removal returned
        removed = true;
    });
    // Gives the remover time to reach removeObserver. A slow start can't fail the check below,
    // because removed is still false then.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(removed);
    release = true;
    remover.join();
    poster.join();
    EXPECT_TRUE(removed);
}

TEST(NotificationCenter, ManyThreadsPostWhileObserversComeAndGo) {
    NotificationCenter center;
    std::atomic<int> stable{0};
    center.addObserver("ImageDataSentNotification", nullptr,
                       [&](const Notification&) { ++stable; });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            // The callback holds its own share of the counter, so the counter lives as long as the
            // callback does and not just for one turn of the loop.
            auto counter = std::make_shared<std::atomic<int>>(0);
            auto token = center.addObserver("ImageDataSentNotification", nullptr,
                                            [counter](const Notification&) { ++*counter; });
            center.removeObserver(token);
        }
    });
    constexpr int kThreads = 8, kPosts = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center.post("ImageDataSentNotification", nullptr, {},
                            {{"ImageTotalBytesWritten", i}});
        });
    for (auto& p : posters) p.join();
    // Set only after the posters have ended, so observers may come and go during the whole of the
    // posting.
    stop = true;
    churn.join();
    // The lasting observer must hear every post despite the changes to the list: 8 threads times
    // 2000 posts is 16000 calls.
    EXPECT_EQ(stable.load(), kThreads * kPosts);
    // The churn thread checks stop only after removing its latest observer, so just the lasting
    // one remains.
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, TheDefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "TrovelLoginNotification", nullptr, [&](const Notification&) { ++calls; });
    // Zero is never a real token here, which lets callers use it for "no observer", as the
    // ordering test does with its starting values.
    EXPECT_NE(token, 0u);
    NotificationCenter::defaultCenter().post("TrovelLoginNotification");
    // The default centre outlives this test and the callback refers to a local variable, so the
    // observer must be gone before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace trovel
