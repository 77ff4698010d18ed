// The login sheet: the three steps of authorising one SmugMug account (request token and the
// browser, access token, access check), and the only place a new account's token is stored.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "api/smugmug_session.h"
#include "platform/operation_queue.h"
#include "platform/ui/control_models.h"
#include "platform/ui/sheet_models.h"

namespace trovel {

// Localization keys of the sheet's two texts; the English wording is ours.
extern const char* const kLoginMainDescriptionKey;      // "Authorise trovel iphoto"
extern const char* const kLoginBrowserConfirmationKey;  // "Confirm in browser TroveliPhoto"

// Made with std::make_shared: each call under way keeps the controller alive.
class ZTLoginSheetController : public std::enable_shared_from_this<ZTLoginSheetController> {
public:
    ZTLoginSheetController();
    ~ZTLoginSheetController();
    ZTLoginSheetController(const ZTLoginSheetController&) = delete;
    ZTLoginSheetController& operator=(const ZTLoginSheetController&) = delete;

    // -- the layout "LoginSheet" --
    ui::SheetModel theSheet{"LoginSheet"};
    ui::ProgressModel progress;
    ui::PushButtonModel cancelButton;
    // Steps one, two and three (their actions: doRequestAuthorisation, confirmAuthorisation,
    // checkAccess).
    ui::PushButtonModel requestAuthorisationButton, confirmAuthorisationButton, loginButton;
    // The completion marks, hidden until their step has succeeded.
    ui::ImageViewModel stepOne{"StepDone"}, stepTwo{"StepDone"}, stepThree{"StepDone"};
    ui::TextFieldModel mainDescription, browserConfirmation;
    // Why the last step failed, in the service's words when it gave any; empty while none has.
    // Also why no step can start: no OAuth consumer pair is set.
    ui::TextFieldModel failureText;
    // v2 only (hidden in 1.3.0): whether SmugMug shows a code for the user to type instead of
    // sending the browser back to Trovel, and the field for that code. The field also takes
    // the code when the browser's answer cannot reach Trovel; left empty, step two waits for
    // the browser's answer.
    ui::CheckboxModel typeCodeCheckbox;
    ui::EditableTextFieldModel codeField;

    // The parent window, set by the caller before each showing.
    std::any window;
    std::shared_ptr<ZTSmugmugSession> session() const { return session_; }
    void setSession(std::shared_ptr<ZTSmugmugSession> session) { session_ = std::move(session); }

    // Loads the sheet (once), resets it to step one and begins it over window. A null session
    // is a programming error ("Session must not be nil"). False when the layout cannot load.
    bool showLoginSheetForSession(std::shared_ptr<ZTSmugmugSession> session);
    bool createSheet();

    // The button actions. Each service call runs on the sheet's queue; while one runs the
    // spinner turns, Cancel is disabled and the step actions are ignored.
    void doRequestAuthorisation();
    void confirmAuthorisation();
    void checkAccess();
    void doCancel();

    // Whether a step's call is under way.
    bool busy() const { return busy_; }

private:
    void beginWork();
    void endWork();
    // One step of the login on the queue (the sheet busy meanwhile), then, on the main thread,
    // then with the session.
    // Sets failureText from the step's error (or says the step failed without one).
    void stepFailed(const Error& error);
    // Shows the code controls when the session speaks v2, as they stand before step one.
    void resetCodeControls();
    // Hands the typed code to the session before step two; false (and why in failureText)
    // when the step cannot go on with what was typed.
    bool takeTypedCode();
    void runSessionStep(std::function<void(ZTSmugmugSession&)> step,
                        std::function<void(const std::shared_ptr<ZTSmugmugSession>&)> then);

    std::shared_ptr<ZTSmugmugSession> session_;
    OperationQueue queue_{"LoginQueue"};
    bool busy_ = false;
};

}  // namespace trovel
