// The preferences sheet: every user setting written the moment it changes (announced where
// something on screen depends on it), the logged-in account's details, the two keyword
// tables saved on closing, the update check and the about text.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "api/smugmug_session.h"
#include "platform/ui/control_models.h"
#include "platform/ui/sheet_models.h"
#include "settings/preference_keys.h"
#include "settings/preferences.h"
#include "upload/image_object.h"

namespace trovel {

class ZTTrovelBase;

// The key paths into the host's per-photo properties that the compositions are made of,
// beside kExportKeyVersionName and kExportKeyComments.
extern const char* const kExportKeyIPTCHeadline;  // "kExportKeyIPTCProperties.Headline"
extern const char* const kExportKeyIPTCCaption;   // "kExportKeyIPTCProperties.Caption/Abstract"

// A row of the keyword tables. A new row reads "New Keyword".
struct ZTStringWrapper {
    ZTStringWrapper();
    explicit ZTStringWrapper(std::string text) : string(std::move(text)) {}
    std::string string;
};

// The controls of keys whose row in knownPreferenceKeys() names a checkbox or a menu are made
// from the table, by key: each reads its key when the sheet is configured and writes it (and
// posts the row's notification) when the user changes it. The named controls below are some
// of them.
class ZTTrovelBoundControls {
public:
    ZTTrovelBoundControls();
    ui::CheckboxModel& checkbox(const std::string& key) { return boxes_.at(key); }
    ui::PopUpModel& menu(const std::string& key) { return menus_.at(key); }

protected:
    std::map<std::string, ui::CheckboxModel> boxes_;
    std::map<std::string, ui::PopUpModel> menus_;
};

class ZTTrovelPreferenceController : public ZTTrovelBoundControls {
public:
    ZTTrovelPreferenceController();
    virtual ~ZTTrovelPreferenceController() = default;
    ZTTrovelPreferenceController(const ZTTrovelPreferenceController&) = delete;
    ZTTrovelPreferenceController& operator=(const ZTTrovelPreferenceController&) = delete;

    // -- the layout "TrovelForiPhotoPreferencesSheet" --
    ui::SheetModel theSheet{"TrovelForiPhotoPreferencesSheet"};
    ui::CheckboxModel& autoLogin = checkbox(kTrovelAutoLoginKey);
    // Hidden: the layout keeps them, the program does not offer them.
    ui::CheckboxModel& addSmugMugID = checkbox(kTrovelAddSmugMugIDKey);
    ui::CheckboxModel& addSmugMugURL = checkbox(kTrovelAddSmugMugURLKey);
    ui::CheckboxModel& addSmugMugAlbum = checkbox(kTrovelAddSmugMugAlbumKey);
    ui::CheckboxModel& setLatLong = checkbox(kTrovelSetLatLongOnExportKey);
    // Replace (first row, tag 1) or duplicate (second row, tag 0) photos uploaded before;
    // hidden.
    ui::MatrixModel replaceOrReload{2, 1, {1, 0}};
    ui::CheckboxModel& openSmugMug = checkbox(kTrovelOpenSmugMugAfterExportKey);
    ui::CheckboxModel& hierarchicalGalleries = checkbox(kTrovelShowGalleriesAsListKey);
    ui::CheckboxModel& resizeImages = checkbox(kTrovelResizeLargeImagesKey);
    // Tags are the replace methods: 0 upload again, 1 upload and update, 2 update only.
    ui::PopUpModel& updateMethod = menu(kTrovelReplaceMethodKey);
    // Which dialect of the service a login speaks.
    ui::PopUpModel& serviceAPI = menu(kTrovelServiceAPIKey);
    ui::CheckboxModel& autoUpdate = checkbox(kTrovelCheckForUpdatesKey);
    ui::CheckboxModel& wantsBetas = checkbox(kTrovelWantBetasKey);
    ui::CheckboxModel& errorsOnly = checkbox(kTrovelErrorsOnlyKey);
    ui::CheckboxModel useVersionName, useCaption, useHeadline;
    ui::CheckboxModel useTitleVersionName, useTitleCaption, useTitleHeadline;
    // Keywords never uploaded; keywords always added.
    ui::TableModel<ZTStringWrapper> excludedTagsController, includedTagsController;
    ui::TextFieldModel displayNameField, nickNameField, accountTypeField, accountStatusField,
        fileLimitField, smugVaultField;
    ui::RichTextModel aboutField;
    ui::PushButtonModel doneButton, checkNowButton;

    // The parent window, set by the caller before showing.
    std::any window;
    // The coordinator, told to recombine the records' keywords on closing. Not owned.
    std::weak_ptr<ZTTrovelBase> trovelController;
    void setTrovelController(std::weak_ptr<ZTTrovelBase> controller) {
        trovelController = std::move(controller);
    }

    bool showPreferenceSheetForAccount(std::shared_ptr<ZTSmugMugAccount> account);
    bool createSheet();
    virtual void configureInterface();
    void setAccountDetails(std::shared_ptr<ZTSmugMugAccount> account);
    std::shared_ptr<ZTSmugMugAccount> accountDetails() const { return accountDetails_; }
    // The about text (rich text markup), read once.
    std::optional<std::string> aboutText();
    void done();
    void checkForUpdatesNow();

    // Sets the key's control as the user would (its action writes the key): the command
    // line's way to a key the sheet shows. False when no control of the sheet holds the key or
    // the value is not one of its menu's items.
    bool setAsUser(const std::string& key, const nlohmann::json& value);

    // -- the change actions of the controls not bound by the table --
    void changeReplaceOrReload();
    void changeUseVersionName() { setCaptionItems(); }
    void changeUseCaption() { setCaptionItems(); }
    void changeUseHeadline() { setCaptionItems(); }
    void changeTitleUseVersionName() { setTitleItems(); }
    void changeTitleUseCaption() { setTitleItems(); }
    void changeTitleUseHeadline() { setTitleItems(); }

    // The compositions, stored and announced.
    virtual void setCaptionItems();
    void setTitleItems();

protected:
    // The model's action runs the change behind the exception barrier.
    static std::function<void()> guarded(std::function<void()> change);

private:
    std::shared_ptr<ZTSmugMugAccount> accountDetails_;
    std::optional<std::optional<std::string>> aboutText_;
};

// The host's sheet: the export settings (metadata, size, quality, title) and the caption made
// of the host's own items.
class ZTTroveliPhotoPreferencesController : public ZTTrovelPreferenceController {
public:
    ZTTroveliPhotoPreferencesController();

    ui::CheckboxModel& exportMetaData = checkbox(kTroveliPhotoMetadataKey);
    // Tags 0 to 3: 320, 640, 1280 pixels, and no limit.
    ui::PopUpModel exportSize;
    // Tags are the host's quality codes 0 to 3.
    ui::PopUpModel& exportQuality = menu(kTroveliPhotoQualityKey);
    // Caption items: the host's version name (title) and its comments (description).
    ui::CheckboxModel useTitleButton, useDescriptionButton;
    ui::CheckboxModel& setTitleButton = checkbox(kTrovelSetTitleKey);

    void configureInterface() override;
    void setCaptionItems() override;

    void changeUseTitle() { setCaptionItems(); }
    void changeUseDescription() { setCaptionItems(); }
    void changeExportSize();

    // The pixel size a tag of the size menu stands for (both width and height).
    static int exportSizeForTag(long tag);
    // The tag that shows a stored width.
    static long tagForExportWidth(double width);
};

}  // namespace trovel
