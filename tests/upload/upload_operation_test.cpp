// One photo's upload against the real emulator: retries, refusals, the headers the service
// received, the replacement decisions, notices, recompression, size limits and cancel.
#include "upload/upload_operation.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/trovel_errors.h"
#include "platform/image.h"
#include "platform/notification_center.h"
#include "upload/upload_fixture.h"
#include "upload/upload_request.h"

namespace trovel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Gives these tests a suite name of their own. Most of them are tables: a row prepares faults,
// preferences or record fields, calls run(), and then compares the emulator's request log, the
// manager's counters, the helper's calls and the notices.
class UploadOperationTest : public UploadAgainstEmulator {};

// Each row queues its faults, uploads one new photo and compares how often the service was asked
// with how the photo ended. Dropped connections are tried again up to three attempts in all; an
// HTTP error, a refusal or an unreadable answer ends the photo at once.
TEST_F(UploadOperationTest, OnlyTransportFailuresAreRetriedAndAtMostThreeTimes) {
    // Each row its own picture: a retry looks the photo up in its gallery first, and an earlier
    // row's copy of the same bytes under the same name would be taken for this one's.
    size_t bytes = 300000;
    struct Row {
        const char* name;
        json faults;
        size_t attempts;
        // One line is logged per repeated attempt, so this is attempts less one: three attempts
        // give two lines.
        int retryLines;
        bool succeeds;
        std::string errorDomain;
        // -1 means that the code is not compared, just the domain.
        long errorCode;
        std::string listedHas;  // in the error list's text of the photo
    };
    // A fault without a count is used up by one request, which is why a single drop leads to two
    // attempts and a success. The 100000 bytes of the third row lie well inside its body of about
    // 300000.
    const Row rows[] = {
        {"three connection drops: three attempts, the third error",
         json::array({{{"kind", "drop"}, {"count", 3}}}), 3, 2, false, kTransportErrorDomain, -1,
         ""},
        {"a drop, then accepted", json::array({{{"kind", "drop"}}}), 2, 1, true, "", 0, ""},
        {"a drop after part of the body, then accepted",
         json::array({{{"kind", "drop"}, {"bytes", 100000}}}), 2, 1, true, "", 0, ""},
        {"HTTP 500 is not retried", json::array({{{"kind", "status"}, {"status", 500}}}), 1, 0,
         false, TrovelErrorDomain, kTrovelErrorUpload, "(SmugMug answered 500)"},
        {"a refusal carries the service's message",
         json::array({{{"kind", "fail"}, {"code", 16}, {"message", "invalid data (no thanks)"}}}),
         1, 0, false, TrovelErrorDomain, kTrovelErrorUpload, "invalid data (no thanks)"},
        {"a drop, then a refusal: the refusal is listed",
         json::array({{{"kind", "drop"}},
                      {{"kind", "fail"}, {"code", 5}, {"message", "system error (later)"}}}),
         2, 1, false, TrovelErrorDomain, kTrovelErrorUpload, "system error (later)"},
        {"an unreadable answer gives a new photo no id, and is not sent again",
         json::array({{{"kind", "malformed"}}}), 1, 0, false, TrovelErrorDomain, kTrovelErrorUpload,
         "no valid answer from SmugMug"},
        {"an answer cut short is no valid answer either", json::array({{{"kind", "truncated"}}}), 1,
         0, false, TrovelErrorDomain, kTrovelErrorUpload, "no valid answer from SmugMug"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Faults left unused by a row that did not go as planned would otherwise strike the next
        // row's upload.
        ASSERT_TRUE(emulator_.clearFaults());
        ASSERT_TRUE(emulator_.clearRequestLog());
        // Taken by value because the rows are const and the match has to be added. Limiting the
        // fault to uploads keeps it from being spent on the gallery look-up that precedes a retry.
        for (json fault : row.faults) {
            fault["match"] = "upload";
            ASSERT_GT(emulator_.injectFault(fault), 0);
        }
        // The log capture lasts for the whole test and the photo's name is the same in every row,
        // so the row's own lines are found as a difference.
        int retriesBefore = log_.warnings("Retrying IMG_0001");
        auto file = writeFile("IMG_0001.jpg", ++bytes);
        auto r = record(file);
        auto manager = run({r});

        EXPECT_EQ(logEntries("upload").size(), row.attempts);
        EXPECT_EQ(log_.warnings("Retrying IMG_0001") - retriesBefore, row.retryLines);
        EXPECT_EQ(manager->uploadCount(), 1);
        EXPECT_EQ(manager->errorCount(), row.succeeds ? 0 : 1);
        EXPECT_EQ(manager->successCount(), row.succeeds ? 1 : 0);
        ASSERT_EQ(manager->errorList()->numberOfErrors(), row.succeeds ? 0u : 1u);
        if (row.succeeds) {
            EXPECT_NE(r->smugMugImage()->imageId(), 0u);
            EXPECT_FALSE(r->smugMugImage()->key().empty());
            // run() installs a new helper, so this counts the calls of this row alone.
            EXPECT_EQ(helper_->metadataUpdates.size(), 1u);
            continue;
        }
        EXPECT_TRUE(helper_->metadataUpdates.empty());
        const Error& error = manager->errorList()->errors()[0]->error();
        EXPECT_EQ(error.domain, row.errorDomain);
        if (row.errorCode >= 0) {
            EXPECT_EQ(error.code, row.errorCode);
        }
        // An empty listedHas is found at position 0, so the first row passes here whatever its
        // message says.
        EXPECT_NE(manager->errorList()->errors()[0]->errorMessage().find(row.listedHas),
                  std::string::npos)
            << error.description();
        EXPECT_EQ(manager->errorList()->errors()[0]->imageDetails(), r);
    }
    EXPECT_EQ(helper_->offMainThread, 0);
}

// The photo is uploaded once without faults to get an image id, then replaced under a fault that
// strikes after the data has arrived. Although the service may already hold the bytes, its answer
// decides: the photo fails and no settings request follows.
TEST_F(UploadOperationTest, AReplacementTheServiceRefusesAfterReceivingItFails) {
    auto file = writeFile("IMG_0002.jpg", 50000);
    auto r = record(file);
    run({r});
    uint64_t oldId = r->smugMugImage()->imageId();
    ASSERT_NE(oldId, 0u);

    struct Row {
        const char* name;
        json fault;
        long code;
    };
    const Row rows[] = {
        {"refused after the data was stored",
         {{"kind", "fail"}, {"after", true}, {"message", "read-only mode"}},
         kTrovelErrorUpload},
        {"HTTP error after the data was stored",
         {{"kind", "status"}, {"status", 503}, {"after", true}},
         kTrovelErrorUpload},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json fault = row.fault;
        fault["match"] = "upload";
        // Injected per row, since a fault is spent by the one upload it meets.
        ASSERT_GT(emulator_.injectFault(fault), 0);
        // An edited photo: the service's copy is not this one.
        r->smugMugImage()->setFileName(writeFile("IMG_0002-edited.jpg", 50001).string());
        r->setReplaceExisting(true);
        // Method 1 asks for a settings change after the file. That makes the empty changeSettings
        // log below meaningful; with method 0 there would be none to miss.
        r->setUpdateMethodOnReplace(1);
        ASSERT_TRUE(emulator_.clearRequestLog());
        auto manager = run({r});
        EXPECT_EQ(manager->errorCount(), 1);
        ASSERT_EQ(manager->errorList()->numberOfErrors(), 1u);
        EXPECT_TRUE(manager->errorList()->errors()[0]->error().is(TrovelErrorDomain, row.code));
        // Nothing was sent after the refused upload: the caption update belongs to a success.
        EXPECT_TRUE(logEntries("smugmug.images.changeSettings").empty());
    }
}

// Uploads the same file with the optional headers on and off, then reads back what the emulator
// stored: the order of the headers, their values, and the decoded texts beside the encoded ones.
TEST_F(UploadOperationTest, TheServiceReceivesTheHeadersInOrderWithTheirConditionsAndEncoding) {
    const std::vector<std::string> table = {
        "Authorization",   "User-Agent",       "X-Smug-Version", "X-Smug-ResponseType",
        "X-Smug-FileName", "X-Smug-Keywords",  "X-Smug-Caption", "X-Smug-Title",
        "X-Smug-Latitude", "X-Smug-Longitude", "Content-MD5",    "X-Smug-AlbumID",
        "Content-Type",    "Content-Length"};
    struct Row {
        const char* name;
        bool optionalsOn;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"every optional header", true, table},
        {"no keywords, caption, title or position",
         false,
         {"Authorization", "User-Agent", "X-Smug-Version", "X-Smug-ResponseType", "X-Smug-FileName",
          "Content-MD5", "X-Smug-AlbumID", "Content-Type", "Content-Length"}},
    };
    auto file = writeFile("Holiday photo.jpg", 123457);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Preferences keep their value between rows, so both are set in both directions.
        prefs()->setBool(row.optionalsOn, "TrovelSetTitleKey");
        prefs()->setShouldExportMetaData(row.optionalsOn);
        testing::FakePhoto photo{.title = "Beach & sun 100%"};
        if (row.optionalsOn) {
            photo.keywords = {"sea", "sun & sand"};
            photo.exif = {{"Latitude", "41.300000 S"}, {"Longitude", "2.150000 E"}};
        }
        auto r = record(file, photo);
        // Without comments the caption is taken from the title, as the first row's stored caption
        // shows. It has to be removed by hand for the header to be left out.
        if (!row.optionalsOn) r->smugMugImage()->setCaption(std::nullopt);
        auto manager = run({r});
        ASSERT_EQ(manager->successCount(), 1);

        json stored = storedImage(r->smugMugImage()->imageId());
        ASSERT_TRUE(stored.is_object());
        std::vector<std::string> order;
        // Keeps just the names in the table, in the order received. Other headers, such as those
        // an HTTP client adds by itself, would otherwise upset the comparison.
        for (const auto& name : stored["HeaderOrder"])
            if (std::find(table.begin(), table.end(), name.get<std::string>()) != table.end())
                order.push_back(name.get<std::string>());
        EXPECT_EQ(order, row.expected);

        const json& headers = stored["Headers"];
        EXPECT_EQ(headers["Content-MD5"], fileMd5(file));
        // The checksum is compared three ways: computed here from the file, sent in the header,
        // and stored by the emulator for the image.
        EXPECT_EQ(headers["Content-MD5"], stored["MD5Sum"]);
        EXPECT_EQ(headers["Content-Length"], std::to_string(std::filesystem::file_size(file)));
        EXPECT_EQ(stored["Size"], std::filesystem::file_size(file));
        EXPECT_EQ(headers["X-Smug-AlbumID"], std::to_string(kBirthdayGallery));
        EXPECT_EQ(headers["Content-Type"], "image/jpeg");
        EXPECT_EQ(headers["User-Agent"], "TrovelForiPhoto/1.4");
        EXPECT_EQ(headers["X-Smug-FileName"], "Beach & sun 100%.jpeg");  // sent as it is
        if (row.optionalsOn) {
            // The title is percent-encoded: a space becomes %20, the ampersand %26 and the percent
            // sign %25. The stored title below shows that the service decodes it back.
            EXPECT_EQ(headers["X-Smug-Title"], "Beach%20%26%20sun%20100%25");
            EXPECT_EQ(stored["Title"], "Beach & sun 100%");
            EXPECT_EQ(stored["Caption"], "Beach & sun 100%");
            // The hemisphere letter becomes a sign: "41.300000 S" is sent as -41.300000, while
            // "2.150000 E" stays positive and loses its letter.
            EXPECT_EQ(headers["X-Smug-Latitude"], "-41.300000");
            EXPECT_EQ(headers["X-Smug-Longitude"], "2.150000");
            EXPECT_EQ(stored["Keywords"].get<std::string>(), r->keywordString());
        }
        EXPECT_EQ(stored["FileName"], "Beach & sun 100%.jpeg");
    }
}

// Three inputs decide what is sent: whether to replace, the update method, and whether the photo
// is unchanged. Method 0 sends the file, method 1 the file and then the settings, method 2 the
// settings alone. An unchanged photo loses its file upload under methods 0 and 1, which leaves
// nothing for method 0, a skip, and the settings for method 1. Without replacing, neither the
// method nor the unchanged test counts.
TEST_F(UploadOperationTest, ReplacementsFollowTheDecisionTable) {
    auto file = writeFile("IMG_0003.jpg", 80000);
    const std::string sum = fileMd5(file);
    auto first = record(file);
    run({first});
    const uint64_t existing = first->smugMugImage()->imageId();
    ASSERT_NE(existing, 0u);

    struct Row {
        const char* name;
        bool replace;
        int32_t method;
        bool unchanged;
        size_t uploads;
        size_t settingsChanges;
        int64_t skips;
        // True where the service took a file; an update of the settings alone does not call
        // updateMetaDataForImage.
        bool metadataCallback;
        std::string noticeTitle;
        PhotoOutcome outcome;
    };
    const Row rows[] = {
        {"method 0, changed: uploaded only", true, 0, false, 1, 0, 0, true,
         "Upload succeeded, 1 of 1", PhotoOutcome::Replaced},
        {"method 1, changed: uploaded, then the settings", true, 1, false, 1, 1, 0, true,
         "Upload succeeded, 1 of 1", PhotoOutcome::Replaced},
        {"method 2: no file, the settings once", true, 2, false, 0, 1, 0, false, "",
         PhotoOutcome::MetadataUpdated},
        {"method 2 even when unchanged", true, 2, true, 0, 1, 0, false, "",
         PhotoOutcome::MetadataUpdated},
        {"method 0, unchanged: skipped", true, 0, true, 0, 0, 1, false,
         "Skipping 1 of 1, IMG_0003 is unchanged", PhotoOutcome::Skipped},
        {"method 1, unchanged: no file sent, the settings sent: updated", true, 1, true, 0, 1, 0,
         false, "", PhotoOutcome::MetadataUpdated},
        {"not replacing: uploaded, no skip test, no settings", false, 1, true, 1, 0, 0, true,
         "Upload succeeded, 1 of 1", PhotoOutcome::Uploaded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(emulator_.clearRequestLog());
        clearNotices();
        auto r = record(file, {.title = "IMG_0003", .comments = std::string("a new caption")});
        // Set even in the row that does not replace, to show that a known id alone does not turn
        // an upload into a replacement.
        r->smugMugImage()->setImageId(existing);
        // The row's name serves as the caption, so the stored caption proves that this row's
        // settings change arrived and not one from an earlier row.
        r->smugMugImage()->setCaption(std::string(row.name));
        r->setReplaceExisting(row.replace);
        r->setUpdateMethodOnReplace(row.method);
        // Unchanged rows match in both the recorded checksum and the render texts; changed rows
        // differ in both.
        const std::string recorded = row.unchanged ? sum : std::string(32, '0');
        r->setCurrentMD5Sum(recorded);
        // Unchanged: made from what the service's copy was made from.
        r->setMadeFrom("source render", row.unchanged ? "source render" : "older render");
        auto manager = run({r});
        EXPECT_EQ(r->outcome(), row.outcome) << describe(r->outcome());
        // Only a file the service took renews the checksum of the service's copy.
        EXPECT_EQ(r->currentMD5Sum(), serviceAcceptedFile(row.outcome) ? sum : recorded);
        auto uploads = logEntries("upload");
        if (row.outcome == PhotoOutcome::Replaced) {
            ASSERT_EQ(uploads.size(), 1u);
            EXPECT_EQ(r->smugMugImage()->imageId(), existing) << "replaced in place";
            json stored = storedImage(existing);
            ASSERT_TRUE(stored.is_object());
            // The header with the image id is what tells the service to replace that image and not
            // to add another.
            EXPECT_EQ(stored["Headers"]["X-Smug-ImageID"], std::to_string(existing));
        }
        if (row.outcome == PhotoOutcome::Uploaded) {
            EXPECT_NE(r->smugMugImage()->imageId(), existing) << "a second copy, as chosen";
        }

        EXPECT_EQ(manager->uploadCount(), 1);
        EXPECT_EQ(manager->errorCount(), 0);
        EXPECT_EQ(manager->skipCount(), row.skips);
        // No row fails or is cancelled, so the one photo is either a success or a skip; an update
        // of the settings alone counts as a success.
        EXPECT_EQ(manager->successCount(), 1 - row.skips);
        EXPECT_EQ(logEntries("upload").size(), row.uploads);
        auto changes = logEntries("smugmug.images.changeSettings");
        EXPECT_EQ(changes.size(), row.settingsChanges);
        EXPECT_EQ(helper_->metadataUpdates.size(), row.metadataCallback ? 1u : 0u);
        // One notice comes per photo whichever path it took. An update of the settings alone has
        // an empty title and is told by its text, the photo's name.
        auto shown = notices();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, "Image Exported");
        EXPECT_EQ(shown[0].title, row.noticeTitle);
        EXPECT_EQ(shown[0].text, "IMG_0003");
        if (row.settingsChanges) {
            json stored = storedImage(r->smugMugImage()->imageId());
            ASSERT_TRUE(stored.is_object());
            EXPECT_EQ(stored["Caption"], row.name);
        }
        if (row.skips) {
            EXPECT_TRUE(helper_->sawProgress("Skipping 1 of 1, IMG_0003 is unchanged"));
        }
    }
}

// The replacement itself goes through and the settings request after it is refused. The photo is
// then failed in the counters and the error list, yet updateMetaDataForImage is still called,
// because the service now holds the new file and that has to be recorded.
TEST_F(UploadOperationTest, ARefusedCaptionUpdateAfterAReplacementFailsThePhotoButKeepsItsRow) {
    auto file = writeFile("IMG_0007.jpg", 30000);
    auto r = record(file);
    run({r});
    ASSERT_NE(r->smugMugImage()->imageId(), 0u);
    // Matched on the settings method, so the upload before it is not touched by the fault.
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "fail"}, {"match", "smugmug.images.changeSettings"}, {"code", 5}}),
              0);
    // Edited, so it is sent again.
    r->smugMugImage()->setFileName(writeFile("IMG_0007-edited.jpg", 30001).string());
    r->setReplaceExisting(true);
    r->setUpdateMethodOnReplace(1);
    auto manager = run({r});
    // Not what was asked for: a failure with the service's reason, though the service holds
    // the new file, whose row is written.
    EXPECT_EQ(manager->successCount(), 0);
    EXPECT_EQ(manager->errorCount(), 1);
    EXPECT_EQ(manager->errorList()->numberOfErrors(), 1u);
    EXPECT_EQ(r->outcome(), PhotoOutcome::Failed);
    EXPECT_EQ(helper_->metadataUpdates, std::vector<std::string>{"IMG_0007"});
    EXPECT_EQ(logEntries("smugmug.images.changeSettings").size(), 1u);
    EXPECT_EQ(log_.warnings("Caption update failed when replacing image IMG_0007"), 1);
    EXPECT_TRUE(helper_->sawProgress("Updating caption and keywords"));
}

// With method 2 no file is sent, so a refused settings request is the photo's sole result. It
// fails with the image settings code rather than the upload code, and the recorded checksum stays
// as it was.
TEST_F(UploadOperationTest, ADetailsOnlyUpdateTheServiceRefusesFailsWithItsReason) {
    auto file = writeFile("IMG_0008.jpg", 20000);
    auto uploaded = record(file);
    run({uploaded});
    const uint64_t existing = uploaded->smugMugImage()->imageId();
    ASSERT_NE(existing, 0u);
    // Read after a successful run, which is what gives the optional its value; without one the
    // dereference would not be valid.
    const std::string held = *uploaded->currentMD5Sum();

    struct Row {
        const char* name;
        json fault;
        // The second row needs no fault: its id belongs to no stored image, so the emulator itself
        // refuses the request, and the listed text carries that id.
        uint64_t imageId;
        std::string listed;
    };
    const Row rows[] = {
        {"refused",
         {{"kind", "fail"},
          {"match", "smugmug.images.changeSettings"},
          {"code", 5},
          {"message", "system error (busy)"}},
         existing,
         "SmugMug request to update caption/keywords failed. (system error (busy))"},
        {"the image is gone", nullptr, 987654321,
         "SmugMug request to update caption/keywords failed. (invalid value (no image "
         "987654321))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row given nullptr holds a null JSON value, which stands here for no fault to inject.
        if (!row.fault.is_null()) {
            ASSERT_GT(emulator_.injectFault(row.fault), 0);
        }
        clearNotices();
        auto r = record(file);
        r->smugMugImage()->setImageId(row.imageId);
        r->setCurrentMD5Sum(held);
        r->setReplaceExisting(true);
        r->setUpdateMethodOnReplace(2);
        auto manager = run({r});
        EXPECT_EQ(r->outcome(), PhotoOutcome::Failed) << describe(r->outcome());
        EXPECT_EQ(manager->errorCount(), 1);
        EXPECT_EQ(manager->successCount(), 0);
        ASSERT_EQ(manager->errorList()->numberOfErrors(), 1u);
        const auto& failure = manager->errorList()->errors()[0];
        EXPECT_TRUE(failure->error().is(TrovelErrorDomain, kTrovelErrorImageSettings));
        // The listed text is a fixed sentence with the service's own message in brackets after it.
        EXPECT_EQ(failure->errorMessage(), row.listed);
        EXPECT_EQ(r->currentMD5Sum(), held) << "nothing new is held";
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_EQ(notices()[0].kind, "Image Export Failed");
    }
}

// Checks what remains after a photo is done: the notices shown, the keywords remembered and the
// image data. The errors-only preference silences the success notice but not the failure notice,
// and it has no effect on remembering keywords.
TEST_F(UploadOperationTest, NoticesKeywordsAndTheErrorsOnlyPreference) {
    auto file = writeFile("IMG_0004.jpg", 40000);
    struct Row {
        const char* name;
        bool errorsOnly;
        bool fail;
        std::vector<std::pair<std::string, std::string>> notices;  // kind, title
        bool keywordsRemembered;
    };
    const Row rows[] = {
        {"success", false, false, {{"Image Exported", "Upload succeeded, 1 of 1"}}, true},
        {"success, errors only: no notice", true, false, {}, true},
        {"failure, errors only: still told",
         true,
         true,
         {{"Image Export Failed", "Upload failed"}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The store is shared by the whole process, so without this the keywords of a successful
        // row would still be there when the failing row expects none.
        ZTTrovelKeywordStore::cleanup();
        clearNotices();
        prefs()->setBool(row.errorsOnly, "TrovelErrorsOnlyKey");
        if (row.fail) {
            // One fault is enough, because an HTTP 500 is not tried again.
            ASSERT_GT(
                emulator_.injectFault({{"kind", "status"}, {"match", "upload"}, {"status", 500}}),
                0);
        }
        auto r = record(file, {.title = "IMG_0004", .keywords = {"harbour", "boats"}});
        run({r});
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& n : notices()) seen.emplace_back(n.kind, n.title);
        EXPECT_EQ(seen, row.notices);
        auto remembered = ZTTrovelKeywordStore::sharedKeywordStore()->keywords();
        EXPECT_EQ(remembered.size(), row.keywordsRemembered ? 2u : 0u);
        // Holds for the failed row too: the data is released however the upload ended.
        EXPECT_FALSE(r->smugMugImage()->hasImageData());
    }
}

// Three photos are queued and the first is stalled in mid-transfer. Cancelling has to break that
// transfer off, let the two waiting photos pass through uncounted as errors or successes, and
// still report the end of the run once.
TEST_F(UploadOperationTest, CancelStopsTheTransferAndQueuedPhotosUploadNothing) {
    // At 4 MiB the body is larger than the 1 MiB after which the service stalls, so the transfer
    // cannot finish before the cancel.
    auto big = writeFile("IMG_0005.jpg", 4 * 1024 * 1024);
    auto small = writeFile("IMG_0006.jpg", 1000);
    // The first upload is held by the service until the client gives up.
    ASSERT_GT(
        emulator_.injectFault({{"kind", "stall"}, {"match", "upload"}, {"bytes", 1024 * 1024}}), 0);
    // Atomic because the notification may be posted on another thread than the one that polls the
    // value below.
    std::atomic<uint64_t> sent{0};
    // The observer writes to a local variable by reference, so it has to be removed before the
    // test returns.
    auto token = NotificationCenter::defaultCenter().addObserver(
        ImageDataSentNotification, nullptr,
        [&](const Notification& n) { sent = n.userInfo[ImageTotalBytesWritten].get<uint64_t>(); });
    // Set up by hand because run() would block until completion, leaving no moment to cancel in
    // between.
    auto manager = ZTTrovelUploadManager::initWithTotalNumberOfImages(3, session_);
    helper_->manager = manager;
    manager->setHelper(helper_);
    const std::vector<std::shared_ptr<ZTSmugMugImageObject>> records = {
        record(big, {}, 0), record(small, {}, 1), record(small, {}, 2)};
    for (const auto& r : records) manager->uploadImage(r);
    // Waits for the first bytes to be reported, so that the cancel meets a transfer under way and
    // not a photo still in the queue.
    ASSERT_TRUE(mainLoop().runUntil([&] { return sent.load() > 0; }, 30s));
    manager->cancel();
    EXPECT_TRUE(waitForCompletion());
    drainMainLoop();
    NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_EQ(helper_->completions, 1);
    EXPECT_EQ(manager->uploadCount(), 3);
    EXPECT_EQ(manager->errorCount(), 0);
    EXPECT_EQ(manager->skipCount(), 0);
    // One photo stopped in transfer and two from the queue. Successes are what is left of the
    // upload count after errors, skips and cancels: 3 - 0 - 0 - 3 = 0.
    EXPECT_EQ(manager->cancelCount(), 3);
    EXPECT_EQ(manager->successCount(), 0) << "photos never sent are not uploaded";
    for (const auto& r : records) EXPECT_EQ(r->outcome(), PhotoOutcome::Cancelled);
    EXPECT_EQ(manager->errorList()->numberOfErrors(), 0u);
    EXPECT_TRUE(helper_->metadataUpdates.empty());
    EXPECT_TRUE(notices().empty());
    auto uploads = logEntries("upload");
    ASSERT_EQ(uploads.size(), 1u) << "queued photos must not be sent";
    EXPECT_TRUE(uploads[0].value("stalled", false));
    // A cancelled transfer ends like a broken connection, but it must not be tried again as one.
    EXPECT_EQ(log_.warnings("Retrying"), 0);
    EXPECT_TRUE(storedImages().empty());
}

// The manager expects three photos and gets none before the cancel, so no photo can bring the run
// to its end; cancel() has to do so itself. A photo handed over later is counted without ending
// the run a second time.
TEST_F(UploadOperationTest, ACancelledRunWithNothingUnderWayEndsAtOnce) {
    auto manager = ZTTrovelUploadManager::initWithTotalNumberOfImages(3, session_);
    helper_->manager = manager;
    manager->setHelper(helper_);
    manager->cancel();
    EXPECT_TRUE(waitForCompletion());
    auto r = record(writeFile("late.jpg", 100));
    manager->uploadImage(r);  // handed over after the cancel: counted, not sent
    // Completion has been heard by now, so waitForCompletion() would return at once. The counter
    // is watched instead.
    mainLoop().runUntil([&] { return manager->uploadCount() == 1; }, 30s);
    drainMainLoop();
    EXPECT_EQ(helper_->completions, 1);
    EXPECT_EQ(manager->uploadCount(), 1);
    EXPECT_EQ(manager->cancelCount(), 1);
    EXPECT_EQ(manager->successCount(), 0);
    EXPECT_EQ(r->outcome(), PhotoOutcome::Cancelled);
    EXPECT_TRUE(logEntries("upload").empty());
}

// An account whose photo limit is 10 MiB, for the size cases.
json limitedAccount(uint64_t photoLimit) {
    // The gallery uses the id that record() assigns to its photos; with another id they would fail
    // for want of their album. The video limit is 1 GiB, far above the photo limit, so that a
    // movie can exceed the one and stay under the other.
    return {{"accounts",
             {{{"NickName", "demo"},
               {"FileSizeLimit", photoLimit},
               {"VideoSizeLimit", 1073741824},
               {"galleries", {{{"id", kBirthdayGallery}, {"Title", "My Birthday 2008"}}}}}}}};
}

class UploadSizeLimitTest : public UploadAgainstEmulator {
protected:
    // 10485760 is 10 * 1024 * 1024. The account goes in through the constructor because SetUp()
    // already logs in and reads the albums.
    UploadSizeLimitTest() : UploadAgainstEmulator(limitedAccount(10485760)) {}
};

// Each row closes a different way out for a file over the limit: resizing is off, the data cannot
// be decoded, or the factor leaves nothing to try. The result is the same in all three, and no
// upload request is made.
TEST_F(UploadSizeLimitTest, APhotoThatStaysTooLargeFailsWithItsSize) {
    ASSERT_EQ(session_->accountDetails()->fileSizeLimit(), 10485760u);
    // 12000000 is above the limit of 10485760, and 12000000 / 1048576 gives the 11.44 in the texts
    // below.
    auto noise = writeFile("big.jpg", 12000000);
    struct Row {
        const char* name;
        bool resize;
        float factor;
    };
    const Row rows[] = {
        {"resizing off", false, 0.5f},
        {"resizing on, but the data is no picture", true, 0.5f},
        {"resizing on with a largest factor of 1.0: nothing is tried", true, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(emulator_.clearRequestLog());
        clearNotices();
        // Both preferences carry over from row to row, so each row sets the two of them.
        prefs()->setBool(row.resize, "TrovelResizeLargeImages");
        prefs()->setMaxCompressionFactor(row.factor);
        auto r = record(noise);
        auto manager = run({r});
        EXPECT_TRUE(logEntries("upload").empty());
        ASSERT_EQ(manager->errorList()->numberOfErrors(), 1u);
        const Error& error = manager->errorList()->errors()[0]->error();
        EXPECT_TRUE(error.is(TrovelErrorDomain, kTrovelErrorImageTooLarge)) << error.description();
        EXPECT_EQ(error.localizedDescription(), "Image is too large for export (11.44 Mb)");
        EXPECT_EQ(manager->errorList()->errors()[0]->errorMessage(),
                  "Image is too large for export (11.44 Mb)");
        EXPECT_TRUE(helper_->sawProgress("Image big (11.44 Mb) is too large for export"));
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& n : notices()) seen.emplace_back(n.kind, n.title);
        // Two notices come in this order: first the reason, then the general failure that other
        // errors show as well.
        std::vector<std::pair<std::string, std::string>> expected = {
            {"Image Too Large", "Image is too large for export"},
            {"Image Export Failed", "Upload failed"}};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(r->imageDataSize(), 12000000);
    }
}

// The movie has 11 * 1024 * 1024 = 11534336 bytes, above the photo limit, and resizing is on. It
// must still arrive byte for byte, since the photo limit and recompression do not apply to movies.
TEST_F(UploadSizeLimitTest, AMovieOverThePhotoLimitIsSentUnchanged) {
    prefs()->setBool(true, "TrovelResizeLargeImages");
    auto movie = writeFile("Clip.mov", 11 * 1024 * 1024);
    auto r = record(movie, {.title = "Clip", .isMovie = true});
    auto manager = run({r});
    ASSERT_EQ(manager->successCount(), 1);
    // Shows that recompression was not even begun, which the equal checksum alone would not prove.
    EXPECT_EQ(log_.count(log4cplus::INFO_LOG_LEVEL, "Resizing image"), 0);
    json stored = storedImage(r->smugMugImage()->imageId());
    EXPECT_EQ(stored["MD5Sum"], fileMd5(movie));
    EXPECT_EQ(stored["Size"], std::filesystem::file_size(movie));
    EXPECT_EQ(stored["Headers"]["Content-Type"], "none");
}

// A noisy picture saved at the best quality, and the sizes of its encodings at 0.8 and 0.7:
// the account's limit lies between them, so 0.7 is the first factor that fits.
struct NoisyPicture {
    // Made by the constructor and removed with its contents by the destructor; the picture's file
    // lies inside it.
    std::filesystem::path folder;
    std::filesystem::path file;
    // The very bytes the upload is expected to send, kept so that the test can compare size and
    // checksum.
    std::string at07;
    uint64_t limit = 0;

    // Builds random pixels, saves them as a JPEG, and encodes the decoded file at two qualities to
    // find a limit between the two sizes. The limit is measured and not fixed, because encoded
    // sizes depend on the JPEG encoder in use. Any step that fails early throws, as there is no
    // test under way here to report it to.
    NoisyPicture() {
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // string that can be changed and not a literal.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "trovel-noise-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        file = folder / "noise.jpg";
        std::string pixels(900 * 600 * 3, '\0');
        // A fixed seed gives the same sequence from the generator in every run.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(128.0, 50.0);
        for (auto& p : pixels) p = static_cast<char>(std::clamp(noise(random), 0.0, 255.0));
        // A binary PPM: the P6 mark, width and height, the largest sample value, then three bytes
        // per pixel, 900 * 600 * 3 = 1620000 in all. The pixels have to follow the last line break
        // directly.
        std::string ppm = "P6\n900 600\n255\n" + pixels;
        auto source = Image::decodeData(ppm);
        if (!source) throw std::runtime_error("cannot decode the generated picture");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back on the next line.
        std::ofstream(file, std::ios::binary) << *source->encodeJpeg({.quality = 1.0});
        // Decoded from the saved file and not taken from the source, because the upload starts
        // from the file too. JPEG loses detail, so encoding the source would give other bytes than
        // the upload does.
        auto decoded = Image::decodeFile(file);
        at07 = *decoded->encodeJpeg({.quality = 0.7});
        std::string at08 = *decoded->encodeJpeg({.quality = 0.8});
        // The middle of the two sizes: the encoding at 0.7 fits below it and the one at 0.8 does
        // not.
        limit = (at07.size() + at08.size()) / 2;
    }
    ~NoisyPicture() {
        // The overload with an error code reports a failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

NoisyPicture& noisyPicture() {
    // Built on the first call and kept until the program ends, so the costly encoding happens once
    // and the fixture and the test see the same picture and limit.
    static NoisyPicture picture;
    return picture;
}

class UploadRecompressionTest : public UploadAgainstEmulator {
protected:
    // The picture has to exist before the account does, since its measured limit becomes the
    // account's photo limit.
    UploadRecompressionTest() : UploadAgainstEmulator(limitedAccount(noisyPicture().limit)) {}
};

// Follows a photo over the limit through recompression. The service gets the encoding at 0.7,
// while the progress text and the record keep the size of the exported file.
TEST_F(UploadRecompressionTest, TheFirstFactorThatFitsIsSentAndTheTextsShowTheExportedSize) {
    const NoisyPicture& picture = noisyPicture();
    prefs()->setBool(true, "TrovelResizeLargeImages");
    // With 0.5 the search may go down past 0.7; a factor of 1.0 would try nothing, as the size
    // limit test shows.
    prefs()->setMaxCompressionFactor(0.5f);
    auto fileSize = std::filesystem::file_size(picture.file);
    // If the file already fitted, it would be sent unchanged and the test would prove nothing.
    ASSERT_GT(fileSize, picture.limit);
    auto r = record(picture.file, {.title = "Noise"});
    auto manager = run({r});
    ASSERT_EQ(manager->successCount(), 1) << (manager->errorList()->numberOfErrors()
                                                  ? manager->errorList()->errors()[0]->description()
                                                  : std::string());
    json stored = storedImage(r->smugMugImage()->imageId());
    EXPECT_EQ(stored["Size"], picture.at07.size());
    EXPECT_EQ(stored["MD5Sum"], crypto::md5Hex(picture.at07));
    EXPECT_EQ(stored["Headers"]["Content-Length"], std::to_string(picture.at07.size()));
    // Three encodings are tried and the last, at 0.7, is the one that fits; the search stops there
    // although 0.5 would allow more.
    EXPECT_EQ(log_.count(log4cplus::INFO_LOG_LEVEL, "New data length: "), 3);
    EXPECT_TRUE(
        log_.contains(format("New data length: %d at factor %f", picture.at07.size(), 0.7)));
    // The record keeps the size of the file on disk, not that of the smaller encoding that was
    // sent.
    EXPECT_EQ(r->imageDataSize(), static_cast<int64_t>(fileSize));
    std::string expected =
        format("Uploading 1 of 1 (%0.2f Mb), Noise to My Birthday 2008 on SmugMug",
               static_cast<double>(fileSize) / 1048576.0);
    EXPECT_TRUE(helper_->sawProgress(expected)) << expected;
    EXPECT_FALSE(r->smugMugImage()->hasImageData()) << "the encoding is dropped after the upload";
    EXPECT_EQ(r->outcome(), PhotoOutcome::Uploaded);
    EXPECT_EQ(r->currentMD5Sum(), crypto::md5Hex(picture.at07))
        << "the service holds the recompressed copy, not the file";
}

}  // namespace
}  // namespace trovel
