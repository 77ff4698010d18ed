// The login, create-gallery and preferences sheets driven through their widgets against the
// emulator: a login step by step, galleries made with every choice and found in the service's
// state, a category made from the sheet and selected, the fade between panels, a network
// failure in each sheet, which shows its alert and leaves the sheet usable, and keywords typed
// on a photo that outlive the preferences sheet's Done.
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QStackedWidget>

#include "gui_fixture.h"
#include "platform/log_capture.h"
#include "platform/service_config.h"
#include "support/service_queries.h"
#include "token_field.h"
#include "updates/update_checker.h"

namespace trovel {
namespace {

using gui::qs;

nlohmann::json sheetFixture() {
    nlohmann::json fixture = testing::guiFixture();
    auto& account = fixture["accounts"][0];
    account["themes"] = {{{"id", 24}, {"Name", "SmugMug Classic"}},
                         {{"id", 25}, {"Name", "default"}}};
    account["templates"] = {{{"id", 2}, {"Name", "smugmug default"}},
                            {{"id", 7}, {"Name", "Portfolio"}}};
    account["sharegroups"] = {{{"id", 3001}, {"Name", "Family Photos"}}};
    return fixture;
}

class SheetsTest : public testing::GuiTest {
protected:
    SheetsTest() : GuiTest(sheetFixture()) {}

    // The window, logged in, with the new-gallery sheet up and its lists loaded.
    gui::CreateGallerySheet* openCreateSheet() {
        auto& w = open({});
        logIn();
        if (HasFatalFailure()) return nullptr;
        w.controller().createGallery();
        EXPECT_TRUE(waitFor([&] {
            return w.createGallerySheet() && w.createGallerySheet()->isVisible() &&
                   !w.createGallerySheet()->controller().busy();
        }));
        return w.createGallerySheet();
    }
    nlohmann::json galleryInState(const std::string& title) {
        auto state = emulator_.state();
        for (const auto& g : state["accounts"][0]["galleries"])
            if (g["Title"] == title) return g;
        return nullptr;
    }
    // Whether the service lists the gallery as protected (the state keeps passwords to itself).
    bool passworded(const std::string& title) {
        return testing::galleryPassworded(window_->controller().session(), title);
    }
    // The alert that is up, answered with its default button once it has been read.
    std::string dismissAlert() {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitFor([&] { return (box = visibleTopLevel<QMessageBox>()) != nullptr; }))
            << "no alert; recorded: " << alertTexts();
        if (!box) return {};
        std::string text = box->text().toStdString();
        QTest::mouseClick(box->defaultButton(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([] { return visibleTopLevel<QMessageBox>() == nullptr; }));
        return text;
    }
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    static QString shown(QToolButton* popUp) { return popUp->text(); }
};

TEST_F(SheetsTest, TheLoginSheetStepsThroughItsThreeButtons) {
    // Each step's call is slowed so the sheet can be seen while it runs.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "delay"}, {"match", "getRequestToken"}, {"ms", 600}, {"count", 1}}),
              0);
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    auto* sheet = w.loginSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &w);
    struct State {
        bool authorise, confirm, logIn;
    };
    auto expect = [&](const char* step, State s) {
        SCOPED_TRACE(step);
        EXPECT_EQ(sheet->authoriseButton()->isEnabled(), s.authorise);
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), s.confirm);
        EXPECT_EQ(sheet->logInButton()->isEnabled(), s.logIn);
        EXPECT_TRUE(sheet->cancelButton()->isEnabled());
        EXPECT_FALSE(sheet->spinner()->isVisible());
    };
    expect("shown", {true, false, false});
    // 1.3.0 has no code to type.
    EXPECT_FALSE(sheet->typeCodeBox()->isVisible());
    EXPECT_FALSE(sheet->codeEdit()->isVisible());

    long approved = approvals();
    QTest::mouseClick(sheet->authoriseButton(), Qt::LeftButton);
    // While the call runs: the spinner turns, no step and no Cancel can be pressed, and
    // Escape does not close the sheet behind the controller's back.
    ASSERT_TRUE(waitFor([&] { return sheet->spinner()->isVisible(); }));
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(sheet->authoriseButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitFor([&] { return !sheet->controller().busy(); })) << alertTexts();
    expect("authorised", {false, true, false});
    ASSERT_TRUE(waitFor([&] { return approvals() > approved; }));

    // Return presses the step that is next.
    EXPECT_TRUE(sheet->confirmButton()->isDefault());
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !sheet->controller().busy(); }));
    expect("confirmed", {false, false, true});
    EXPECT_FALSE(sheet->confirmButton()->isDefault());

    QTest::mouseClick(sheet->logInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << alertTexts();
    EXPECT_TRUE(presenter_->alerts.empty()) << alertTexts();
    ASSERT_TRUE(waitFor(
        [&] { return w.controller().session()->isLoggedIn() && w.galleryButton()->isEnabled(); }));
    EXPECT_EQ(ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey),
              "Demo User");
}

TEST_F(SheetsTest, InV2TheLoginSheetTakesTheCodeSmugMugShows) {
    ASSERT_TRUE(ZTTrovelPreferences::sharedDefaults()->setObject("v2", kTrovelServiceAPIKey));
    // The user reads the code on SmugMug's page: no browser comes back to Trovel.
    ServiceConfig config = ServiceConfig::current();
    config.browser = "true";
    ServiceConfig::setCurrent(config);
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    auto* sheet = w.loginSheet();
    ASSERT_TRUE(sheet->typeCodeBox()->isVisible());
    ASSERT_TRUE(sheet->codeEdit()->isVisible());
    EXPECT_FALSE(sheet->codeEdit()->isEnabled());
    QTest::mouseClick(sheet->typeCodeBox(), Qt::LeftButton);
    EXPECT_TRUE(sheet->controller().session()->isOutOfBand());

    QTest::mouseClick(sheet->authoriseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->controller().busy(); })) << alertTexts();
    auto token = sheet->controller().session()->requestToken();
    ASSERT_TRUE(token) << alertTexts();
    EXPECT_FALSE(sheet->typeCodeBox()->isEnabled());
    ASSERT_TRUE(sheet->codeEdit()->isEnabled());
    auto code = emulator_.approveShowingCode(token->key);
    ASSERT_TRUE(code);
    type(sheet->codeEdit(), QStringLiteral("x") + qs(*code));
    EXPECT_EQ(sheet->codeEdit()->text(), qs(*code)) << "only digits go in";

    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->controller().busy(); }));
    ASSERT_TRUE(sheet->logInButton()->isEnabled()) << alertTexts();
    QTest::mouseClick(sheet->logInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << alertTexts();
    EXPECT_TRUE(presenter_->alerts.empty()) << alertTexts();
    ASSERT_TRUE(waitFor([&] { return w.controller().session()->isLoggedIn(); }));
}

TEST_F(SheetsTest, GalleriesMadeInTheSheetAreFoundInTheServiceWithEveryChoice) {
    auto* sheet = openCreateSheet();
    ASSERT_NE(sheet, nullptr);
    const auto& m = sheet->main();
    for (auto* spinner : {m.categorySpinner, m.subcategorySpinner, m.themeSpinner,
                          m.templateSpinner, m.sharegroupSpinner, m.spinner})
        EXPECT_FALSE(spinner->isVisible()) << spinner->accessibleName().toStdString();
    EXPECT_FALSE(m.create->isEnabled());

    // The first: category, subcategory, theme, template and sharegroup.
    choose(m.category, {"Travel"});
    choose(m.subcategory, {"Coast"});
    choose(m.theme, {"SmugMug Classic"});
    choose(m.albumTemplate, {"Portfolio"});
    // A template decides access: privacy, thumbnails and the password are its.
    EXPECT_FALSE(m.lock->isEnabled());
    EXPECT_FALSE(m.publicGallery->isEnabled());
    choose(m.sharegroup, {"Family Photos"});
    type(m.title, "Harbour lights");
    // A gallery's nice name takes letters, digits and "-" only: the rest is refused as typed.
    type(m.niceName, "Harbour lights!");
    EXPECT_EQ(m.niceName->text(), "Harbourlights");
    QTest::keyClick(m.niceName, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m.niceName, Qt::Key_Backspace);
    type(m.niceName, "Harbour-lights");
    EXPECT_EQ(m.address->text(), "http://demo.smugmug.com/Travel/Coast/Harbour-lights");
    EXPECT_EQ(m.counter->text(), "16");
    ASSERT_TRUE(m.create->isEnabled());
    // The creation is slowed: while it runs no control takes input and Escape closes nothing.
    ASSERT_GE(
        emulator_.injectFault(
            {{"kind", "delay"}, {"match", "smugmug.albums.create"}, {"ms", 800}, {"count", 1}}),
        0);
    QTest::mouseClick(m.create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return m.spinner->isVisible(); }));
    for (QWidget* control : std::initializer_list<QWidget*>{
             m.title, m.niceName, m.category, m.sharegroup, m.newCategory, m.create, m.cancel})
        EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << alertTexts();
    auto first = galleryInState("Harbour lights");
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["CategoryID"], 3);
    EXPECT_EQ(first["SubCategoryID"], 5);
    EXPECT_EQ(first["ThemeID"], 24);
    EXPECT_EQ(first["AlbumTemplateID"], 7);
    EXPECT_EQ(first["NiceName"], "Harbour-lights");
    auto state = emulator_.state();
    const auto& group = state["accounts"][0]["sharegroups"][0];
    EXPECT_NE(std::find(group["AlbumIDs"].begin(), group["AlbumIDs"].end(), first["id"]),
              group["AlbumIDs"].end());
    // The window's gallery menu takes the new gallery.
    ASSERT_TRUE(waitFor([&] {
        return window_->galleryButton()->text().contains("Harbour lights");
    })) << window_->galleryButton()->text().toStdString();

    // The second: no template, so square thumbnails, private and a password typed twice,
    // which no log line shows.
    test::LogCapture log;
    window_->controller().createGallery();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible() && !sheet->controller().busy(); }));
    EXPECT_TRUE(m.title->text().isEmpty());
    choose(m.albumTemplate, {"smugmug default"});
    ASSERT_TRUE(m.lock->isEnabled());
    m.lock->click();
    EXPECT_TRUE(m.password->isEnabled());
    for (auto* field : {m.password, m.retypePassword}) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(field->inputMethodHints() & Qt::ImhSensitiveData);
    }
    m.square->click();
    m.privateGallery->click();
    type(m.title, "Night shift");
    type(m.password, "hush-hush");
    type(m.retypePassword, "hush-hus");
    EXPECT_FALSE(m.create->isEnabled());
    type(m.retypePassword, "h");
    ASSERT_TRUE(m.create->isEnabled());
    QTest::mouseClick(m.create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << alertTexts();
    auto second = galleryInState("Night shift");
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second["SquareThumbs"], true);
    EXPECT_EQ(second["Public"], false);
    EXPECT_EQ(second["AlbumTemplateID"], 0);
    EXPECT_EQ(second["CategoryID"], 3);
    EXPECT_EQ(second["SubCategoryID"], 5);
    EXPECT_TRUE(passworded("Night shift"));
    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("hush-hus"), std::string::npos) << line.text;
}

TEST_F(SheetsTest, InV2TheCreateSheetShowsWhyThereAreNoThemesOrSharegroups) {
    ASSERT_TRUE(ZTTrovelPreferences::sharedDefaults()->setObject("v2", kTrovelServiceAPIKey));
    auto* sheet = openCreateSheet();
    ASSERT_TRUE(sheet);
    const auto& m = sheet->main();
    EXPECT_FALSE(m.theme->isVisible());
    EXPECT_FALSE(m.sharegroup->isVisible());
    EXPECT_FALSE(m.newSharegroup->isVisible());
    ASSERT_TRUE(m.sharegroupsAndThemesNote->isVisible());
    EXPECT_EQ(m.sharegroupsAndThemesNote->text().toStdString(),
              "SmugMug's API v2 has no themes or sharegroups for new accounts, so the gallery is "
              "made without them.");
    // The labels of the hidden rows go with them.
    for (auto* label : sheet->findChildren<QLabel*>()) {
        if (label->buddy() == m.theme || label->buddy() == m.sharegroup) {
            EXPECT_FALSE(label->isVisible()) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(m.category->isVisible());
}

TEST_F(SheetsTest, ANewCategoryMadeFromTheSheetIsSelectedInItsMenu) {
    auto* sheet = openCreateSheet();
    ASSERT_NE(sheet, nullptr);
    const auto& m = sheet->main();
    const auto& panel = sheet->categoryPanel();
    // The desktop allows animations here: the panel fades in.
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QTest::mouseClick(m.newCategory, Qt::LeftButton);
    QWidget* page = sheet->page(kCategoryView);
    ASSERT_EQ(sheet->panels()->currentWidget(), page);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    ASSERT_NE(fade, nullptr) << "no fade";
    EXPECT_LT(fade->opacity(), 1.0);
    // It ends within about a quarter of a second and leaves no effect behind.
    EXPECT_TRUE(
        waitFor([&] { return page->graphicsEffect() == nullptr; }, std::chrono::seconds(5)));
    QApplication::setEffectEnabled(Qt::UI_General, false);

    EXPECT_FALSE(panel.create->isEnabled());
    type(panel.name, "Family");
    type(panel.niceName, "Family");
    EXPECT_EQ(panel.counter->text(), "24");
    ASSERT_TRUE(panel.create->isEnabled());
    QTest::mouseClick(panel.create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return sheet->panels()->currentWidget() == sheet->page(kContentView);
    })) << alertTexts();
    // Without animations the main panel came back at once, with no effect.
    EXPECT_EQ(sheet->page(kContentView)->graphicsEffect(), nullptr);
    EXPECT_EQ(shown(m.category), "Family");
    EXPECT_EQ(m.address->text().toStdString().find("http://demo.smugmug.com/Family/"), 0u);
    bool found = false;
    auto state = emulator_.state();
    for (const auto& c : state["accounts"][0]["categories"])
        if (c["Name"] == "Family" && c.value("NiceName", "") == "Family") found = true;
    EXPECT_TRUE(found);
}

// The login done with the keyboard alone: each step, once the one before is done, has the focus,
// so Space presses it.
TEST_F(SheetsTest, TheLoginGoesOnWithSpaceAloneAfterEachStep) {
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    auto* sheet = w.loginSheet();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    sheet->authoriseButton()->setFocus();
    auto before = approvals();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return approvals() > before && !busy(sheet); })) << alertTexts();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == sheet->confirmButton(); }))
        << "the focus is on "
        << (QApplication::focusWidget()
                ? QApplication::focusWidget()->accessibleName().toStdString()
                : std::string("nothing"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == sheet->logInButton(); }))
        << alertTexts();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return w.controller().session()->isLoggedIn(); })) << alertTexts();
}

// The sheet says why the login cannot go on: a failed step's reason, in the service's words,
// stays in the sheet after its alert; without a consumer pair it says what to set before anyone
// presses Authorise.
TEST_F(SheetsTest, TheLoginSheetSaysWhyItCannotGoOn) {
    ASSERT_GE(
        emulator_.injectFault(
            {{"kind", "status"}, {"match", "getRequestToken"}, {"status", 503}, {"count", 1}}),
        0);
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    auto* sheet = w.loginSheet();
    EXPECT_TRUE(sheet->failureLabel()->text().isEmpty());
    QTest::mouseClick(sheet->authoriseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !presenter_->alerts.empty() && !busy(sheet); }));
    EXPECT_FALSE(sheet->failureLabel()->text().isEmpty());
    EXPECT_TRUE(sheet->failureLabel()->text().contains(qs(presenter_->alerts.back().messageText)))
        << sheet->failureLabel()->text().toStdString();
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));

    ServiceConfig config = ServiceConfig::current();
    config.consumerKey.clear();
    ServiceConfig::setCurrent(config);
    QTest::mouseClick(w.loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    EXPECT_FALSE(sheet->authoriseButton()->isEnabled());
    EXPECT_TRUE(sheet->failureLabel()->text().contains("TROVEL_CONSUMER_KEY"))
        << sheet->failureLabel()->text().toStdString();
}

// Return in a field presses the Create of the panel that shows, the main one's and each small
// panel's: the sheet holds several Create buttons, one default each.
TEST_F(SheetsTest, ReturnPressesCreateInTheSheetAndInItsPanels) {
    auto* sheet = openCreateSheet();
    ASSERT_NE(sheet, nullptr);
    const auto& m = sheet->main();
    const auto& panel = sheet->categoryPanel();
    QTest::mouseClick(m.newCategory, Qt::LeftButton);
    ASSERT_EQ(sheet->panels()->currentWidget(), sheet->page(kCategoryView));
    type(panel.name, "Family");
    type(panel.niceName, "Family");
    ASSERT_TRUE(panel.create->isEnabled());
    QTest::keyClick(panel.niceName, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return sheet->panels()->currentWidget() == sheet->page(kContentView);
    })) << alertTexts();
    EXPECT_EQ(shown(m.category), "Family");

    type(m.title, "Returned");
    ASSERT_TRUE(m.create->isEnabled());
    QTest::keyClick(m.title, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << alertTexts();
    EXPECT_TRUE(galleryInState("Returned").is_object());
}

TEST_F(SheetsTest, ANetworkFailureInEachSheetShowsItsAlertAndLeavesTheSheetUsable) {
    // The login sheet: the request token's call is dropped once.
    ASSERT_GT(emulator_.injectFault({{"kind", "drop"}, {"match", "getRequestToken"}, {"count", 1}}),
              0);
    auto& w = open({});
    ASSERT_TRUE(waitFor([&] { return w.loginSheet() && w.loginSheet()->isVisible(); }));
    auto* login = w.loginSheet();
    QTest::mouseClick(login->authoriseButton(), Qt::LeftButton);
    EXPECT_FALSE(dismissAlert().empty());
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(login->authoriseButton()->isEnabled());
    EXPECT_TRUE(login->cancelButton()->isEnabled());
    logIn();
    ASSERT_FALSE(HasFatalFailure());

    // The create-gallery sheet: the creation is dropped once; the input stays, Create works.
    w.controller().createGallery();
    ASSERT_TRUE(waitFor([&] {
        return w.createGallerySheet() && w.createGallerySheet()->isVisible() &&
               !w.createGallerySheet()->controller().busy();
    }));
    auto* sheet = w.createGallerySheet();
    const auto& m = sheet->main();
    type(m.title, "Quayside");
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "drop"}, {"match", "smugmug.albums.create"}, {"count", -1}}),
              0);
    QTest::mouseClick(m.create, Qt::LeftButton);
    EXPECT_FALSE(dismissAlert().empty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(m.title->text(), "Quayside");
    EXPECT_TRUE(m.title->isEnabled());
    ASSERT_TRUE(m.create->isEnabled());
    EXPECT_FALSE(m.spinner->isVisible());
    ASSERT_TRUE(emulator_.clearFaults());

    // Its category panel: the create call fails once; the panel stays with its name.
    QTest::mouseClick(m.newCategory, Qt::LeftButton);
    const auto& panel = sheet->categoryPanel();
    type(panel.name, "Harbours");
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "drop"}, {"match", "smugmug.categories.create"}, {"count", -1}}),
              0);
    QTest::mouseClick(panel.create, Qt::LeftButton);
    EXPECT_FALSE(dismissAlert().empty());
    EXPECT_EQ(sheet->panels()->currentWidget(), sheet->page(kCategoryView));
    EXPECT_TRUE(panel.create->isEnabled());
    EXPECT_EQ(panel.name->text(), "Harbours");
    ASSERT_TRUE(emulator_.clearFaults());
    QTest::mouseClick(panel.create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return sheet->panels()->currentWidget() == sheet->page(kContentView);
    })) << alertTexts();
    EXPECT_EQ(shown(m.category), "Harbours");
    QTest::mouseClick(m.create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); })) << alertTexts();
    EXPECT_TRUE(galleryInState("Quayside").is_object());

    // The preferences sheet: its one call is the update check. A feed that cannot be read, asked
    // for with Check Now, says why; the sheet stays usable and the next check is answered.
    ServiceConfig config = ServiceConfig::current();
    config.feedUrl = emulator_.plainBase() + "/downloads/TroveliPhotoVersion.xml";
    config.browser = "true";
    ServiceConfig::setCurrent(config);
    ZTTrovelUpdateChecker::cleanup();
    ASSERT_TRUE(emulator_.setFeed(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrovelForiPhoto><Version major=\"9\">"
        "<title>Trovel</title><description><![CDATA[Notes]]></description>"
        "<download url=\"https://trovel.example.com/download\"/></Version></TrovelForiPhoto>\n"));
    ASSERT_TRUE(emulator_.clearRequestLog());
    ASSERT_GT(emulator_.injectFault({{"kind", "drop"}, {"match", "feed"}, {"count", 1}}), 0);
    w.controller().showPreferences();
    ASSERT_TRUE(waitFor([&] { return w.preferencesSheet() && w.preferencesSheet()->isVisible(); }));
    auto* prefs = w.preferencesSheet();
    auto* checkNow = prefs->findChild<QPushButton*>("checkNowButton");
    ASSERT_NE(checkNow, nullptr);
    size_t before = presenter_->alerts.size();
    QTest::mouseClick(checkNow, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return presenter_->alerts.size() > before; }));
    EXPECT_EQ(presenter_->alerts.back().messageText, "The update feed could not be read.");
    EXPECT_FALSE(presenter_->alerts.back().informativeText.empty());
    QTest::mouseClick(visibleTopLevel<QMessageBox>()->buttons().last(), Qt::LeftButton);
    before = presenter_->alerts.size();
    QTest::mouseClick(checkNow, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return presenter_->alerts.size() > before; }));
    EXPECT_NE(presenter_->alerts.back().informativeText.find('9'), std::string::npos);
    QTest::mouseClick(visibleTopLevel<QMessageBox>()->buttons().last(), Qt::LeftButton);
    EXPECT_TRUE(prefs->isVisible());
    QTest::mouseClick(prefs->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !prefs->isVisible(); }));
    ZTTrovelUpdateChecker::cleanup();
}

TEST_F(SheetsTest, PreferencesChangedInTheSheetAreStoredAndAnnounced) {
    auto& w = open({});
    logIn();
    ASSERT_FALSE(HasFatalFailure());
    w.controller().showPreferences();
    ASSERT_TRUE(waitFor([&] { return w.preferencesSheet() && w.preferencesSheet()->isVisible(); }));
    auto* prefs = w.preferencesSheet();
    auto* hierarchy = prefs->findChild<QCheckBox*>("hierarchicalGalleries");
    ASSERT_NE(hierarchy, nullptr);
    ASSERT_TRUE(hierarchy->isChecked());
    // Hidden by the controller: never offered.
    EXPECT_TRUE(prefs->findChild<QCheckBox*>("setLatLong")->isHidden());
    EXPECT_EQ(prefs->findChild<QLabel*>("nickNameField")->text(), "demo");
    hierarchy->click();
    EXPECT_TRUE(ZTTrovelPreferences::sharedDefaults()->showGalleriesAsList());
    // The window's gallery menu follows at once: a flat list, no category submenus.
    ASSERT_TRUE(waitFor([&] { return menuAction(w.galleryButton(), {"Travel"}) == nullptr; }));

    // A keyword added to the table is stored when the sheet closes with Done.
    prefs->tabs()->setCurrentIndex(3);
    auto* add = prefs->findChild<QPushButton*>("includedTagsControllerAdd");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    QApplication::processEvents();
    QTest::keyClicks(QApplication::focusWidget(), "seaside");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(ZTTrovelPreferences::sharedDefaults()->includedKeywords().empty());
    QTest::mouseClick(prefs->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !prefs->isVisible(); }));
    EXPECT_EQ(ZTTrovelPreferences::sharedDefaults()->includedKeywords(),
              std::vector<std::string>{"seaside"});
}

TEST_F(SheetsTest, KeywordsTypedOnAPhotoSurviveThePreferencesSheet) {
    auto& w = open({qs(photo("Alpha", 1)), qs(photo("Bravo", 2))});
    logIn();
    ASSERT_FALSE(HasFatalFailure());
    clickPhoto(0);
    QTest::keyClicks(w.keywordField()->lineEdit(), "dawn");
    QTest::keyClick(w.keywordField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(w.keywordField()->tokens().contains("dawn"));
    clickPhoto(1);

    w.controller().showPreferences();
    ASSERT_TRUE(waitFor([&] { return w.preferencesSheet() && w.preferencesSheet()->isVisible(); }));
    auto* prefs = w.preferencesSheet();
    QTest::mouseClick(prefs->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !prefs->isVisible(); }));

    auto typed = w.reviewView().itemAtIndex(0)->imageKeywords();
    EXPECT_NE(std::find(typed.begin(), typed.end(), "dawn"), typed.end())
        << "the photo not selected keeps what was typed on it";
    EXPECT_FALSE(w.keywordField()->tokens().contains("dawn")) << "the field shows the second";
    clickPhoto(0);
    EXPECT_TRUE(w.keywordField()->tokens().contains("dawn"));
}

}  // namespace
}  // namespace trovel
