// What the window's exports do to the photos' records: a field the user did not edit is never
// written, and a photo sent once knows where it went, so the next export from the same window
// neither doubles it nor sends it to another gallery.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <fstream>

#include "gui_fixture.h"
#include "platform/notification_center.h"
#include "token_field.h"

namespace trovel {
namespace {

using gui::qs;
using testing::GuiTest;

class Records : public GuiTest {
protected:
    std::string taggedPhoto(const std::string& title, uint32_t seed,
                            std::vector<std::string> keywords) {
        host::SamplePhoto sample;
        sample.width = 320;
        sample.height = 240;
        sample.seed = seed;
        sample.title = title;
        sample.keywords = std::move(keywords);
        auto path = root_ / (title + ".jpg");
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path.string();
    }
    // Presses Export with the mouse and waits for the run's end.
    void exportWithTheMouse() {
        auto& w = *window_;
        QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
        QTest::mouseClick(w.exportButton(), Qt::LeftButton);
        ASSERT_TRUE(w.exportRunning()) << alertTexts();
        ASSERT_TRUE(waitFor([&] { return ended.count() > 0; })) << "the export did not end";
    }
    // Ticks the selected photos' Replace box with the mouse.
    void tickReplace() {
        QCheckBox* replace = nullptr;
        for (auto* box : window_->findChildren<QCheckBox*>())
            if (box->accessibleName() == "Replace the photo exported before") replace = box;
        ASSERT_TRUE(replace && replace->isVisible());
        // Shown just now: laid out once the events are through. On its box, not past its text.
        QApplication::processEvents();
        QTest::mouseClick(replace, Qt::LeftButton, {}, QPoint(8, replace->height() / 2));
        ASSERT_TRUE(replace->isChecked());
    }
    // The names (without extension) of the files the service holds in the gallery.
    std::multiset<std::string> namesIn(uint64_t gallery) {
        std::multiset<std::string> out;
        for (const auto& image : galleryImages(gallery)) out.insert(stem(image));
        return out;
    }
    static std::string stem(const nlohmann::json& image) {
        return std::filesystem::path(image.value("FileName", "")).stem().string();
    }
};

TEST_F(Records, SelectingEveryPhotoAndExportingKeepsEachPhotosOwnKeywords) {
    auto& w = open({qs(taggedPhoto("Alpha", 1, {"sea", "alpha"})),
                    qs(taggedPhoto("Bravo", 2, {"sea", "bravo"})),
                    qs(taggedPhoto("Charlie", 3, {"charlie"}))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(w.reviewView().imageBrowser.selection().size(), 3u);
    EXPECT_EQ(w.keywordField()->lineEdit()->placeholderText().toStdString(), "Multiple values");
    exportWithTheMouse();

    std::map<std::string, std::string> keywords;
    for (const auto& image : galleryImages(2002))
        keywords[stem(image)] = image.value("Keywords", "");
    ASSERT_EQ(keywords.size(), 3u);
    for (const auto& [file, expected] : std::map<std::string, std::vector<std::string>>{
             {"Alpha", {"sea", "alpha"}}, {"Bravo", {"sea", "bravo"}}, {"Charlie", {"charlie"}}}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(keywords.count(file));
        for (const auto& word : expected)
            EXPECT_NE(keywords[file].find(word), std::string::npos) << keywords[file];
    }
    // Nor are the records the next export sends changed.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(w.reviewView().itemAtIndex(i)->imageKeywords().empty()) << i;
}

TEST_F(Records, ASecondExportFromTheSameWindowSendsNothingAgainNorElsewhere) {
    auto& w = open({qs(taggedPhoto("Alpha", 1, {"sea"})), qs(taggedPhoto("Bravo", 2, {"sea"}))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Coast", "Harbour"});
    // Alpha goes to a gallery of its own, Bravo to the pane's.
    clickPhoto(0);
    choose(w.photoGalleryButton(), {"Travel", "Road trip"});
    exportWithTheMouse();
    ASSERT_EQ(namesIn(2001), std::multiset<std::string>{"Bravo"});
    ASSERT_EQ(namesIn(2002), std::multiset<std::string>{"Alpha"});

    // Each record knows its copy and the gallery it lies in.
    for (size_t i = 0; i < 2; ++i) {
        auto record = w.reviewView().itemAtIndex(i);
        SCOPED_TRACE(record->imageUID());
        EXPECT_NE(record->smugMugImage()->imageId(), 0u);
        EXPECT_EQ(record->originalAlbumId(),
                  record->imageUID().find("Alpha") != std::string::npos ? 2002u : 2001u);
    }
    clickPhoto(0);
    EXPECT_EQ(w.photoGalleryButton()->text().toStdString(), "Travel > Road trip");
    // Both replace their copies, which are the same photos: nothing goes again.
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
    tickReplace();
    exportWithTheMouse();
    EXPECT_EQ(namesIn(2001), std::multiset<std::string>{"Bravo"});
    EXPECT_EQ(namesIn(2002), std::multiset<std::string>{"Alpha"});
}

TEST_F(Records, APhotoInTwoGalleriesIsReplacedInTheOneTheExportGoesTo) {
    auto file = taggedPhoto("Alpha", 1, {});
    auto& first = open({qs(file)});
    logIn();
    choose(first.galleryButton(), {"Travel", "Coast", "Harbour"});
    exportWithTheMouse();
    choose(first.galleryButton(), {"Travel", "Road trip"});
    exportWithTheMouse();
    ASSERT_EQ(namesIn(2001), std::multiset<std::string>{"Alpha"});
    ASSERT_EQ(namesIn(2002), std::multiset<std::string>{"Alpha"});

    // Edited, then a new window replacing what the photos have on SmugMug, into Harbour: the
    // photo's copy there is the one replaced, though its latest went to Road trip.
    taggedPhoto("Alpha", 2, {});
    auto& second = open({qs(file)});
    ASSERT_TRUE(waitFor([&] {
        return second.controller().session()->isLoggedIn() && second.galleryButton()->isEnabled();
    }));
    ZTTrovelPreferences::sharedDefaults()->setBool(true, kTrovelReplaceExistingKey);
    NotificationCenter::defaultCenter().post(ReplaceOrDuplicateChangeNotification);
    QApplication::processEvents();
    clickPhoto(0);
    EXPECT_EQ(second.reviewView().itemAtIndex(0)->originalAlbumId(), 2002u)
        << "shown with its latest copy's gallery";
    choose(second.galleryButton(), {"Travel", "Coast", "Harbour"});
    ASSERT_TRUE(waitFor([&] { return second.planLabel()->text().contains("will be replaced"); }))
        << second.planLabel()->text().toStdString();
    exportWithTheMouse();
    for (uint64_t g : {2001u, 2002u}) {
        auto held = galleryImages(g);
        ASSERT_EQ(held.size(), 1u) << g << ": " << held;
        EXPECT_EQ(held[0]["Revision"], g == 2001u ? 2 : 1) << g;
    }
}

TEST_F(Records, PhotosOfTheExportsGalleryFollowItAfterAnExport) {
    auto& w = open({qs(taggedPhoto("Alpha", 1, {})), qs(taggedPhoto("Bravo", 2, {}))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Coast", "Harbour"});
    exportWithTheMouse();
    ASSERT_EQ(namesIn(2001), (std::multiset<std::string>{"Alpha", "Bravo"}));

    // Sent, they still go wherever the export goes, as one photo and as both.
    clickPhoto(0);
    EXPECT_EQ(w.photoGalleryButton()->text().toStdString(), "The export's gallery");
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.photoGalleryButton()->text().toStdString(), "The export's gallery");
    choose(w.galleryButton(), {"Travel", "Road trip"});
    exportWithTheMouse();
    EXPECT_EQ(namesIn(2002), (std::multiset<std::string>{"Alpha", "Bravo"}));
    // Replacing, once more into the same gallery: the copies lie there now, nothing goes again.
    tickReplace();
    exportWithTheMouse();
    EXPECT_EQ(namesIn(2002), (std::multiset<std::string>{"Alpha", "Bravo"}));
    EXPECT_EQ(namesIn(2001), (std::multiset<std::string>{"Alpha", "Bravo"}));
}

TEST_F(Records, AMultipleSelectionNamesItsOwnGalleryNotTheOneShownBefore) {
    auto& w = open({qs(taggedPhoto("Alpha", 1, {})), qs(taggedPhoto("Bravo", 2, {}))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Coast", "Harbour"});
    clickPhoto(0);
    choose(w.photoGalleryButton(), {"Travel", "Road trip"});
    ASSERT_EQ(w.photoGalleryButton()->text().toStdString(), "Travel > Road trip");
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.photoGalleryButton()->text().toStdString(), "Select Gallery");
}

TEST_F(Records, PhotosGoUpInTheGridsOrder) {
    auto& w = open({qs(taggedPhoto("Alpha", 1, {})), qs(taggedPhoto("Bravo", 2, {})),
                    qs(taggedPhoto("Charlie", 3, {}))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    // Alpha dragged behind Charlie.
    auto* grid = w.grid();
    auto* model = grid->model();
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(0, 0)}));
    QRect last = grid->visualRect(model->index(2, 0));
    QPoint after(last.right() - 2, last.center().y());
    QDragEnterEvent enter(after, Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &enter);
    QDropEvent drop(QPointF(after), Qt::MoveAction, dragged.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &drop);
    QApplication::processEvents();
    ASSERT_EQ(model->index(2, 0).data().toString().toStdString(), "Alpha");
    exportWithTheMouse();
    std::vector<std::string> order;
    for (const auto& image : galleryImages(2002)) order.push_back(stem(image));
    EXPECT_EQ(order, (std::vector<std::string>{"Bravo", "Charlie", "Alpha"}));
}

// With "open SmugMug after the export" on, the browser shows the gallery this export went to,
// even when the first photo failed.
TEST_F(Records, TheBrowserOpensTheGalleryThisExportWentTo) {
    auto& w = open({qs(taggedPhoto("Alpha", 1, {})), qs(taggedPhoto("Bravo", 2, {}))});
    logIn();
    auto opened = root_ / "opened.txt";
    auto browser = root_ / "recording-browser";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << opened.string() << "\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ServiceConfig config = ServiceConfig::current();
    config.browser = browser.string();
    ServiceConfig::setCurrent(config);
    ZTTrovelPreferences::sharedDefaults()->setObject(true, kTrovelOpenSmugMugAfterExportKey);
    choose(w.galleryButton(), {"Travel", "Road trip"});
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    QTest::mouseClick(w.exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.errorDialog() && w.errorDialog()->isVisible(); }));
    auto* ok = w.errorDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    std::string line;
    ASSERT_TRUE(waitFor([&] {
        std::ifstream in(opened);
        return bool(std::getline(in, line));
    })) << "no page opened";
    // In Road trip, at the photo that went there (the gallery's list names no address of its
    // own unless asked for the heavy form).
    EXPECT_NE(line.find("/gallery/2002_"), std::string::npos) << line;
    auto bravo = w.reviewView().itemAtIndex(1);
    ASSERT_EQ(bravo->versionName(), "Bravo");
    EXPECT_EQ(line, bravo->smugMugImage()->url());
}

}  // namespace
}  // namespace trovel
