// The create-gallery sheet's menus, remembered choices, address preview, validation and the
// creation of the gallery.
#include "app/create_gallery_sheet_controller.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <clocale>
#include <cwctype>

#include "app/sheet_support.h"
#include "app/trovel_base.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/preferences.h"

namespace trovel {

// Drives the sheet that makes a new gallery, from filling its menus to announcing the finished
// album. Each menu is built from a list held in the same order, so a selected index leads straight
// back to its object. Lists come from the session when it has them and are otherwise fetched in
// the background, then stored in that session. While configured_ is false, the category code
// restores remembered choices; once it is true, it records new ones. doCreate takes a snapshot of
// the choices, makes the album in the background and closes the sheet in the callback.
const char* const kContentView = "contentView";
const char* const kCategoryView = "categoryView";
const char* const kSubcategoryView = "subcategoryView";
const char* const kSharegroupView = "sharegroupView";

namespace {

std::shared_ptr<ZTTrovelPreferences> prefs() {
    return ZTTrovelPreferences::sharedDefaults();
}

// Unicode character classes independent of the process's locale.
locale_t unicodeLocale() {
    // Built once on first use and kept for the life of the process. Where C.UTF-8 is not installed
    // the plain C locale takes over, and accented letters can then no longer be counted on to pass
    // as letters.
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

// The code points of a UTF-8 text; nothing for malformed text.
std::optional<std::u32string> decodeUtf8(const std::string& text) {
    // The lead byte gives the length and its low bits, and each following byte adds six more. For
    // "é", bytes C3 A9, the length is 2, C3 & 1F gives 3, and (3 << 6) | 29 gives E9.
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        // Refuses a stray continuation byte and a character cut off at the end; the inner loop
        // relies on this check to stay inside the text.
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t cp = length == 1 ? c : c & static_cast<unsigned>(0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

std::string themeTitle(const ZTSmugMugTheme& theme) {
    return theme.name() == "default" ? localized("default") : theme.name();
}

// Only the first entry is translated, the one albumTemplate() reads as no template; a later entry
// of the same name keeps its own spelling.
std::string templateTitle(const ZTSmugMugAlbumTemplate& t, size_t index) {
    return index == 0 && t.name() == "smugmug default" ? localized("smugmug default") : t.name();
}

// Rebuilds a menu so that item i stands for list[i], which is what lets selected() map an index
// back to an object. The action is copied into every item, so it may be a temporary at the call.
template <typename List, typename Title>
void fillPopup(ui::PopUpModel& popup, const List& list, Title title,
               const std::function<void()>& action) {
    popup.menu().removeAllItems();
    for (size_t i = 0; i < list.size(); ++i) {
        ui::MenuItem item;
        item.title = title(*list[i], i);
        item.tag = static_cast<long>(i);
        item.representedObject = list[i];
        item.action = [action](const ui::MenuItem&) { runGuarded(action); };
        popup.menu().addItem(std::move(item));
    }
    // A menu over a list shows its first entry until something else is chosen.
    popup.selectItemAtIndex(list.empty() ? std::nullopt : std::optional<size_t>(0));
}

// The entry behind the popup's selection, or null when nothing is selected or the index lies past
// the end of the list.
template <typename List>
std::shared_ptr<typename List::value_type::element_type> selected(const ui::PopUpModel& popup,
                                                                  const List& list) {
    auto index = popup.selectedIndex();
    if (!index || list.empty() || *index >= list.size()) return nullptr;
    return list[*index];
}

// Without a match the popup stays as it was, so after fillPopup the first entry remains chosen.
// The result tells the caller whether a fallback is needed.
template <typename List, typename Match>
bool selectFirst(ui::PopUpModel& popup, const List& list, Match match) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!match(*list[i])) continue;
        popup.selectItemAtIndex(i);
        return true;
    }
    return false;
}

// Finds an entry by its text, for a new item whose place in the refilled menu is not known. The
// first of several equal titles wins, and without a match the selection is left alone.
void selectTitle(ui::PopUpModel& popup, const std::string& title) {
    const auto& items = popup.menu().items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].title == title) {
            popup.selectItemAtIndex(i);
            break;
        }
    popup.synchronizeTitleAndSelectedItem();
}

// The placeholders (id 0: "None", "None selected") lead their menu whatever their name sorts as.
template <typename List, typename Id>
List placeholderFirst(List list, Id id) {
    // The stable form keeps the other entries in their order: ids 5, 0, 3 become 0, 5, 3.
    std::stable_partition(list.begin(), list.end(), [&](const auto& e) { return id(*e) == 0; });
    return list;
}

}  // namespace

// ---- ZTNiceNameFormatter ----

bool ZTNiceNameFormatter::isValidCharacter(char32_t c) {
    // Letters are accepted by having a case, so "É" passes while a space, an underscore or a
    // script without upper and lower case does not.
    if (c == U'-' || (c >= U'0' && c <= U'9')) return true;
    auto w = static_cast<wint_t>(c);
    return iswupper_l(w, unicodeLocale()) || iswlower_l(w, unicodeLocale());
}

// True when the first character is its own upper case, so "Trip" and "2024" pass and "trip" fails.
// Empty text passes, which is why isValid checks the title for emptiness separately; malformed
// UTF-8 fails.
bool ZTNiceNameFormatter::startsCapitalized(const std::string& text) {
    auto chars = decodeUtf8(text);
    if (!chars) return false;
    if (chars->empty()) return true;
    auto first = static_cast<wint_t>((*chars)[0]);
    return towupper_l(first, unicodeLocale()) == first;
}

// Judges an edit before it is taken over. Empty text comes first so that the field can be cleared,
// and the length is counted in code points: "é" uses one place although it is two bytes.
bool ZTNiceNameFormatter::isPartialStringValid(const std::string& proposed, size_t proposedStart,
                                               const std::string&, size_t originalStart) const {
    if (proposed.empty()) return true;
    if (proposedStart == originalStart) return true;  // a deletion
    auto chars = decodeUtf8(proposed);
    if (!chars) return false;
    if (chars->size() > kMaxLength) return false;
    return std::all_of(chars->begin(), chars->end(), isValidCharacter);
}

// ---- ZTCreateGallerySheetController ----

ZTCreateGallerySheetController::ZTCreateGallerySheetController() {
    // The controls live inside the controller: their actions hold plain pointers to it.
    auto formatter = std::make_shared<ZTNiceNameFormatter>();
    // The lambda shares ownership of the formatter, which would otherwise be gone when the
    // constructor returns.
    niceNameField.partialValidator = [formatter](const std::string& p, size_t ps,
                                                 const std::string& o, size_t os) {
        return formatter->isPartialStringValid(p, ps, o, os);
    };
    // One handler serves the four fields, because the address preview and the Create button depend
    // on several of them together.
    for (auto* field : {&titleField, &niceNameField, &passwordField, &retypePasswordField})
        field->textDidChange = [this] { runGuarded([this] { controlTextDidChange(); }); };
    niceNameField.isValidObject = [this](const std::string& value) {
        return controlIsValidObject(niceNameField, value);
    };
    urlField.setText("");
    lockCheckbox.action = [this] { runGuarded([this] { lockItDownChange(); }); };
    createButton.setTitle(localized("Create"));
    createButton.action = [this] { runGuarded([this] { doCreate(); }); };
    cancelButton.setTitle(localized("Cancel"));
    cancelButton.action = [this] { runGuarded([this] { doCancel(); }); };
    addCategoryButton.action = [this] { runGuarded([this] { createCategory(); }); };
    addSubcategoryButton.action = [this] { runGuarded([this] { createSubCategory(); }); };
    addSharegroupButton.action = [this] { runGuarded([this] { createSharegroup(); }); };
    thumbnailsMatrix.selectCell(0, 1);
    privacyMatrix.selectCell(0, 0);
    passwordField.setEnabled(false);
    retypePasswordField.setEnabled(false);
    // The menus stay off until their lists are applied, and the add buttons until there is a
    // session to add to.
    for (auto* popup :
         {&templatePopup, &categoryPopup, &subCategoryPopup, &themePopup, &sharegroupPopup})
        popup->setEnabled(false);
    for (auto* button : {&addCategoryButton, &addSubcategoryButton, &addSharegroupButton})
        button->setEnabled(false);
    createButton.setEnabled(false);
}

ZTCreateGallerySheetController::~ZTCreateGallerySheetController() = default;

// The layout is loaded once and reused by later showings. On failure showSheetForSession stops
// before it touches the session or the fields.
bool ZTCreateGallerySheetController::createSheet() {
    if (theSheet.loaded()) return true;
    TROVEL_LOG_DEBUG("Create create gallery sheet");
    return theSheet.loadLayout();
}

// Prepares the sheet afresh for a session and opens it without waiting for lists still being
// fetched. The session must be set before the loads, which read it, and the three panels are given
// the same one. The controller has to be owned by a shared_ptr, since a load that needs the
// service calls shared_from_this.
bool ZTCreateGallerySheetController::showSheetForSession(
    std::shared_ptr<ZTSmugmugSession> session) {
    if (!createSheet()) return false;
    // Off while the menus are filled, so that setCategoryFrom restores the remembered subcategory;
    // left on, it would reset that preference to 0.
    configured_ = false;
    session_ = std::move(session);
    titleField.setText("");
    niceNameField.setText("");
    cancelButton.setEnabled(true);
    createButton.setEnabled(false);
    mainView.setCurrentPanel(kContentView);
    loadTemplates();
    loadCategories();
    if (showSharegroupsAndThemes()) {
        loadThemes();
        loadSharegroups();
    }
    createCategoryController.setSession(session_);
    createSubcategoryController.setSession(session_);
    createSharegroupController.setSession(session_);
    configured_ = true;
    theSheet.beginSheet(window);
    return true;
}

void ZTCreateGallerySheetController::doCancel() {
    TROVEL_LOG_INFO("Do cancel");
    configured_ = false;
    theSheet.endSheet(0);
}

// ---- the lists ----

void ZTCreateGallerySheetController::setTemplateContent(AlbumTemplateList list) {
    templates_ = std::move(list);
    fillPopup(templatePopup, templates_, templateTitle, [this] { setTemplateFrom(); });
}
void ZTCreateGallerySheetController::setCategoryContent(CategoryList list) {
    categories_ = std::move(list);
    fillPopup(
        categoryPopup, categories_, [](const ZTSmugMugCategory& c, size_t) { return c.name(); },
        [this] { setCategoryFrom(); });
}
void ZTCreateGallerySheetController::setSubCategoryContent(SubCategoryList list) {
    // With the placeholder in front, fillPopup's choice of the first entry means no subcategory.
    subCategories_ = placeholderFirst(
        std::move(list), [](const ZTSmugMugSubCategory& s) { return s.subCategoryId(); });
    fillPopup(
        subCategoryPopup, subCategories_,
        [](const ZTSmugMugSubCategory& s, size_t) { return s.name(); },
        [this] { setSubcategoryFrom(); });
}
void ZTCreateGallerySheetController::setThemeContent(ThemeList list) {
    themes_ = std::move(list);
    fillPopup(
        themePopup, themes_, [](const ZTSmugMugTheme& t, size_t) { return themeTitle(t); },
        [this] { setThemeFrom(); });
}
void ZTCreateGallerySheetController::setSharegroupContent(ShareGroupList list) {
    sharegroups_ = placeholderFirst(std::move(list),
                                    [](const ZTSmugMugShareGroup& g) { return g.sharegroupId(); });
    fillPopup(
        sharegroupPopup, sharegroups_,
        [](const ZTSmugMugShareGroup& g, size_t) { return g.name(); },
        [this] { setSharegroupFrom(); });
}

// Fill, choose, then refresh the shown title: each step needs the one before. The cached and the
// fetched path both end here.
void ZTCreateGallerySheetController::applyTemplates() {
    setTemplateContent(session_->albumTemplates());
    setDefaultTemplate();
    templatePopup.synchronizeTitleAndSelectedItem();
}

// The session serves as the cache. An empty list counts as not yet fetched, so an account without
// entries is asked again at the next showing.
void ZTCreateGallerySheetController::loadTemplates() {
    if (!session_->albumTemplates().empty()) {
        applyTemplates();
        templatePopup.setEnabled(true);
        return;
    }
    templatePopup.setEnabled(false);
    templateProgress.startAnimation();
    ++pendingLoads_;
    // Ties the answer to the session that asked. If the sheet has since been shown for another
    // one, the list is still stored in s, but the menu is left alone.
    auto s = session_;
    runInBackground(
        requestQueue_, shared_from_this(),
        [s] { return ZTSmugMugAlbumTemplate::albumTemplatesForSession(s); },
        [this, s](std::optional<AlbumTemplateList> fetched) {
            // Counted down before anything else, on failure as well, so that each started load is
            // matched by one finished load.
            --pendingLoads_;
            if (fetched) s->setAlbumTemplates(*fetched);
            if (s == session_) applyTemplates();
            templateProgress.stopAnimation();
            // After a failed fetch the menu stays off; albumTemplate() then yields null and the
            // gallery is made from the sheet's own settings.
            if (fetched) templatePopup.setEnabled(true);
        });
}

void ZTCreateGallerySheetController::applyCategories(bool fetched) {
    setCategoryContent(session_->categories());
    setDefaultCategory();
    categoryPopup.synchronizeTitleAndSelectedItem();
    categoryPopup.setEnabled(true);
    addCategoryButton.setEnabled(true);
    addSubcategoryButton.setEnabled(true);
    if (fetched) updateUrlField();
    // Fills the subcategory menu for the category just selected, since setDefaultCategory only
    // moves the selection.
    setCategoryFrom();
}

void ZTCreateGallerySheetController::loadCategories() {
    if (!session_->categories().empty()) {
        applyCategories(false);
        return;
    }
    categoryPopup.setEnabled(false);
    categoryProgress.startAnimation();
    ++pendingLoads_;
    auto s = session_;
    runInBackground(
        requestQueue_, shared_from_this(),
        [s] { return ZTSmugMugCategory::categoriesForSession(s); },
        [this, s](std::optional<CategoryList> fetched) {
            --pendingLoads_;
            if (fetched) s->setCategories(*fetched);
            categoryProgress.stopAnimation();
            // The counter, the stored list and the spinner belong to the request and are settled
            // by now; the menus belong to whichever session the sheet shows.
            if (s != session_) return;
            // A list that arrives after the sheet showed is still set-up, not the user's
            // choice: the remembered subcategory is selected again, not forgotten.
            bool wasConfigured = configured_;
            configured_ = false;
            applyCategories(true);
            configured_ = wasConfigured;
        });
}

void ZTCreateGallerySheetController::applyThemes() {
    setThemeContent(session_->themes());
    setDefaultTheme();
    themePopup.synchronizeTitleAndSelectedItem();
    themePopup.setEnabled(!session_->themes().empty());
}

// Shows or hides the theme and sharegroup controls as the session's dialect allows, and tells the
// caller whether to load their lists. When hidden, both lists are emptied, so theme() and
// sharegroup() return null: albumOptions then sends theme id 0 and doCreate adds the album to no
// group.
bool ZTCreateGallerySheetController::showSharegroupsAndThemes() {
    const bool shown = session_->dialect().hasSharegroupsAndThemes();
    for (ui::PopUpModel* popup : {&themePopup, &sharegroupPopup}) popup->setHidden(!shown);
    addSharegroupButton.setHidden(!shown);
    sharegroupsAndThemesNote.setText(
        shown ? std::string()
              : localized("SmugMug's API v2 has no themes or sharegroups for new accounts, so "
                          "the gallery is made without them."));
    if (!shown) {
        // Nothing of an earlier showing's lists may reach the new gallery.
        setThemeContent({});
        setSharegroupContent({});
    }
    return shown;
}

// Works as loadTemplates does, except that applyThemes enables the menu by whether the session has
// themes, not by whether the fetch succeeded.
void ZTCreateGallerySheetController::loadThemes() {
    if (!session_->themes().empty()) {
        applyThemes();
        return;
    }
    themePopup.setEnabled(false);
    themeProgress.startAnimation();
    ++pendingLoads_;
    auto s = session_;
    runInBackground(
        requestQueue_, shared_from_this(), [s] { return ZTSmugMugTheme::themesForSession(s); },
        [this, s](std::optional<ThemeList> fetched) {
            --pendingLoads_;
            if (fetched) s->setThemes(*fetched);
            themeProgress.stopAnimation();
            if (s == session_) applyThemes();
        });
}

void ZTCreateGallerySheetController::applySharegroups() {
    setSharegroupContent(session_->sharegroups());
    setDefaultSharegroup();
    sharegroupPopup.synchronizeTitleAndSelectedItem();
    // A single entry leaves nothing to choose: "None" alone keeps the menu off, "None" with one
    // group turns it on.
    sharegroupPopup.setEnabled(sharegroups_.size() > 1);
    addSharegroupButton.setEnabled(true);
}

void ZTCreateGallerySheetController::loadSharegroups() {
    if (!session_->sharegroups().empty()) {
        applySharegroups();
        return;
    }
    sharegroupPopup.setEnabled(false);
    sharegroupProgress.startAnimation();
    ++pendingLoads_;
    auto s = session_;
    runInBackground(
        requestQueue_, shared_from_this(),
        [s] { return ZTSmugMugShareGroup::sharegroupsForSession(s); },
        [this, s](std::optional<ShareGroupList> fetched) {
            --pendingLoads_;
            if (fetched) s->setSharegroups(*fetched);
            sharegroupProgress.stopAnimation();
            if (s == session_) applySharegroups();
        });
}

// ---- default selections ----

void ZTCreateGallerySheetController::setDefaultTemplate() {
    // An id of 0 means nothing is remembered. An id no longer in the list leaves the first entry
    // selected and the preference untouched; a match runs setTemplateFrom, because other controls
    // depend on the template.
    auto last = static_cast<uint64_t>(prefs()->lastTemplateID());
    if (last == 0) return;
    if (selectFirst(templatePopup, templates_,
                    [last](const ZTSmugMugAlbumTemplate& t) { return t.templateId() == last; }))
        setTemplateFrom();
}

void ZTCreateGallerySheetController::setDefaultCategory() {
    auto last = static_cast<uint64_t>(prefs()->lastCategoryID());
    if (last == 0) return;
    selectFirst(categoryPopup, categories_,
                [last](const ZTSmugMugCategory& c) { return c.categoryId() == last; });
}

void ZTCreateGallerySheetController::setDefaultSharegroup() {
    // Needs no test for 0, since that id matches the placeholder, which is a valid choice here.
    auto last = static_cast<uint64_t>(prefs()->lastSharegroupID());
    selectFirst(sharegroupPopup, sharegroups_,
                [last](const ZTSmugMugShareGroup& g) { return g.sharegroupId() == last; });
}

void ZTCreateGallerySheetController::setDefaultTheme() {
    // Tries the remembered theme first, then one named "default" in English or in the user's
    // language, and at last entry 0. The variable found only feeds the log line and may be null
    // there.
    auto last = static_cast<uint64_t>(prefs()->lastThemeID());
    if (last != 0 && selectFirst(themePopup, themes_,
                                 [last](const ZTSmugMugTheme& t) { return t.themeId() == last; }))
        return;
    std::string localDefault = localized("default");
    size_t index = 0;
    std::shared_ptr<ZTSmugMugTheme> found;
    for (size_t i = 0; i < themes_.size(); ++i) {
        if (themes_[i]->name() == "default" || themes_[i]->name() == localDefault) {
            index = i;
            found = themes_[i];
            break;
        }
    }
    TROVEL_LOG_INFO("Default theme %@ entry %d", found, static_cast<int>(index));
    // An empty menu has no entry 0 to select.
    if (!themePopup.menu().items().empty()) themePopup.selectItemAtIndex(index);
}

// ---- control actions ----

void ZTCreateGallerySheetController::setTemplateFrom() {
    // Entry 0 stands for no template. Only then do the thumbnail and privacy choices count, as
    // albumOptions leaves them out once a template is chosen, so their controls are switched off
    // to match.
    auto index = templatePopup.selectedIndex();
    bool none = !index || *index == 0;
    for (auto* matrix : {&thumbnailsMatrix, &privacyMatrix}) matrix->setEnabled(none);
    lockCheckbox.setEnabled(none);
    passwordField.setEnabled(none);
    auto chosen = albumTemplate();
    prefs()->setLastTemplateID(none || !chosen ? 0 : static_cast<int64_t>(chosen->templateId()));
}

void ZTCreateGallerySheetController::setCategoryFrom() {
    // Rebuilds everything that hangs on the category: the subcategory menu, the remembered ids and
    // the address preview. It serves both the menu's action and the set-up, with configured_
    // telling them apart.
    auto chosen = category();
    if (!chosen) {
        updateUrlField();
        return;
    }
    TROVEL_LOG_DEBUG("Category %@", *chosen);
    setSubCategoryContent(chosen->subCategories());
    subCategoryPopup.synchronizeTitleAndSelectedItem();
    subCategoryPopup.setEnabled(subCategories_.size() > 1);
    // A user's new category makes the remembered subcategory meaningless, as that belonged to the
    // old one, so it is reset to 0. During set-up the remembered subcategory is looked up in the
    // fresh menu instead.
    if (configured_) {
        prefs()->setLastCategoryID(static_cast<int64_t>(chosen->categoryId()));
        prefs()->setLastSubCategoryID(0);
    } else if (auto last = static_cast<uint64_t>(prefs()->lastSubCategoryID()); last != 0) {
        selectFirst(subCategoryPopup, subCategories_,
                    [last](const ZTSmugMugSubCategory& s) { return s.subCategoryId() == last; });
        subCategoryPopup.synchronizeTitleAndSelectedItem();
    }
    updateUrlField();
}

void ZTCreateGallerySheetController::setSubcategoryFrom() {
    auto chosen = subCategory();
    // The placeholder comes back from subCategory() as null, so choosing it stores 0.
    prefs()->setLastSubCategoryID(chosen ? static_cast<int64_t>(chosen->subCategoryId()) : 0);
    updateUrlField();
}

void ZTCreateGallerySheetController::setThemeFrom() {
    auto chosen = theme();
    prefs()->setLastThemeID(chosen ? static_cast<int64_t>(chosen->themeId()) : 0);
}

void ZTCreateGallerySheetController::setSharegroupFrom() {
    auto chosen = sharegroup();
    prefs()->setLastSharegroupID(chosen ? static_cast<int64_t>(chosen->sharegroupId()) : 0);
}

void ZTCreateGallerySheetController::lockItDownChange() {
    bool on = lockCheckbox.on();
    passwordField.setEnabled(on);
    retypePasswordField.setEnabled(on);
    // The password rule in isValid applies only while needPassword() holds, so the button is
    // judged again after the switch.
    createButton.setEnabled(isValid());
}

// Builds the path from its end forwards, with the title standing in for an empty nice name. Nice
// name "Rome", subcategory "Italy" and category "Travel" give "Italy/Rome" and then
// "Travel/Italy/Rome". Without a session or a nickname the old text stays.
void ZTCreateGallerySheetController::updateUrlField() {
    if (!session_) return;
    auto account = session_->accountDetails();
    if (!account || account->nickName().empty()) return;
    std::string part = niceName().empty() ? title() : niceName();
    auto sub = subCategory();
    if (sub && sub->categoryId() != 0) part = format("%@/%@", sub->name(), part);
    // Without a category (the command line may choose none) the path has no empty segment.
    auto cat = category();
    if (cat) part = format("%@/%@", cat->name(), part);
    urlField.setText(
        format("http://%@.%@/%@", account->nickName(), ServiceConfig::current().webDomain, part));
}

void ZTCreateGallerySheetController::createCategory() {
    mainView.setCurrentPanel(kCategoryView);
}

void ZTCreateGallerySheetController::createSubCategory() {
    // The panel gets the category as chosen at this moment, because the new subcategory is to be
    // filed under it.
    createSubcategoryController.setCategory(category());
    mainView.setCurrentPanel(kSubcategoryView);
}

void ZTCreateGallerySheetController::createSharegroup() {
    mainView.setCurrentPanel(kSharegroupView);
}

void ZTCreateGallerySheetController::showMainView() {
    mainView.setCurrentPanel(kContentView);
}

// ---- what the panels hand back ----

void ZTCreateGallerySheetController::addCategory(
    const std::shared_ptr<ZTSmugMugCategory>& newCategory) {
    // The session's list grows first and the menu is rebuilt from it, so menu and categories_ keep
    // the same order. The new entry is then found by name, wherever the session placed it.
    session_->addCategory(newCategory);
    setCategoryContent(session_->categories());
    selectTitle(categoryPopup, newCategory->name());
    // The new category's (empty) subcategory menu and the preview follow it at once.
    setCategoryFrom();
}

void ZTCreateGallerySheetController::addSubCategory(
    const std::shared_ptr<ZTSmugMugSubCategory>& newSubCategory,
    const std::shared_ptr<ZTSmugMugCategory>& parent) {
    parent->addSubCategory(newSubCategory);
    // The menu shows only the selected category's children. For another parent just that parent's
    // list grows, and the entry appears once that category is chosen.
    if (parent == category()) {
        setSubCategoryContent(parent->subCategories());
        selectTitle(subCategoryPopup, newSubCategory->name());
        subCategoryPopup.setEnabled(subCategories_.size() > 1);
        setSubcategoryFrom();
    }
}

void ZTCreateGallerySheetController::addSharegroup(
    const std::shared_ptr<ZTSmugMugShareGroup>& newSharegroup) {
    session_->addSharegroup(newSharegroup);
    setSharegroupContent(session_->sharegroups());
    selectTitle(sharegroupPopup, newSharegroup->name());
    // The first real group beside the placeholder brings the size to 2 and turns the menu on.
    sharegroupPopup.setEnabled(sharegroups_.size() > 1);
    setSharegroupFrom();
}

// ---- text fields and validity ----

void ZTCreateGallerySheetController::controlTextDidChange() {
    size_t length = ui::characterCount(niceName());
    // The lengths are unsigned, so for a text over the limit the subtraction would wrap to a huge
    // number; the counter then keeps its last value.
    if (length <= ZTNiceNameFormatter::kMaxLength)
        niceNameCounter.setText(
            format("%d", static_cast<int>(ZTNiceNameFormatter::kMaxLength - length)));
    updateUrlField();
    createButton.setEnabled(isValid());
}

bool ZTCreateGallerySheetController::controlIsValidObject(const ui::EditableTextFieldModel& control,
                                                          const std::string& value) const {
    // The field is recognised by its address, so the caller must pass the member itself and not a
    // copy.
    if (&control != &niceNameField) return true;
    if (ui::characterCount(value) > ZTNiceNameFormatter::kMaxLength) return false;
    return ZTNiceNameFormatter::startsCapitalized(value);
}

// Decides whether Create may be pressed. The title is required and must start capitalized; the
// nice name may be empty, since startsCapitalized accepts that. A password must be present and
// typed the same twice, but only when needPassword() asks for one.
bool ZTCreateGallerySheetController::isValid() const {
    if (title().empty() || !ZTNiceNameFormatter::startsCapitalized(title())) return false;
    if (!ZTNiceNameFormatter::startsCapitalized(niceName())) return false;
    if (needPassword() && (password().empty() || password() != retypePasswordField.text()))
        return false;
    return true;
}

// ---- the current choices ----

std::shared_ptr<ZTSmugMugAlbumTemplate> ZTCreateGallerySheetController::albumTemplate() const {
    // Entry 0 is the no-template choice. With nothing selected the comparison is false, and
    // selected() returns null in its turn.
    if (templatePopup.selectedIndex() == size_t{0}) return nullptr;
    return selected(templatePopup, templates_);
}
std::shared_ptr<ZTSmugMugCategory> ZTCreateGallerySheetController::category() const {
    return selected(categoryPopup, categories_);
}
std::shared_ptr<ZTSmugMugSubCategory> ZTCreateGallerySheetController::subCategory() const {
    auto sub = selected(subCategoryPopup, subCategories_);
    // Hides the placeholder from callers. sharegroup() does hand its placeholder out, so doCreate
    // tests for id 0 itself.
    return sub && sub->subCategoryId() != 0 ? sub : nullptr;
}
std::shared_ptr<ZTSmugMugTheme> ZTCreateGallerySheetController::theme() const {
    return selected(themePopup, themes_);
}
std::shared_ptr<ZTSmugMugShareGroup> ZTCreateGallerySheetController::sharegroup() const {
    return selected(sharegroupPopup, sharegroups_);
}

// Turns the sheet's state into the options for createAlbumForSession. An empty nice name is left
// out, the theme is included even when it is 0, and a subcategory goes only together with its
// category.
nlohmann::json ZTCreateGallerySheetController::albumOptions() const {
    nlohmann::json options = nlohmann::json::object();
    if (!niceName().empty()) options[SM_NICENAME_KEY] = niceName();
    auto chosenTemplate = albumTemplate();
    if (chosenTemplate) {
        TROVEL_LOG_DEBUG("Setting a template %@", *chosenTemplate);
        options[SM_TEMPLATE_ID_KEY] = chosenTemplate->templateId();
    }
    auto chosenTheme = theme();
    options[SM_THEME_ID_KEY] = chosenTheme ? chosenTheme->themeId() : uint64_t{0};
    if (auto cat = category()) {
        options[SM_CATEGORY_ID_KEY] = cat->categoryId();
        if (auto sub = subCategory()) options[SM_SUBCATEGORY_ID_KEY] = sub->subCategoryId();
    }
    // A chosen template takes the place of these settings, so they are sent only without one.
    if (!chosenTemplate) {
        options[SM_SQUARE_THUMBS_KEY] = squareThumbs() ? SM_TRUE_VALUE : SM_FALSE_VALUE;
        options[SM_PUBLIC_KEY] = isPublic() ? SM_TRUE_VALUE : SM_FALSE_VALUE;
        if (needPassword()) options[SM_PASSWORD_KEY] = password();
    }
    return options;
}

namespace {

// Carries the result from the background work to the callback. A null album means that error
// applies; the two sharegroup fields have meaning only beside an album that was made.
struct CreateOutcome {
    std::shared_ptr<ZTSmugMugAlbum> album;
    Error error;
    bool sharegroupFailed = false;
    Error sharegroupError;
};

}  // namespace

void ZTCreateGallerySheetController::doCreate() {
    // Ignores a second call while a request is running, which would otherwise create the gallery
    // twice.
    if (creating_ || !session_) return;
    TROVEL_LOG_INFO("Do create");
    cancelButton.setEnabled(false);
    createButton.setEnabled(false);
    progress.startAnimation();
    creating_ = true;
    // The choices are read here, before the work starts, so the background part touches no
    // controls and later edits cannot mix into the request.
    auto s = session_;
    std::string galleryTitle = title();
    nlohmann::json options = albumOptions();
    auto cat = category();
    auto sub = subCategory();
    auto group = sharegroup();
    std::string address = urlField.text();
    runInBackground(
        requestQueue_, shared_from_this(),
        [s, galleryTitle, options, group] {
            CreateOutcome outcome;
            outcome.album =
                ZTSmugMugAlbum::createAlbumForSession(s, galleryTitle, options, &outcome.error);
            // The album must exist before it can join a group, and the placeholder with id 0 is no
            // group to join. A failure here does not undo the album.
            if (outcome.album && group && group->sharegroupId() != 0)
                outcome.sharegroupFailed =
                    !group->addAlbumToSharegroup(*outcome.album, s, &outcome.sharegroupError);
            return outcome;
        },
        [this, s, cat, sub, group, address](const CreateOutcome& outcome) {
            creating_ = false;
            if (outcome.album) {
                // The album receives its category and subcategory and enters the session before
                // finish posts the notification, so observers find it complete and listed.
                outcome.album->setCategory(cat);
                outcome.album->setSubCategory(sub);
                s->addAlbum(outcome.album);
                createdAddress_ = address;
                // Kept as a callable because it runs either at once or after the sharegroup alert.
                // It ends the sheet with 1, where doCancel ends it with 0.
                auto finish = [this, album = outcome.album] {
                    NotificationCenter::defaultCenter().post(AlbumAddedNotification, album);
                    configured_ = false;
                    theSheet.endSheet(1);
                };
                if (outcome.sharegroupFailed) {
                    TROVEL_LOG_WARN("Failed to add album %@ to sharegroup %@", *outcome.album,
                                    group);
                    // The gallery exists all the same: it is announced once the alert is read.
                    presentErrorAlert(outcome.sharegroupError, finish);
                } else {
                    finish();
                }
            } else {
                // The sheet stays open with its entries kept, and Create comes back on so that the
                // user can try again.
                presentErrorAlert(outcome.error);
                createButton.setEnabled(true);
            }
            progress.stopAnimation();
            cancelButton.setEnabled(true);
        });
}

}  // namespace trovel
