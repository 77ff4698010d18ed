// The preferences sheet's controls read from and written to the preferences store.
#include "app/preference_controller.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "app/about_resource.h"
#include "app/trovel_base.h"
#include "platform/exception_barrier.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/ui/alert_presenter.h"
#include "settings/preferences.h"
#include "updates/update_checker.h"

namespace trovel {

// Keeps the preferences sheet's controls and the preferences store in step. Checkboxes and menus
// listed in knownPreferenceKeys() are built and wired from that table, while the replace matrix,
// the caption and title compositions and the host's size menu are wired by hand.
// configureInterface carries the stored values into the controls, and each control's action writes
// its own key back at once, mostly followed by a notification. The keyword tables are the
// exception: they reach the store only in done(), which also tells the coordinator. The host's
// sheet derives from the general one and replaces how the caption is composed.
const char* const kExportKeyIPTCHeadline = "kExportKeyIPTCProperties.Headline";
const char* const kExportKeyIPTCCaption = "kExportKeyIPTCProperties.Caption/Abstract";

ZTStringWrapper::ZTStringWrapper() : string(localized("New Keyword")) {}

namespace {

std::shared_ptr<ZTTrovelPreferences> prefs() {
    return ZTTrovelPreferences::sharedDefaults();
}

void post(const char* name) {
    NotificationCenter::defaultCenter().post(name);
}

// Undoes joinChosen. An empty string gives no items, and a comma at the end adds none, but "a,,b"
// gives an empty item in the middle.
std::vector<std::string> splitItems(const std::string& value) {
    std::vector<std::string> items;
    std::stringstream in(value);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
}

// The chosen items' names joined by "," in the order given.
std::string joinChosen(
    std::initializer_list<std::pair<const ui::CheckboxModel*, const char*>> items) {
    std::string joined;
    joined.reserve(256);
    for (const auto& [box, name] : items) {
        if (!box->on()) continue;
        if (!joined.empty()) joined += ",";
        joined += name;
    }
    // With no box on this is an empty string, which the callers store like any other choice.
    return joined;
}

void addItem(ui::PopUpModel& popup, const std::string& title, long tag,
             std::function<void()> action) {
    ui::MenuItem item;
    item.title = title;
    item.tag = tag;
    item.action = [action = std::move(action)](const ui::MenuItem&) { action(); };
    popup.menu().addItem(std::move(item));
}

// A menu's item tags: a number key's own values, or the place of a text key's choice.
long menuTag(const PreferenceKey& row, const nlohmann::json& value) {
    // A number is its own tag, so a stored 2 finds the item tagged 2. Other values use their
    // position in row.choices, which menuValue turns back into the value.
    if (value.is_number()) return value.get<long>();
    for (size_t i = 0; i < row.choices.size(); ++i)
        if (row.choices[i].value == value) return static_cast<long>(i);
    return 0;
}

nlohmann::json menuValue(const PreferenceKey& row, long tag) {
    // Only text keys go through the choices; for the other types the tag is the value itself.
    if (row.type != PreferenceType::String) return static_cast<int64_t>(tag);
    auto at = static_cast<size_t>(tag);
    // A negative tag becomes a huge size_t in the cast, so this one test catches tags out of range
    // on both sides and falls back to the row's own value.
    return at < row.choices.size() ? row.choices[at].value : row.value;
}

void selectItemWithTag(ui::PopUpModel& popup, long tag) {
    const auto& items = popup.menu().items();
    for (size_t i = 0; i < items.size(); ++i) {
        // Separators are menu items with a tag field as well, so without this test one could be
        // selected by chance. When no item has the tag, the selection stays as it was.
        if (items[i].separator || items[i].tag != tag) continue;
        popup.selectItemAtIndex(i);
        popup.synchronizeTitleAndSelectedItem();
        return;
    }
}

std::optional<long> selectedTag(const ui::PopUpModel& popup) {
    auto index = popup.selectedIndex();
    // The index is checked against the present items, so one left over from a longer menu gives no
    // tag instead of a read past the end.
    if (!index || *index >= popup.menu().items().size()) return std::nullopt;
    return popup.menu().items()[*index].tag;
}

// Sets the three checkboxes of a composition from its stored value, or from the default.
void configureComposition(const char* key, const char* logText, ui::CheckboxModel& headline,
                          ui::CheckboxModel& caption, ui::CheckboxModel& versionName,
                          ui::CheckboxModel& defaultOn) {
    auto p = prefs();
    auto stored = p->stringForKey(key);
    if (!stored) {
        // The boxes are compared by address, so defaultOn has to be one of the three passed in;
        // otherwise all of them end up off.
        for (auto* box : {&headline, &caption, &versionName}) box->setOn(box == &defaultOn);
        return;
    }
    TROVEL_LOG_INFO(logText, p->domainPath().string(), *stored);
    // Cleared first because the loop below only switches boxes on. Items that match none of the
    // three are ignored, such as kExportKeyComments, which the host's sheet stores under the same
    // caption key.
    for (auto* box : {&headline, &caption, &versionName}) box->setOn(false);
    for (const auto& item : splitItems(*stored)) {
        if (item == kExportKeyIPTCHeadline) headline.setOn(true);
        if (item == kExportKeyIPTCCaption) caption.setOn(true);
        if (item == kExportKeyVersionName) versionName.setOn(true);
    }
}

}  // namespace

std::function<void()> ZTTrovelPreferenceController::guarded(std::function<void()> change) {
    return [change = std::move(change)] { runGuarded(change); };
}

// Runs as the base constructor, before the derived classes bind members such as autoLogin through
// checkbox() and menu(). Those use at(), which throws for a key without an entry, so each such key
// needs a row of the fitting control kind in the table.
ZTTrovelBoundControls::ZTTrovelBoundControls() {
    // The controls live as long as this object; the actions reach them by key.
    for (const PreferenceKey& row : knownPreferenceKeys()) {
        std::string key = row.key;
        const char* notification = row.notification;
        bool inverted = row.control == PreferenceControl::InvertedCheckbox;
        if (row.control == PreferenceControl::Checkbox || inverted) {
            // std::map never moves its elements, so this reference, kept by the action below,
            // stays valid while further keys are added.
            ui::CheckboxModel& box = boxes_[key];
            box.action = [&box, key, inverted, notification] {
                runGuarded([&] {
                    // For an inverted checkbox the store holds the opposite of what is shown:
                    // ticked gives true != true, so false is written. configureInterface applies
                    // the same flip when reading.
                    prefs()->setBool(box.on() != inverted, key);
                    if (notification) post(notification);
                });
            };
        } else if (row.control == PreferenceControl::Menu) {
            ui::PopUpModel& popup = menus_[key];
            // Holds row by reference and reads it at each choice, so the table behind
            // knownPreferenceKeys() has to outlive the controls.
            auto change = [&popup, &row, key, notification] {
                runGuarded([&] {
                    auto tag = selectedTag(popup);
                    if (!tag) return;
                    prefs()->setObject(menuValue(row, *tag), key);
                    if (notification) post(notification);
                });
            };
            // All items of a menu share this one action. It learns the choice from the popup's
            // selection, so the selection must be set before an item's action runs.
            for (const auto& choice : row.choices)
                addItem(popup, localized(choice.meaning), menuTag(row, choice.value), change);
        }
    }
}

ZTTrovelPreferenceController::ZTTrovelPreferenceController() {
    // The actions hold no strong reference: the controls live inside the controller.
    replaceOrReload.action = guarded([this] { changeReplaceOrReload(); });
    // The call reaches setCaptionItems through the virtual table when the box is clicked, so in
    // the host's sheet its override does the storing.
    useVersionName.action = guarded([this] { changeUseVersionName(); });
    useCaption.action = guarded([this] { changeUseCaption(); });
    useHeadline.action = guarded([this] { changeUseHeadline(); });
    useTitleVersionName.action = guarded([this] { changeTitleUseVersionName(); });
    useTitleCaption.action = guarded([this] { changeTitleUseCaption(); });
    useTitleHeadline.action = guarded([this] { changeTitleUseHeadline(); });
    doneButton.setTitle(localized("Done"));
    doneButton.action = guarded([this] { done(); });
    checkNowButton.setTitle(localized("Check Now"));
    checkNowButton.action = guarded([this] { checkForUpdatesNow(); });
}

bool ZTTrovelPreferenceController::showPreferenceSheetForAccount(
    std::shared_ptr<ZTSmugMugAccount> account) {
    // A layout that does not load ends the attempt here, before any control is filled or the sheet
    // begun.
    if (!createSheet()) return false;
    configureInterface();
    setAccountDetails(std::move(account));
    if (auto about = aboutText()) aboutField.setMarkup(*about);
    theSheet.beginSheet(window);
    return true;
}

bool ZTTrovelPreferenceController::createSheet() {
    // Makes repeated calls harmless: the layout is loaded and the unoffered controls are hidden
    // once, and later showings reuse the sheet.
    if (theSheet.loaded()) return true;
    TROVEL_LOG_DEBUG("Create preference sheet");
    if (!theSheet.loadLayout()) return false;
    for (auto* box : {&addSmugMugID, &addSmugMugURL, &addSmugMugAlbum, &setLatLong})
        box->setHidden(true);
    replaceOrReload.setHidden(true);
    return true;
}

void ZTTrovelPreferenceController::configureInterface() {
    auto p = prefs();
    for (auto& [key, box] : boxes_) {
        // Dereferenced without a check because boxes_ holds only keys taken from
        // knownPreferenceKeys(); the same goes for menus_ below.
        const PreferenceKey& row = *preferenceKey(key);
        box.setOn(p->boolForKey(key, row.value.get<bool>()) !=
                  (row.control == PreferenceControl::InvertedCheckbox));
    }
    for (auto& [key, popup] : menus_)
        selectItemWithTag(popup, menuTag(*preferenceKey(key),
                                         fittingValue(*preferenceKey(key), p->objectForKey(key))));
    // The matrix has tag 1 on its first row and tag 0 on its second, so true selects the first
    // row, the one changeReplaceOrReload stores as true.
    replaceOrReload.selectCellWithTag(p->shouldReplaceExistingImages() ? 1 : 0);

    // The tables are refilled from the store on each showing, so row edits that done() has not
    // saved are dropped here.
    std::vector<ZTStringWrapper> excluded, included;
    for (const auto& k : p->excludedKeywords()) excluded.emplace_back(k);
    for (const auto& k : p->includedKeywords()) included.emplace_back(k);
    excludedTagsController.setContent(std::move(excluded));
    includedTagsController.setContent(std::move(included));

    // The last argument names the box that is on when nothing is stored: the version name for
    // captions, the headline for titles.
    configureComposition(kTrovelCaptionItemsKey, "Caption options %@ %@", useHeadline, useCaption,
                         useVersionName, useVersionName);
    configureComposition(kTrovelTitleItemsKey, "Title options %@ %@", useTitleHeadline,
                         useTitleCaption, useTitleVersionName, useTitleHeadline);
}

void ZTTrovelPreferenceController::setAccountDetails(std::shared_ptr<ZTSmugMugAccount> account) {
    accountDetails_ = std::move(account);
    const auto& details = accountDetails_;
    // A null account is remembered as such, but the fields keep their present text.
    if (!details) return;
    displayNameField.setText(details->displayName());
    nickNameField.setText(details->nickName());
    accountTypeField.setText(ZTSmugMugAccount::textForAccountType(details->accountType()));
    accountStatusField.setText(
        ZTSmugMugAccount::textForAccountStatus(details->accountStatus()).value_or(""));
    // Divides by 1024 * 1024, so a limit of 52428800 reads 50.00.
    fileLimitField.setText(
        format(localized("%0.2f Mb"), static_cast<double>(details->fileSizeLimit()) / 1048576.0));
    smugVaultField.setText(details->smugVault() ? localized("Yes") : localized("No"));
}

std::optional<std::string> ZTTrovelPreferenceController::aboutText() {
    // The outer optional records that the text was asked for, the inner one whether there was any.
    // A missing text is therefore remembered too and not looked up again.
    if (!aboutText_) aboutText_ = aboutResourceText();
    return *aboutText_;
}

void ZTTrovelPreferenceController::done() {
    std::vector<std::string> excluded, included;
    for (const auto& row : excludedTagsController.rows()) excluded.push_back(row.string);
    for (const auto& row : includedTagsController.rows()) included.push_back(row.string);
    auto p = prefs();
    // Worked out before setIncludedKeywords replaces the stored list, since afterwards the old
    // keywords could not be told. With "sea" and "sun" stored and only "sun" left in the table,
    // this holds "sea".
    std::vector<std::string> noLongerIncluded;
    for (const auto& k : p->includedKeywords())
        if (std::find(included.begin(), included.end(), k) == included.end())
            noLongerIncluded.push_back(k);
    p->setExcludedKeywords(excluded);
    p->setIncludedKeywords(included);
    // The coordinator is held weakly; if it is gone the keywords are still saved and the sheet
    // still closes.
    if (auto coordinator = trovelController.lock()) {
        coordinator->updateKeywords(noLongerIncluded);
        // The size and the recompression choice change what the plan says.
        if (!coordinator->exporting()) coordinator->refreshPlan();
    }
    theSheet.endSheet(1);
}

void ZTTrovelPreferenceController::checkForUpdatesNow() {
    // Asked for, a check that finds nothing says why (an unasked one stays quiet); an update
    // found brings its own alert.
    ZTTrovelUpdateChecker::sharedUpdateChecker()->checkForUpdates([](const UpdateCheckResult& r) {
        // Stays empty unless the check failed in some way, and the end of this callback shows the
        // failure alert only when it has text. The callback captures nothing, so it does not
        // depend on the controller still existing when the answer comes.
        std::string why;
        switch (r.outcome) {
            case UpdateCheckOutcome::NoFeedAddress:
                why = localized(
                    "No update feed address is set (TROVEL_FEED_URL, or \"feed_url\" "
                    "in $XDG_CONFIG_HOME/trovel/service.json).");
                break;
            case UpdateCheckOutcome::TransportFailed:
            case UpdateCheckOutcome::HttpFailed:
            case UpdateCheckOutcome::FeedUnreadable:
                why = r.error.localizedDescription();
                break;
            case UpdateCheckOutcome::NoVersion:
                why = localized("The update feed names no version.");
                break;
            case UpdateCheckOutcome::Failed:
                why = localized("The check failed; the log says why.");
                break;
            // These leave the reason empty: UpToDate has its own alert below, and the other two
            // show nothing from here.
            case UpdateCheckOutcome::UpToDate:
            case UpdateCheckOutcome::Skipped:
            case UpdateCheckOutcome::UpdateOffered:
                break;
        }
        auto presenter = AlertPresenter::installed();
        // Without an installed presenter the result is dropped.
        if (!presenter) return;
        if (r.outcome == UpdateCheckOutcome::UpToDate)
            presenter->present(
                {format(localized("Trovel %@ is the newest version."), r.currentVersion),
                 {},
                 {localized("OK")}},
                [](int) {});
        else if (!why.empty())
            presenter->present(
                {localized("The update feed could not be read."), why, {localized("OK")}},
                [](int) {});
    });
}

// Goes through the control, not straight to the store, so the same action and notification follow
// as for a click. The value must have the key's type, since the JSON conversions throw on a
// mismatch.
bool ZTTrovelPreferenceController::setAsUser(const std::string& key, const nlohmann::json& value) {
    const PreferenceKey* row = preferenceKey(key);
    if (!row) return false;
    switch (row->control) {
        case PreferenceControl::Checkbox:
        case PreferenceControl::InvertedCheckbox:
            if (!boxes_.count(key)) return false;
            // The box gets the shown state and its action flips it back: for an inverted key, true
            // unticks the box and the action then stores true.
            return boxes_.at(key).userSetState(
                value.get<bool>() != (row->control == PreferenceControl::InvertedCheckbox));
        case PreferenceControl::Menu: {
            if (!menus_.count(key)) return false;
            auto& popup = menus_.at(key);
            const auto& items = popup.menu().items();
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].tag == menuTag(*row, value)) {
                    popup.chooseItemAtIndex(i);
                    return true;
                }
            return false;
        }
        case PreferenceControl::Matrix:
            // Row 0 means replace, so true clicks the first row and changeReplaceOrReload stores
            // true.
            return replaceOrReload.performClick(value.get<bool>() ? 0 : 1, 0);
        case PreferenceControl::KeywordList: {
            // Replaces only the table this key names, but done() then saves both. The other table
            // must already hold its stored keywords, as it does after configureInterface, or they
            // would be overwritten with whatever it contains.
            std::vector<ZTStringWrapper> rows;
            for (const auto& k : value) rows.emplace_back(k.get<std::string>());
            (key == kTrovelExcludedKeywordsKey ? excludedTagsController : includedTagsController)
                .setContent(std::move(rows));
            done();
            return true;
        }
        case PreferenceControl::None:
            break;
    }
    return false;
}

void ZTTrovelPreferenceController::changeReplaceOrReload() {
    prefs()->setBool(replaceOrReload.selectedRow() == size_t{0}, kTrovelReplaceExistingKey);
    post(ReplaceOrDuplicateChangeNotification);
}

void ZTTrovelPreferenceController::setCaptionItems() {
    // The order is fixed by this list, not by the order of clicking: headline, then caption, then
    // version name.
    std::string items = joinChosen({{&useHeadline, kExportKeyIPTCHeadline},
                                    {&useCaption, kExportKeyIPTCCaption},
                                    {&useVersionName, kExportKeyVersionName}});
    prefs()->setObject(items, kTrovelCaptionItemsKey);
    TROVEL_LOG_DEBUG("Caption format changed %@", items);
    // Posted after the store is written, so an observer that reads the key gets the new
    // composition.
    post(CaptionFormatChangeNotification);
}

// Not virtual, unlike setCaptionItems: the host's sheet composes titles from these same three
// boxes.
void ZTTrovelPreferenceController::setTitleItems() {
    std::string items = joinChosen({{&useTitleHeadline, kExportKeyIPTCHeadline},
                                    {&useTitleCaption, kExportKeyIPTCCaption},
                                    {&useTitleVersionName, kExportKeyVersionName}});
    prefs()->setObject(items, kTrovelTitleItemsKey);
    TROVEL_LOG_DEBUG("Title format changed %@", items);
    post(TitleFormatChangeNotification);
}

// ---- the host's sheet ----

ZTTroveliPhotoPreferencesController::ZTTroveliPhotoPreferencesController() {
    useTitleButton.action = guarded([this] { changeUseTitle(); });
    useDescriptionButton.action = guarded([this] { changeUseDescription(); });
    // The size menu is not bound by the table, so its items are added here. They share one action,
    // which reads the chosen tag from the selection.
    auto size = guarded([this] { changeExportSize(); });
    addItem(exportSize, localized("Small (320 pixels)"), 0, size);
    addItem(exportSize, localized("Medium (640 pixels)"), 1, size);
    addItem(exportSize, localized("Large (1280 pixels)"), 2, size);
    addItem(exportSize, localized("Full size"), 3, size);
}

int ZTTroveliPhotoPreferencesController::exportSizeForTag(long tag) {
    switch (tag) {
        case 0:
            return 320;
        case 1:
            return 640;
        case 3:
            return 99999;
        // Covers tag 2 and any tag the menu does not have.
        default:
            return 1280;
    }
}

long ZTTroveliPhotoPreferencesController::tagForExportWidth(double width) {
    // Compared as a whole number: a stored 640.7 is the 640 choice.
    auto whole = static_cast<long long>(width);
    if (whole == 320) return 0;
    if (whole == 640) return 1;
    if (whole == 99999) return 3;
    // Any other width shows as Large: 1280 itself, but also 800. Showing it does not rewrite the
    // stored width; only choosing an item does.
    return 2;
}

void ZTTroveliPhotoPreferencesController::configureInterface() {
    auto p = prefs();
    if (auto stored = p->stringForKey(kTrovelCaptionItemsKey)) {
        // Both boxes are cleared first, since the loop only switches on what the stored list
        // names.
        useTitleButton.setOn(false);
        useDescriptionButton.setOn(false);
        for (const auto& item : splitItems(*stored)) {
            if (item == kExportKeyVersionName) useTitleButton.setOn(true);
            if (item == kExportKeyComments) useDescriptionButton.setOn(true);
        }
    } else {
        // With nothing stored, the title alone makes up the caption.
        useTitleButton.setOn(true);
        useDescriptionButton.setOn(false);
    }
    selectItemWithTag(exportSize, tagForExportWidth(p->exportSize().width));
    // The base fills all the other controls and leaves the three set above alone.
    ZTTrovelPreferenceController::configureInterface();
}

void ZTTroveliPhotoPreferencesController::setCaptionItems() {
    // Writes the same key as the base version but from these two boxes alone, so headline and
    // caption items from an earlier value are not carried over.
    std::string items = joinChosen(
        {{&useTitleButton, kExportKeyVersionName}, {&useDescriptionButton, kExportKeyComments}});
    prefs()->setObject(items, kTrovelCaptionItemsKey);
    post(CaptionFormatChangeNotification);
}

void ZTTroveliPhotoPreferencesController::changeExportSize() {
    auto tag = selectedTag(exportSize);
    // No selection counts as tag 2, giving 1280 for both width and height. Nothing is posted here;
    // done() has the coordinator refresh its plan unless an export is running.
    double side = exportSizeForTag(tag.value_or(2));
    prefs()->setExportSize({side, side});
}

}  // namespace trovel
