// Pictures of the window and every sheet in a known state, made offscreen and written under
// the build folder (screenshots/), to be looked at; each is checked to be written whole.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>

#include "gui_fixture.h"
#include "platform/notification_center.h"
#include "token_field.h"

namespace trovel {
namespace {

using gui::qs;

// Walks one window after another through their states and saves a PNG of each, failing when a
// picture cannot be written or read back at the same size. The fixture's setup runs first, then
// the output folder is made, and the single test drives the whole tour. Its steps depend on their
// order: a sheet is opened, waited for, pictured and closed before the next, and the closing
// pictures show what the earlier export left in the gallery. Faults injected into the emulator
// hold or fail chosen calls so that passing states last long enough to be pictured.
class Screenshots : public testing::GuiTest {
protected:
    // Without TROVEL_TEST_BINARY_DIR the pictures land in screenshots under the working directory.
    // A folder left from an earlier run is kept, and pictures of the same name are overwritten.
    void SetUp() override {
        GuiTest::SetUp();
        const char* build = std::getenv("TROVEL_TEST_BINARY_DIR");
        folder_ = QString::fromUtf8(build ? build : ".") + "/screenshots";
        QDir().mkpath(folder_);
    }
    // The asserts here return from this helper only: a failed picture marks the test failed, but
    // the tour goes on to the next one.
    void shoot(QWidget* widget, const QString& name) {
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // Let layouts settle and queued refreshes run before the picture.
        waitFor([] { return false; }, std::chrono::milliseconds(150));
        QPixmap picture = widget->grab();
        QString path = folder_ + "/" + name + ".png";
        ASSERT_TRUE(picture.save(path)) << path.toStdString();
        // A file that cannot be decoded loads as a null image of size 0 by 0, so comparing sizes
        // also catches a broken PNG.
        QImage back(path);
        EXPECT_EQ(back.size(), picture.size()) << path.toStdString();
    }
    QString folder_;
};

TEST_F(Screenshots, EveryWindowAndSheet) {
    // Opened with no photos and before any login, which brings up the login sheet by itself.
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    shoot(&w, "window-empty");
    shoot(w.loginSheet(), "login");
    // Step one done: its mark shows, Confirm is the next step.
    QTest::mouseClick(w.loginSheet()->authoriseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.loginSheet()->confirmButton()->isEnabled(); }));
    ASSERT_TRUE(waitFor([&] { return !w.loginSheet()->controller().busy(); }));
    shoot(w.loginSheet(), "login-step-two");
    w.loginSheet()->reject();
    ASSERT_TRUE(waitFor([&] { return !w.loginSheet()->isVisible(); }));
    // The first window is destroyed here, so w must not be used below; the rest of the test works
    // on v.
    window_.reset();

    QStringList files;
    const char* names[] = {"Harbour", "Lighthouse", "Nets", "Quay", "Gulls", "Dusk"};
    for (uint32_t i = 0; i < 6; ++i) files << qs(photo(names[i], 40 + i));
    auto& v = open(files);
    logIn();
    // The caret and focus frame are drawn only in an active window, so activation is waited for
    // before the caption is focused.
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    choose(v.galleryButton(), {"Travel", "Coast", "Harbour"});
    // Asking each row for its decoration requests the thumbnails up front; otherwise pending()
    // could be 0 simply because nothing had been asked for yet.
    for (int row = 0; row < 6; ++row) v.grid()->model()->index(row, 0).data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] { return v.thumbnails()->pending() == 0; }));
    clickPhoto(0);
    v.captionEdit()->setFocus();
    v.captionEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(v.captionEdit(), " at dawn");
    QTest::keyClicks(v.keywordField()->lineEdit(), "sea,boats,");
    // No comma follows, so the picture catches a word still being typed behind the two finished
    // ones.
    QTest::keyClicks(v.keywordField()->lineEdit(), "har");
    shoot(&v, "window");
    clickPhoto(2);
    // Ctrl adds row 3 to row 2, giving the review pane two photos to show at once.
    clickPhoto(3, Qt::ControlModifier);
    shoot(&v, "window-multiple");

    choose(v.accountButton(), {"Manage Accounts.."});
    ASSERT_TRUE(waitFor([&] { return v.accountDialog() && v.accountDialog()->isVisible(); }));
    shoot(v.accountDialog(), "accounts");
    QTest::mouseClick(v.accountDialog()->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !v.accountDialog()->isVisible(); }));

    ASSERT_TRUE(waitFor([&] { return v.controller().session()->isLoggedIn(); }));
    // Set before the sheet is opened, so that it has keywords to show.
    ZTTrovelPreferences::sharedDefaults()->setIncludedKeywords({"Cornwall", "coast", "2026"});
    ZTTrovelPreferences::sharedDefaults()->setExcludedKeywords({"private", "family"});
    v.controller().showPreferences();
    ASSERT_TRUE(waitFor([&] { return v.preferencesSheet() && v.preferencesSheet()->isVisible(); }));
    auto* prefs = v.preferencesSheet();
    // File names in tab order. The loop below runs to the sheet's own tab count, so a tab added
    // there needs its name here too.
    const char* tabs[] = {"general", "export", "captions", "keywords", "account", "about"};
    for (int i = 0; i < prefs->tabs()->count(); ++i) {
        prefs->tabs()->setCurrentIndex(i);
        shoot(prefs, QStringLiteral("preferences-") + tabs[i]);
    }
    QTest::mouseClick(prefs->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !prefs->isVisible(); }));

    // The lists the session has not fetched yet arrive late: their menus wait with a spinner.
    for (const char* call : {"smugmug.themes.get", "smugmug.albumtemplates.get"})
        ASSERT_GE(
            emulator_.injectFault({{"kind", "delay"}, {"match", call}, {"ms", 1500}, {"count", 1}}),
            0);
    v.controller().createGallery();
    ASSERT_TRUE(
        waitFor([&] { return v.createGallerySheet() && v.createGallerySheet()->isVisible(); }));
    auto* gallery = v.createGallerySheet();
    // The picture takes about 150 ms to settle, well within the 1500 ms each list is held back, so
    // the spinners are still turning in it.
    ASSERT_TRUE(gallery->main().themeSpinner->isVisible());
    shoot(gallery, "new-gallery-loading");
    ASSERT_TRUE(waitFor([&] { return !gallery->controller().busy(); }));
    for (auto* spinner : {gallery->main().themeSpinner, gallery->main().templateSpinner})
        EXPECT_FALSE(spinner->isVisible()) << "a spinner still turns";
    const auto& m = gallery->main();
    QTest::keyClicks(m.title, "Autumn walks");
    QTest::keyClicks(m.niceName, "Autumn-walks");
    m.lock->click();
    QTest::keyClicks(m.password, "secret");
    QTest::keyClicks(m.retypePassword, "secret");
    shoot(gallery, "new-gallery");
    // The three panels share one stack with the main page. Each is left by its own Cancel, because
    // the button for the next one sits on the main page.
    QTest::mouseClick(m.newCategory, Qt::LeftButton);
    ASSERT_TRUE(waitFor(
        [&] { return gallery->panels()->currentWidget() == gallery->page(kCategoryView); }));
    QTest::keyClicks(gallery->categoryPanel().name, "Family");
    shoot(gallery, "new-category");
    QTest::mouseClick(gallery->categoryPanel().cancel, Qt::LeftButton);
    QTest::mouseClick(m.newSubcategory, Qt::LeftButton);
    ASSERT_TRUE(waitFor(
        [&] { return gallery->panels()->currentWidget() == gallery->page(kSubcategoryView); }));
    shoot(gallery, "new-subcategory");
    QTest::mouseClick(gallery->subcategoryPanel().cancel, Qt::LeftButton);
    QTest::mouseClick(m.newSharegroup, Qt::LeftButton);
    ASSERT_TRUE(waitFor(
        [&] { return gallery->panels()->currentWidget() == gallery->page(kSharegroupView); }));
    gallery->sharegroupPanel().passworded->click();
    shoot(gallery, "new-sharegroup");
    QTest::mouseClick(gallery->sharegroupPanel().cancel, Qt::LeftButton);
    QTest::mouseClick(m.cancel, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !gallery->isVisible(); }));

    // Each fault is spent after one matching call: one upload is answered with status 500, which
    // brings up the error list, and one is held for 1500 ms, which keeps the progress dialog up
    // for its picture.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    ASSERT_GE(
        emulator_.injectFault({{"kind", "delay"}, {"match", "upload"}, {"ms", 1500}, {"count", 1}}),
        0);
    // The spy is attached before the export starts, so an early end signal is not missed.
    QSignalSpy ended(&v, &gui::ExportWindow::exportEnded);
    v.exportPressed();
    ASSERT_TRUE(waitFor([&] { return v.progressDialog() && v.progressDialog()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] {
        return v.progressDialog() && v.controller().uploadManager() &&
               v.controller().uploadManager()->uploadCount() >= 1;
    }));
    if (v.progressDialog()) shoot(v.progressDialog(), "progress");
    ASSERT_TRUE(waitFor([&] { return v.errorDialog() && v.errorDialog()->isVisible(); }));
    shoot(v.errorDialog(), "error-list");
    // The error list is closed before the end of the run is awaited. Both conditions are checked
    // below, the signal and the window no longer running, since the next steps change the photos
    // and the plan.
    QTest::mouseClick(v.errorDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0 && !v.exportRunning(); }));

    // The plan after that export, with a badge of each kind a re-export meets: photos the
    // gallery holds as they are, one changed since, one gone from the disk, the one that failed
    // and new ones, dark, pale and tall among them so each badge is seen on its picture.
    auto plain = [&](const std::string& name, QColor colour) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(colour);
        QString path = qs((root_ / (name + ".jpg")).string());
        EXPECT_TRUE(image.save(path, "JPEG", 90)) << path.toStdString();
        return path;
    };
    host::SamplePhoto tall;
    tall.width = 360;
    tall.height = 640;
    tall.seed = 77;
    tall.title = "Tower";
    ASSERT_TRUE(host::writeSamplePhoto(root_ / "Tower.jpg", tall));
    v.addPaths({plain("Night", QColor(8, 10, 18)), plain("Snow", QColor(250, 250, 246)),
                qs((root_ / "Tower.jpg").string())});
    ASSERT_TRUE(waitFor([&] { return !v.loading(); }));
    // Quay was already exported and stays in the grid, so its row now points at a missing file.
    std::filesystem::remove(root_ / "Quay.jpg");
    // Rewrites Gulls under the same name with seed 99. It was first made with 40 + 4 = 44, so its
    // content now differs from the uploaded copy.
    photo("Gulls", 99);
    // With replacing off, an unchanged photo would be badged as a new copy; with it on, it is
    // skipped and the changed one replaces its copy. The notification makes the open window take
    // up the new setting.
    ZTTrovelPreferences::sharedDefaults()->setBool(true, kTrovelReplaceExistingKey);
    NotificationCenter::defaultCenter().post(ReplaceOrDuplicateChangeNotification);
    // The grid now has nine rows, the six exported and the three added, and the new ones need
    // thumbnails as well.
    for (int row = 0; row < v.grid()->model()->rowCount(); ++row)
        v.grid()->model()->index(row, 0).data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] { return v.thumbnails()->pending() == 0; }));
    clickPhoto(1);
    shoot(&v, "window-plan");
}

}  // namespace
}  // namespace trovel
