// What the coordinator offers the window: the plan's badges and its line above the Export
// button, renewed when the gallery or the replace setting changes, and the interrupted run
// with its count, resumed with its own galleries and choices.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app_fixture.h"
#include "app/upload_ledger.h"
#include "platform/crypto.h"
#include "upload/made_from.h"

namespace trovel {
namespace {

using testing::TestController;
namespace fs = std::filesystem;

class PlanForTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_shared<TestController>(&host_);
        controller_->session()->setUserName("tester");
        controller_->session()->setAccountDetails(std::make_shared<ZTSmugMugAccount>(
            nlohmann::json{{"NickName", "tester"}, {"FileSizeLimit", 1000}}));
    }
    void TearDown() override { env_.drain(); }
    fs::path source(const std::string& name, size_t bytes) {
        fs::path p = home_.root() / "photos" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
        return p;
    }
    // Runs the main loop until a plan that had files to read is in.
    void planned() {
        ASSERT_TRUE(
            env_.runUntil([this] { return controller_->planSummaryLabel.text() != kReading; },
                          std::chrono::seconds(10)));
    }
    static constexpr const char* kReading = "Reading the photos to plan the export…";
    static std::shared_ptr<ZTSmugMugAlbum> gallery(uint64_t id) {
        return ZTSmugMugAlbum::initWithTitle("Holiday", "k" + std::to_string(id), id);
    }

    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    testing::JpegHost host_;
    std::shared_ptr<TestController> controller_;
};

TEST_F(PlanForTheWindow, TheBadgesAndTheLineFollowTheGalleryAndTheReplaceSetting) {
    fs::path same = source("same.jpg", 100), big = source("big.jpg", 5000),
             fresh = source("fresh.jpg", 100);
    host_.photos = {{.title = "Same", .sourcePath = same.string()},
                    {.title = "Big", .sourcePath = big.string()},
                    {.title = "Fresh", .sourcePath = fresh.string()}};
    controller_->loadRecords(host_);
    // An earlier upload of "same" in gallery 42, its source unchanged since and rendered as now.
    LedgerEntry row;
    row.account = "tester";
    row.source = same.string();
    row.imageId = 900;
    row.albumId = 42;
    row.md5 = "0123456789abcdef0123456789abcdef";
    row.sourceMd5 =
        madeFrom(*crypto::md5HexOfFile(same), renderOf(*controller_->imageDetails()[0]));
    ASSERT_TRUE(controller_->ledger()->record(row));
    for (const auto& r : controller_->imageDetails()) r->setReplaceExisting(true);
    ZTTrovelPreferences::sharedDefaults()->setObject(true, kTrovelResizeLargeImagesKey);

    controller_->setCurrentAlbum(gallery(42));
    // Its checksum is read off the main thread; the line says so meanwhile.
    EXPECT_EQ(controller_->planSummaryLabel.text(), kReading);
    planned();
    EXPECT_EQ(controller_->planSummaryLabel.text(),
              "3 photos \u00b7 1 will be skipped \u00b7 1 will be recompressed");
    ASSERT_TRUE(controller_->plannedOutcomeForIndex(0));
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(0)), "skip");
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(1)), "recompress");
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(2)), "new");

    // Rendered into a box a sixth of its width the big photo's file comes well under the limit.
    ZTTrovelPreferences::sharedDefaults()->setExportSize({500, 500});
    controller_->refreshPlan();
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(1)), "new");
    EXPECT_LT(controller_->currentPlan().forIndex(1)->size, 1000u);
    ZTTrovelPreferences::sharedDefaults()->setExportSize({99999, 99999});
    controller_->refreshPlan();

    // Another gallery: the earlier copy is no copy there.
    controller_->setCurrentAlbum(gallery(7));
    EXPECT_EQ(controller_->planSummaryLabel.text(), "3 photos \u00b7 1 will be recompressed");

    // Back, with replacing turned off in the preferences: a second copy, not a skip.
    controller_->setCurrentAlbum(gallery(42));
    ZTTrovelPreferences::sharedDefaults()->setObject(false, kTrovelReplaceExistingKey);
    controller_->replaceImagesStatusChanged();
    EXPECT_EQ(controller_->planSummaryLabel.text(),
              "3 photos \u00b7 1 new copy \u00b7 1 will be recompressed");
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(0)), "new copy");

    // Changed since, though as long as before: the plan reads it again and replaces the copy.
    ZTTrovelPreferences::sharedDefaults()->setObject(true, kTrovelReplaceExistingKey);
    controller_->replaceImagesStatusChanged();
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(0)), "skip");
    // Another quality renders another file from the same source: replaced, not skipped.
    ZTTrovelPreferences::sharedDefaults()->setExportQuality(1);
    controller_->refreshPlan();
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(0)), "replace");
    ZTTrovelPreferences::sharedDefaults()->setExportQuality(3);
    controller_->refreshPlan();
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(0)), "skip");
    std::ofstream(same, std::ios::binary) << std::string(100, 'y');
    controller_->refreshPlan();
    planned();
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(0)), "replace");

    // A file gone since it was chosen cannot be read: it is not planned as new.
    fs::remove(fresh);
    controller_->refreshPlan();
    planned();
    EXPECT_STREQ(badgeText(*controller_->plannedOutcomeForIndex(2)), "cannot be read");
    EXPECT_EQ(controller_->planSummaryLabel.text(),
              "3 photos \u00b7 1 will be replaced \u00b7 1 will be recompressed \u00b7 1 cannot be "
              "read");
}

TEST_F(PlanForTheWindow, AnInterruptedRunIsOfferedAndResumedWithItsChoices) {
    fs::path a = source("a.jpg", 100), b = source("b.jpg", 100), c = source("c.jpg", 100);
    auto ledger = controller_->ledger();
    ASSERT_TRUE(ledger);
    // A run of a process that is gone: a done, b being sent, c not started.
    pid_t child = fork();
    if (child == 0) {
        auto other = UploadLedger::open(ledger->path(), {});
        std::vector<JournalPhoto> photos = {
            {.position = 0, .source = a.string(), .albumId = 42},
            {.position = 1, .source = b.string(), .albumId = 43, .updateMethod = 1},
            {.position = 2, .source = c.string(), .albumId = 42, .replaceExisting = true}};
        auto id = other ? other->journal().beginRun("tester", photos) : std::nullopt;
        bool ok = id && other->journal().setPhotoState(*id, 0, JournalState::Done) &&
                  other->journal().setPhotoState(*id, 1, JournalState::Sending);
        _exit(ok ? 0 : 1);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);

    auto offer = controller_->interruptedExport();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->prompt, "Resume the interrupted export of 2 photos?");
    ASSERT_EQ(offer->photos.size(), 2u);

    host_.photos = {{.title = "A", .sourcePath = a.string()},
                    {.title = "B", .sourcePath = b.string()},
                    {.title = "C", .sourcePath = c.string()}};
    controller_->loadRecords(host_);
    // C had a copy to replace (its id from the ledger); B had none.
    controller_->imageDetailsForIndex(2)->smugMugImage()->setImageId(901);
    ASSERT_TRUE(controller_->applyResume(*offer));
    auto ra = controller_->imageDetailsForIndex(0), rb = controller_->imageDetailsForIndex(1),
         rc = controller_->imageDetailsForIndex(2);
    EXPECT_FALSE(ra->shouldExport()) << "already accounted for";
    EXPECT_TRUE(rb->shouldExport());
    EXPECT_EQ(rb->smugMugImage()->albumId(), 43u);
    EXPECT_EQ(rb->updateMethodOnReplace(), 1);
    EXPECT_TRUE(rb->mayBeOnService()) << "it was being sent: looked up before it is sent again";
    EXPECT_TRUE(rc->replaceExisting());
    EXPECT_FALSE(rc->mayBeOnService());
    EXPECT_EQ(rc->smugMugImage()->albumId(), 42u);

    // The next export continues that run rather than starting another.
    controller_->createUploadManager(2);
    EXPECT_FALSE(controller_->interruptedExport()) << "this process owns it now";
    auto run = ledger->journal().run(offer->runId);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, "running");
}

}  // namespace
}  // namespace trovel
