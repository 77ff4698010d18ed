// The chosen photos without a window: files added twice merge by file and keep their records'
// edits, the order the user gave stays, a broken file leaves both lists and is named once, Export
// waits for the reads, and an interrupted run resumes only where it can.
#include "app/selection/selection_controller.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app_fixture.h"
#include "app/upload_ledger.h"
#include "host/metadata.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        coordinator_ = std::make_shared<SelectionCoordinator>(&host_);
        view_ = ZTTrovelImageViewController::create();
        SelectionController::Hooks hooks;
        hooks.loaded = [this] { ++loads_; };
        hooks.exportNow = [this] {
            if (exportNow_) exportNow_();
        };
        selection_ = SelectionController::create(coordinator_, view_, host_, std::move(hooks));
    }
    void TearDown() override {
        selection_.reset();
        env_.drain();
    }
    fs::path photo(const std::string& name, std::vector<std::string> keywords = {}) {
        fs::path path = home_.root() / (name + ".jpg");
        host::SamplePhoto sample;
        sample.width = 64;
        sample.height = 48;
        sample.title = "Title of " + name;
        sample.keywords = std::move(keywords);
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path;
    }
    // Adds the files and runs the main loop until every file is read.
    void add(const std::vector<fs::path>& files) {
        int before = loads_;
        selection_->addFiles(files);
        ASSERT_TRUE(env_.runUntil([&] { return loads_ > before && !selection_->loading(); }));
    }
    std::vector<std::string> shownTitles() const {
        std::vector<std::string> out;
        for (const auto& r : view_->imageDetails()) out.push_back(r->imageTitle());
        return out;
    }

    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    SelectionHost host_;
    std::shared_ptr<SelectionCoordinator> coordinator_;
    std::shared_ptr<ZTTrovelImageViewController> view_;
    std::shared_ptr<SelectionController> selection_;
    int loads_ = 0;
    std::function<void()> exportNow_;
};

TEST_F(Selection, FilesAddedAgainKeepTheirRecordsEditsAndTheUsersOrder) {
    fs::path a = photo("a", {"sea"}), b = photo("b"), c = photo("c");
    add({a, b});
    ASSERT_EQ(shownTitles(), (std::vector<std::string>{"Title of a", "Title of b"}));
    EXPECT_EQ(view_->itemAtIndex(0)->imageKeywords(), std::vector<std::string>{"sea"});
    auto first = view_->itemAtIndex(0);
    first->setImageTitle("typed");
    // The user put b first.
    ASSERT_TRUE(view_->moveItemsAtIndexes({1}, 0));

    // b again (by another name for the same file) and c: b is there once, c comes last.
    add({home_.root() / "." / "b.jpg", c});
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Title of b", "typed", "Title of c"}));
    EXPECT_EQ(view_->itemAtIndex(1), first) << "the same record, with its edit";
    EXPECT_EQ(coordinator_->imageDetails().size(), 3u);
    EXPECT_EQ(selection_->statusLine.text(), "3 photos \u00b7 Log in first");
    EXPECT_TRUE(selection_->exportButton.enabled());
}

TEST_F(Selection, ABrokenFileLeavesBothListsAndIsNamedOnceEveryFileIsRead) {
    fs::path good = photo("good"), other = photo("other");
    fs::path broken = home_.root() / "broken.jpg";
    std::ofstream(broken, std::ios::binary) << "not a photo at all";
    selection_->addFiles({good, broken, other});
    // Shown by name at once; Export waits for the reads.
    ASSERT_TRUE(env_.runUntil([&] { return view_->imageDetails().size() == 3; }));
    EXPECT_FALSE(selection_->exportButton.enabled());
    EXPECT_NE(selection_->statusLine.text().find("reading files"), std::string::npos);
    // The controls that are off say why, for their tooltips.
    EXPECT_EQ(selection_->exportButton.reason(), "The photos' files are being read");
    EXPECT_FALSE(view_->sortMenu.enabled());
    EXPECT_EQ(coordinator_->createGalleryButton.reason(), "Log in first");
    EXPECT_EQ(coordinator_->albumPicker.reason(), "Log in first");
    view_->imageBrowser.setSelection({2});
    ASSERT_TRUE(env_.runUntil([&] { return loads_ == 1; }));

    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Title of good", "Title of other"}));
    EXPECT_EQ(coordinator_->imageDetails().size(), 2u);
    EXPECT_EQ(view_->imageBrowser.selection(), std::vector<size_t>{1}) << "other stays selected";
    ASSERT_EQ(env_.presenter->alerts.size(), 1u);
    EXPECT_EQ(env_.presenter->alerts[0].messageText,
              "One file could not be read and was left out.");
    EXPECT_NE(env_.presenter->alerts[0].informativeText.find("broken.jpg"), std::string::npos);
    EXPECT_TRUE(selection_->exportButton.enabled());
    EXPECT_EQ(selection_->statusLine.text(), "2 photos \u00b7 Log in first");
    EXPECT_EQ(selection_->exportButton.reason(), "Log in first");
    EXPECT_TRUE(view_->sortMenu.enabled());
    EXPECT_EQ(view_->sortMenu.reason(), "");
}

TEST_F(Selection, AddingWaitsWhileAnExportRunsAndGoesOnAfterIt) {
    add({photo("a")});
    selection_->exportStarted();
    EXPECT_FALSE(selection_->addButton.enabled());
    EXPECT_FALSE(selection_->exportButton.enabled());
    EXPECT_EQ(selection_->addButton.reason(), "Photos can be added when the export is over");
    selection_->addFiles({photo("b")});
    env_.drain();
    EXPECT_EQ(view_->imageDetails().size(), 1u) << "no host is replaced during an export";
    bool done = false;
    selection_->exportEnded([&](bool) { done = true; });
    ASSERT_TRUE(env_.runUntil([&] { return done && loads_ == 2 && !selection_->loading(); }));
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Title of a", "Title of b"}));
    EXPECT_TRUE(selection_->addButton.enabled());
}

// Stop and Close lasts until the close it asked for: the run it stopped tells the front end
// to close, one that ended under the question closes at once, and the next run asks again.
TEST_F(Selection, StopAndCloseClosesOnceAndNeverOutlivesItsRun) {
    using Answer = SelectionController::CloseAnswer;
    add({photo("a")});
    EXPECT_EQ(selection_->closeRequested(), Answer::Close);
    selection_->exportStarted();
    EXPECT_EQ(selection_->closeRequested(), Answer::Ask);
    EXPECT_FALSE(selection_->stopAndClose()) << "a running export is stopped first";
    EXPECT_EQ(selection_->closeRequested(), Answer::Wait);
    std::optional<bool> close;
    selection_->exportEnded([&](bool c) { close = c; });
    ASSERT_TRUE(env_.runUntil([&] { return close.has_value(); }));
    EXPECT_TRUE(*close);
    EXPECT_EQ(selection_->closeRequested(), Answer::Close);

    // The front end stayed (its close was refused elsewhere): the next run asks again and its
    // end closes nothing.
    selection_->exportStarted();
    EXPECT_EQ(selection_->closeRequested(), Answer::Ask);
    close.reset();
    selection_->exportEnded([&](bool c) { close = c; });
    ASSERT_TRUE(env_.runUntil([&] { return close.has_value(); }));
    EXPECT_FALSE(*close);

    // Asked during a run that has ended since: there is nothing to stop.
    EXPECT_TRUE(selection_->stopAndClose());
    selection_->exportStarted();
    EXPECT_EQ(selection_->closeRequested(), Answer::Ask);
    close.reset();
    selection_->exportEnded([&](bool c) { close = c; });
    ASSERT_TRUE(env_.runUntil([&] { return close.has_value(); }));
}

TEST_F(Selection, TryingAgainWaitsForTheRunAndTheOtherPhotosSitTheExportOut) {
    add({photo("a"), photo("b"), photo("c")});
    auto records = coordinator_->imageDetails();
    auto marked = [&] {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r->shouldExport()) out.push_back(fs::path(r->imageUID()).stem().string());
        return out;
    };
    std::vector<std::vector<std::string>> pressed;
    bool starts = true;
    exportNow_ = [&] {
        pressed.push_back(marked());
        if (starts) selection_->exportStarted();
    };
    selection_->exportStarted();
    selection_->sendAgain({records[0], records[2]});
    env_.drain();
    EXPECT_TRUE(pressed.empty()) << "not while the run before is still ending";
    bool ended = false;
    selection_->exportEnded([&](bool) { ended = true; });
    ASSERT_TRUE(env_.runUntil([&] { return ended && !pressed.empty(); }));
    EXPECT_EQ(pressed, (std::vector<std::vector<std::string>>{{"a", "c"}}));
    EXPECT_EQ(marked(), (std::vector<std::string>{"a", "c"})) << "b sits this export out";
    ended = false;
    selection_->exportEnded([&](bool) { ended = true; });
    ASSERT_TRUE(env_.runUntil([&] { return ended; }));
    EXPECT_EQ(marked(), (std::vector<std::string>{"a", "b", "c"}));

    // An export that does not start (the alert says why) keeps no photo out of the next.
    starts = false;
    selection_->sendAgain({records[1]});
    EXPECT_EQ(pressed.back(), std::vector<std::string>{"b"});
    EXPECT_EQ(marked(), (std::vector<std::string>{"a", "b", "c"}));
    // A photo taken out of the window meanwhile is not the user's to send any more.
    view_->removeItemsAtIndexes({0});
    selection_->sendAgain({records[0]});
    EXPECT_EQ(pressed.size(), 2u) << "nothing to send";
    EXPECT_EQ(marked(), (std::vector<std::string>{"b", "c"}));
}

// An interrupted run of a process that is gone, written as that process would.
std::optional<ZTTrovelBase::InterruptedExport> interruptedRun(ZTTrovelBase& coordinator,
                                                              const std::vector<fs::path>& files,
                                                              uint64_t gallery) {
    auto ledger = coordinator.ledger();
    if (!ledger) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        auto other = UploadLedger::open(ledger->path(), {});
        std::vector<JournalPhoto> photos;
        for (size_t i = 0; i < files.size(); ++i)
            photos.push_back({.position = static_cast<int64_t>(i),
                              .source = files[i].string(),
                              .albumId = gallery});
        auto id = other ? other->journal().beginRun("tester", photos) : std::nullopt;
        _exit(id ? 0 : 1);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return std::nullopt;
    return coordinator.interruptedExport();
}

TEST_F(Selection, AnInterruptedRunResumesOnlyIntoItsGalleryAndWithItsPhotos) {
    coordinator_->session()->setUserName("tester");
    fs::path a = photo("a"), b = photo("b"), c = photo("c");
    auto run = interruptedRun(*coordinator_, {a, b}, 42);
    ASSERT_TRUE(run);
    auto holiday = ZTSmugMugAlbum::initWithTitle("Holiday", "k42", 42);
    auto elsewhere = ZTSmugMugAlbum::initWithTitle("Elsewhere", "k7", 7);

    struct Case {
        const char* name;
        bool galleryThere;
        std::vector<fs::path> loaded;
        ResumeResult expected;
    };
    // Each row loads more photos into the same window.
    for (const auto& row : {Case{"none of its photos", true, {c}, ResumeResult::NothingReadable},
                            Case{"gallery gone", false, {a, b}, ResumeResult::GalleryGone},
                            Case{"resumed", true, {}, ResumeResult::Resumed}}) {
        SCOPED_TRACE(row.name);
        coordinator_->session()->setAlbums(row.galleryThere ? AlbumList{holiday, elsewhere}
                                                            : AlbumList{elsewhere});
        coordinator_->setCurrentAlbum(elsewhere);
        if (!row.loaded.empty()) add(row.loaded);
        EXPECT_EQ(resumeInterrupted(*coordinator_, *run), row.expected);
        uint64_t current =
            coordinator_->currentAlbum() ? coordinator_->currentAlbum()->albumId() : 0;
        EXPECT_EQ(current, row.expected == ResumeResult::Resumed ? 42u : 7u);
    }
    // Only the run's photos go: c, not one of them, is left out.
    for (const auto& r : coordinator_->imageDetails())
        EXPECT_EQ(r->shouldExport(), r->imageUID() != c.string()) << r->imageUID();
}

}  // namespace
}  // namespace trovel
