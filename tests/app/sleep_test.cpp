// The export keeps the machine awake: the coordinator's idle-sleep lock with python-dbusmock's
// logind on a private bus, and no lock (and no error) without logind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/iphoto_controller.h"
#include "platform/dbus/dbusmock.h"
#include "platform/main_queue.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "upload/fake_host.h"

namespace trovel {
namespace {

// The export's locks among those logind holds.
size_t idleSleepLocks(const std::string& who) {
    // Only a lock with this very purpose, holder, reason and mode is wanted, so locks other
    // programs may hold do not disturb the count.
    const test::InhibitorLock wanted{"idle:sleep", who, "Exporting images to SmugMug", "block"};
    auto locks = test::logindLocks();
    return static_cast<size_t>(std::count(locks.begin(), locks.end(), wanted));
}

class SleepTest : public ::testing::Test {
protected:
    // The order matters: the runtime directory and the main queue are in place before the
    // controller is made, so it starts out with the test's own surroundings. The queue that was
    // installed before is kept in previous_ for TearDown.
    void SetUp() override {
        std::filesystem::create_directories(home_.root() / "runtime");
        setenv("XDG_RUNTIME_DIR", (home_.root() / "runtime").c_str(), 1);
        ZTTrovelPreferences::cleanup();
        loop_->designateMainThread(std::this_thread::get_id());
        previous_ = MainQueue::install(loop_);
        controller_ = ZTTroveliPhotoController::initWithExportImageObj(&host_);
    }
    // The controller goes first, while the test's queue is still installed; only then is the
    // earlier queue put back for the next test.
    void TearDown() override {
        controller_.reset();
        MainQueue::install(previous_);
        ZTTrovelPreferences::cleanup();
    }
    testing::TempHome home_;
    testing::FakeHost host_;
    std::shared_ptr<RunLoopMainQueue> loop_ = std::make_shared<RunLoopMainQueue>();
    std::shared_ptr<MainQueue> previous_;
    std::shared_ptr<ZTTroveliPhotoController> controller_;
};

TEST_F(SleepTest, WithLogindTheExportHoldsAnIdleSleepLockUntilTidyUp) {
    controller_->enableSleep();  // nothing held: nothing happens
    controller_->preventSleep();
    EXPECT_TRUE(controller_->holdsSleepInhibitor());
    EXPECT_EQ(idleSleepLocks("TrovelForiPhoto"), 1u);

    controller_->tidyUp();
    EXPECT_FALSE(controller_->holdsSleepInhibitor());
    // The lock may vanish from logind's list a little after tidyUp returns, so the list is polled
    // up to 100 times, 20 ms apart, about two seconds. Starting at 1 makes the loop run at least
    // once.
    size_t left = 1;
    for (int i = 0; i < 100 && left != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = idleSleepLocks("TrovelForiPhoto");
    }
    EXPECT_EQ(left, 0u);
}

TEST_F(SleepTest, WithoutLogindTheExportGoesOnWithoutALock) {
    controller_->preventSleep();
    EXPECT_FALSE(controller_->holdsSleepInhibitor());
    controller_->tidyUp();  // nothing to release, no error
    EXPECT_FALSE(controller_->holdsSleepInhibitor());
}

}  // namespace
}  // namespace trovel
