// Pictures of the window and every sheet in a known state, made offscreen and written under
// the build folder (screenshots/), to be looked at; each is checked to be written whole.
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include "gui_fixture.h"
#include "token_field.h"

namespace trovel {
namespace {

using gui::qs;

class Screenshots : public testing::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        const char* build = std::getenv("TROVEL_TEST_BINARY_DIR");
        folder_ = QString::fromUtf8(build ? build : ".") + "/screenshots";
        QDir().mkpath(folder_);
    }
    void shoot(QWidget* widget, const QString& name) {
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // Let layouts settle and queued refreshes run before the picture.
        waitFor([] { return false; }, std::chrono::milliseconds(150));
        QPixmap picture = widget->grab();
        QString path = folder_ + "/" + name + ".png";
        ASSERT_TRUE(picture.save(path)) << path.toStdString();
        QImage back(path);
        EXPECT_EQ(back.size(), picture.size()) << path.toStdString();
    }
    QString folder_;
};

TEST_F(Screenshots, EveryWindowAndSheet) {
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginDialog() && w.loginDialog()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return w.loginDialog()->continueButton()->isEnabled(); }));
    shoot(&w, "window-empty");
    shoot(w.loginDialog(), "login");
    w.loginDialog()->reject();
    window_.reset();

    QStringList files;
    const char* names[] = {"Harbour", "Lighthouse", "Nets", "Quay", "Gulls", "Dusk"};
    for (uint32_t i = 0; i < 6; ++i) files << qs(photo(names[i], 40 + i));
    auto& v = open(files);
    logIn();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    choose(v.galleryButton(), {"Travel", "Coast", "Harbour"});
    for (int row = 0; row < 6; ++row) v.grid()->model()->index(row, 0).data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] { return v.thumbnails()->pending() == 0; }));
    clickPhoto(0);
    v.captionEdit()->setFocus();
    v.captionEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(v.captionEdit(), " at dawn");
    QTest::keyClicks(v.keywordField()->lineEdit(), "sea,boats,");
    QTest::keyClicks(v.keywordField()->lineEdit(), "har");
    shoot(&v, "window");
    clickPhoto(2);
    clickPhoto(3, Qt::ControlModifier);
    shoot(&v, "window-multiple");

    choose(v.accountButton(), {"Manage Accounts.."});
    ASSERT_TRUE(waitFor([&] { return v.accountDialog() && v.accountDialog()->isVisible(); }));
    shoot(v.accountDialog(), "accounts");
    QTest::mouseClick(v.accountDialog()->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !v.accountDialog()->isVisible(); }));

    ASSERT_TRUE(waitFor([&] { return v.controller().session()->isLoggedIn(); }));
    v.controller().showPreferences();
    QDialog* prefs = nullptr;
    ASSERT_TRUE(waitFor([&] { return (prefs = visibleTopLevel<gui::PreferencesDialog>()); }));
    shoot(prefs, "preferences");
    prefs->accept();
    v.controller().createGallery();
    QDialog* gallery = nullptr;
    ASSERT_TRUE(waitFor([&] { return (gallery = visibleTopLevel<gui::NewGalleryDialog>()); }));
    shoot(gallery, "new-gallery");
    gallery->reject();

    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    ASSERT_GE(
        emulator_.injectFault({{"kind", "delay"}, {"match", "upload"}, {"ms", 1500}, {"count", 1}}),
        0);
    v.exportPressed();
    ASSERT_TRUE(waitFor([&] { return v.progressDialog() && v.progressDialog()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] {
        return v.progressDialog() && v.controller().uploadManager() &&
               v.controller().uploadManager()->uploadCount() >= 1;
    }));
    if (v.progressDialog()) shoot(v.progressDialog(), "progress");
    ASSERT_TRUE(waitFor([&] { return v.errorDialog() && v.errorDialog()->isVisible(); }));
    shoot(v.errorDialog(), "error-list");
}

}  // namespace
}  // namespace trovel
