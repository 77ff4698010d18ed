// Every photo of a run accounted for on the coordinator's side: a photo the host cannot write
// or whose render throws is listed with its reason while the others go on, no private folder
// means no export, the list-style menu's title item, the progress line at the end of a run and
// for large bodies, the upload ledger written per accepted photo, the chosen gallery winning
// over an earlier copy's, the one cancel flag and the main-thread checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app_fixture.h"
#include "app/ledger_records.h"
#include "app/upload_ledger.h"
#include "platform/preference_domain.h"
#include "upload/upload_request.h"

namespace trovel {
namespace {

using testing::TestController;
namespace fs = std::filesystem;

// Drives a TestController against a fake photo host in a temporary home and checks what a run
// leaves behind: files written, errors listed, alerts, the progress record and the rows of the
// upload ledger. A full run loads the records, logs in, chooses a gallery, calls startExport and
// then performExport; what finishes later is reached by running or draining the environment's
// loop. Other tests call single steps directly, without a whole run. HistoryTest builds on the
// same fixture to follow a photo's ledger entry from one run to the next.
class RunTruthTest : public ::testing::Test {
protected:
    void SetUp() override { controller_ = std::make_shared<TestController>(&host_); }
    // Queued work is drained before the folder goes, so that it does not find its files missing.
    // The path is empty when no private folder could be had, and then there is nothing to remove.
    void TearDown() override {
        env_.drain();
        if (!controller_->tempDirectoryPath().empty())
            fs::remove_all(controller_->tempDirectoryPath());
    }
    void logIn() {
        controller_->session()->setAccountDetails(
            std::make_shared<ZTSmugMugAccount>(nlohmann::json{{"NickName", "tester"}}));
    }
    // The title is the same for each gallery; the id tells them apart and also makes the key, so
    // gallery(42) has the key "k42".
    static std::shared_ptr<ZTSmugMugAlbum> gallery(uint64_t id) {
        return ZTSmugMugAlbum::initWithTitle("Holiday", "k" + std::to_string(id), id);
    }
    // The errors of the run's list whose domain is the given one, as photo titles.
    std::vector<std::string> failedIn(const std::string& domain) {
        std::vector<std::string> titles;
        // The domain filter matters because a run can fail in more than one way: photos that were
        // rendered but not uploaded must not be mistaken for photos that could not be written.
        for (const auto& e : controller_->uploadManager()->errorList()->errors())
            if (e->error().domain == domain) titles.push_back(e->imageDetails()->imageTitle());
        return titles;
    }

    // The order of these members counts. env_ is built from home_, and controller_ holds a plain
    // pointer to host_, so the fixture's controller reference is released before the host, and the
    // home goes last.
    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    testing::JpegHost host_;
    std::shared_ptr<TestController> controller_;
};

TEST_F(RunTruthTest, APhotoTheHostCannotWriteIsListedAndTheOthersGoOn) {
    for (const char* name : {"A", "B", "C", "D"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    // The numbers are positions in host_.photos, counted from 0: 1 is B here and 2 is C on the
    // next line.
    host_.failing = {1};   // a truncated file: the host answers false
    host_.throwing = {2};  // a refused setting: the host throws
    controller_->loadRecords(host_);
    logIn();
    controller_->setCurrentAlbum(gallery(42));
    controller_->startExport();
    ASSERT_TRUE(controller_->exporting());
    controller_->performExport();

    std::string folder = controller_->tempDirectoryPath();
    // Checked without running the loop, so the files are written by the time performExport
    // returns. D comes after both failures, which shows that neither of them ends the loop.
    EXPECT_EQ(host_.written, (std::vector<std::string>{folder + "/A.jpg", folder + "/D.jpg"}));
    EXPECT_EQ(failedIn("org.trovel.export"), (std::vector<std::string>{"B", "C"}));
    std::vector<std::string> texts;
    for (const auto& e : controller_->uploadManager()->errorList()->errors())
        if (e->error().domain == "org.trovel.export") texts.push_back(e->errorMessage());
    // The lines below index into texts, so a wrong count has to stop the test here.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Unable to create " + folder + "/B.jpg");
    // For a host that throws, the listed message carries the reason from the exception, where a
    // plain false gives only the path that could not be created.
    EXPECT_NE(texts[1].find("Invalid export quality"), std::string::npos) << texts[1];
    EXPECT_FALSE(controller_->isCancelled()) << "one bad photo does not cancel the run";
    // Every photo was dealt with, so the run ends by itself.
    EXPECT_TRUE(
        env_.runUntil([&] { return controller_->progressClosed(); }, std::chrono::seconds(10)));
    // B and C count as handled although they never reached an upload; A and D were rendered but
    // did not succeed either. If a failed render were not counted, the run would stop at 2 of 4
    // and not close by itself.
    EXPECT_EQ(controller_->runCounts().handled, 4);
    EXPECT_EQ(controller_->runCounts().succeeded, 0);
}

TEST_F(RunTruthTest, WithoutAPrivateFolderNothingIsExported) {
    // The cache folder's "trovel" is a link: no private folder can be had.
    fs::path target = home_.root() / "shared";
    fs::create_directories(target);
    // Whatever is already at this path has to go first, since a link cannot be created over an
    // existing entry.
    fs::remove_all(home_.root() / "cache" / "trovel");
    fs::create_directory_symlink(target, home_.root() / "cache" / "trovel");
    // The fixture's own controller was made in SetUp, before the link existed, so the case needs a
    // controller created afterwards.
    auto controller = std::make_shared<TestController>(&host_);
    EXPECT_TRUE(controller->tempDirectoryPath().empty());

    host_.photos.push_back({.title = "A", .size = {40, 30}});
    controller->loadRecords(host_);
    controller->session()->setAccountDetails(
        std::make_shared<ZTSmugMugAccount>(nlohmann::json{{"NickName", "tester"}}));
    controller->setCurrentAlbum(gallery(42));
    fs::path cwd = fs::current_path();
    fs::path work = home_.root() / "work";
    fs::create_directories(work);
    // An empty folder path could turn into file names relative to the current folder. Working in
    // an empty folder makes such a stray file visible to the is_empty check below.
    fs::current_path(work);
    controller->startExport();
    bool started = controller->exporting();
    controller->performExport();  // as a host that asks anyway would
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before the temporary home is removed.
    fs::current_path(cwd);

    EXPECT_FALSE(started);
    ASSERT_EQ(env_.presenter->alerts.size(), 1u);
    EXPECT_NE(
        env_.presenter->alerts[0].messageText.find("No private folder for the exported files"),
        std::string::npos)
        << env_.presenter->alerts[0].messageText;
    EXPECT_TRUE(host_.written.empty());
    EXPECT_TRUE(fs::is_empty(work)) << "nothing is rendered into the current folder";
    // The link's target stays empty too, so the link was not followed to make a folder there.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(RunTruthTest, ListStyleTitleItemCarriesTheChoiceAndGalleriesKeepTheirNames) {
    // The preference has to be set before galleryMenuFormatChanged, which applies the list style
    // to the menu.
    ZTTrovelPreferences::sharedDefaults()->setObject(true, kTrovelShowGalleriesAsListKey);
    auto travel = ZTSmugMugCategory::initWithName("Travel", 1);
    auto alps = ZTSmugMugAlbum::initWithTitle("Alps", "k1", 1);
    alps->setCategory(travel);
    auto zoo = ZTSmugMugAlbum::initWithTitle("Zoo", "k2", 2);
    zoo->setCategory(travel);
    controller_->session()->setAlbums({alps, zoo});
    controller_->galleryMenuFormatChanged();
    const auto& items = controller_->albumPicker.menu().items();
    // Three items for two galleries: item 0 is the title that shows the choice, and the galleries
    // start at item 1.
    ASSERT_EQ(items.size(), 3u);
    // Runs the item's action with the item itself as sender, as choosing it in the menu would.
    items[2].action(items[2]);  // choose Zoo
    EXPECT_EQ(items[0].title, "Travel > Zoo");
    EXPECT_EQ(items[1].title, "Alps") << "the first gallery's item keeps its own name";
    EXPECT_EQ(items[2].title, "Zoo");
    EXPECT_EQ(controller_->currentAlbum(), zoo);
}

TEST_F(RunTruthTest, TheProgressFollowsTheBytesAndThePhotos) {
    // The low 32 bits of this number are 10. Cut to 32 bits, the total would equal the 10 bytes
    // written and the row would show "Waiting for confirmation" instead of "Uploading".
    const uint64_t big = (uint64_t{1} << 32) + 10;
    struct Row {
        const char* name;
        uint64_t total, written;
        uint64_t shownTotal, shownCurrent;
        const char* message;
    };
    const Row rows[] = {
        {"part of the body", 1000, 400, 1000, 400, "Uploading"},
        {"the whole body", 1000, 1000, 1000, 1000, "Waiting for confirmation"},
        {"a body over 4 GiB, 10 bytes sent", big, 10, big, 10, "Uploading"},
        {"no body at all: nothing changes", 0, 0, 7, 3, "Uploading"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row from 3 of 7, values that no other row expects, so the row with no body
        // can show that the old figures were left alone.
        controller_->setProgressMessage("Uploading", 7, 3);
        controller_->imageDataSent(
            {{ImageTotalBytes, row.total}, {ImageTotalBytesWritten, row.written}});
        ExportProgress p = controller_->progressSnapshot();
        EXPECT_EQ(p.totalItems, row.shownTotal);
        EXPECT_EQ(p.currentItem, row.shownCurrent);
        EXPECT_EQ(p.message, row.message);
    }

    // A caption-only update sends no bytes: the record follows the photos, and the end of the
    // run shows a full bar.
    host_.photos.assign(2, testing::FakePhoto{});
    controller_->loadRecords(host_);
    controller_->createUploadManager(2);
    controller_->uploadManager()->incrementUploadCount();
    controller_->updateProgress("Updating caption and keywords", 1);
    ExportProgress step = controller_->progressSnapshot();
    EXPECT_EQ(step.totalItems, 2u);
    EXPECT_EQ(step.currentItem, 1u);
    controller_->uploadManager()->incrementUploadCount();
    // An empty action for the error list sheet, registered before uploadComplete so that the end
    // of the run can ask for the sheet without a window.
    controller_->sheetRegistry.addAction(sheets::errorList,
                                         [](std::shared_ptr<ZTTrovelErrorStore>) {});
    controller_->uploadComplete();
    ExportProgress end = controller_->progressSnapshot();
    EXPECT_EQ(end.message, "Upload complete");
    // Without this check, 0 of 0 would pass the next line as a full bar.
    EXPECT_GT(end.totalItems, 0u);
    EXPECT_EQ(end.currentItem, end.totalItems);
}

TEST_F(RunTruthTest, OneCancelFlagForTheLoopTheLoginAndTheUploads) {
    host_.photos.push_back({.title = "A", .size = {40, 30}});
    controller_->loadRecords(host_);
    controller_->createUploadManager(1);
    EXPECT_FALSE(controller_->isCancelled());
    // One call has to reach all three readers checked below: the controller, the upload manager
    // and the progress record.
    controller_->cancelExport();
    EXPECT_TRUE(controller_->isCancelled());
    EXPECT_TRUE(controller_->uploadManager()->cancelled());
    EXPECT_TRUE(controller_->progressSnapshot().shouldCancel);
    // A photo is loaded, so an empty list of written files can only come from the flag.
    controller_->performExport();
    EXPECT_TRUE(host_.written.empty()) << "the loop reads the same flag";
    env_.drain();
    // Creating the manager for the next run is what clears the flag; no separate reset is called.
    controller_->createUploadManager(1);
    EXPECT_FALSE(controller_->isCancelled()) << "a new run starts uncancelled";
}

TEST_F(RunTruthTest, MainThreadMembersRefuseOtherThreads) {
    struct Row {
        const char* name;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"setCurrentAlbum", [&] { controller_->setCurrentAlbum(gallery(1)); }},
        {"updateProgress", [&] { controller_->updateProgress("x", 0); }},
        {"buildAccountPopup", [&] { controller_->buildAccountPopup(); }},
        {"tidyUp", [&] { controller_->tidyUp(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Stays empty when the call does not throw, so a member that lacks the check fails the
        // comparison below.
        std::string caught;
        std::thread worker([&] {
            // The exception has to be caught inside the worker: one that leaves a thread's
            // function ends the whole process.
            try {
                row.call();
            } catch (const ConsistencyError& e) {
                caught = e.what();
            }
        });
        // The join comes before caught is read, so the two threads never touch the string at the
        // same time.
        worker.join();
        EXPECT_EQ(caught, "Must be called on the main thread");
    }
    // Any-thread members still answer from a worker.
    bool answered = false;
    std::thread worker([&] {
        controller_->setProgressMessage("from a worker");
        answered = controller_->progressSnapshot().message == "from a worker";
    });
    worker.join();
    EXPECT_TRUE(answered);
}

// Adds the ledger to the run fixture. Its helpers reopen the ledger and reload the photo, so a
// test can play a later run that knows only what was stored.
class HistoryTest : public RunTruthTest {
protected:
    fs::path historyFile() const { return home_.root() / "data" / "Trovel" / "Uploads.plist"; }
    // Opens the ledger anew at each call, so what a test reads back has come through the stored
    // file and not from an object in memory. The old history file is passed along for the import
    // into a new ledger.
    std::unique_ptr<UploadLedger> ledger() {
        return UploadLedger::open(UploadLedger::defaultPath(), historyFile());
    }
    // Replaces the host's photos with this one and loads again, so the result is a fresh record
    // without the edits of an earlier one. The source path is what ties it to its ledger rows.
    std::shared_ptr<ZTSmugMugImageObject> recordFor(const std::string& source) {
        host_.photos.assign(1, {.title = "A", .size = {40, 30}, .sourcePath = source});
        controller_->loadRecords(host_);
        return controller_->imageDetailsForIndex(0);
    }
};

TEST_F(HistoryTest, EachAcceptedPhotoIsWrittenAtOnceWithTheChecksumOfWhatWasSent) {
    // The account name is part of the lookup: the row is found below under "tester" and the
    // record's UID.
    controller_->session()->setUserName("tester");
    auto record = recordFor("/photos/a.jpg");
    auto image = record->smugMugImage();
    image->setImageData(std::make_shared<const std::string>("what was sent"));
    image->setImageId(uint64_t{1} << 40);
    image->setKey("K");
    image->setUrl("https://example/u");
    image->setAlbumId(42);
    // The upload operation renews the checksum with that of what the service accepted.
    record->setCurrentMD5Sum(ZTSmugMugImage::calculateMD5(&*image->imageData()));
    controller_->updateMetaDataForImage(*record);
    // Read through a second ledger right after the update, with no end of run or drain between,
    // which is what shows that the row is written at once.
    auto row = ledger()->latest("tester", record->imageUID());
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->imageId, uint64_t{1} << 40);
    EXPECT_EQ(row->albumId, 42u);
    EXPECT_EQ(row->md5, ZTSmugMugImage::calculateMD5(&*image->imageData()));
    // The size is that of the bytes sent, 13 here, not of the file at the source path.
    EXPECT_EQ(row->size, std::string("what was sent").size());

    // A later run: the earlier copy's id, checksum and gallery come back, the destination
    // stays the user's choice.
    auto again = recordFor("/photos/a.jpg");
    applyLedger(*ledger(), "tester", {again});
    EXPECT_EQ(again->smugMugImage()->imageId(), uint64_t{1} << 40);
    EXPECT_EQ(again->originalAlbumId(), 42u);
    EXPECT_EQ(again->currentMD5Sum(), row->md5);
    // The stored gallery 42 comes back only as the original one; 0 here means that no destination
    // has been set.
    EXPECT_EQ(again->smugMugImage()->albumId(), 0u);
}

TEST_F(HistoryTest, ARecordIsShownWithItsLatestRowAndSentWithItsGallerysRow) {
    auto ledger = this->ledger();
    ASSERT_TRUE(ledger);
    // All rows share the account and the source, so only the gallery and the time tell them apart.
    // The checksum is made from the image number, as in "sum10".
    auto row = [](uint64_t album, const std::string& albumKey, uint64_t image,
                  const std::string& imageKey, int64_t when) {
        LedgerEntry e;
        e.account = "tester";
        e.source = "/photos/a.jpg";
        e.imageId = image;
        e.imageKey = imageKey;
        e.albumId = album;
        e.albumKey = albumKey;
        e.md5 = "sum" + std::to_string(image);
        e.recordedAt = when;
        return e;
    };
    ASSERT_TRUE(ledger->record(row(1, "KeyA", 10, "ia", 100)));
    ASSERT_TRUE(ledger->record(row(2, "KeyB", 20, "ib", 200)));
    // Written in v2: the gallery's and the image's numbers stand for their keys.
    ASSERT_TRUE(ledger->record(row(numberForKey("KeyC"), "KeyC", numberForKey("ic"), "ic-3", 50)));

    // Before a gallery is chosen: the most recent row.
    auto shown = recordFor("/photos/a.jpg");
    // The times are 100, 200 and 50 in the order written. The row of time 200 wins, so the latest
    // is decided by recordedAt and not by which row was written last.
    applyLedger(*ledger, "tester", {shown});
    EXPECT_EQ(shown->smugMugImage()->imageId(), 20u);
    EXPECT_EQ(shown->originalAlbumId(), 2u);

    struct Case {
        const char* name;
        LedgerGallery destination;
        uint64_t imageId;  // 0: a new image there
        std::string key;
        uint64_t original;  // the gallery the copy is known in; 0: asked of the gallery
    };
    // The third row looks for gallery 7 while the stored number comes from numberForKey, so only
    // "KeyC" can match. Its image key comes back as "ic", without the "-3" it was stored with. In
    // the last row, original stays 2 from the latest row.
    const Case cases[] = {
        {"A's own row", {1, "KeyA"}, 10, "ia", 1},
        {"B's own row", {2, "KeyB"}, 20, "ib", 2},
        {"the v2 row found by its key in 1.3.0", {7, "KeyC"}, numberForKey("ic"), "ic", 0},
        {"no row there: new", {3, "KeyD"}, 0, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = recordFor("/photos/a.jpg");
        // Fills the record from the latest row, B's image 20, first. The call for the destination
        // then has to replace that with the gallery's own row, or clear the image where there is
        // none.
        applyLedger(*ledger, "tester", {record});
        // Switched on for each row, so that the gallery without a row proves that the flag is
        // turned off there.
        record->setReplaceExisting(true);
        applyLedgerFor(*ledger, "tester", *record, c.destination, ServiceAPI::V130);
        EXPECT_EQ(record->smugMugImage()->imageId(), c.imageId);
        EXPECT_EQ(record->smugMugImage()->key(), c.key);
        EXPECT_EQ(record->originalAlbumId(), c.original);
        EXPECT_EQ(record->replaceExisting(), c.imageId != 0);
    }
}

TEST_F(HistoryTest, MalformedEntriesAreIgnored) {
    auto record = recordFor("/photos/b.jpg");
    struct Row {
        const char* name;
        nlohmann::json entry;
    };
    const Row rows[] = {
        {"string id", {{"ImageID", "12"}, {"AlbumID", 1}}},
        {"negative id", {{"ImageID", -3}, {"AlbumID", 1}}},
        {"number as key", {{"ImageID", 5}, {"Key", 7}}},
        {"not an object", "garbage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(historyFile().parent_path());
        // The old file maps an account to its photos by UID. It is written before the ledger
        // opens, because the import happens while a new ledger is being opened.
        PreferenceDomain(historyFile())
            .setValue("tester", nlohmann::json{{record->imageUID(), row.entry}});
        auto fresh = recordFor("/photos/b.jpg");
        // A new ledger imports the old file once: each time a fresh ledger here.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(UploadLedger::defaultPath().string() + suffix);
        // Declared outside the macro so that the ledger opened inside it can still be checked and
        // used afterwards.
        std::unique_ptr<UploadLedger> imported;
        EXPECT_NO_THROW(imported = ledger());
        ASSERT_TRUE(imported);
        EXPECT_NO_THROW(applyLedger(*imported, "tester", {fresh}));
        // A bad entry is dropped as a whole: the row with a number as key has a usable ImageID of
        // 5, yet the record keeps 0.
        EXPECT_EQ(fresh->smugMugImage()->imageId(), 0u);
        EXPECT_FALSE(fresh->currentMD5Sum().has_value());
    }
}

TEST_F(HistoryTest, TheChosenGalleryWinsOverTheEarlierCopys) {
    struct Row {
        const char* name;
        uint64_t earlier;
        bool replaces;
    };
    const Row rows[] = {
        {"same gallery: replaced", 42, true},
        {"another gallery: a new upload there", 7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto controller = std::make_shared<TestController>(&host_);
        host_.photos.assign(1, {.title = "A", .size = {40, 30}});
        controller->loadRecords(host_);
        auto record = controller->imageDetailsForIndex(0);
        // These four settings put the record in the state an earlier upload would leave: a known
        // image, its gallery, a checksum and the wish to replace it.
        record->smugMugImage()->setImageId(900);
        record->setOriginalAlbumId(row.earlier);
        record->setCurrentMD5Sum(std::string("0123456789abcdef0123456789abcdef"));
        record->setReplaceExisting(true);
        controller->session()->setAccountDetails(
            std::make_shared<ZTSmugMugAccount>(nlohmann::json{{"NickName", "tester"}}));
        controller->setCurrentAlbum(gallery(42));
        controller->startExport();
        controller->performExport();
        // The chosen gallery 42 is the destination in both rows, whether the earlier copy was in
        // 42 or in 7.
        EXPECT_EQ(record->smugMugImage()->albumId(), 42u);
        // The id, the replace flag and the checksum stand or fall together. A leftover id would
        // aim the upload at the image in gallery 7, and a leftover checksum would describe a copy
        // that gallery 42 does not have.
        EXPECT_EQ(record->smugMugImage()->imageId() != 0, row.replaces);
        EXPECT_EQ(record->replaceExisting(), row.replaces);
        EXPECT_EQ(record->currentMD5Sum().has_value(), row.replaces);
        env_.drain();
        // TearDown removes only the folder of the fixture's controller, so each row drains and
        // then clears up after its own.
        fs::remove_all(controller->tempDirectoryPath());
    }
}

}  // namespace
}  // namespace trovel
