// The create category, subcategory and sharegroup panels: validation, the create calls and
// the hand-back to the create-gallery sheet.
#include "app/create_panel_controllers.h"

#include "app/create_gallery_sheet_controller.h"
#include "app/sheet_support.h"
#include "platform/exception_barrier.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

// Each panel re-checks its input on every edit, gathers the call's arguments when Create is
// pressed and passes them to the shared runCreate, which works on the sheet's queue. On success
// the new object goes to the sheet through mainController_ and the main panel returns; on failure
// an alert appears and the panel stays up. busy_ spans the call and makes doCreate return at once
// meanwhile. The panels are members of the sheet, built while it is still under construction, so
// their constructors store its pointer without calling through it.
ZTCreatePanelController::ZTCreatePanelController(ZTCreateGallerySheetController* mainController)
    : mainController_(mainController) {
    cancelButton.setTitle(localized("Cancel"));
    cancelButton.action = [this] { runGuarded([this] { doCancel(); }); };
    createButton.setTitle(localized("Create"));
    createButton.action = [this] { runGuarded([this] { doCreate(); }); };
    createButton.setEnabled(false);
}

void ZTCreatePanelController::doCancel() {
    TROVEL_LOG_INFO("Do cancel");
    showMainView();
}

void ZTCreatePanelController::showMainView() {
    mainController_->showMainView();
}

// The first lambda runs call in the background, so call must work from captured values and not
// from the panel's controls. The second receives the outcome and may touch the controls; success
// runs there, before the main panel is shown again.
template <typename T, typename Call, typename Success>
void ZTCreatePanelController::runCreate(Call call, Success success) {
    cancelButton.setEnabled(false);
    createButton.setEnabled(false);
    progress.startAnimation();
    busy_ = true;
    struct Outcome {
        std::shared_ptr<T> object;
        Error error;
    };
    // A copy of the pointer ties this call to the current session, even if setSession replaces
    // session_ while it runs.
    auto s = session_;
    // The completion captures a raw this. It stays valid because the panel lives inside the sheet,
    // whose shared pointer is handed over here; shared_from_this also requires that a shared_ptr
    // already owns the sheet.
    runInBackground(
        mainController_->requestQueue(), mainController_->shared_from_this(),
        [s, call] {
            Outcome outcome;
            outcome.object = call(s, &outcome.error);
            return outcome;
        },
        [this, success](Outcome outcome) {
            busy_ = false;
            // The object alone decides between success and failure; the error is read only when
            // the object is null.
            if (outcome.object) {
                // Create stays off until the next edit: the same input would make a twin.
                success(outcome.object);
                showMainView();
            } else {
                presentErrorAlert(outcome.error);
                createButton.setEnabled(true);
            }
            progress.stopAnimation();
            cancelButton.setEnabled(true);
        });
}

// ---- category and subcategory ----

ZTCreateNamedPanelController::ZTCreateNamedPanelController(
    ZTCreateGallerySheetController* mainController)
    : ZTCreatePanelController(mainController) {
    for (auto* field : {&nameField, &niceNameField})
        field->textDidChange = [this] { runGuarded([this] { controlTextDidChange(); }); };
    niceNameField.isValidObject = [this](const std::string& value) {
        return controlIsValidObject(niceNameField, value);
    };
    niceNameCounter.setText(format("%d", static_cast<int>(ZTNiceNameFormatter::kMaxLength)));
}

void ZTCreateNamedPanelController::controlTextDidChange() {
    size_t length = ui::characterCount(niceName());
    // The lengths are unsigned, so the subtraction is done only up to the limit: 12 characters
    // show 18 and 30 show 0, while 31 would wrap around, so the counter keeps its last value.
    if (length <= ZTNiceNameFormatter::kMaxLength)
        niceNameCounter.setText(
            format("%d", static_cast<int>(ZTNiceNameFormatter::kMaxLength - length)));
    createButton.setEnabled(!name().empty());
}

bool ZTCreateNamedPanelController::controlIsValidObject(const ui::EditableTextFieldModel& control,
                                                        const std::string& value) const {
    // Only the nice name has a limit. The field is recognised by address, so the caller must pass
    // the panel's own niceNameField and not a copy.
    if (&control != &niceNameField) return true;
    return ui::characterCount(value) <= ZTNiceNameFormatter::kMaxLength;
}

nlohmann::json ZTCreateNamedPanelController::options() const {
    nlohmann::json options = nlohmann::json::object();
    if (!niceName().empty()) options["NiceName"] = niceName();
    return options;
}

void ZTCreateCategoryController::doCreate() {
    if (busy_) return;
    TROVEL_LOG_INFO("Do create category");
    // Name and options are read here, before the background work starts, so edits made during the
    // call do not alter the request.
    std::string categoryName = name();
    nlohmann::json opts = options();
    runCreate<ZTSmugMugCategory>(
        [categoryName, opts](const std::shared_ptr<ZTSmugmugSession>& s, Error* error) {
            return ZTSmugMugCategory::createCategoryForSession(s, categoryName, opts, error);
        },
        [this](const std::shared_ptr<ZTSmugMugCategory>& created) {
            mainController_->addCategory(created);
        });
}

ZTCreateSubcategoryController::ZTCreateSubcategoryController(
    ZTCreateGallerySheetController* mainController)
    : ZTCreateNamedPanelController(mainController) {}

void ZTCreateSubcategoryController::setCategory(std::shared_ptr<ZTSmugMugCategory> category) {
    // Compares pointers, not names: another object with the same name still replaces the parent
    // and refreshes the label.
    if (category == category_) return;
    category_ = std::move(category);
    categoryValue.setText(category_ ? category_->name() : std::string());
}

void ZTCreateSubcategoryController::doCreate() {
    if (busy_) return;
    TROVEL_LOG_INFO("Do create subcategory");
    // Without a parent there is nothing to file a subcategory under.
    if (!category_) return;
    std::string subName = name();
    nlohmann::json opts = options();
    // Keeps the parent used for the request, so the hand-back names the same category even if
    // setCategory changes category_ before the call ends.
    auto parent = category_;
    runCreate<ZTSmugMugSubCategory>(
        [subName, opts, id = parent->categoryId()](const std::shared_ptr<ZTSmugmugSession>& s,
                                                   Error* error) {
            return ZTSmugMugSubCategory::createSubcategoryForSession(s, subName, id, opts, error);
        },
        [this, parent](const std::shared_ptr<ZTSmugMugSubCategory>& created) {
            mainController_->addSubCategory(created, parent);
        });
}

// ---- sharegroup ----

ZTCreateSharegroupController::ZTCreateSharegroupController(
    ZTCreateGallerySheetController* mainController)
    : ZTCreatePanelController(mainController) {
    for (auto* field :
         {&nameField, &descriptionField, &passwordField, &retypePasswordField, &passwordHintField})
        field->textDidChange = [this] { runGuarded([this] { controlTextDidChange(); }); };
    passwordedCheckbox.action = [this] { runGuarded([this] { passwordedChanged(); }); };
    // No action has fired yet, so this call brings the three password fields in line with the
    // checkbox's initial state.
    passwordedChanged();
}

bool ZTCreateSharegroupController::isValid() const {
    if (name().empty()) return false;
    // With the box off, text left in the password fields is ignored. With it on, "abc" and "abd"
    // fail, and so do two empty fields, although they match.
    if (passworded() && (password().empty() || password() != retypePasswordField.text()))
        return false;
    return true;
}

void ZTCreateSharegroupController::passwordedChanged() {
    bool on = passworded();
    passwordField.setEnabled(on);
    retypePasswordField.setEnabled(on);
    passwordHintField.setEnabled(on);
}

void ZTCreateSharegroupController::controlTextDidChange() {
    createButton.setEnabled(isValid());
}

nlohmann::json ZTCreateSharegroupController::options() const {
    nlohmann::json opts = nlohmann::json::object();
    if (!sgDescription().empty()) opts["Description"] = sgDescription();
    if (passworded()) {
        // Sent as the string "true", not as a JSON boolean; the key is left out altogether when
        // the box is off.
        opts["AccessPassworded"] = "true";
        if (!password().empty()) opts["Password"] = password();
        if (!passwordHint().empty()) opts["PasswordHint"] = passwordHint();
    }
    return opts;
}

void ZTCreateSharegroupController::doCreate() {
    if (busy_) return;
    TROVEL_LOG_INFO("Do create sharegroup");
    nlohmann::json opts = options();
    std::string groupName = name();
    runCreate<ZTSmugMugShareGroup>(
        [groupName, opts](const std::shared_ptr<ZTSmugmugSession>& s, Error* error) {
            return ZTSmugMugShareGroup::createSharegroupForSession(s, groupName, opts, error);
        },
        [this](const std::shared_ptr<ZTSmugMugShareGroup>& created) {
            mainController_->addSharegroup(created);
        });
}

}  // namespace trovel
