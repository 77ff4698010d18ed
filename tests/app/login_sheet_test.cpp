// The login sheet against the emulator: the buttons and marks of each step, a whole login with
// the approving browser stand-in, failures of each step shown as alerts, and what a login
// stores (only after the access check) or does not store.
#include <gtest/gtest.h>

#include "app/login_sheet_controller.h"
#include "app/sheet_fixture.h"
#include "platform/keychain.h"

namespace trovel {
namespace {

// Presses the login sheet's buttons step by step against the emulator and compares the whole
// visible state after each step. The order is request, confirm, login: the first obtains a request
// token and opens the browser, the second trades the approval for an access token, the third
// checks that token and stores the account. click() waits for one such call, controls() takes the
// snapshot that is compared with the constants below, and the session shared with the sheet lets
// tests read the tokens. What was stored is read back from the preferences, the keychain and the
// recorded login notifications. A derived fixture repeats the path in v2 with a typed code in
// place of the browser's answer.
const nlohmann::json kFixture = {
    {"accounts", {{{"id", 1001}, {"Name", "Login Tester"}, {"NickName", "logintester"}}}}};
// This is the account's Name, not its NickName; the preferences and the keychain item are looked
// up under it.
const char* const kUser = "Login Tester";

// What the sheet shows: the three step buttons, Cancel and the three marks.
struct Controls {
    // The order matters: the constants below and controls() fill these fields by position, and all
    // of them are bool, so a swapped pair would still compile.
    bool request, confirm, login, cancel, one, two, three;
    bool operator==(const Controls&) const = default;
};
// GoogleTest prints both sides of a failed comparison through this operator, which it finds
// because it stands in the same namespace as the type.
std::ostream& operator<<(std::ostream& out, const Controls& c) {
    return out << "request " << c.request << " confirm " << c.confirm << " login " << c.login
               << " cancel " << c.cancel << " marks " << c.one << c.two << c.three;
}

const Controls kStart{true, false, false, true, false, false, false};
// Step one is done: its mark shows and only Confirm and Cancel can be pressed.
const Controls kAuthorising{false, true, false, true, true, false, false};
// Differs from kStart only in the first mark, which stays visible after step two has failed.
const Controls kRetry{true, false, false, true, true, false, false};
// Step two is done as well: two marks show and Login is the step left.
const Controls kAuthorised{false, false, true, true, true, true, false};

class LoginSheet : public testing::SheetsAgainstEmulator {
protected:
    LoginSheet() : SheetsAgainstEmulator(kFixture) {}

    void SetUp() override {
        SheetsAgainstEmulator::SetUp();
        if (HasFatalFailure()) return;
        // The memory keychain lives as long as the process: start without this account's item.
        if (auto keychain = Keychain::current())
            keychain->remove(ZTSmugmugSession::keychainServiceName(kUser));
        sheet_ = std::make_shared<ZTLoginSheetController>();
        // Uses the emulator's own consumer key and secret. The session has no tokens yet; the
        // sheet's steps obtain them.
        session_ = ZTSmugmugSession::initWithConsumer(
            {emulator_.consumerKey(), emulator_.consumerSecret()});
        // Recording starts before the test body runs, so a login announced at any point of the
        // test ends up in this list.
        logins_ = record(LoginNotification);
    }
    void TearDown() override {
        sheet_.reset();
        SheetsAgainstEmulator::TearDown();
    }

    // The marks are models with a hidden flag, so they are negated here: true in Controls means
    // visible.
    Controls controls() const {
        return {sheet_->requestAuthorisationButton.enabled(),
                sheet_->confirmAuthorisationButton.enabled(),
                sheet_->loginButton.enabled(),
                sheet_->cancelButton.enabled(),
                !sheet_->stepOne.hidden(),
                !sheet_->stepTwo.hidden(),
                !sheet_->stepThree.hidden()};
    }
    // Clicks a button and waits until its call has come back.
    void click(ui::PushButtonModel& button) {
        // Busy, the disabled Cancel and the running progress are checked before any waiting, so
        // the sheet must set them within the click itself. Use this helper only for a press that
        // starts a call; one refused on the spot never becomes busy and would fail here. A failed
        // assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(button.performClick());
        EXPECT_TRUE(sheet_->busy());
        EXPECT_FALSE(sheet_->cancelButton.enabled());
        EXPECT_TRUE(sheet_->progress.running());
        ASSERT_TRUE(waitFor([this] { return !sheet_->busy(); }));
        EXPECT_FALSE(sheet_->progress.running());
    }
    void stepOne(size_t approvalsBefore = 0) {
        click(sheet_->requestAuthorisationButton);
        ASSERT_TRUE(waitForApprovals(approvalsBefore + 1)) << "the browser did not approve";
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }
    // Checks the four places a login would leave a trace: the current account, the account's
    // record, the keychain and the notification. The recorded logins are never emptied, so this
    // holds only while no login has succeeded in the same test.
    void expectNothingStored() {
        EXPECT_NE(prefs()->currentAccountName(), std::optional<std::string>(kUser));
        EXPECT_FALSE(prefs()->accountDetailsForAccount(kUser));
        auto keychain = Keychain::current();
        ASSERT_TRUE(keychain);
        EXPECT_FALSE(keychain->find(ZTSmugmugSession::keychainServiceName(kUser)));
        EXPECT_TRUE(logins_->empty());
    }

    std::shared_ptr<ZTLoginSheetController> sheet_;
    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<std::vector<Notification>> logins_;
};

TEST_F(LoginSheet, AWholeLoginStoresTheAccountOnlyAfterTheAccessCheck) {
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    EXPECT_TRUE(sheet_->theSheet.shown());
    EXPECT_EQ(controls(), kStart);
    // 1.3.0 has no code to type.
    EXPECT_TRUE(sheet_->typeCodeCheckbox.hidden());
    EXPECT_TRUE(sheet_->codeField.hidden());
    EXPECT_FALSE(sheet_->mainDescription.text().empty());
    EXPECT_FALSE(sheet_->browserConfirmation.text().empty());

    stepOne();
    EXPECT_EQ(controls(), kAuthorising);
    click(sheet_->confirmAuthorisationButton);
    EXPECT_EQ(controls(), kAuthorised);
    ASSERT_TRUE(session_->accessToken());
    // Holding an access token is not a login yet.
    expectNothingStored();

    click(sheet_->loginButton);
    EXPECT_TRUE(alerts().empty()) << alerts()[0].messageText;
    EXPECT_FALSE(sheet_->theSheet.shown());
    // The sheet ends with 1 once step three has run and with 0 when it is cancelled.
    EXPECT_EQ(sheet_->theSheet.returnCode(), 1);
    // The third mark is still visible after the sheet has closed; the next showing is what hides
    // it again.
    EXPECT_FALSE(sheet_->stepThree.hidden());
    EXPECT_TRUE(sheet_->cancelButton.enabled());
    EXPECT_EQ(logins_->size(), 1u);

    EXPECT_EQ(prefs()->currentAccountName(), std::optional<std::string>(kUser));
    // The token is kept in two parts: its key in the preferences, for the current connection and
    // in the account's record, and its secret as the password of the keychain item.
    EXPECT_EQ(prefs()->connectionKey(), session_->accessToken()->key);
    auto record = prefs()->accountDetailsForAccount(kUser);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->connectionKey(), session_->accessToken()->key);
    auto item = Keychain::current()->find(ZTSmugmugSession::keychainServiceName(kUser));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->password, session_->accessToken()->secret);

    // Shown again, the sheet starts from step one with every mark hidden.
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    EXPECT_EQ(controls(), kStart);
    sheet_->doCancel();

    // A new session for the remembered account connects with what was stored.
    auto again = ZTSmugmugSession::init();
    Error error;
    EXPECT_TRUE(again->connect(&error)) << error.description();
}

TEST_F(LoginSheet, AFailedStepOneShowsItsAlertAndCanBeRepeated) {
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    // No clearFaults follows, so the repeated step one relies on this fault having been used up by
    // the first click.
    ASSERT_GT(emulator_.injectFault({{"kind", "drop"}, {"match", "getRequestToken"}}), 0);
    click(sheet_->requestAuthorisationButton);
    ASSERT_EQ(alerts().size(), 1u);
    // A failed first step leaves no mark, so the sheet looks as it did when it opened.
    EXPECT_EQ(controls(), kStart);
    EXPECT_TRUE(sheet_->theSheet.shown());

    stepOne();
    EXPECT_EQ(controls(), kAuthorising);
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(LoginSheet, AFailedStepTwoStartsAgainFromStepOne) {
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    // A browser that opens the page but whose user never approves.
    ServiceConfig config = ServiceConfig::current();
    std::string approving = config.browser;
    // The command "true" exits successfully without doing anything, so opening the page seems to
    // work but no approval follows.
    config.browser = "true";
    ServiceConfig::setCurrent(config);
    // click() is used instead of stepOne(), which would wait for an approval that cannot come.
    click(sheet_->requestAuthorisationButton);
    // The sheet cannot tell that nobody approved; it learns this only when it asks for the access
    // token.
    EXPECT_EQ(controls(), kAuthorising);
    click(sheet_->confirmAuthorisationButton);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, "Failed to get access token from SmugMug.");
    EXPECT_EQ(controls(), kRetry);
    EXPECT_TRUE(sheet_->theSheet.shown());

    config.browser = approving;
    ServiceConfig::setCurrent(config);
    // The default of no earlier approvals is right here, because the attempt above brought none.
    stepOne();
    EXPECT_EQ(controls(), kAuthorising);
    click(sheet_->confirmAuthorisationButton);
    EXPECT_EQ(controls(), kAuthorised);
}

TEST_F(LoginSheet, AFailedAccessCheckClosesTheSheetAndStoresNothing) {
    struct Case {
        const char* name;
        bool revoke;  // else the connection drops
    };
    for (const Case& c : {Case{"token revoked", true}, Case{"connection dropped", false}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one sheet and one presenter, and each expects exactly one alert of its
        // own.
        env_->presenter->alerts.clear();
        ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
        EXPECT_EQ(controls(), kStart);
        // Approvals carry over between the cases: the second passes 1 and waits for 2. With the
        // default it would be satisfied by the first case's approval and might confirm too early.
        stepOne(approvals());
        click(sheet_->confirmAuthorisationButton);
        ASSERT_EQ(controls(), kAuthorised);
        // The token is made useless after step two, while the sheet already shows the login as
        // authorised, so only the access check can notice.
        if (c.revoke)
            ASSERT_TRUE(emulator_.revoke(session_->accessToken()->key));
        else
            // Every attempt, the client's reconnection included, meets a dropped connection.
            ASSERT_GT(
                emulator_.injectFault(
                    {{"kind", "drop"}, {"match", "smugmug.auth.checkAccessToken"}, {"count", -1}}),
                0);
        click(sheet_->loginButton);
        // A count of -1 keeps the fault in force, so it has to be removed before anything else
        // asks for the access check.
        emulator_.clearFaults();
        ASSERT_EQ(alerts().size(), 1u);
        if (c.revoke) {
            EXPECT_EQ(alerts()[0].messageText, "SmugMug request to check access token failed.");
        }
        EXPECT_FALSE(sheet_->theSheet.shown());
        // A return code of 1 does not mean success, only that step three was carried out; the
        // hidden third mark below is what tells a failed login apart.
        EXPECT_EQ(sheet_->theSheet.returnCode(), 1);
        EXPECT_TRUE(sheet_->stepThree.hidden());
        EXPECT_TRUE(sheet_->cancelButton.enabled());
        expectNothingStored();
    }
}

TEST_F(LoginSheet, AKeychainThatRefusesTheTokenIsNoLogin) {
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    stepOne();
    click(sheet_->confirmAuthorisationButton);
    ASSERT_EQ(controls(), kAuthorised);
    // The desktop's keyring, on a session bus nobody serves.
    ServiceConfig config = ServiceConfig::current();
    std::string kept = config.keychain;
    config.keychain = "secret-service";
    ServiceConfig::setCurrent(config);
    click(sheet_->loginButton);
    // Put back before the assertions, so that a failing one cannot leave the setting behind, and
    // because expectNothingStored has to look into the usual keychain.
    config.keychain = kept;
    ServiceConfig::setCurrent(config);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_FALSE(sheet_->theSheet.shown());
    EXPECT_EQ(sheet_->theSheet.returnCode(), 1);
    EXPECT_TRUE(sheet_->stepThree.hidden());
    expectNothingStored();
}

TEST_F(LoginSheet, CancellingAfterStepTwoStoresNothingAndTheNextShowingStartsAgain) {
    class CountingLoader : public ui::LayoutLoader {
    public:
        int loads = 0;
        bool loadLayout(const std::string& name, ui::SheetModel&) override {
            // Reports success without filling in the sheet; the sheet's models work without a
            // layout, so the loader can simply count.
            EXPECT_EQ(name, "LoginSheet");
            ++loads;
            return true;
        }
    };
    auto loader = std::make_shared<CountingLoader>();
    auto previous = ui::LayoutLoader::install(loader);

    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    stepOne();
    click(sheet_->confirmAuthorisationButton);
    ASSERT_EQ(controls(), kAuthorised);
    ASSERT_TRUE(sheet_->cancelButton.performClick());
    EXPECT_FALSE(sheet_->theSheet.shown());
    EXPECT_EQ(sheet_->theSheet.returnCode(), 0);
    expectNothingStored();

    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    EXPECT_EQ(controls(), kStart);
    // Two showings but one load: the same sheet object keeps its layout, and starting again resets
    // only the controls.
    EXPECT_EQ(loader->loads, 1);
    ui::LayoutLoader::install(previous);
}

TEST_F(LoginSheet, CancelWaitsForTheStepUnderWay) {
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    // Pressed directly, because click() would wait for the call to end and leave no moment in
    // which to try Cancel.
    ASSERT_TRUE(sheet_->requestAuthorisationButton.performClick());
    ASSERT_TRUE(sheet_->busy());
    EXPECT_FALSE(sheet_->cancelButton.performClick());
    // The disabled button already refuses the press. Calling the method itself checks that it also
    // declines while a step is under way.
    sheet_->doCancel();
    EXPECT_TRUE(sheet_->theSheet.shown());
    // A second click while the first call runs starts nothing more.
    sheet_->doRequestAuthorisation();
    ASSERT_TRUE(waitFor([this] { return !sheet_->busy(); }));
    ASSERT_TRUE(waitForApprovals(1));
    // Exactly one: a second request started by the repeated call could have opened the browser
    // again and brought another approval.
    EXPECT_EQ(approvals(), 1u);
    EXPECT_EQ(controls(), kAuthorising);
    ASSERT_TRUE(sheet_->cancelButton.performClick());
    EXPECT_FALSE(sheet_->theSheet.shown());
    EXPECT_EQ(sheet_->theSheet.returnCode(), 0);
}

TEST_F(LoginSheet, ASheetThatCannotLoadOrHasNoSessionShowsNothing) {
    class FailingLoader : public ui::LayoutLoader {
    public:
        bool loadLayout(const std::string&, ui::SheetModel&) override { return false; }
    };
    auto previous = ui::LayoutLoader::install(std::make_shared<FailingLoader>());
    EXPECT_FALSE(sheet_->showLoginSheetForSession(session_));
    EXPECT_FALSE(sheet_->theSheet.shown());
    // The usual loader is back before the null session is tried, so the refusal below is due to
    // the session and not to the layout.
    ui::LayoutLoader::install(previous);
    // Caught by hand instead of with EXPECT_THROW, because the message is compared as well.
    try {
        sheet_->showLoginSheetForSession(nullptr);
        ADD_FAILURE() << "a null session was accepted";
    } catch (const ConsistencyError& e) {
        EXPECT_STREQ(e.what(), "Session must not be nil");
    }
}

// In v2 the user may type the code SmugMug shows: chosen before step one (the request token
// then asks for no callback), or when the browser's answer cannot reach Trovel.
class LoginSheetInV2 : public LoginSheet {
protected:
    // The base fixture has already made a session under the earlier setting, so the preference is
    // written first and the session is then made anew; the assertion on serviceAPI confirms that
    // the new one speaks v2.
    void SetUp() override {
        LoginSheet::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(prefs()->setObject("v2", kTrovelServiceAPIKey));
        session_ = ZTSmugmugSession::initWithConsumer(
            {emulator_.consumerKey(), emulator_.consumerSecret()});
        ASSERT_EQ(session_->serviceAPI(), ServiceAPI::V2);
        // The user reads the code on the service's page; no browser comes back to Trovel.
        ServiceConfig config = ServiceConfig::current();
        config.browser = "true";
        ServiceConfig::setCurrent(config);
    }
    // Each matching log entry overwrites the result, so the answer is about the latest request
    // token. In the second pass of the test below the log still holds the first pass's "oob"
    // request, yet the newer entry makes this false.
    bool askedWithoutCallback() {
        bool oob = false;
        const nlohmann::json log = emulator_.requestLog();
        for (const auto& e : log["entries"])
            if (e.value("target", "").find("getRequestToken") != std::string::npos)
                oob = e.value("authorization", "").find("oauth_callback=\"oob\"") !=
                      std::string::npos;
        return oob;
    }
};

TEST_F(LoginSheetInV2, TheTypedCodeCompletesTheLogin) {
    for (bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "code chosen before step one" : "the browser's answer is lost");
        ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
        EXPECT_FALSE(sheet_->typeCodeCheckbox.hidden());
        EXPECT_FALSE(sheet_->codeField.hidden());
        EXPECT_FALSE(sheet_->codeField.enabled()) << "no code before step one";
        if (chosen) {
            ASSERT_TRUE(sheet_->typeCodeCheckbox.performClick());
        }
        EXPECT_EQ(session_->isOutOfBand(), chosen);

        click(sheet_->requestAuthorisationButton);
        ASSERT_TRUE(session_->requestToken());
        EXPECT_EQ(askedWithoutCallback(), chosen);
        // The choice has gone into the request token's callback, so it can no longer be changed
        // for this attempt.
        EXPECT_FALSE(sheet_->typeCodeCheckbox.enabled());
        ASSERT_TRUE(sheet_->codeField.enabled());
        // Approves the token as the user would on the service's page and returns the code shown
        // there, without calling back to Trovel.
        auto code = emulator_.approveShowingCode(session_->requestToken()->key);
        ASSERT_TRUE(code);

        // Only digits go in, six at most; fewer are refused before SmugMug is asked.
        EXPECT_FALSE(sheet_->codeField.userEdit("12a"));
        EXPECT_FALSE(sheet_->codeField.userEdit("1234567"));
        // Five digits are a valid state while typing, so the field takes them; it is Confirm that
        // insists on six.
        ASSERT_TRUE(sheet_->codeField.userEdit(code->substr(0, 5)));
        // Counted before the press, so an unchanged number afterwards proves that the short code
        // never left the sheet.
        const int asked = callsOf("getAccessToken");
        // Not click(), which expects the sheet to become busy; here the press is accepted but no
        // call starts.
        ASSERT_TRUE(sheet_->confirmAuthorisationButton.performClick());
        EXPECT_FALSE(sheet_->busy());
        EXPECT_EQ(sheet_->failureText.text(),
                  "Type the six-digit code SmugMug shows, then press Confirm.");
        EXPECT_EQ(callsOf("getAccessToken"), asked);

        ASSERT_TRUE(sheet_->codeField.userEdit(*code));
        click(sheet_->confirmAuthorisationButton);
        EXPECT_TRUE(alerts().empty()) << alerts()[0].messageText;
        EXPECT_EQ(controls(), kAuthorised);
        EXPECT_FALSE(sheet_->codeField.enabled());
        click(sheet_->loginButton);
        EXPECT_EQ(sheet_->theSheet.returnCode(), 1);
        EXPECT_EQ(prefs()->currentAccountName(), std::optional<std::string>(kUser));
        // The same sheet and session serve both passes, so the checkbox and the session's own flag
        // are both cleared; otherwise the second pass would begin out of band.
        sheet_->typeCodeCheckbox.setOn(false);
        session_->setOutOfBand(false);
    }
}

TEST_F(LoginSheetInV2, AWrongCodeStartsAgainFromStepOne) {
    ASSERT_TRUE(sheet_->showLoginSheetForSession(session_));
    ASSERT_TRUE(sheet_->typeCodeCheckbox.performClick());
    click(sheet_->requestAuthorisationButton);
    ASSERT_TRUE(session_->requestToken());
    auto code = emulator_.approveShowingCode(session_->requestToken()->key);
    ASSERT_TRUE(code);
    // Out of band an empty field has nothing to wait for.
    ASSERT_TRUE(sheet_->confirmAuthorisationButton.performClick());
    EXPECT_FALSE(sheet_->busy());
    EXPECT_FALSE(sheet_->failureText.text().empty());

    // Picks a code sure to differ from the real one: "000000", or "111111" if that happens to be
    // the right code. Having six digits, it passes the sheet's own check and is refused by the
    // service.
    ASSERT_TRUE(sheet_->codeField.userEdit(*code == "000000" ? "111111" : "000000"));
    click(sheet_->confirmAuthorisationButton);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(controls(), kRetry);
    // Starting again means a new request token, so the choice of typing a code is open once more,
    // while the field is emptied and locked until step one has been repeated.
    EXPECT_TRUE(sheet_->typeCodeCheckbox.enabled());
    EXPECT_FALSE(sheet_->codeField.enabled());
    EXPECT_EQ(sheet_->codeField.text(), "");
    expectNothingStored();
}

}  // namespace
}  // namespace trovel
