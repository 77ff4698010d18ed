// The review view's logic over its control models.
#include "app/image_view_controller.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/trovel_base.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"

namespace trovel {

namespace {

// The length test must come first: std::equal walks the whole prefix and would run past the end of
// a shorter text. The bytes are taken as unsigned char because std::tolower is undefined for
// negative values. An empty prefix matches every text.
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    return std::equal(
        prefix.begin(), prefix.end(), text.begin(),
        [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// Category "Travel", subcategory "Italy" and title "Rome" give "Travel > Italy > Rome"; without a
// subcategory "Travel > Rome", and without a category just "Rome".
std::string albumTitle(const ZTSmugMugAlbum& album) {
    if (!album.category()) return album.title();
    if (album.subCategory())
        return album.category()->name() +
               format(" > %@ > %@", album.subCategory()->name(), album.title());
    return album.category()->name() + format(" > %@", album.title());
}

// Copies a menu with every leaf's action replaced.
std::vector<ui::MenuItem> withAction(const std::vector<ui::MenuItem>& items,
                                     const std::function<void(const ui::MenuItem&)>& action) {
    // Works on copies, so the menu passed in keeps its own actions. Submenus are handled by
    // recursion. A separator or an item with no representedObject loses its action, since it has
    // nothing to hand to one.
    std::vector<ui::MenuItem> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        ui::MenuItem copy = item;
        if (copy.hasSubmenu)
            copy.submenu = withAction(item.submenu, action);
        else if (!copy.separator && copy.representedObject.has_value())
            copy.action = action;
        else
            copy.action = nullptr;
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace

// Controllers are made here and not by the constructor alone: loadView calls weak_from_this(),
// which gives an empty pointer until a shared_ptr owns the object, so it cannot run during
// construction.
std::shared_ptr<ZTTrovelImageViewController> ZTTrovelImageViewController::create() {
    auto controller = std::make_shared<ZTTrovelImageViewController>();
    controller->loadView();
    return controller;
}

ZTTrovelImageViewController::ZTTrovelImageViewController() = default;

ZTTrovelImageViewController::~ZTTrovelImageViewController() {
    // The observer exists only once loadView has run.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(captionObserver_);
}

void ZTTrovelImageViewController::loadView() {
    std::weak_ptr<ZTTrovelImageViewController> weak = weak_from_this();
    // Held weakly, so the registration does not keep the controller alive and a notification that
    // comes late finds nothing to call.
    captionObserver_ = NotificationCenter::defaultCenter().addObserver(
        CaptionFormatChangeNotification, nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->captionFormatChanged();
        });
    observing_ = true;

    // The callbacks of the controls hold a plain this, so they must not be called once the
    // controller is gone. A shared pointer in them would keep the controller alive through its own
    // controls.
    imageBrowser.dataSource.numberOfItems = [this] { return numberOfItemsInImageBrowser(); };
    imageBrowser.dataSource.removeItems = [this](const std::vector<size_t>& indexes) {
        removeItemsAtIndexes(indexes);
    };
    imageBrowser.dataSource.moveItems = [this](const std::vector<size_t>& indexes, size_t to) {
        return moveItemsAtIndexes(indexes, to);
    };
    imageBrowser.dataSource.selectionDidChange = [this] { imageBrowserSelectionDidChange(); };
    captionField.textDidChange = [this] { textDidChange(); };
    captionField.textDidEndEditing = [this] { textDidEndEditing(); };
    keywordField.action = [this] { keywordsDidChange(); };
    keywordField.completions = [this](const std::string& s) { return completionsForSubstring(s); };
    replaceButton.setTitle(localized("Replace"));
    replaceButton.action = [this] { replaceExistingDidChange(); };

    auto& methods = updateButton.menu();
    methods.removeAllItems();
    const char* titles[] = {TROVEL_N_("Upload again"),
                            TROVEL_N_("Upload again, then update the details"),
                            TROVEL_N_("Update the details only")};
    // The tag is the value stored by setUpdateMethodOnReplace: 0 again, 1 again with details, 2
    // details only. updateDidChange reads the tag back, while the selection handler uses the
    // stored value as an item index, so tags and positions must stay equal.
    for (long tag = 0; tag < 3; ++tag) {
        ui::MenuItem item;
        item.title = localized(titles[tag]);
        item.tag = tag;
        item.action = [this](const ui::MenuItem&) { updateDidChange(); };
        methods.addItem(std::move(item));
    }
    updateButton.selectItemAtIndex(0);
    updateButton.setEnabled(false);

    // The zoom the user last settled on.
    double zoom = ZTTrovelPreferences::sharedDefaults()->gridZoom();
    zoomSlider.setValue(zoom);
    // Taken from the slider and not from the preference, so grid and slider start from the same
    // value. The slider's callbacks are attached after this, so loading does not write the zoom
    // back to the preferences.
    imageBrowser.setZoom(zoomSlider.value());
    zoomSlider.action = [this](double value) { zoomSliderDidChange(value); };
    zoomSlider.settled = [this](double value) { zoomSliderDidSettle(value); };

    auto& orders = sortMenu.menu();
    ui::MenuItem head;
    head.title = localized("Sort");
    orders.addItem(std::move(head));
    const std::pair<const char*, ReviewOrder> sorts[] = {
        {TROVEL_N_("By File Name"), ReviewOrder::Name},
        {TROVEL_N_("By Date Taken"), ReviewOrder::DateTaken},
        {TROVEL_N_("In the Order Added"), ReviewOrder::Host}};
    for (const auto& [text, order] : sorts) {
        ui::MenuItem item;
        item.title = localized(text);
        // The order travels in the tag; the action casts it back for sortBy.
        item.tag = static_cast<long>(order);
        item.representedObject = order;
        item.action = [this](const ui::MenuItem& chosen) {
            sortBy(static_cast<ReviewOrder>(chosen.tag));
        };
        orders.addItem(std::move(item));
    }
    orders.setShowsStateColumn(false);

    ui::MenuItem title;
    // Item 0 of this menu is its title: updateAlbumTitle rewrites it, so a gallery must not stand
    // there.
    title.title = localized("Select Gallery");
    albumPicker.menu().addItem(std::move(title));
    albumPicker.setEnabled(false);
    replaceButton.setHidden(true);
    captionField.setEditable(false);
    keywordField.setEnabled(false);
}

void ZTTrovelImageViewController::setupBrowsing() {
    imageBrowser.setAllowsEmptySelection(true);
    imageBrowser.setAllowsReordering(true);
    imageBrowser.reloadData();
}

void ZTTrovelImageViewController::setImageDetails(const Records& records) {
    imageDetails_ = records;
    imageBrowser.reloadData();
    imageBrowser.setAllowsEmptySelection(true);
    imageBrowser.setAllowsReordering(true);
    // The zoom stays the user's: photos added later do not shrink the grid back.
    if (currentItem_ &&
        std::find(imageDetails_.begin(), imageDetails_.end(), currentItem_) == imageDetails_.end())
        currentItem_.reset();
    // The selection is kept as indexes, and the same index may now mean another photo, so the
    // fields are filled again.
    imageBrowserSelectionDidChange();
}

void ZTTrovelImageViewController::setSession(std::shared_ptr<ZTSmugmugSession> session) {
    // Setting the same session again must not throw the user's selection back to the first photo.
    if (session == session_) return;
    session_ = std::move(session);
    imageBrowser.setAllowsEmptySelection(false);
    if (!imageDetails_.empty()) {
        // From here on an empty selection is not allowed, so the first photo is chosen. The
        // handler then looks up the gallery again, this time with the new session.
        imageBrowser.setSelection({0});
        imageBrowserSelectionDidChange();
    }
}

// Only the two text fields are closed when this is turned off. enabled_ is remembered because the
// selection handler consults it each time it fills them.
void ZTTrovelImageViewController::setEnabled(bool enabled) {
    enabled_ = enabled;
    captionField.setEditable(enabled);
    keywordField.setEnabled(enabled);
    // Turned on again, the fields take the state the selection gives them.
    if (enabled && !imageBrowser.selection().empty()) imageBrowserSelectionDidChange();
}

void ZTTrovelImageViewController::notifyRecordsChanged() {
    // The callback is optional.
    if (recordsChanged) recordsChanged();
}

// Rebuilds the gallery menu from a copy of source in which each gallery calls albumChanged. The
// source keeps its own actions, so one menu model can serve more than this view.
void ZTTrovelImageViewController::setAlbumMenu(const ui::MenuModel& source) {
    std::weak_ptr<ZTTrovelImageViewController> weak = weak_from_this();
    auto action = [weak](const ui::MenuItem& item) {
        if (auto self = weak.lock()) self->albumChanged(item);
    };
    auto items = withAction(source.items(), action);
    // A first item with no submenu and no object, and which is not a separator, is taken as the
    // title.
    bool hasTitle = !items.empty() && !items[0].hasSubmenu && !items[0].separator &&
                    !items[0].representedObject.has_value();
    auto& menu = albumPicker.menu();
    menu.removeAllItems();
    menu.setShowsStateColumn(false);
    // Without a title item a blank one is put first; otherwise updateAlbumTitle would write over
    // the name of the first gallery.
    if (!hasTitle) menu.addItem(ui::MenuItem{});
    for (auto& item : items) menu.addItem(std::move(item));
    updateAlbumTitle();
}

// ---- actions ----

void ZTTrovelImageViewController::albumChanged(const ui::MenuItem& item) {
    // The pointer form of any_cast gives null on another type instead of throwing, so an item that
    // holds no gallery is ignored.
    auto album = std::any_cast<std::shared_ptr<ZTSmugMugAlbum>>(&item.representedObject);
    if (!album) return;
    // Must come before albumDidChange, which takes the id to write from currentAlbum_.
    setCurrentAlbum(*album);
    TROVEL_LOG_INFO("Set image album : %@", currentAlbum_);
    albumDidChange();
}

void ZTTrovelImageViewController::albumDidChange() {
    auto selected = selectedRecords();
    if (selected.empty()) return;
    // With no album the id is 0, which sends the photos to the export's gallery.
    uint64_t id = currentAlbum_ ? currentAlbum_->albumId() : 0;
    for (const auto& record : selected) {
        TROVEL_LOG_DEBUG("albumDidChange %@ %@", currentAlbum_, record->smugMugImage());
        record->smugMugImage()->setAlbumId(id);
    }
    notifyRecordsChanged();
}

// Gives each selected photo the field's whole list of keywords. For a multiple selection the field
// starts empty, so the list holds what was typed there and not what the photos had before.
void ZTTrovelImageViewController::keywordsDidChange() {
    TROVEL_LOG_DEBUG("Keywords changed");
    auto selected = selectedRecords();
    if (selected.empty()) return;
    const auto& tokens = keywordField.tokens();
    for (const auto& record : selected) {
        TROVEL_LOG_DEBUG("keywordsDidChange %@ %@", nlohmann::json(tokens), record->smugMugImage());
        record->setImageKeywords(tokens);
        TROVEL_LOG_DEBUG("New keywords %@", record->keywordString());
    }
    // These keywords are then offered by completionsForSubstring.
    ZTTrovelKeywordStore::sharedKeywordStore()->addKeywords(tokens);
}

void ZTTrovelImageViewController::textDidChange() {
    // While several photos are selected the text goes to all of them when the edit ends;
    // writing each keystroke into the one shown before would change a photo the user no
    // longer looks at.
    if (currentItem_ && imageBrowser.selection().size() == 1) {
        currentItem_->setImageTitle(captionField.text());
        imageBrowser.reloadData();
    }
}

void ZTTrovelImageViewController::textDidEndEditing() {
    captionDidChange();
}

void ZTTrovelImageViewController::captionDidChange() {
    TROVEL_LOG_DEBUG("Caption changed");
    auto selected = selectedRecords();
    // An empty field is not written. With several photos selected the field starts blank, so
    // leaving it untouched would otherwise clear all their titles. For a single photo a cleared
    // caption has already been stored by textDidChange.
    if (selected.empty() || captionField.text().empty()) return;
    for (const auto& record : selected) record->setImageTitle(captionField.text());
    imageBrowser.reloadData();
}

void ZTTrovelImageViewController::replaceExistingDidChange() {
    bool on = replaceButton.on();
    auto selected = selectedRecords();
    for (const auto& record : selected) {
        record->setReplaceExisting(on);
        if (on) {
            // A replacement goes where the copy is, so the photo returns to its original gallery.
            // Turning replace off sets the gallery to 0 instead, and the photo follows the export.
            record->smugMugImage()->setAlbumId(record->originalAlbumId());
            // Looked up only for a single photo: several may come from different galleries, and
            // the menu can name just one.
            if (selected.size() == 1 && session_)
                currentAlbum_ = session_->albumForID(record->originalAlbumId());
        } else {
            record->smugMugImage()->setAlbumId(0);
        }
    }
    if (on) {
        // The gallery picker and the update method exclude each other: a replacement has a fixed
        // gallery, and a method matters only for a replacement. The selection handler keeps the
        // same rule.
        albumPicker.setEnabled(false);
        updateButton.setEnabled(true);
    } else {
        albumPicker.setEnabled(true);
        updateButton.setEnabled(false);
        // Cleared before updateAlbumTitle, which then finds the selected photos at gallery 0 and
        // names the export's gallery.
        currentAlbum_.reset();
    }
    updateAlbumTitle();
    notifyRecordsChanged();
}

void ZTTrovelImageViewController::updateDidChange() {
    auto selected = selectedRecords();
    auto index = updateButton.selectedIndex();
    if (selected.empty() || !index) return;
    // The tag holds the stored value, not the position, and an index outside the menu would make
    // at() throw.
    auto method = static_cast<int32_t>(updateButton.menu().items().at(*index).tag);
    for (const auto& record : selected) record->setUpdateMethodOnReplace(method);
    notifyRecordsChanged();
}

void ZTTrovelImageViewController::zoomSliderDidChange(double value) {
    // Dragging and letting go both pass through this clamp, so the grid stays between
    // kReviewZoomMin and kReviewZoomMax.
    imageBrowser.setZoom(std::clamp(value, kReviewZoomMin, kReviewZoomMax));
}

void ZTTrovelImageViewController::zoomSliderDidSettle(double value) {
    zoomSliderDidChange(value);
    // Written once the user lets go, not at every step of a drag.
    ZTTrovelPreferences::sharedDefaults()->setGridZoom(imageBrowser.zoom());
}

void ZTTrovelImageViewController::sortBy(ReviewOrder order) {
    TROVEL_LOG_INFO("Sort %d", static_cast<int>(order));
    // Taken before sorting, while the selected indexes still point at the right photos. Afterwards
    // the same records are looked up in the new order: with C selected in A, B, C and a new order
    // of C, A, B, index 2 becomes index 0.
    auto chosen = selectedRecords();
    // Reorders the list itself, so indexes used after this line refer to the new order.
    sortRecords(imageDetails_, order);
    imageBrowser.reloadData();
    std::vector<size_t> now;
    for (size_t i = 0; i < imageDetails_.size(); ++i)
        if (std::find(chosen.begin(), chosen.end(), imageDetails_[i]) != chosen.end())
            now.push_back(i);
    imageBrowser.setSelection(now);
}

void ZTTrovelImageViewController::captionFormatChanged() {
    std::weak_ptr<ZTTrovelImageViewController> weak = weak_from_this();
    // The update is queued on the main queue and not done inside the notification. The controller
    // may go away before it runs, hence the weak pointer and the test.
    MainQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->imageBrowser.reloadData();
        if (self->currentItem_) {
            // The title is asked for again, since the text a photo shows may depend on the caption
            // format.
            self->captionField.setText(self->currentItem_->imageTitle());
            self->captionField.setEditable(false);
        }
    });
}

// ---- data source ----

size_t ZTTrovelImageViewController::numberOfItemsInImageBrowser() const {
    TROVEL_LOG_DEBUG("Reorder? %d %d", imageBrowser.allowsReordering(),
                     static_cast<int>(imageDetails_.size()));
    return imageDetails_.size();
}

std::shared_ptr<ZTSmugMugImageObject> ZTTrovelImageViewController::itemAtIndex(size_t index) const {
    // An index past the end gives null, so the caller has to test the result.
    return index < imageDetails_.size() ? imageDetails_[index] : nullptr;
}

void ZTTrovelImageViewController::removeItemsAtIndexes(const std::vector<size_t>& indexes) {
    // Sorted and without duplicates, because the loop erases from the highest index down: an erase
    // then does not shift the indexes still to come, and a repeated one would remove the neighbour
    // as well.
    std::vector<size_t> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (*it >= imageDetails_.size()) continue;
        // The record may still be held elsewhere after it leaves this list; the mark tells the
        // others that it is not to be exported.
        imageDetails_[*it]->setShouldExport(false);
        if (imageDetails_[*it] == currentItem_) currentItem_.reset();
        imageDetails_.erase(imageDetails_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // What was selected is gone: the photo after the first removed one is selected, so Delete
    // can be pressed again; none when the grid allows an empty selection and none is left.
    std::vector<size_t> next;
    if (!sorted.empty() && !imageDetails_.empty()) {
        // Of five photos, removing 1 and 3 leaves three: min(1, 2) = 1, which is the photo
        // formerly at 2. Removing the last, 4, gives min(4, 3) = 3, the new last photo.
        size_t first = std::min(sorted.front(), imageDetails_.size() - 1);
        next.push_back(first);
    }
    // The grid has to know the new count before it is given indexes into the shortened list.
    imageBrowser.reloadData();
    imageBrowser.setSelection(next);
    imageBrowserSelectionDidChange();
    if (!sorted.empty()) notifyRecordsChanged();
}

// Moves the photos as one block, in their list order, to just before the one now at destination,
// which is counted before anything is removed. Moving 0 and 2 of A B C D E to 4 gives B D A C E.
// Returns false when no index is in range, leaving the list as it was.
bool ZTTrovelImageViewController::moveItemsAtIndexes(const std::vector<size_t>& indexes,
                                                     size_t destination) {
    TROVEL_LOG_INFO("Move");
    std::vector<size_t> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::erase_if(sorted, [this](size_t i) { return i >= imageDetails_.size(); });
    if (sorted.empty()) return false;
    Records moved;
    size_t before = 0;
    for (size_t i : sorted) {
        moved.push_back(imageDetails_[i]);
        // Counts the moved photos that stand ahead of the destination; taking them out shifts it
        // down by that many.
        if (i < destination) ++before;
    }
    // From the highest index down, so the lower ones stay right.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        imageDetails_.erase(imageDetails_.begin() + static_cast<std::ptrdiff_t>(*it));
    // In the example above 4 - 2 = 2. The subtraction cannot go below zero, because the indexes
    // counted are distinct and all smaller than destination. A destination past the end is brought
    // back to the end.
    size_t at = std::min(destination - before, imageDetails_.size());
    imageDetails_.insert(imageDetails_.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(),
                         moved.end());
    imageBrowser.reloadData();
    std::vector<size_t> now;
    // The block stays selected at its new place: two photos inserted at 2 give 2 and 3.
    for (size_t i = 0; i < moved.size(); ++i) now.push_back(at + i);
    imageBrowser.setSelection(now);
    imageBrowserSelectionDidChange();
    return true;
}

// Fills every field from the selection and decides which controls can be used. Methods that change
// the list or the session call it themselves after setting the selection, so the fields do not go
// on showing an earlier photo.
void ZTTrovelImageViewController::imageBrowserSelectionDidChange() {
    const auto& selection = imageBrowser.selection();
    TROVEL_LOG_DEBUG("Image selection changed %@", nlohmann::json(selection));
    if (selection.empty()) {
        // Without a current photo textDidChange has nowhere to write.
        currentItem_.reset();
        captionField.setText("");
        captionField.setPlaceholder("");
        captionField.setEditable(false);
        keywordField.setTokens({});
        keywordField.setPlaceholder("");
        keywordField.setEnabled(false);
        sizeField.setText("");
        imageView.setImage("", -1);
        replaceButton.setEnabled(false);
        replaceButton.setHidden(true);
        updateButton.setEnabled(false);
        albumPicker.setEnabled(false);
        return;
    }
    auto selected = selectedRecords();
    // One photo already on the service is enough to offer the replace button, but it shows as on
    // only when every selected photo is to be replaced. With one photo set to replace and one not,
    // it is visible and off, and the gallery picker stays usable.
    bool anyUploaded = std::any_of(selected.begin(), selected.end(),
                                   [](const auto& r) { return r->smugMugImage()->imageId() != 0; });
    bool replacing = std::all_of(selected.begin(), selected.end(),
                                 [](const auto& r) { return r->replaceExisting(); });
    if (selection.size() == 1) {
        currentItem_ = selected.front();
        TROVEL_LOG_DEBUG("Image selection changed %d %@", static_cast<int>(selection.front()),
                         currentItem_);
        imageView.setImage(currentItem_->thumbnailPath(), currentItem_->originalIndex());
        captionField.setText(currentItem_->imageTitle());
        captionField.setPlaceholder("");
        keywordField.setTokens(currentItem_->imageKeywords());
        sizeField.setText(sizeText(*currentItem_));
        // The menu shows the photo's own gallery, so a per-photo choice is seen again.
        uint64_t id = currentItem_->smugMugImage()->albumId();
        // Null when the photo has no gallery of its own or there is no session to look it up in;
        // updateAlbumTitle then picks the text.
        currentAlbum_ = id != 0 && session_ ? session_->albumForID(id) : nullptr;
        updateAlbumTitle();
        captionField.setEditable(enabled_);
        keywordField.setEnabled(enabled_);
        keywordField.setPlaceholder("");
        // Limits the stored method to the three items of the menu, whose positions equal their
        // tags.
        auto method = static_cast<size_t>(std::clamp(currentItem_->updateMethodOnReplace(), 0, 2));
        updateButton.selectItemAtIndex(method);
    } else {
        // The fields are blank and a placeholder says the values differ or are several; what is
        // typed goes to all the selected photos. currentItem_ is left as it was, which is why
        // textDidChange also tests the size of the selection.
        captionField.setText("");
        captionField.setPlaceholder(localized("Multiple values"));
        keywordField.setTokens({});
        keywordField.setPlaceholder(localized("Multiple values"));
        sizeField.setText("");
        imageView.setImage("", -1);
        // The menu names the photos' gallery when they share one, never the one of the photo
        // shown before.
        uint64_t id = selected.front()->smugMugImage()->albumId();
        bool shared = std::all_of(selected.begin(), selected.end(), [id](const auto& r) {
            return r->smugMugImage()->albumId() == id;
        });
        currentAlbum_ = shared && id != 0 && session_ ? session_->albumForID(id) : nullptr;
        updateAlbumTitle();
        // Editing several photos at once is what a multiple selection is for.
        captionField.setEditable(enabled_);
        keywordField.setEnabled(enabled_);
    }
    replaceButton.setHidden(!anyUploaded);
    replaceButton.setEnabled(anyUploaded);
    replaceButton.setOn(anyUploaded && replacing);
    updateButton.setEnabled(anyUploaded && replacing);
    // The gallery can be chosen unless the whole selection is being replaced, in which case it is
    // fixed to where the copies are.
    albumPicker.setEnabled(!(anyUploaded && replacing));
}

std::vector<std::string> ZTTrovelImageViewController::completionsForSubstring(
    const std::string& substring) const {
    std::vector<std::string> out;
    // Keeps the store's order. An empty substring offers every keyword.
    for (const auto& keyword : ZTTrovelKeywordStore::sharedKeywordStore()->keywords())
        if (startsWithIgnoringCase(keyword, substring)) out.push_back(keyword);
    return out;
}

void ZTTrovelImageViewController::setCurrentAlbum(std::shared_ptr<ZTSmugMugAlbum> album) {
    // Changes only what the menu shows; the photos get the gallery from albumDidChange.
    currentAlbum_ = std::move(album);
    updateAlbumTitle();
}

void ZTTrovelImageViewController::updateAlbumTitle() {
    // Photos of no gallery of their own go to the export's: the menu says so rather than asking
    // for a gallery they do not need.
    auto selected = selectedRecords();
    // The test for an empty selection is needed because all_of is true for no elements, and the
    // menu would then name the export's gallery with nothing selected.
    bool followExport =
        !selected.empty() && std::all_of(selected.begin(), selected.end(), [](const auto& r) {
            return r->smugMugImage() && r->smugMugImage()->albumId() == 0;
        });
    // A known album wins. "Select Gallery" is left for an empty selection and for photos that have
    // a gallery id but no album found for it.
    std::string title = currentAlbum_  ? albumTitle(*currentAlbum_)
                        : followExport ? localized("The export's gallery")
                                       : localized("Select Gallery");
    // setItemTitle writes to item 0, so one must exist even before a gallery menu has been set.
    if (albumPicker.menu().items().empty()) albumPicker.menu().addItem(ui::MenuItem{});
    albumPicker.menu().setItemTitle(0, title);
}

std::string ZTTrovelImageViewController::sizeText(const ZTSmugMugImageObject& record) {
    std::string text = record.imageSize();
    std::error_code ec;
    auto bytes = std::filesystem::file_size(record.imageUID(), ec);
    // The file's size follows the image's: 5,242,880 bytes / 1,048,576 adds ", 5.00 Mb". When the
    // size cannot be read, the text ends without it.
    if (!ec) text += ", " + format(localized("%0.2f Mb"), static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Turns the grid's indexes into records, in the order the grid gives them, leaving out an index
// past the end. The result holds its own shared pointers, so it stays good while the list is
// sorted or shortened.
ZTTrovelImageViewController::Records ZTTrovelImageViewController::selectedRecords() const {
    Records out;
    for (size_t i : imageBrowser.selection())
        if (i < imageDetails_.size()) out.push_back(imageDetails_[i]);
    return out;
}

}  // namespace trovel
