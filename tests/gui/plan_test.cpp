// The window before and after an export, against the emulator: the plan's badges and count
// line following the photos' choices, the login button and the review view following the
// login, the interrupted export offered at start, and the originals preference honoured.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <map>

#include "gui_fixture.h"
#include "photo_grid.h"
#include "platform/crypto.h"
#include "platform/notification_center.h"
#include "settings/account_preferences.h"
#include "token_field.h"

namespace trovel {
namespace {

using gui::qs;
using testing::GuiTest;

class WindowPlan : public GuiTest {
protected:
    // The badge of every row, in grid order.
    std::string badges() {
        QStringList out;
        auto* model = window_->photoModel();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row).data(gui::PhotoListModel::kBadgeTextRole).toString();
        return out.join(", ").toStdString();
    }
    std::string plan() { return window_->planLabel()->text().toStdString(); }
    // Exports what the window holds and waits for the end of the run.
    void exportAll() {
        QSignalSpy ended(window_.get(), &gui::ExportWindow::exportEnded);
        window_->exportPressed();
        ASSERT_TRUE(window_->exportRunning()) << alertTexts();
        ASSERT_TRUE(waitFor([&] { return ended.count() > 0; })) << "the export did not end";
    }
    // The message box on screen whose text begins with prefix.
    static QMessageBox* box(const QString& prefix) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w);
                b && b->isVisible() && b->text().startsWith(prefix))
                return b;
        return nullptr;
    }
    static void press(QMessageBox* box, const QString& title) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << title.toStdString();
    }
    // Waits for a plan that had files to read (off the GUI thread) to be in.
    void planned() {
        ASSERT_TRUE(waitFor([&] { return plan() != "Reading the photos to plan the export…"; }));
    }
    // How many copies of each file name the gallery holds.
    std::map<std::string, int> copies(uint64_t gallery) {
        std::map<std::string, int> out;
        for (const auto& image : galleryImages(gallery)) ++out[image.value("FileName", "")];
        return out;
    }
};

TEST_F(WindowPlan, BadgesAndTheCountLineFollowThePhotosChoices) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2)), qs(photo("Charlie", 3))});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    EXPECT_EQ(plan(), "3 photos");
    EXPECT_EQ(badges(), "new, new, new");
    // The line sits above Export.
    EXPECT_LT(w.planLabel()->geometry().bottom(), w.exportButton()->geometry().top());
    EXPECT_TRUE(w.planLabel()->isVisible());
    exportAll();
    ASSERT_EQ(galleryImages(2002).size(), 3u);

    // Uploaded, each photo now has a copy on the service: without replace it goes again.
    EXPECT_EQ(badges(), "new copy, new copy, new copy");
    EXPECT_EQ(plan(), "3 photos \u00b7 3 new copies");
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string badges;
        std::string line;
    };
    QCheckBox* replace = nullptr;
    for (auto* box : w.findChildren<QCheckBox*>())
        if (box->accessibleName() == "Replace the photo exported before") replace = box;
    ASSERT_NE(replace, nullptr);
    QToolButton* updateMethod = nullptr;
    for (auto* button : w.findChildren<QToolButton*>())
        if (button->accessibleName() == "What a replacement updates") updateMethod = button;
    ASSERT_NE(updateMethod, nullptr);
    std::vector<Step> steps = {
        {"replace chosen for the first: its copy is this very photo",
         [&] {
             clickPhoto(0);
             ASSERT_TRUE(replace->isVisible());
             replace->click();
         },
         "skip, new copy, new copy", "3 photos \u00b7 2 new copies \u00b7 1 will be skipped"},
        {"details only for it", [&] { choose(updateMethod, {"Update the details only"}); },
         "details only, new copy, new copy", "3 photos \u00b7 2 new copies \u00b7 1 details only"},
        {"the third photo removed",
         [&] {
             clickPhoto(2);
             QTest::keyClick(w.grid(), Qt::Key_Delete);
         },
         "details only, new copy", "2 photos \u00b7 1 new copy \u00b7 1 details only"},
        {"a photo added",
         [&] {
             w.addPaths({qs(photo("Delta", 4))});
             ASSERT_TRUE(waitFor([&] { return !w.loading(); }));
         },
         "details only, new copy, new", "3 photos \u00b7 1 new copy \u00b7 1 details only"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        planned();
        EXPECT_EQ(badges(), step.badges);
        EXPECT_EQ(plan(), step.line);
    }
    // A setting: every photo with a copy replaces it, so the second, unchanged, is skipped.
    ZTTrovelPreferences::sharedDefaults()->setBool(true, kTrovelReplaceExistingKey);
    NotificationCenter::defaultCenter().post(ReplaceOrDuplicateChangeNotification);
    QApplication::processEvents();
    planned();
    EXPECT_EQ(badges(), "details only, skip, new");
    EXPECT_EQ(plan(), "3 photos \u00b7 1 details only \u00b7 1 will be skipped");
    EXPECT_EQ(w.photoModel()->index(0).data(Qt::AccessibleTextRole).toString().toStdString(),
              "Photo Alpha, details only");
}

TEST_F(WindowPlan, TheLoginButtonLogsOutAndTheReviewViewRestsWhileLoggedOut) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2))});
    logIn();
    clickPhoto(0);
    struct State {
        const char* when;
        std::string button;
        bool editable;
    };
    auto check = [&](const State& s) {
        SCOPED_TRACE(s.when);
        EXPECT_EQ(w.loginButton()->text().toStdString(), s.button);
        EXPECT_TRUE(w.loginButton()->isEnabled());
        EXPECT_EQ(!w.captionEdit()->isReadOnly(), s.editable);
        EXPECT_EQ(w.keywordField()->isEnabled(), s.editable);
    };
    check({"logged in", "Log Out", true});
    QTest::mouseClick(w.loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !w.controller().session()->isLoggedIn(); }));
    ASSERT_TRUE(waitFor([&] { return w.loginButton()->text() == "Log In"; }));
    check({"logged out", "Log In", false});
    // Another photo chosen while logged out: its fields stay closed.
    clickPhoto(1);
    check({"logged out, another photo", "Log In", false});
    QTest::mouseClick(w.loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return w.controller().session()->isLoggedIn() && w.loginButton()->text() == "Log Out";
    })) << alertTexts();
    check({"logged in again", "Log Out", true});

    // A switch to an account whose token the service refuses: nobody is logged in after it.
    ZTTrovelAccountPreferences stale;
    stale.setConnectionKey("key-bob");
    ZTTrovelPreferences::sharedDefaults()->setAccountDetails(stale, "bob");
    NotificationCenter::defaultCenter().post(AccountManagerNotification);
    ASSERT_TRUE(waitFor([&] { return menuTitles(w.accountButton()).contains("bob"); }));
    choose(w.accountButton(), {"bob"});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }))
        << alertTexts();
    EXPECT_FALSE(w.controller().session()->isLoggedIn());
    check({"switched to a refused account", "Log In", false});
}

TEST_F(WindowPlan, AnInterruptedExportIsOfferedAtStartAndResumedWithoutDuplicates) {
    QStringList files;
    for (uint32_t i = 0; i < 4; ++i) files << qs(photo("R" + std::to_string(i), 60 + i));
    auto& first = open(files);
    logIn();
    choose(first.galleryButton(), {"Travel", "Road trip"});
    // Each upload is stored, then its answer waits: the cancel comes while one is unanswered.
    ASSERT_GE(
        emulator_.injectFault(
            {{"kind", "delay"}, {"match", "upload"}, {"ms", 700}, {"after", true}, {"count", -1}}),
        0);
    QSignalSpy ended(&first, &gui::ExportWindow::exportEnded);
    first.exportPressed();
    ASSERT_TRUE(waitFor([&] { return galleryImages(2002).size() >= 1; }));
    ASSERT_TRUE(first.progressDialog());
    QTest::mouseClick(first.progressDialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
    ASSERT_TRUE(emulator_.clearFaults());
    size_t before = galleryImages(2002).size();
    ASSERT_LT(before, 4u) << "the cancel came after the end";

    // Not now: the window opens empty and sends nothing.
    auto& second = open({});
    QMessageBox* offer = nullptr;
    ASSERT_TRUE(waitFor([&] { return (offer = box("Resume the interrupted export of ")); }))
        << alertTexts();
    press(offer, "Not Now");
    waitFor([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(second.grid()->model()->rowCount(), 0);
    EXPECT_FALSE(second.exportRunning());
    EXPECT_EQ(galleryImages(2002).size(), before);

    // Resume: the photos not accounted for are read, and the export goes on with them.
    auto& third = open({});
    QSignalSpy resumed(&third, &gui::ExportWindow::exportEnded);
    ASSERT_TRUE(waitFor([&] { return (offer = box("Resume the interrupted export of ")); }))
        << alertTexts();
    press(offer, "Resume");
    ASSERT_TRUE(waitFor([&] { return resumed.count() > 0; })) << alertTexts();
    auto held = copies(2002);
    EXPECT_EQ(held.size(), 4u);
    for (const auto& [name, count] : held) {
        SCOPED_TRACE(name);
        EXPECT_EQ(count, 1);
    }
    // Nothing is left to resume.
    EXPECT_FALSE(third.controller().interruptedExport());
}

TEST_F(WindowPlan, TheOriginalGoesOutWhenThePreferenceAsks) {
    auto file = photo("Original", 7);
    ZTTrovelPreferences::sharedDefaults()->setBool(true, kTrovelSendOriginalsKey);
    auto& w = open({qs(file)});
    logIn();
    choose(w.galleryButton(), {"Travel", "Road trip"});
    exportAll();
    auto stored = galleryImages(2002);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value("MD5Sum", ""), crypto::md5HexOfFile(file).value_or("?"));
    EXPECT_EQ(stored[0].value("Size", uint64_t{0}), std::filesystem::file_size(file));
}

}  // namespace
}  // namespace trovel
