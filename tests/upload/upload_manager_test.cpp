// The upload manager against the real emulator: order, counters, the end of a run, a photo
// without its gallery.
#include "upload/upload_manager.h"

#include <gtest/gtest.h>

#include "api/trovel_errors.h"
#include "upload/upload_fixture.h"

namespace trovel {
namespace {

using nlohmann::json;

// Adds nothing to the base; it gives these tests a suite name of their own. The base's run() makes
// a new manager and a new helper for every call, so counters start from zero each time.
class UploadManagerTest : public UploadAgainstEmulator {};

TEST_F(UploadManagerTest, PhotosGoOneAtATimeInOrderAndTheEndIsHeardOnceAfterTheLastCount) {
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records;
    // The sizes 20000, 20001 and 20002 also seed writeFile's generator, so the three files differ
    // in content as well as in name.
    for (int i = 0; i < 3; ++i)
        records.push_back(
            record(writeFile("IMG_10" + std::to_string(i) + ".jpg", 20000 + static_cast<size_t>(i)),
                   {}, i));
    auto manager = run(records);
    // run() returns at the first completion. The extra turn of the loop gives a second one the
    // time to arrive and be counted.
    drainMainLoop();
    EXPECT_EQ(helper_->completions, 1);
    EXPECT_EQ(helper_->countsAtCompletion, 3);
    EXPECT_EQ(manager->successCount(), 3);
    EXPECT_EQ(manager->errorList()->numberOfErrors(), 0u);
    json images = storedImages();
    ASSERT_EQ(images.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(images[i]["FileName"], "IMG_10" + std::to_string(i) + ".jpeg");
    // One connection carried all three.
    auto uploads = logEntries("upload");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0]["connection"], uploads[2]["connection"]);
    // Progress came for each photo, under its index.
    std::vector<int64_t> indexes;
    for (const auto& p : helper_->progress)
        if (p.text.rfind("Uploading ", 0) == 0) indexes.push_back(p.index);
    EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 2}));
    // The middle file has 20001 bytes, and 20001 / 1048576 is 0.019, shown as 0.02.
    EXPECT_TRUE(
        helper_->sawProgress("Uploading 2 of 3 (0.02 Mb), IMG_101 to My Birthday 2008 on SmugMug"));
    EXPECT_EQ(helper_->offMainThread, 0);
}

TEST_F(UploadManagerTest, APhotoWithoutItsGalleryIsListedWithCode80AndEndsTheRun) {
    auto r = record(writeFile("IMG_0020.jpg", 1000));
    // Overrides the gallery that record() set with an id the session's albums do not contain. The
    // photo then fails before any upload request, yet it still counts in uploadCount, which is
    // what lets the run end.
    r->smugMugImage()->setAlbumId(999999);
    auto manager = run({r});
    EXPECT_EQ(manager->uploadCount(), 1);
    EXPECT_EQ(manager->errorCount(), 1);
    ASSERT_EQ(manager->errorList()->numberOfErrors(), 1u);
    auto failure = manager->errorList()->errors()[0];
    EXPECT_TRUE(failure->error().is(TrovelErrorDomain, kTrovelErrorAlbumNotFound));
    EXPECT_EQ(failure->errorMessage(), "The destination album details were not found.");
    EXPECT_EQ(failure->imageDetails(), r);
    EXPECT_TRUE(log_.contains("The destination album (999999) was not found, this is bad"));
    EXPECT_TRUE(logEntries("upload").empty());
}

TEST_F(UploadManagerTest, CountersOfAMixedRun) {
    auto file = writeFile("IMG_0030.jpg", 5000);
    auto first = record(file, {}, 0);
    // This first run puts the photo in the gallery, so that the later record can point at an
    // existing image.
    run({first});
    ASSERT_NE(first->smugMugImage()->imageId(), 0u);

    auto a = record(writeFile("IMG_0031.jpg", 6000), {}, 0);
    auto b = record(writeFile("IMG_0032.jpg", 7000), {}, 1);
    // A path that is not written, so reading the file fails.
    auto missing = record(home_.root() / "export" / "gone.jpg", {}, 2);
    auto unchanged = record(file, {}, 3);
    // A skip needs all of this: a known image id, replacing switched on, the file's own checksum
    // on record, and the same render text on both sides.
    unchanged->smugMugImage()->setImageId(first->smugMugImage()->imageId());
    unchanged->setReplaceExisting(true);
    unchanged->setCurrentMD5Sum(fileMd5(file));
    unchanged->setMadeFrom("source render", "source render");
    auto manager = run({a, b, missing, unchanged});
    EXPECT_EQ(manager->uploadCount(), 4);
    EXPECT_EQ(manager->errorCount(), 1);
    EXPECT_EQ(manager->skipCount(), 1);
    // Four photos handled, less one error and one skip, leaves two successes.
    EXPECT_EQ(manager->successCount(), 2);
    ASSERT_EQ(manager->errorList()->numberOfErrors(), 1u);
    auto failure = manager->errorList()->errors()[0];
    EXPECT_EQ(failure->imageDetails(), missing);
    EXPECT_TRUE(failure->error().is(TrovelErrorDomain, kTrovelErrorRequestFailed));
    EXPECT_EQ(failure->errorMessage(), "Image upload failed");
    EXPECT_EQ(log_.warnings("Retrying gone"), 0) << "an unreadable file is not a transport failure";
}

}  // namespace
}  // namespace trovel
