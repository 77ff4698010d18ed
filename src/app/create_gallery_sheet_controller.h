// The create-gallery sheet: title, nice name, category and subcategory, theme, template,
// sharegroup, privacy, square thumbnails and password; menus filled from the session's lists
// (fetched in the background when missing), the last choices remembered, a live preview of
// the gallery's address, validation, creation and the sharegroup add.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "app/create_panel_controllers.h"
#include "platform/operation_queue.h"
#include "platform/ui/control_models.h"
#include "platform/ui/sheet_models.h"

namespace trovel {

// The rules of a nice name (a gallery's or category's name in web addresses) while it is
// typed: letters of any script, decimal digits and "-", fewer than 31 characters.
class ZTNiceNameFormatter {
public:
    static constexpr size_t kMaxLength = 30;

    std::string stringForObjectValue(const std::string& value) const { return value; }
    bool getObjectValue(std::string& value, const std::string& text) const {
        value = text;
        return true;
    }
    // One edit: empty text and deletions pass; otherwise every character must be allowed and
    // the text at most 30 characters long.
    bool isPartialStringValid(const std::string& proposed, size_t proposedStart,
                              const std::string& original, size_t originalStart) const;

    // An upper- or lower-case letter, a decimal digit or "-".
    static bool isValidCharacter(char32_t c);
    // Whether the first character equals its capitalized form; true for empty text.
    static bool startsCapitalized(const std::string& text);
};

// The panels the sheet switches between.
extern const char* const kContentView;  // the main panel
extern const char* const kCategoryView;
extern const char* const kSubcategoryView;
extern const char* const kSharegroupView;

// Made with std::make_shared: each fetch or create call under way (its panels' too) keeps the
// controller alive.
class ZTCreateGallerySheetController
    : public std::enable_shared_from_this<ZTCreateGallerySheetController> {
public:
    ZTCreateGallerySheetController();
    ~ZTCreateGallerySheetController();
    ZTCreateGallerySheetController(const ZTCreateGallerySheetController&) = delete;
    ZTCreateGallerySheetController& operator=(const ZTCreateGallerySheetController&) = delete;

    // -- the layout "TrovelAlbumConfiguration" --
    ui::SheetModel theSheet{"TrovelAlbumConfiguration"};
    ui::EditableTextFieldModel titleField, niceNameField;
    ui::TextFieldModel niceNameCounter, urlField;
    ui::PopUpModel templatePopup, categoryPopup, subCategoryPopup, themePopup, sharegroupPopup;
    ui::ProgressModel templateProgress, categoryProgress, subCategoryProgress, themeProgress,
        sharegroupProgress, progress;
    // Column 0: square thumbnails / public; column 1: as the service chooses / private.
    ui::MatrixModel thumbnailsMatrix{1, 2}, privacyMatrix{1, 2};
    ui::CheckboxModel lockCheckbox;
    // Why the theme and sharegroup controls are hidden (the account's dialect has no form for
    // them); empty while they show.
    ui::TextFieldModel sharegroupsAndThemesNote;
    ui::EditableTextFieldModel passwordField{true}, retypePasswordField{true};
    ui::PushButtonModel createButton, cancelButton, addCategoryButton, addSubcategoryButton,
        addSharegroupButton;
    // Which panel shows: kContentView or one of the three create panels.
    ui::PanelSwitcherModel mainView{kContentView};
    ZTCreateCategoryController createCategoryController{this};
    ZTCreateSubcategoryController createSubcategoryController{this};
    ZTCreateSharegroupController createSharegroupController{this};

    // The parent window, set by the caller before showing.
    std::any window;
    std::shared_ptr<ZTSmugmugSession> session() const { return session_; }
    void setSession(std::shared_ptr<ZTSmugmugSession> session) { session_ = std::move(session); }
    OperationQueue& requestQueue() { return requestQueue_; }
    bool configured() const { return configured_; }

    // -- showing and closing --
    bool showSheetForSession(std::shared_ptr<ZTSmugmugSession> session);
    bool createSheet();
    void doCancel();
    void doCreate();

    // -- menu and control actions --
    void setTemplateFrom();
    void setCategoryFrom();
    void setSubcategoryFrom();
    void setThemeFrom();
    void setSharegroupFrom();
    void lockItDownChange();
    void updateUrlField();
    void createCategory();
    void createSubCategory();
    void createSharegroup();
    void showMainView();

    // -- what the panels hand back --
    void addCategory(const std::shared_ptr<ZTSmugMugCategory>& category);
    void addSubCategory(const std::shared_ptr<ZTSmugMugSubCategory>& subCategory,
                        const std::shared_ptr<ZTSmugMugCategory>& category);
    void addSharegroup(const std::shared_ptr<ZTSmugMugShareGroup>& sharegroup);

    // -- text-field delegate --
    void controlTextDidChange();
    bool controlIsValidObject(const ui::EditableTextFieldModel& control,
                              const std::string& value) const;
    bool controlTextShouldEndEditing() const { return true; }

    // -- the current choices, read from the controls --
    std::string title() const { return titleField.text(); }
    std::string niceName() const { return niceNameField.text(); }
    std::shared_ptr<ZTSmugMugAlbumTemplate> albumTemplate() const;
    std::shared_ptr<ZTSmugMugCategory> category() const;
    std::shared_ptr<ZTSmugMugSubCategory> subCategory() const;
    std::shared_ptr<ZTSmugMugTheme> theme() const;
    std::shared_ptr<ZTSmugMugShareGroup> sharegroup() const;
    bool squareThumbs() const { return thumbnailsMatrix.selectedColumn() == size_t{0}; }
    bool isPublic() const { return privacyMatrix.selectedColumn() == size_t{0}; }
    bool needPassword() const { return lockCheckbox.on(); }
    std::string password() const { return passwordField.text(); }
    bool isValid() const;
    // The options of the create call for the current choices.
    nlohmann::json albumOptions() const;

    // -- the lists the menus show, in menu order --
    const AlbumTemplateList& templateList() const { return templates_; }
    const CategoryList& categoryList() const { return categories_; }
    const SubCategoryList& subCategoryList() const { return subCategories_; }
    const ThemeList& themeList() const { return themes_; }
    const ShareGroupList& sharegroupList() const { return sharegroups_; }

    // Whether any list fetch or the creation is under way.
    bool busy() const { return pendingLoads_ > 0 || creating_; }
    // The address of the gallery made last, as the preview showed it when Create was pressed.
    const std::string& createdAddress() const { return createdAddress_; }

private:
    void loadTemplates();
    void loadCategories();
    // Shows the theme and sharegroup controls only when the session's dialect has them; true
    // when it does.
    bool showSharegroupsAndThemes();
    void loadThemes();
    void loadSharegroups();
    void applyTemplates();
    void applyCategories(bool fetched);
    void applyThemes();
    void applySharegroups();
    void setDefaultTemplate();
    void setDefaultCategory();
    void setDefaultTheme();
    void setDefaultSharegroup();
    void setTemplateContent(AlbumTemplateList list);
    void setCategoryContent(CategoryList list);
    void setSubCategoryContent(SubCategoryList list);
    void setThemeContent(ThemeList list);
    void setSharegroupContent(ShareGroupList list);

    std::shared_ptr<ZTSmugmugSession> session_;
    OperationQueue requestQueue_{"CreateGalleryQueue"};
    bool configured_ = false;
    int pendingLoads_ = 0;
    bool creating_ = false;
    std::string createdAddress_;
    AlbumTemplateList templates_;
    CategoryList categories_;
    SubCategoryList subCategories_;
    ThemeList themes_;
    ShareGroupList sharegroups_;
};

}  // namespace trovel
