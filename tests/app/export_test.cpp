// The host-facing half of an export: the host's questions, the start checks and their alerts,
// one uniquely named file per marked photo, the down-scaling and the destination gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_fixture.h"
#include "app/iphoto_controller.h"
#include "platform/image.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

using testing::JpegHost;
using testing::TestController;

// Runs the controller's export loop against a fake host that writes real JPEG files into the
// controller's temporary folder, then checks the files, the records and the progress state. A
// typical test adds photos to the host, has loadRecords turn them into records, adjusts marks or
// galleries and calls performExport. That order matters, because the loop works from the records.
// Export size lives in the shared preferences, so the tests that depend on scaling set it
// themselves. Work queued for the main thread runs when the environment is drained.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_shared<TestController>(&host_);
        ASSERT_FALSE(controller_->tempDirectoryPath().empty());
    }
    // The drain comes last but still inside TearDown, while the host and the controller exist, so
    // queued work does not outlive the objects it may use.
    void TearDown() override {
        std::filesystem::remove_all(controller_->tempDirectoryPath());
        env_.drain();
    }
    void logIn() {
        controller_->session()->setAccountDetails(
            std::make_shared<ZTSmugMugAccount>(nlohmann::json{{"NickName", "tester"}}));
    }
    // The key follows from the id, "k42" for 42, so galleries with different ids also differ in
    // their keys.
    static std::shared_ptr<ZTSmugMugAlbum> gallery(uint64_t id) {
        return ZTSmugMugAlbum::initWithTitle("Holiday", "k" + std::to_string(id), id);
    }
    // The ASSERT macros return from this helper and not from the calling test. After a failure
    // here the test goes on without the file, and its own ASSERT on the image info then stops it.
    void writeJpeg(const std::filesystem::path& path, int width, int height) {
        auto image = Image::plain(width, height, 100);
        ASSERT_TRUE(image);
        auto jpeg = image->encodeJpeg({});
        ASSERT_TRUE(jpeg);
        testing::writeBytes(path, *jpeg);
    }

    // Declaration order matters: env_ is built from home_, and the controller gets a pointer to
    // host_. Members are destroyed in reverse, so the fixture lets go of the controller before the
    // host it points to.
    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    JpegHost host_;
    std::shared_ptr<TestController> controller_;
};

TEST_F(ExportTest, HostQuestionsDependOnHowManyPhotos) {
    struct Case {
        size_t photos;
        const char* fileType;
        const char* fileName;
    };
    // A single photo gets a file type and a default name from the controller; from two photos on
    // both answers are empty strings.
    for (const Case& c : {Case{1, "jpg", "qbe-0"}, Case{2, "", ""}, Case{3, "", ""}}) {
        SCOPED_TRACE(c.photos);
        host_.photos.assign(c.photos, testing::FakePhoto{});
        EXPECT_EQ(controller_->requiredFileType(), c.fileType);
        EXPECT_EQ(controller_->defaultFileName(), c.fileName);
    }
}

TEST_F(ExportTest, UniqueFilePathCountsUpPastTakenNames) {
    const std::string folder = controller_->tempDirectoryPath();
    // The folder has to exist before the test can put files in it, as no export has run here.
    std::filesystem::create_directories(folder);
    EXPECT_EQ(TestController::uniqueFilePath(folder, "IMG", "jpg"), folder + "/IMG.jpg");
    // A name counts as taken once something on disk bears it, so the test writes each answer
    // before it asks again.
    testing::writeBytes(folder + "/IMG.jpg", "x");
    EXPECT_EQ(TestController::uniqueFilePath(folder, "IMG", "jpg"), folder + "/IMG_1.jpg");
    testing::writeBytes(folder + "/IMG_1.jpg", "x");
    EXPECT_EQ(TestController::uniqueFilePath(folder, "IMG", "jpg"), folder + "/IMG_2.jpg");
    // Another extension is another name.
    EXPECT_EQ(TestController::uniqueFilePath(folder, "IMG", "mp4"), folder + "/IMG.mp4");
    // A dangling link takes its name too: nothing is ever written through it.
    std::filesystem::create_symlink(folder + "/nowhere", folder + "/LINK.jpg");
    // std::filesystem::exists follows links and calls a dangling one absent. Getting LINK_1.jpg
    // therefore needs a check that sees the link itself.
    EXPECT_EQ(TestController::uniqueFilePath(folder, "LINK", "jpg"), folder + "/LINK_1.jpg");
}

TEST_F(ExportTest, PhotosOfOneNameGetNumberedFiles) {
    // The three titles differ just in their extension. Each photo is written as jpg, so all of
    // them want IMG.jpg and the later two must be numbered.
    for (const char* name : {"IMG.tif", "IMG.png", "IMG.raw"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    controller_->loadRecords(host_);
    controller_->performExport();
    const std::string folder = controller_->tempDirectoryPath();
    EXPECT_EQ(host_.written, (std::vector<std::string>{folder + "/IMG.jpg", folder + "/IMG_1.jpg",
                                                       folder + "/IMG_2.jpg"}));
    for (const auto& path : host_.written)
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_EQ(controller_->exportCount(), 3);
    // The record has to name the numbered file, not the title's name, or two records would point
    // at the same IMG.jpg.
    for (int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(controller_->imageDetailsForIndex(i)->smugMugImage()->fileName(),
                  host_.written[static_cast<size_t>(i)]);
}

TEST_F(ExportTest, UnmarkedPhotoGetsNoFileAndDoesNotCount) {
    for (const char* name : {"A.jpg", "B.jpg", "C.jpg"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    controller_->loadRecords(host_);
    // The middle photo is unmarked, which shows that the loop goes on past it and that the host's
    // index still fits the record: C.jpg is written from index 2.
    controller_->imageDetailsForIndex(1)->setShouldExport(false);
    controller_->performExport();
    const std::string folder = controller_->tempDirectoryPath();
    EXPECT_EQ(host_.written, (std::vector<std::string>{folder + "/A.jpg", folder + "/C.jpg"}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/B.jpg"));
    EXPECT_EQ(controller_->exportCount(), 2);
}

TEST_F(ExportTest, RecordWithoutGalleryTakesTheCurrentOne) {
    for (const char* name : {"A.jpg", "B.jpg"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    controller_->loadRecords(host_);
    // Album id 0 means no gallery of its own. Photo 0 is left at 0 and takes 42 during the export,
    // while photo 1 keeps its 77.
    controller_->imageDetailsForIndex(1)->smugMugImage()->setAlbumId(77);
    controller_->setCurrentAlbum(gallery(42));
    controller_->performExport();
    EXPECT_EQ(controller_->imageDetailsForIndex(0)->smugMugImage()->albumId(), 42u);
    EXPECT_EQ(controller_->imageDetailsForIndex(1)->smugMugImage()->albumId(), 77u);
}

TEST_F(ExportTest, ARunsPhotosOfNoGalleryFollowTheExportsGalleryAgainAfterIt) {
    for (const char* name : {"A.jpg", "B.jpg"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    controller_->loadRecords(host_);
    auto follower = controller_->imageDetailsForIndex(0);
    auto own = controller_->imageDetailsForIndex(1);
    own->smugMugImage()->setAlbumId(77);
    controller_->setCurrentAlbum(gallery(42));
    // The manager is created for the two photos before the loop, and finished() closes the run.
    // The expectations after it concern the state a second export would start from.
    controller_->createUploadManager(2);
    controller_->performExport();
    controller_->finished();
    // Back to 0, not left at 42. A leftover 42 would look like the photo's own choice, and the
    // next plan would send it there although the export has moved on to gallery 43.
    EXPECT_EQ(follower->smugMugImage()->albumId(), 0u);
    EXPECT_EQ(own->smugMugImage()->albumId(), 77u);
    // The next plan sends it to the gallery the export has then.
    controller_->setCurrentAlbum(gallery(43));
    auto plan = controller_->exportPlan();
    ASSERT_TRUE(plan.forIndex(0));
    EXPECT_EQ(plan.forIndex(0)->galleryId, 43u);
    EXPECT_EQ(plan.forIndex(1)->galleryId, 77u);
}

TEST_F(ExportTest, ExportIsScaledDownToTheExportSize) {
    struct Case {
        const char* name;
        ExportSize limit;
        int width, height;
        bool rewritten;
        int expectedWidth, expectedHeight;
    };
    // The smaller of the two ratios scales both sides. For 1600x1600 into 800x600 they are 0.5 and
    // 0.375, giving 600x600; for 1600x900 they are 0.5 and about 0.67, giving 800x450. A 700x500
    // photo already fits and is not enlarged.
    const Case cases[] = {
        {"no limit, large photo", {99999, 99999}, 1600, 1600, false, 1600, 1600},
        {"800x600, square photo", {800, 600}, 1600, 1600, true, 600, 600},
        {"800x600, wide photo", {800, 600}, 1600, 900, true, 800, 450},
        {"800x600, photo that fits", {800, 600}, 700, 500, false, 700, 500},
    };
    const std::filesystem::path folder = home_.root() / "scaled";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTTrovelPreferences::sharedDefaults()->setExportSize(c.limit);
        std::filesystem::path file = folder / (std::string(c.name) + ".jpg");
        writeJpeg(file, c.width, c.height);
        // The bytes are kept because the dimensions alone would not reveal a needless re-encoding,
        // which costs JPEG quality at an unchanged size.
        std::string before = testing::readBytes(file);
        EXPECT_EQ(controller_->resizeImageToPath(file.string()), c.rewritten);
        auto info = Image::readInfo(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, c.expectedWidth);
        EXPECT_EQ(info->height, c.expectedHeight);
        if (!c.rewritten) {
            EXPECT_EQ(testing::readBytes(file), before);
        }
    }
}

// The return value tells whether the file was rewritten, so a file that cannot be decoded gives
// false just like a photo that fits.
TEST_F(ExportTest, FileThatIsNoImageIsLeftAsWritten) {
    ZTTrovelPreferences::sharedDefaults()->setExportSize({800, 600});
    std::filesystem::path file = home_.root() / "clip.jpg";
    testing::writeBytes(file, "not a picture");
    EXPECT_FALSE(controller_->resizeImageToPath(file.string()));
    EXPECT_EQ(testing::readBytes(file), "not a picture");
}

TEST_F(ExportTest, PerformExportScalesWhatTheHostWrote) {
    ZTTrovelPreferences::sharedDefaults()->setExportSize({800, 600});
    host_.photos.push_back({.title = "big.jpg", .size = {1600, 1600}});
    host_.photos.push_back({.title = "small.jpg", .size = {700, 500}});
    controller_->loadRecords(host_);
    controller_->performExport();
    // The size is asserted first because the next lines index into the list.
    ASSERT_EQ(host_.written.size(), 2u);
    auto big = Image::readInfo(host_.written[0]);
    auto small = Image::readInfo(host_.written[1]);
    ASSERT_TRUE(big && small);
    EXPECT_EQ(std::make_pair(big->width, big->height), std::make_pair(600, 600));
    EXPECT_EQ(std::make_pair(small->width, small->height), std::make_pair(700, 500));
}

TEST_F(ExportTest, MovieIsCopiedUnderItsOwnExtension) {
    std::filesystem::path source = home_.root() / "clip.mov";
    // The explicit length is needed because the data starts with a zero byte; without it the
    // string would be empty. The literal has 14 bytes, and the fifteenth is its terminating zero.
    // Zeros at both ends and the 0xff reveal a copy that treats the file as text.
    testing::writeBytes(source, std::string("\0\1movie bytes\xff", 15));
    host_.photos.push_back({.title = "clip.mov", .sourcePath = source.string(), .isMovie = true});
    controller_->loadRecords(host_);
    controller_->performExport();
    std::filesystem::path file =
        std::filesystem::path(controller_->tempDirectoryPath()) / "clip.mp4";
    // The host's JPEG export is not asked for a movie. The controller copies the source file, and
    // the copy is named clip.mp4 although the source is clip.mov.
    EXPECT_TRUE(host_.written.empty());
    EXPECT_EQ(testing::readBytes(file), testing::readBytes(source));
}

TEST_F(ExportTest, CannotStartWithoutPhotosOrGallery) {
    host_.photos.assign(3, testing::FakePhoto{});
    controller_->loadRecords(host_);
    controller_->imageDetailsForIndex(2)->setShouldExport(false);
    // -1 is no possible count, so the 2 below proves that the count is filled in even when the
    // answer is no.
    int32_t count = -1;
    EXPECT_FALSE(controller_->canStartExport(&count));
    EXPECT_EQ(count, 2);
    controller_->setCurrentAlbum(gallery(42));
    EXPECT_TRUE(controller_->canStartExport(&count));
    EXPECT_EQ(count, 2);
    // The gallery is still set here, so the refusal comes from the marks alone.
    for (const auto& record : controller_->imageDetails()) record->setShouldExport(false);
    EXPECT_FALSE(controller_->canStartExport(&count));
    EXPECT_EQ(count, 0);
}

TEST_F(ExportTest, ShouldStartExportExplainsWhyNot) {
    struct Case {
        const char* name;
        bool loggedIn;
        bool marked;
        bool gallery;
        const char* alert;  // null: the export starts
    };
    // Each of the first three rows breaks one condition and meets the other two, so the alert can
    // be traced to that condition.
    const Case cases[] = {
        {"logged out", false, true, true, "You must be logged in to export images"},
        {"nothing marked", true, false, true, "There are no images to upload"},
        {"no gallery", true, true, false, "You must select a destination gallery"},
        {"ready", true, true, true, nullptr},
    };
    host_.photos.assign(2, testing::FakePhoto{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case keeps a login, a gallery or a running export from
        // carrying over into the next one.
        auto controller = std::make_shared<TestController>(&host_);
        controller->loadRecords(host_);
        if (c.loggedIn)
            controller->session()->setAccountDetails(
                std::make_shared<ZTSmugMugAccount>(nlohmann::json{{"NickName", "tester"}}));
        for (const auto& record : controller->imageDetails()) record->setShouldExport(c.marked);
        if (c.gallery) controller->setCurrentAlbum(gallery(42));
        // The presenter is shared by the cases, and an alert left from the previous one would
        // spoil the count of exactly one.
        env_.presenter->alerts.clear();
        bool started = controller->shouldStartExport();
        // The return value, the exporting flag and the upload manager must agree: a refused start
        // leaves no manager behind.
        EXPECT_EQ(started, c.alert == nullptr);
        EXPECT_EQ(controller->exporting(), started);
        EXPECT_EQ(controller->uploadManager() != nullptr, started);
        if (c.alert) {
            ASSERT_EQ(env_.presenter->alerts.size(), 1u);
            EXPECT_EQ(env_.presenter->alerts[0].messageText, c.alert);
        } else {
            EXPECT_TRUE(env_.presenter->alerts.empty());
            EXPECT_EQ(controller->progressSnapshot().message, "Starting upload");
        }
    }
}

TEST_F(ExportTest, CancelDuringTheLoopWritesNoFurtherFile) {
    for (const char* name : {"A.jpg", "B.jpg", "C.jpg"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    controller_->loadRecords(host_);
    // The hook cancels from inside the loop, after the host has handled the first photo. A.jpg is
    // therefore already written, and the loop has to notice the cancel before it asks for B.jpg.
    host_.afterExport = [this](uint32_t) { controller_->cancelExport(); };
    controller_->performExport();
    EXPECT_EQ(host_.written,
              (std::vector<std::string>{controller_->tempDirectoryPath() + "/A.jpg"}));
    EXPECT_TRUE(controller_->progressSnapshot().shouldCancel);
    EXPECT_TRUE(controller_->isCancelled());
    env_.drain();  // the tidy-up runs on the main thread and removes the folder
    EXPECT_FALSE(std::filesystem::exists(controller_->tempDirectoryPath()));
}

}  // namespace
}  // namespace trovel
