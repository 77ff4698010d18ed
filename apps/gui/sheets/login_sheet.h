// The login sheet's view: the three steps (Authorise, Confirm, Log In) with their marks, the
// two texts, v2's code to type, a spinner and Cancel, each bound to ZTLoginSheetController's
// models.
#pragma once

#include <memory>

#include "app/login_sheet_controller.h"
#include "sheet_binders.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace trovel::gui {

class LoginSheet : public SheetDialog {
    Q_OBJECT
public:
    LoginSheet(std::shared_ptr<ZTLoginSheetController> controller, QWidget* parent);

    ZTLoginSheetController& controller() { return *controller_; }
    QPushButton* authoriseButton() const { return authorise_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* logInButton() const { return logIn_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* failureLabel() const { return failure_; }
    QProgressBar* spinner() const { return spinner_; }
    QCheckBox* typeCodeBox() const { return typeCode_; }
    QLineEdit* codeEdit() const { return code_; }

private:
    std::shared_ptr<ZTLoginSheetController> controller_;
    QPushButton *authorise_, *confirm_, *logIn_, *cancel_;
    QProgressBar* spinner_;
    QLabel* failure_ = nullptr;
    QCheckBox* typeCode_ = nullptr;
    QLineEdit* code_ = nullptr;
};

}  // namespace trovel::gui
