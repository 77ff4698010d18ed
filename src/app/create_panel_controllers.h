// The three panels of the create-gallery sheet that make a new category, subcategory or
// sharegroup on the service without leaving the sheet: validation as the user types, the
// create call, and the new object handed back to the sheet, which selects it.
#pragma once

#include <memory>
#include <string>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "platform/ui/control_models.h"
#include "platform/ui/sheet_models.h"

namespace trovel {

class ZTCreateGallerySheetController;

// What the three panels share: the sheet they belong to, the session, the spinner and the two
// buttons. The create call runs on the sheet's queue; the panel waits with its spinner.
class ZTCreatePanelController {
public:
    explicit ZTCreatePanelController(ZTCreateGallerySheetController* mainController);
    virtual ~ZTCreatePanelController() = default;
    ZTCreatePanelController(const ZTCreatePanelController&) = delete;
    ZTCreatePanelController& operator=(const ZTCreatePanelController&) = delete;

    ui::ProgressModel progress;
    ui::PushButtonModel cancelButton, createButton;

    std::shared_ptr<ZTSmugmugSession> session() const { return session_; }
    void setSession(std::shared_ptr<ZTSmugmugSession> session) { session_ = std::move(session); }

    virtual void doCreate() = 0;
    void doCancel();
    // controlTextDidChange: after each edit of one of the panel's fields.
    virtual void controlTextDidChange() = 0;
    // control:textShouldEndEditing: always lets the user leave a field.
    bool controlTextShouldEndEditing() const { return true; }
    bool busy() const { return busy_; }

protected:
    // Starts the create call: buttons off, spinner on; then hands over the result (null on
    // failure, with the error) on the main thread, where finish() puts the buttons back.
    template <typename T, typename Call, typename Success>
    void runCreate(Call call, Success success);
    void showMainView();

    ZTCreateGallerySheetController* mainController_;
    std::shared_ptr<ZTSmugmugSession> session_;
    bool busy_ = false;
};

// A category or subcategory: a name and an optional nice name of at most 30 characters.
class ZTCreateNamedPanelController : public ZTCreatePanelController {
public:
    explicit ZTCreateNamedPanelController(ZTCreateGallerySheetController* mainController);

    ui::EditableTextFieldModel nameField, niceNameField;
    ui::TextFieldModel niceNameCounter;

    std::string name() const { return nameField.text(); }
    std::string niceName() const { return niceNameField.text(); }
    void controlTextDidChange() override;
    // control:isValidObject: a nice name of more than 30 characters is refused.
    bool controlIsValidObject(const ui::EditableTextFieldModel& control,
                              const std::string& value) const;
    // The create call's options: "NiceName" when the nice name is not empty.
    nlohmann::json options() const;
};

class ZTCreateCategoryController : public ZTCreateNamedPanelController {
public:
    using ZTCreateNamedPanelController::ZTCreateNamedPanelController;
    void doCreate() override;
};

class ZTCreateSubcategoryController : public ZTCreateNamedPanelController {
public:
    explicit ZTCreateSubcategoryController(ZTCreateGallerySheetController* mainController);

    // Shows the parent category's name.
    ui::TextFieldModel categoryValue;
    std::shared_ptr<ZTSmugMugCategory> category() const { return category_; }
    void setCategory(std::shared_ptr<ZTSmugMugCategory> category);
    void doCreate() override;

private:
    std::shared_ptr<ZTSmugMugCategory> category_;
};

class ZTCreateSharegroupController : public ZTCreatePanelController {
public:
    explicit ZTCreateSharegroupController(ZTCreateGallerySheetController* mainController);

    ui::EditableTextFieldModel nameField, descriptionField;
    ui::CheckboxModel passwordedCheckbox;
    ui::EditableTextFieldModel passwordField{true}, retypePasswordField{true};
    ui::EditableTextFieldModel passwordHintField;

    std::string name() const { return nameField.text(); }
    std::string sgDescription() const { return descriptionField.text(); }
    std::string password() const { return passwordField.text(); }
    std::string passwordHint() const { return passwordHintField.text(); }
    bool passworded() const { return passwordedCheckbox.on(); }

    // A name; with the password box on, a password typed the same twice.
    bool isValid() const;
    // The create call's options: the description, and the password settings when asked for.
    nlohmann::json options() const;
    void passwordedChanged();
    void controlTextDidChange() override;
    void doCreate() override;
};

}  // namespace trovel
