// The export window driven as a user drives it, against the emulator and a real keyring: the
// whole export with a caption and shared keywords, an upload failure in the error list, the
// account manager, Cancel in the progress dialog, closing during an export, and bad files.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QUrl>
#include <set>

#include "gui_fixture.h"
#include "photo_grid.h"
#include "settings/account_preferences.h"
#include "settings/keyword_store.h"
#include "token_field.h"

namespace trovel {
namespace {

using gui::qs;
using testing::GuiTest;

bool hasKeyword(const nlohmann::json& image, const std::string& word) {
    std::string keywords = image.value("Keywords", "");
    return keywords.find(word) != std::string::npos;
}

TEST_F(GuiTest, ExportsThreePhotosWithACaptionAndSharedKeywords) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2)), qs(photo("Charlie", 3))});
    ASSERT_EQ(w.grid()->model()->rowCount(), 3);
    logIn();
    // The hierarchy style: category, subcategory, gallery.
    choose(w.galleryButton(), {"Travel", "Coast", "Harbour"});
    EXPECT_EQ(w.galleryButton()->text().toStdString(), "Travel > Coast > Harbour");

    clickPhoto(0);
    ASSERT_EQ(w.reviewView().imageBrowser.selection(), std::vector<size_t>{0});
    w.captionEdit()->setFocus();
    w.captionEdit()->selectAll();
    QTest::keyClicks(w.captionEdit(), "Boats at dawn");
    EXPECT_EQ(w.reviewView().itemAtIndex(0)->imageTitle(), "Boats at dawn");

    clickPhoto(1);
    clickPhoto(2, Qt::ControlModifier);
    ASSERT_EQ(w.reviewView().imageBrowser.selection(), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(w.keywordField()->lineEdit()->placeholderText().toStdString(), "Multiple values");
    QTest::keyClicks(w.keywordField()->lineEdit(), "sea,");
    QTest::keyClicks(w.keywordField()->lineEdit(), "boats");
    QTest::keyClick(w.keywordField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(w.keywordField()->tokens(), (QStringList{"sea", "boats"}));

    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.exportButton(), Qt::LeftButton);
    ASSERT_TRUE(w.exportRunning())
        << (presenter_->alerts.empty() ? std::string("no alert")
                                       : presenter_->alerts.back().messageText);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; })) << "the export did not end";

    auto images = galleryImages(2001);
    ASSERT_EQ(images.size(), 3u) << images.dump();
    int captioned = 0, withKeywords = 0;
    for (const auto& image : images) {
        if (image.value("Caption", "") == "Boats at dawn") ++captioned;
        if (hasKeyword(image, "sea") && hasKeyword(image, "boats")) ++withKeywords;
    }
    EXPECT_EQ(captioned, 1) << images.dump();
    EXPECT_EQ(withKeywords, 2) << images.dump();
    EXPECT_TRUE(waitFor([&] { return w.statusLabel()->text().contains("Uploaded 3 images"); }))
        << w.statusLabel()->text().toStdString();
    EXPECT_FALSE(w.progressDialog() && w.progressDialog()->isVisible());
}

TEST_F(GuiTest, ReturnInTheGridExportsAndDeleteRemoves) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2)), qs(photo("Charlie", 3))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    clickPhoto(1);
    QTest::keyClick(w.grid(), Qt::Key_Delete);
    ASSERT_EQ(w.grid()->model()->rowCount(), 2);
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_Return);
    ASSERT_TRUE(w.exportRunning());
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
    auto images = galleryImages(2002);
    ASSERT_EQ(images.size(), 2u) << images.dump();
    for (const auto& image : images)
        EXPECT_EQ(image.value("FileName", "").find("Bravo"), std::string::npos);
}

TEST_F(GuiTest, AnUploadFailureShowsTheErrorListWithThatPhoto) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    w.exportPressed();
    ASSERT_TRUE(waitFor([&] { return w.errorDialog() && w.errorDialog()->isVisible(); }))
        << "no error list";
    QTableView* table = w.errorDialog()->table();
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString().toStdString(), "Alpha.jpg");
    EXPECT_EQ(table->model()->index(0, 1).data().toString().toStdString(), "Alpha");
    EXPECT_TRUE(table->model()->index(0, 2).data().toString().contains("upload"))
        << table->model()->index(0, 2).data().toString().toStdString();
    EXPECT_EQ(galleryImages(2002).size(), 1u);
    auto* ok = w.errorDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !w.errorDialog()->isVisible(); }));
    // Closing the list finishes the run: the summary notice comes.
    EXPECT_TRUE(waitFor([&] { return w.statusLabel()->text().contains("Uploaded 1 image"); }))
        << w.statusLabel()->text().toStdString();
}

// Whether the picture has more than one colour: a thumbnail, not the flat placeholder.
bool hasDetail(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0)) return true;
    return false;
}

TEST_F(GuiTest, TryTheseAgainSendsExactlyThePhotosThatFailed) {
    const char* titles[] = {"Harbour", "Lighthouse", "Nets", "Quay", "Gulls"};
    QStringList files;
    for (uint32_t i = 0; i < 5; ++i) {
        // The file's name is not the title: the list shows both.
        auto path = root_ / ("IMG_10" + std::to_string(i + 1) + ".jpg");
        host::SamplePhoto sample;
        sample.width = 640;
        sample.height = 480;
        sample.seed = 60 + i;
        sample.title = titles[i];
        ASSERT_TRUE(host::writeSamplePhoto(path, sample));
        files << qs(path.string());
    }
    auto& w = open(files);
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    // The second and the fourth upload are refused; the others go through.
    for (bool refuse : {false, true, false, true}) {
        nlohmann::json fault = refuse ? nlohmann::json{{"kind", "status"}, {"status", 500}}
                                      : nlohmann::json{{"kind", "delay"}, {"ms", 0}};
        fault["match"] = "upload";
        fault["count"] = 1;
        ASSERT_GE(emulator_.injectFault(fault), 0);
    }
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.errorDialog() && w.errorDialog()->isVisible(); }))
        << "no error list";
    auto* list = w.errorDialog();
    QAbstractItemModel* rows = list->table()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0, 0).data().toString().toStdString(), "IMG_102.jpg");
    EXPECT_EQ(rows->index(0, 1).data().toString().toStdString(), "Lighthouse");
    EXPECT_EQ(rows->index(1, 0).data().toString().toStdString(), "IMG_104.jpg");
    EXPECT_EQ(rows->index(1, 1).data().toString().toStdString(), "Quay");
    // Each row's thumbnail comes through the model, the grid's own once it is made.
    for (int row = 0; row < 2; ++row)
        EXPECT_TRUE(waitFor([&] {
            auto icon = qvariant_cast<QIcon>(rows->index(row, 0).data(Qt::DecorationRole));
            return !icon.isNull() && hasDetail(icon.pixmap(QSize(64, 64)).toImage());
        })) << "row "
            << row << " has no thumbnail";
    EXPECT_EQ(galleryImages(2002).size(), 3u);

    QPushButton* again = nullptr;
    for (auto* b : list->findChildren<QPushButton*>())
        if (b->text() == "Try These Again") again = b;
    ASSERT_NE(again, nullptr) << "no Try These Again";
    ASSERT_TRUE(again->isEnabled());
    // The new export's first upload is held back, so it is seen under way.
    ASSERT_GE(
        emulator_.injectFault({{"kind", "delay"}, {"match", "upload"}, {"ms", 1500}, {"count", 1}}),
        0);
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !list->isVisible(); }));
    ASSERT_TRUE(waitFor([&] {
        return ended.count() == 1 && w.exportRunning() && w.progressDialog() &&
               w.progressDialog()->isVisible();
    }));
    // Its plan and its count are of the two.
    EXPECT_EQ(w.planLabel()->text().toStdString(), "2 photos");
    QLabel* count = nullptr;
    for (auto* label : w.progressDialog()->findChildren<QLabel*>())
        if (label->accessibleName() == "Photo count") count = label;
    ASSERT_TRUE(count);
    EXPECT_TRUE(waitFor([&] { return count->text().endsWith(" of 2"); }))
        << count->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 2 && !w.exportRunning(); }))
        << "no second export; " << alertTexts();
    // Both went up this time, and nothing went up twice (each is filed under its title).
    std::multiset<std::string> names;
    for (const auto& image : galleryImages(2002)) names.insert(image.value("FileName", ""));
    EXPECT_EQ(names, (std::multiset<std::string>{"Gulls.jpeg", "Harbour.jpeg", "Lighthouse.jpeg",
                                                 "Nets.jpeg", "Quay.jpeg"}));
    EXPECT_TRUE(waitFor([&] { return w.statusLabel()->text().contains("Uploaded 2 images"); }))
        << w.statusLabel()->text().toStdString();
    // Every photo of the window goes with the next Export again.
    for (const auto& record : w.controller().imageDetails()) EXPECT_TRUE(record->shouldExport());
    EXPECT_FALSE(w.errorDialog() && w.errorDialog()->isVisible()) << "the second run failed none";
}

// A wait SmugMug asked for holds the run: the sheet says so, its bar busy rather than stuck at
// the photo's bytes, and the photo goes up after it.
TEST_F(GuiTest, TheProgressSheetShowsAWaitSmugMugAskedForWithItsBarBusy) {
    auto& w = open({qs(photo("Rated", 3))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "status"}, {"status", 429}, {"match", "upload"}, {"ms", 3000}}),
              0);
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    w.exportPressed();
    ASSERT_TRUE(waitFor([&] { return w.progressDialog() && w.progressDialog()->isVisible(); }));
    QLabel* message = nullptr;
    for (auto* label : w.progressDialog()->findChildren<QLabel*>())
        if (label->accessibleName() == "Progress message") message = label;
    auto* bar = w.progressDialog()->findChild<QProgressBar*>();
    ASSERT_TRUE(message && bar);
    ASSERT_TRUE(waitFor([&] { return message->text() == "SmugMug asks to wait 3 s"; },
                        std::chrono::seconds(30)))
        << message->text().toStdString();
    EXPECT_EQ(bar->maximum(), 0) << "the bar is busy while the run waits";
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(galleryImages(2002).size(), 1u);
}

TEST_F(GuiTest, TheAccountManagerRemovesAnAccountAndTheMenuFollows) {
    auto p = ZTTrovelPreferences::sharedDefaults();
    for (const char* name : {"alice", "bob"}) {
        ZTTrovelAccountPreferences record;
        record.setConnectionKey(std::string("key-") + name);
        p->setAccountDetails(record, name);
    }
    p->setObject("alice", kTrovelSmugMugUserNameKey);
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return menuTitles(w.accountButton()).contains("bob"); }));
    EXPECT_EQ(w.accountButton()->text().toStdString(), "alice");
    choose(w.accountButton(), {"Manage Accounts.."});
    ASSERT_TRUE(waitFor([&] { return w.accountDialog() && w.accountDialog()->isVisible(); }));
    QTableView* table = w.accountDialog()->table();
    ASSERT_EQ(table->model()->rowCount(), 2);
    int bob = table->model()->index(0, 0).data().toString() == "bob" ? 0 : 1;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(bob, 0)).center());
    QTest::mouseClick(w.accountDialog()->removeButton(), Qt::LeftButton);
    ASSERT_EQ(table->model()->rowCount(), 1);
    QTest::mouseClick(w.accountDialog()->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !w.accountDialog()->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return !menuTitles(w.accountButton()).contains("bob"); }))
        << menuTitles(w.accountButton()).join(",").toStdString();
    EXPECT_TRUE(menuTitles(w.accountButton()).contains("alice"));
}

class SlowUploads : public GuiTest {
protected:
    gui::ExportWindow& startSlowExport() {
        QStringList files;
        for (uint32_t i = 0; i < 4; ++i) files << qs(photo("P" + std::to_string(i), 20 + i));
        auto& w = open(files);
        logIn();
        choose(w.galleryButton(), {"Travel", "Road trip"});
        // Every upload's answer is held back, so the run is surely under way.
        EXPECT_GE(emulator_.injectFault(
                      {{"kind", "delay"}, {"match", "upload"}, {"ms", 3000}, {"count", -1}}),
                  0);
        w.exportPressed();
        EXPECT_TRUE(waitFor([&] { return w.progressDialog() && w.progressDialog()->isVisible(); }));
        EXPECT_TRUE(waitFor([&] {
            auto m = w.controller().uploadManager();
            return m && std::filesystem::exists(w.controller().tempDirectoryPath());
        }));
        return w;
    }
};

TEST_F(SlowUploads, TheProgressSheetShowsTheWholeExportsPhotosAndBytes) {
    auto& w = startSlowExport();
    QLabel* figures = nullptr;
    for (auto* label : w.progressDialog()->findChildren<QLabel*>())
        if (label->accessibleName() == "Whole export") figures = label;
    ASSERT_TRUE(figures);
    // Once the first photo is in: one of four, its bytes done of all four's.
    ASSERT_TRUE(waitFor([&] { return figures->text().startsWith("1 of 4 photos"); },
                        std::chrono::seconds(30)))
        << figures->text().toStdString();
    QRegularExpression shape(
        "^1 of 4 photos · ([0-9.]+) (KB|MB) of ([0-9.]+) (KB|MB)( · .+/s)?( · (about .+ "
        "left|stalled))?$");
    auto match = shape.match(figures->text());
    ASSERT_TRUE(match.hasMatch()) << figures->text().toStdString();
    EXPECT_LT(match.captured(1).toDouble() * (match.captured(2) == "MB" ? 1000 : 1),
              match.captured(3).toDouble() * (match.captured(4) == "MB" ? 1000 : 1));
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(30)));
}

// The window's own status line follows the whole export too, readable while the pane is off.
TEST_F(SlowUploads, TheStatusLineShowsTheWholeExportWhileItRuns) {
    auto& w = startSlowExport();
    EXPECT_TRUE(w.statusLabel()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return w.statusLabel()->text().startsWith("1 of 4 photos · "); },
                        std::chrono::seconds(30)))
        << w.statusLabel()->text().toStdString();
    EXPECT_TRUE(QRegularExpression("^1 of 4 photos · [0-9.]+ (KB|MB) of [0-9.]+ (KB|MB)")
                    .match(w.statusLabel()->text())
                    .hasMatch())
        << w.statusLabel()->text().toStdString();
    EXPECT_FALSE(w.exportButton()->isEnabled());
    EXPECT_TRUE(w.exportButton()->toolTip().endsWith("An export is running"));
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(w.statusLabel()->text().contains(" of 4 photos"))
        << w.statusLabel()->text().toStdString();
}

TEST_F(SlowUploads, CancelInTheProgressDialogStopsTheRun) {
    auto& w = startSlowExport();
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] {
        return !std::filesystem::exists(w.controller().tempDirectoryPath());
    })) << "the temporary folder stayed";
    EXPECT_LT(galleryImages(2002).size(), 4u);
    EXPECT_FALSE(w.exportRunning());
}

// After Cancel the window counts what the service holds: the photo whose body it stored,
// unanswered, is found by the closing check and counted uploaded; the photos never sent are not
// sent, and nothing is listed as failed.
TEST_F(GuiTest, TheCountAfterCancelAgreesWithTheService) {
    QStringList files;
    for (uint32_t i = 0; i < 4; ++i) files << qs(photo("C" + std::to_string(i), 40 + i));
    auto& w = open(files);
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    // The first upload is stored and its answer held back until the cancel.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "stall"}, {"match", "upload"}, {"after", true}, {"ms", 60000}}),
              0);
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    w.exportPressed();
    ASSERT_TRUE(waitFor([&] { return galleryImages(2002).size() == 1; }));
    gui::ProgressDialog* progress = w.progressDialog();
    ASSERT_TRUE(progress);
    QLabel* count = nullptr;
    for (auto* label : progress->findChildren<QLabel*>())
        if (label->accessibleName() == "Photo count") count = label;
    ASSERT_TRUE(count);
    // The sheet closes as the run ends: its last count is read then.
    QString last;
    QObject::connect(progress, &gui::ProgressDialog::ended, [&] { last = count->text(); });
    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
    ASSERT_TRUE(emulator_.clearFaults());
    EXPECT_EQ(galleryImages(2002).size(), 1u);
    EXPECT_EQ(last.toStdString(), "1 uploaded · 3 not sent");
    EXPECT_TRUE(waitFor([&] {
        return w.statusLabel()->text().contains("Upload cancelled: Uploaded 1 image, 3 not sent");
    })) << w.statusLabel()->text().toStdString();
    EXPECT_FALSE(w.errorDialog() && w.errorDialog()->isVisible()) << "no photo failed";
}

TEST_F(SlowUploads, ClosingDuringAnExportAsksThenCancelsAndTidiesUp) {
    auto& w = startSlowExport();
    std::string folder = w.controller().tempDirectoryPath();
    w.close();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = visibleTopLevel<QMessageBox>("closeDuringExport")); }));
    EXPECT_TRUE(w.isVisible()) << "closed without asking";
    // The box is wide enough for its title as the title bar shows it (bold, with the program's
    // name), besides the title bar's icon and buttons: the window manager would cut it short.
    QFont bold = QApplication::font();
    bold.setBold(true);
    QString shown =
        box->windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    EXPECT_GE(box->width(),
              QFontMetrics(bold).horizontalAdvance(shown) + 4 * QFontMetrics(bold).height())
        << shown.toStdString() << " in " << box->width();
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Stop and Close") stop = b;
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_LT(galleryImages(2002).size(), 4u);
}

// The run may end while the question stands: Stop and Close then closes at once, and nothing
// is left waiting for a run that will not come (the next run's close box still asks).
TEST_F(SlowUploads, StopAndCloseAnsweredAfterTheRunEndedClosesTheWindow) {
    auto& w = startSlowExport();
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    w.close();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = visibleTopLevel<QMessageBox>("closeDuringExport")); }));
    QPointer<QMessageBox> asked(box);
    // The run ends under the question (here by the progress's Cancel).
    QTest::mouseClick(w.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, std::chrono::seconds(30)));
    ASSERT_FALSE(w.exportRunning());
    if (asked && asked->isVisible()) {
        QAbstractButton* stop = nullptr;
        for (QAbstractButton* b : asked->buttons())
            if (b->text() == "Stop and Close") stop = b;
        ASSERT_NE(stop, nullptr);
        QTest::mouseClick(stop, Qt::LeftButton);
    }
    EXPECT_TRUE(waitFor([&] { return !w.isVisible(); }, std::chrono::seconds(10)))
        << "the window stayed open";
}

// Runs that ended before, one cancelled and one with an error list, leave nothing behind that
// keeps Stop and Close from stopping this run and closing the window.
TEST_F(SlowUploads, StopAndCloseWorksAfterACancelledRunAndARunWithErrors) {
    auto& w = startSlowExport();
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, std::chrono::seconds(30)));
    // What the cancelled run says is answered with its button.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        if (auto* box = visibleTopLevel<QMessageBox>())
            QTest::mouseClick(box->defaultButton()
                                  ? static_cast<QAbstractButton*>(box->defaultButton())
                                  : box->buttons().first(),
                              Qt::LeftButton);
    }
    ASSERT_TRUE(emulator_.clearFaults());
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    ASSERT_TRUE(waitFor([&] { return w.exportButton()->isEnabled(); }));
    w.exportPressed();
    ASSERT_TRUE(waitFor([&] { return w.errorDialog() && w.errorDialog()->isVisible(); }))
        << alertTexts();
    QTest::mouseClick(w.errorDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 2 && w.exportButton()->isEnabled(); }));

    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "delay"}, {"match", "upload"}, {"ms", 3000}, {"count", -1}}),
              0);
    size_t before = galleryImages(2002).size();
    w.exportPressed();
    ASSERT_TRUE(waitFor([&] { return w.progressDialog() && w.progressDialog()->isVisible(); }));
    w.close();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = visibleTopLevel<QMessageBox>("closeDuringExport")); }));
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Stop and Close") stop = b;
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); })) << "the window stayed open";
    EXPECT_FALSE(w.exportRunning());
    EXPECT_LT(galleryImages(2002).size(), before + 4) << "the run went on to the end";
}

// The progress is no modal sheet: nothing blocks the window's close box, and Ctrl+W pressed in
// the progress asks as the close box does; keeping on leaves the run going.
TEST_F(SlowUploads, CtrlWDuringAnExportAsksAndTheWindowIsNotBlocked) {
    auto& w = startSlowExport();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(w.exportButton()->isEnabled());
    EXPECT_FALSE(w.grid()->isEnabled()) << "the pane rests while the photos go";
    w.progressDialog()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.progressDialog()));
    QTest::keyClick(w.progressDialog(), Qt::Key_W, Qt::ControlModifier);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = visibleTopLevel<QMessageBox>("closeDuringExport")); }));
    EXPECT_EQ(box->text().toStdString(), "Stop the export and close?");
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Keep Exporting") keep = b;
    ASSERT_NE(keep, nullptr);
    QTest::mouseClick(keep, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.exportRunning());
    QSignalSpy ended(&w, &gui::ExportWindow::exportEnded);
    QTest::mouseClick(w.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(w.grid()->isEnabled());
}

// Before a login the window says what is missing: New Gallery… rests (a first login cancelled
// left it on), the status line asks for the login, then for a gallery; a photo with no gallery
// of its own shows that it goes to the export's.
TEST_F(GuiTest, WhatIsMissingForAnExportIsSaidAndItsButtonsRest) {
    auto& w = open({qs(photo("Alpha", 1))});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    QTest::mouseClick(w.loginSheet()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !w.loginSheet()->isVisible(); }));
    QPushButton* newGallery = nullptr;
    for (auto* b : w.findChildren<QPushButton*>())
        if (b->accessibleName() == "Create a gallery") newGallery = b;
    ASSERT_NE(newGallery, nullptr);
    EXPECT_FALSE(newGallery->isEnabled());
    EXPECT_TRUE(w.statusLabel()->text().endsWith("Log in first"))
        << w.statusLabel()->text().toStdString();

    QTest::mouseClick(w.loginButton(), Qt::LeftButton);
    logIn();
    EXPECT_TRUE(newGallery->isEnabled());
    EXPECT_TRUE(waitFor([&] { return w.statusLabel()->text().endsWith("Choose a gallery"); }))
        << w.statusLabel()->text().toStdString();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    EXPECT_TRUE(waitFor([&] { return w.statusLabel()->text() == "1 photo"; }))
        << w.statusLabel()->text().toStdString();
    clickPhoto(0);
    EXPECT_EQ(w.photoGalleryButton()->text().toStdString(), "The export's gallery");
}

TEST_F(GuiTest, UnreadableFilesAreNamedAndLeftOutAndFoldersGiveTheirPhotos) {
    auto folder = root_ / "trip";
    std::filesystem::create_directories(folder);
    std::string b = photo("Bravo", 2), a = photo("Alpha", 1);
    std::filesystem::rename(b, folder / "b.jpg");
    std::filesystem::rename(a, folder / "a.jpg");
    std::ofstream(folder / "notes.txt") << "not a photo";
    std::ofstream(root_ / "broken.jpg") << "not a jpeg";
    auto& w = open({qs(folder.string()), qs((root_ / "broken.jpg").string())});
    ASSERT_EQ(w.grid()->model()->rowCount(), 2);
    EXPECT_EQ(w.reviewView().itemAtIndex(0)->imageUID(), (folder / "a.jpg").string());
    EXPECT_EQ(w.reviewView().itemAtIndex(1)->imageUID(), (folder / "b.jpg").string());
    ASSERT_FALSE(presenter_->alerts.empty());
    EXPECT_NE(presenter_->alerts.back().informativeText.find("broken.jpg"), std::string::npos)
        << presenter_->alerts.back().informativeText;
    EXPECT_EQ(presenter_->alerts.back().informativeText.find("notes.txt"), std::string::npos);

    // Added later, a photo joins the grid and the edits made so far stay.
    w.reviewView().itemAtIndex(0)->setImageTitle("kept");
    w.addPaths({qs(photo("Charlie", 3))});
    ASSERT_TRUE(waitFor([&] { return !w.loading() && w.grid()->model()->rowCount() == 3; }));
    EXPECT_EQ(w.reviewView().itemAtIndex(0)->imageTitle(), "kept");
    EXPECT_EQ(w.controller().imageDetails().size(), 3u);
}

// The grid shows the photos by their file names at once; what the files say comes after, into
// the grid and the fields, without overwriting what the user typed meanwhile.
TEST_F(GuiTest, CaptionsAndKeywordsReadFromTheFilesFollowTheNames) {
    QStringList files;
    for (int i = 1; i <= 12; ++i) {
        host::SamplePhoto sample;
        sample.width = 320;
        sample.height = 240;
        sample.seed = static_cast<uint32_t>(i);
        sample.title = "Harbour " + std::to_string(i);
        sample.keywords = {"sea", "boat" + std::to_string(i)};
        auto path = root_ / ("IMG_" + std::to_string(i) + ".jpg");
        Error error;
        ASSERT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        files << qs(path.string());
    }
    auto& w = open({});
    w.addPaths(files);
    ASSERT_TRUE(waitFor([&] { return w.grid()->model()->rowCount() == 12; }));
    // Typed as soon as the photo shows, whether or not its file has been read yet.
    w.reviewView().itemAtIndex(11)->setImageTitle("typed");
    ASSERT_TRUE(waitFor([&] { return !w.loading(); }));

    auto* model = w.grid()->model();
    EXPECT_EQ(model->index(0, 0).data(Qt::DisplayRole).toString(), "Harbour 1");
    EXPECT_EQ(model->index(10, 0).data(Qt::DisplayRole).toString(), "Harbour 11");
    EXPECT_EQ(model->index(11, 0).data(Qt::DisplayRole).toString(), "typed");
    auto record = w.reviewView().itemAtIndex(0);
    EXPECT_EQ(record->smugMugImage()->keywords(), (std::vector<std::string>{"boat1", "sea"}));
    auto known = ZTTrovelKeywordStore::sharedKeywordStore()->keywords();
    EXPECT_NE(std::find(known.begin(), known.end(), "boat7"), known.end());
    clickPhoto(3);
    EXPECT_EQ(w.captionEdit()->toPlainText(), "Harbour 4");
}

TEST_F(GuiTest, ThumbnailsArriveForEveryPhoto) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2))});
    auto* model = w.grid()->model();
    for (int row = 0; row < 2; ++row) model->index(row, 0).data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] { return w.thumbnails()->pending() == 0; }));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        QPixmap shown = model->index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
        EXPECT_FALSE(shown.isNull());
        auto* placeholder = static_cast<gui::PhotoListModel*>(model);
        EXPECT_NE(shown.cacheKey(), placeholder->placeholder().cacheKey());
    }
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// Every control a user can reach has a name a screen reader says, and Tab reaches the pane's
// controls, the grid, the fields and Export.
using Accessibility = testing::GuiTest;

TEST_F(Accessibility, EveryControlIsNamedAndReachedByTab) {
    auto& w = open({gui::qs(photo("Alpha", 1))});
    logIn();
    clickPhoto(0);
    for (QWidget* widget : w.findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&w)) continue;
        if (qobject_cast<QAbstractScrollArea*>(widget->parentWidget())) continue;  // viewports
        SCOPED_TRACE(widget->metaObject()->className());
        EXPECT_FALSE(widget->accessibleName().isEmpty())
            << widget->objectName().toStdString() << " "
            << (qobject_cast<QAbstractButton*>(widget)
                    ? qobject_cast<QAbstractButton*>(widget)->text().toStdString()
                    : std::string());
    }
    QSet<QWidget*> reached;
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWidget* start = w.findChildren<QPushButton*>().first();
    start->setFocus();
    QApplication::processEvents();
    for (int i = 0; i < 60; ++i) {
        if (QWidget* now = QApplication::focusWidget()) reached.insert(now);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w,
                        Qt::Key_Tab);
    }
    for (QWidget* expected :
         {static_cast<QWidget*>(w.grid()), static_cast<QWidget*>(w.captionEdit()),
          static_cast<QWidget*>(w.keywordField()->lineEdit()),
          static_cast<QWidget*>(w.exportButton()), static_cast<QWidget*>(w.galleryButton()),
          static_cast<QWidget*>(w.accountButton())}) {
        SCOPED_TRACE(expected->accessibleName().toStdString());
        EXPECT_TRUE(reached.contains(expected));
    }
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// The list style: one flat menu of galleries. Choosing one shows it on the button and leaves
// the other galleries' items as they were; the remembered gallery shows again at the next login.
using ListStyle = testing::GuiTest;

TEST_F(ListStyle, ChoosingAGalleryKeepsTheOtherItems) {
    ZTTrovelPreferences::sharedDefaults()->setObject(true, kTrovelShowGalleriesAsListKey);
    auto& w = open({gui::qs(photo("Alpha", 1))});
    logIn();
    ASSERT_EQ(menuTitles(w.galleryButton()), (QStringList{"Harbour", "Road trip"}));
    choose(w.galleryButton(), {"Road trip"});
    // The button shows the chosen gallery's full title; the menu keeps every gallery's own.
    EXPECT_EQ(w.galleryButton()->text().toStdString(), "Travel > Road trip");
    EXPECT_EQ(menuTitles(w.galleryButton()), (QStringList{"Harbour", "Road trip"}));
    ASSERT_NE(w.controller().currentAlbum(), nullptr);
    EXPECT_EQ(w.controller().currentAlbum()->albumId(), 2002u);
    // Into the photo's own menu, which has a title item of its own in this style.
    clickPhoto(0);
    EXPECT_EQ(menuTitles(w.photoGalleryButton()), (QStringList{"Harbour", "Road trip"}));
    choose(w.photoGalleryButton(), {"Harbour"});
    EXPECT_EQ(w.reviewView().itemAtIndex(0)->smugMugImage()->albumId(), 2001u);
    EXPECT_EQ(w.photoGalleryButton()->text().toStdString(), "Travel > Coast > Harbour");

    window_.reset();
    auto& again = open({});
    ASSERT_TRUE(waitFor([&] {
        return menuTitles(again.galleryButton()).contains("Harbour") ||
               (again.loginSheet() && again.loginSheet()->isVisible());
    }));
    if (again.loginSheet() && again.loginSheet()->isVisible()) logIn();
    ASSERT_TRUE(waitFor([&] { return menuTitles(again.galleryButton()).contains("Harbour"); }));
    EXPECT_EQ(again.galleryButton()->text().toStdString(), "Travel > Road trip");
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// A folder dropped from a file manager onto the grid joins the selection with its photos.
using Dropping = testing::GuiTest;

TEST_F(Dropping, AFolderDroppedOnTheGridAddsItsPhotos) {
    auto& w = open({gui::qs(photo("Alpha", 1))});
    auto folder = root_ / "dropped";
    std::filesystem::create_directories(folder);
    for (const char* name : {"Bravo", "Charlie"}) {
        std::string made = photo(name, 5);
        std::filesystem::rename(made, folder / (std::string(name) + ".jpg"));
    }
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(gui::qs(folder.string()))});
    QPoint at = w.grid()->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(w.grid()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(w.grid()->viewport(), &drop);
    ASSERT_TRUE(waitFor([&] { return !w.loading() && w.grid()->model()->rowCount() == 3; }))
        << w.grid()->model()->rowCount();
    EXPECT_EQ(w.reviewView().itemAtIndex(1)->versionName(), "Bravo");
    EXPECT_EQ(w.reviewView().itemAtIndex(2)->versionName(), "Charlie");
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// A drag of photos within the grid reorders them through the review view; rows dragged out
// of another grid are not taken for this one's.
TEST_F(Dropping, DraggingPhotosReordersThem) {
    auto& w = open(
        {gui::qs(photo("Alpha", 1)), gui::qs(photo("Bravo", 2)), gui::qs(photo("Charlie", 3))});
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
    std::vector<std::string> order;
    for (const auto& r : w.reviewView().imageDetails()) order.push_back(r->versionName());
    EXPECT_EQ(order, (std::vector<std::string>{"Bravo", "Charlie", "Alpha"}));
    EXPECT_EQ(model->index(2, 0).data().toString().toStdString(), "Alpha");

    gui::ExportWindow other;
    std::unique_ptr<QMimeData> foreign(
        other.grid()->model()->mimeData({other.grid()->model()->index(0, 0)}));
    QDragEnterEvent enterAgain(after, Qt::MoveAction, foreign.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &enterAgain);
    QDropEvent strange(QPointF(after), Qt::MoveAction, foreign.get(), Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &strange);
    QApplication::processEvents();
    EXPECT_EQ(w.reviewView().itemAtIndex(0)->versionName(), "Bravo");
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// A gallery whose full title is 113 characters long.
const std::string kLongTitle =
    "The long weekend on the west coast with the whole family, the dog and far too many "
    "cameras in one small hired car";

nlohmann::json longTitleFixture() {
    auto fixture = testing::guiFixture();
    fixture["accounts"][0]["galleries"].push_back(
        {{"id", 2003}, {"Title", kLongTitle}, {"CategoryID", 3}});
    return fixture;
}

class Layout : public testing::GuiTest {
protected:
    Layout() : GuiTest(longTitleFixture()) {}
};

// At a small and a large screen's size, with that gallery chosen for the export and for a
// photo: the menus cut the title (it is in their tooltips), the grid keeps two columns or more
// and nothing scrolls sideways.
TEST_F(Layout, ALongGalleryTitleIsCutAndTheGridKeepsItsColumns) {
    ASSERT_EQ(kLongTitle.size(), 113u);
    QStringList files;
    for (uint32_t i = 0; i < 6; ++i) files << qs(photo("L" + std::to_string(i), 80 + i));
    auto& w = open(files);
    logIn();
    choose(w.galleryButton(), {"Travel", qs(kLongTitle)});
    clickPhoto(0);
    choose(w.photoGalleryButton(), {"Travel", qs(kLongTitle)});
    for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_LE(w.width(), size.width()) << "the window would not fit";
        EXPECT_LE(w.minimumSizeHint().width(), size.width());
        auto* model = w.grid()->model();
        EXPECT_EQ(w.grid()->visualRect(model->index(1, 0)).top(),
                  w.grid()->visualRect(model->index(0, 0)).top())
            << "one column";
        EXPECT_FALSE(w.grid()->horizontalScrollBar()->isVisible());
        // The column count stays as the selection changes what the detail panel shows.
        auto columns = [&] {
            int top = w.grid()->visualRect(model->index(0, 0)).top(), n = 0;
            for (int row = 0; row < model->rowCount(); ++row)
                if (w.grid()->visualRect(model->index(row, 0)).top() == top) ++n;
            return n;
        };
        int first = columns();
        EXPECT_GE(first, 2);
        for (int pick : {1, 0, -1}) {
            if (pick >= 0) {
                clickPhoto(pick);
            } else {
                w.grid()->setFocus();
                QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
            }
            QApplication::processEvents();
            QApplication::processEvents();
            EXPECT_EQ(columns(), first) << "selection " << pick;
        }
        for (QToolButton* menu : {w.galleryButton(), w.photoGalleryButton()}) {
            EXPECT_LE(menu->fontMetrics().horizontalAdvance(menu->text()), menu->width());
            if (menu->text().contains(QChar(0x2026))) {
                EXPECT_TRUE(menu->toolTip().contains(qs(kLongTitle)));
            }
        }
    }
    // The photo with the long gallery of its own, alone: the menu names that gallery, cut.
    clickPhoto(0);
    w.resize(1024, 700);
    QApplication::processEvents();
    EXPECT_TRUE(w.photoGalleryButton()->text().contains(QChar(0x2026)))
        << w.photoGalleryButton()->text().toStdString();
}

}  // namespace
}  // namespace trovel
