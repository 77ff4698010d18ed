// The sleep inhibitor against python-dbusmock's logind on a private bus standing in for the
// system bus, and without any logind or bus.
#include "platform/sleep_inhibitor.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/dbus/dbusmock.h"

namespace trovel {
namespace {

using Lock = test::InhibitorLock;
using test::logindLocks;

// logind notices a closed descriptor when its main loop runs, so give it a moment.
std::vector<Lock> logindLocksOnceSettledAt(size_t expected) {
    auto locks = logindLocks();
    for (int i = 0; i < 100 && locks.size() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        locks = logindLocks();
    }
    return locks;
}

TEST(WithLogind, AcquireHoldsAnIdleSleepBlockUntilReleased) {
    SleepInhibitor inhibitor = SleepInhibitor::acquire("Trovel", "Exporting images to SmugMug");
    ASSERT_TRUE(inhibitor.isHeld());
    EXPECT_EQ(
        logindLocks(),
        (std::vector<Lock>{{"idle:sleep", "Trovel", "Exporting images to SmugMug", "block"}}));

    inhibitor.release();
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(logindLocksOnceSettledAt(0).empty());
    inhibitor.release();  // nothing held: nothing happens
    EXPECT_FALSE(inhibitor.isHeld());
}

TEST(WithLogind, TheLockFollowsItsOwnerThroughMovesAndEndsWithIt) {
    {
        SleepInhibitor first = SleepInhibitor::acquire("first", "one");
        SleepInhibitor second = SleepInhibitor::acquire("second", "two");
        ASSERT_TRUE(first.isHeld());
        ASSERT_TRUE(second.isHeld());
        EXPECT_EQ(logindLocks().size(), 2u);

        SleepInhibitor moved = std::move(first);
        EXPECT_FALSE(first.isHeld());  // NOLINT(bugprone-use-after-move): moved-from holds nothing
        EXPECT_TRUE(moved.isHeld());
        EXPECT_EQ(logindLocksOnceSettledAt(2).size(), 2u);

        // Assigning over a held lock ends that lock and keeps the other.
        moved = std::move(second);
        auto locks = logindLocksOnceSettledAt(1);
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_EQ(locks[0].who, "second");
    }
    EXPECT_TRUE(logindLocksOnceSettledAt(0).empty());
}

TEST(NoLogind, ABusWithoutLogindGivesAnInhibitorThatHoldsNothing) {
    SleepInhibitor inhibitor = SleepInhibitor::acquire("Trovel", "Exporting images");
    EXPECT_FALSE(inhibitor.isHeld());
    inhibitor.release();
    EXPECT_FALSE(inhibitor.isHeld());
}

TEST(NoLogind, NoSystemBusAtAllIsNoErrorEither) {
    const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string restore = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/trovel-test-bus", 1);
    SleepInhibitor inhibitor = SleepInhibitor::acquire("Trovel", "Exporting images");
    EXPECT_FALSE(inhibitor.isHeld());
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace trovel
