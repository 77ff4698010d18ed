// The login sheet's steps, button states, alerts and what a successful login stores.
#include "app/login_sheet_controller.h"

#include "api/trovel_errors.h"
#include "app/sheet_support.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/preferences.h"

namespace trovel {

const char* const kLoginMainDescriptionKey = "Authorise trovel iphoto";
const char* const kLoginBrowserConfirmationKey = "Confirm in browser TroveliPhoto";

namespace {

constexpr size_t kLoginCodeLength = 6;

// The catalogue's text for a key that is not English, else our English wording.
std::string textForKey(const char* key, const char* english) {
    std::string text = localized(key);
    return text == key ? localized(english) : text;
}

}  // namespace

ZTLoginSheetController::ZTLoginSheetController() {
    // The actions hold no strong reference: the buttons live inside the controller.
    requestAuthorisationButton.setTitle(localized("Authorise"));
    requestAuthorisationButton.action = [this] { doRequestAuthorisation(); };
    confirmAuthorisationButton.setTitle(localized("Confirm"));
    confirmAuthorisationButton.action = [this] { confirmAuthorisation(); };
    loginButton.setTitle(localized("Log In"));
    loginButton.action = [this] { checkAccess(); };
    cancelButton.setTitle(localized("Cancel"));
    cancelButton.action = [this] { doCancel(); };
    typeCodeCheckbox.setTitle(
        localized("Type the code SmugMug shows instead of returning to Trovel"));
    typeCodeCheckbox.action = [this] {
        if (session_) session_->setOutOfBand(typeCodeCheckbox.on());
    };
    // Digits only, six at most: the code SmugMug shows.
    codeField.partialValidator = [](const std::string& proposed, size_t, const std::string&,
                                    size_t) {
        if (proposed.size() > kLoginCodeLength) return false;
        for (char c : proposed)
            if (c < '0' || c > '9') return false;
        return true;
    };
}

ZTLoginSheetController::~ZTLoginSheetController() = default;

bool ZTLoginSheetController::showLoginSheetForSession(std::shared_ptr<ZTSmugmugSession> session) {
    require(session != nullptr, "Session must not be nil");
    if (!createSheet()) return false;
    session_ = std::move(session);
    resetCodeControls();
    theSheet.beginSheet(window);
    return true;
}

bool ZTLoginSheetController::createSheet() {
    bool ready = true;
    if (!theSheet.loaded()) {
        TROVEL_LOG_DEBUG("Create login sheet");
        ready = theSheet.loadLayout();
        if (ready) {
            mainDescription.setText(
                textForKey(kLoginMainDescriptionKey,
                           TROVEL_N_("Trovel needs your permission to upload to your SmugMug "
                                     "account. Press Authorise to open SmugMug's authorisation "
                                     "page in your web browser.")));
            browserConfirmation.setText(
                textForKey(kLoginBrowserConfirmationKey,
                           TROVEL_N_("When you have approved Trovel's access in the browser, "
                                     "press Confirm, then Log In.")));
        }
    }
    confirmAuthorisationButton.setEnabled(false);
    loginButton.setEnabled(false);
    const ServiceConfig& config = ServiceConfig::current();
    bool consumer = !config.consumerKey.empty() && !config.consumerSecret.empty();
    // Without the pair SmugMug issued, the service refuses the first step: say so before it.
    requestAuthorisationButton.setEnabled(consumer);
    failureText.setText(
        consumer ? std::string()
                 : localized("No OAuth consumer is set, so SmugMug cannot be asked. Set "
                             "TROVEL_CONSUMER_KEY and TROVEL_CONSUMER_SECRET (or \"consumer_key\" "
                             "and \"consumer_secret\" in $XDG_CONFIG_HOME/trovel/service.json) "
                             "to the pair SmugMug issued you, then start Trovel again."));
    stepOne.setHidden(true);
    stepTwo.setHidden(true);
    stepThree.setHidden(true);
    return ready;
}

void ZTLoginSheetController::resetCodeControls() {
    const bool v2 = session_ && session_->serviceAPI() == ServiceAPI::V2;
    typeCodeCheckbox.setHidden(!v2);
    typeCodeCheckbox.setEnabled(requestAuthorisationButton.enabled());
    typeCodeCheckbox.setOn(v2 && session_->isOutOfBand());
    codeField.setHidden(!v2);
    codeField.setText("");
    // The code exists only once step one has asked SmugMug for it.
    codeField.setEnabled(false);
}

bool ZTLoginSheetController::takeTypedCode() {
    if (codeField.hidden()) return true;
    const std::string& code = codeField.text();
    if (code.size() == kLoginCodeLength) {
        session_->setVerifier(code);
        return true;
    }
    session_->setVerifier(std::nullopt);
    // Without a code of its own length there is nothing to wait for out of band; in the
    // browser's way an empty field waits for its answer.
    if (code.empty() && !session_->isOutOfBand()) return true;
    failureText.setText(localized("Type the six-digit code SmugMug shows, then press Confirm."));
    return false;
}

void ZTLoginSheetController::beginWork() {
    busy_ = true;
    progress.startAnimation();
    cancelButton.setEnabled(false);
}

void ZTLoginSheetController::endWork() {
    busy_ = false;
    cancelButton.setEnabled(true);
    progress.stopAnimation();
}

void ZTLoginSheetController::stepFailed(const Error& error) {
    if (!error) {
        failureText.setText(
            localized("The step failed without a reason from SmugMug; the log "
                      "says more."));
        return;
    }
    ErrorAlert content = errorAlertFor(error);
    failureText.setText(content.informativeText.empty()
                            ? content.message
                            : content.message + " " + content.informativeText);
}

void ZTLoginSheetController::runSessionStep(
    std::function<void(ZTSmugmugSession&)> step,
    std::function<void(const std::shared_ptr<ZTSmugmugSession>&)> then) {
    if (busy_ || !session_) return;
    beginWork();
    failureText.setText("");
    auto s = session_;
    runInBackground(
        queue_, shared_from_this(),
        [s, step = std::move(step)] {
            step(*s);
            return true;
        },
        [this, s, then = std::move(then)](bool) {
            endWork();
            then(s);
        });
}

void ZTLoginSheetController::doRequestAuthorisation() {
    runSessionStep(
        // Opens the authorisation page in the browser once the request token is there.
        [](ZTSmugmugSession& s) { s.beginAuthentication(); },
        [this](const std::shared_ptr<ZTSmugmugSession>& s) {
            if (s->requestToken()) {
                confirmAuthorisationButton.setEnabled(true);
                requestAuthorisationButton.setEnabled(false);
                typeCodeCheckbox.setEnabled(false);
                codeField.setEnabled(true);
                stepOne.setHidden(false);
            } else {
                // The controls stay as they are: the user may try step one again.
                stepFailed(s->oauthError());
                presentErrorAlert(s->oauthError());
            }
        });
}

void ZTLoginSheetController::confirmAuthorisation() {
    if (busy_ || !session_ || !takeTypedCode()) return;
    runSessionStep([](ZTSmugmugSession& s) { s.requestAccessToken(); },
                   [this](const std::shared_ptr<ZTSmugmugSession>& s) {
                       if (s->accessToken()) {
                           codeField.setEnabled(false);
                           confirmAuthorisationButton.setEnabled(false);
                           requestAuthorisationButton.setEnabled(false);
                           loginButton.setEnabled(true);
                           stepTwo.setHidden(false);
                       } else {
                           stepFailed(s->oauthError());
                           presentErrorAlert(s->oauthError(), [this] {
                               // The request token is spent: start again from step one.
                               requestAuthorisationButton.setEnabled(true);
                               confirmAuthorisationButton.setEnabled(false);
                               typeCodeCheckbox.setEnabled(true);
                               codeField.setText("");
                               codeField.setEnabled(false);
                           });
                       }
                   });
}

namespace {

struct AccessOutcome {
    bool checked = false;
    bool stored = false;
    Error error;
};

}  // namespace

void ZTLoginSheetController::checkAccess() {
    if (busy_ || !session_) return;
    TROVEL_LOG_INFO("checkAccess");
    beginWork();
    auto s = session_;
    runInBackground(
        queue_, shared_from_this(),
        [s] {
            AccessOutcome outcome;
            outcome.checked = s->checkAccess(&outcome.error);
            // The token is kept only once the service has accepted it; the keychain item
            // comes first, so an account is never recorded without its secret.
            if (outcome.checked) outcome.stored = s->storeAccessToken(&outcome.error);
            return outcome;
        },
        [this, s](const AccessOutcome& outcome) {
            if (outcome.checked && outcome.stored) {
                stepThree.setHidden(false);
                std::string name = s->userName().value_or("");
                std::string key = s->accessToken() ? s->accessToken()->key : std::string();
                TROVEL_LOG_INFO("Store key for user name %@ key %@", name, key);
                // The account joins the account list with its connection key, keeping any
                // settings it had from an earlier login (one locked write, so a program
                // changing the record at the same time loses nothing).
                ZTTrovelPreferences::sharedDefaults()->setConnectionKeyForAccount(key, name);
                NotificationCenter::defaultCenter().post(LoginNotification);
            } else if (outcome.error) {
                presentErrorAlert(outcome.error);
            }
            theSheet.endSheet(1);
            endWork();
        });
}

void ZTLoginSheetController::doCancel() {
    // As with its disabled button: a step under way finishes first (a check that succeeded
    // would otherwise store an account the user has just turned down).
    if (busy_) return;
    TROVEL_LOG_INFO("Do cancel");
    theSheet.endSheet(0);
}

}  // namespace trovel
