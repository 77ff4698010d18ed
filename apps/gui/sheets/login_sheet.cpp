// The login sheet's layout and bindings.
#include "sheets/login_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel::gui {

namespace {
QString tx(const char* english) {
    return qs(localized(english));
}
}  // namespace

// Builds the sheet from top to bottom: description, step grid, failure text, then the spinner and
// Cancel. No login logic lives here, since each control is bound to a model of the controller and
// the sheet keeps a shared reference to it.
LoginSheet::LoginSheet(std::shared_ptr<ZTLoginSheetController> controller, QWidget* parent)
    : SheetDialog(parent), controller_(std::move(controller)) {
    // The parameter has been moved from and is null by now, so the models must be reached through
    // the member.
    auto& c = *controller_;
    setObjectName(QStringLiteral("LoginSheet"));
    setWindowTitle(tx("Log In to SmugMug"));
    setAccessibleName(windowTitle());
    auto* root = new QVBoxLayout(this);

    auto* description = new QLabel(this);
    description->setWordWrap(true);
    // A word-wrapped label can shrink to a narrow column, so the minimum keeps its lines readable
    // and the sheet at least this wide.
    description->setMinimumWidth(440);
    description->setAccessibleName(tx("What logging in does"));
    bindLabel(description, c.mainDescription);
    root->addWidget(description);

    // The steps turn off together while one of them talks to the service.
    auto* steps = new QWidget(this);
    auto* grid = new QGridLayout(steps);
    grid->setContentsMargins(12, 6, 0, 6);
    // No control sits in column 3 alone. It takes the spare width, which keeps the number, button
    // and mark close together on the left.
    grid->setColumnStretch(3, 1);
    // Fills one grid row with the number, the button and the mark, and hands the new button back
    // through the reference to its member. The texts must come in untranslated, because they are
    // translated in here.
    auto step = [&](int row, const char* number, QPushButton*& button, ui::PushButtonModel& model,
                    ui::ImageViewModel& mark, const char* name) {
        grid->addWidget(new QLabel(tx(number), steps), row, 0);
        button = new QPushButton(steps);
        button->setAccessibleName(tx(name));
        // Qt makes push buttons in a dialog auto-default, so without this Return could press a
        // step.
        button->setAutoDefault(false);
        bindPushButton(button, model, true);
        grid->addWidget(button, row, 1);
        auto* done = new QLabel(steps);
        done->setAccessibleName(qs(format(localized("%@ done"), localized(name))));
        bindMark(done, mark);
        grid->addWidget(done, row, 2);
    };
    step(1, TROVEL_N_("Step 1:"), authorise_, c.requestAuthorisationButton, c.stepOne,
         TROVEL_N_("Authorise in the browser"));
    auto* confirmation = new QLabel(steps);
    confirmation->setWordWrap(true);
    confirmation->setAccessibleName(tx("What to do in the browser"));
    bindLabel(confirmation, c.browserConfirmation);
    grid->addWidget(confirmation, 2, 0, 1, 4);
    // v2: whether SmugMug shows a code (chosen before step one), and the code, typed before
    // Confirm.
    typeCode_ = new QCheckBox(steps);
    typeCode_->setAccessibleName(tx("Type the code SmugMug shows"));
    bindCheckbox(typeCode_, c.typeCodeCheckbox);
    // Row numbers, not the order of creation, set the position: this box takes row 0, above the
    // first step made earlier.
    grid->addWidget(typeCode_, 0, 0, 1, 4);
    code_ = new QLineEdit(steps);
    code_->setPlaceholderText(tx("Six-digit code"));
    code_->setAccessibleName(tx("The code SmugMug shows"));
    code_->setMaxLength(6);
    bindLineEdit(code_, c.codeField);
    // Row 3 lies between the browser text in row 2 and Confirm in row 4, in the button column.
    grid->addWidget(code_, 3, 1);
    step(4, TROVEL_N_("Step 2:"), confirm_, c.confirmAuthorisationButton, c.stepTwo,
         TROVEL_N_("Confirm the authorisation"));
    step(5, TROVEL_N_("Step 3:"), logIn_, c.loginButton, c.stepThree, TROVEL_N_("Log in"));
    // Only the grid's container is bound, so the failure text and Cancel, which lie outside it,
    // are not switched off with the steps.
    bindBusy(steps, c.progress);
    root->addWidget(steps);
    // Why a step failed, or why none can start, in the sheet itself.
    failure_ = new QLabel(this);
    failure_->setWordWrap(true);
    failure_->setAccessibleName(tx("Why the login cannot go on"));
    // Lets the user select the message and copy it elsewhere.
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bindLabel(failure_, c.failureText);
    root->addWidget(failure_);

    auto* bottom = new QHBoxLayout;
    spinner_ = makeSpinner(this, c.progress, tx("Talking to SmugMug"));
    auto* buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(tx("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setAccessibleName(tx("Cancel the login"));
    cancel_->setAutoDefault(false);
    bindPushButton(cancel_, c.cancelButton);
    bottom->addWidget(spinner_);
    bottom->addWidget(buttons, 1);
    root->addLayout(bottom);

    // Escape and the close box are Cancel, refused as it is while a step is under way.
    setDismissAction([this] { controller_->cancelButton.performClick(); });
    bindSheet(this, c.theSheet);
}

}  // namespace trovel::gui
