// The account and gallery menus' layouts.
#include "app/menus.h"

#include <algorithm>
#include <cctype>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

namespace {

// Lays out the account and gallery pop-up menus as lists of items, then loads such a list into a
// button. accountMenu and galleryMenu only build a MenuContents and touch no control; applyMenu is
// the step that changes a button. A gallery item carries its album as representedObject and the
// title item carries none, which is how hasTitleItem tells them apart later. Categories and
// subcategories sort without regard to case, galleries by plain title.
ui::MenuItem galleryItem(const std::shared_ptr<ZTSmugMugAlbum>& album, const MenuAction& choose) {
    ui::MenuItem item;
    item.title = album->title();
    item.tag = static_cast<long>(album->albumId());
    item.representedObject = album;
    item.action = choose;
    return item;
}

ui::MenuItem titleItem() {
    ui::MenuItem item;
    item.title = localized("Select Gallery");
    return item;
}

// Takes the list by value, so the caller's order stays untouched; galleries with equal titles keep
// their given order.
AlbumList sortedByTitle(AlbumList albums) {
    // Plain byte order, as the menu has always listed them: "C" before "b".
    std::stable_sort(albums.begin(), albums.end(),
                     [](const auto& a, const auto& b) { return a->title() < b->title(); });
    return albums;
}

bool lessCaseInsensitive(const std::string& a, const std::string& b) {
    // The parameters are unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

template <typename Map>
std::vector<std::string> sortedKeys(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) {
        // GALLERY_LIST is the key of a category's own galleries, not a subcategory; galleryMenu
        // places those itself.
        if (entry.first != GALLERY_LIST) {
            keys.push_back(entry.first);
        }
    }
    std::stable_sort(keys.begin(), keys.end(), lessCaseInsensitive);
    return keys;
}

ui::MenuItem submenuItem(const std::string& title) {
    ui::MenuItem item;
    item.title = title;
    item.hasSubmenu = true;
    return item;
}

}  // namespace

MenuContents accountMenu(const std::vector<std::string>& names,
                         const std::optional<std::string>& current, const MenuAction& choose,
                         const MenuAction& manage) {
    MenuContents menu;
    for (const auto& name : names) {
        ui::MenuItem item;
        item.title = name;
        item.action = choose;
        if (current && *current == name) {
            // Read before the push, so the size is the index this item is about to get: the second
            // name gives 1. If a name occurs twice, the later one is selected.
            menu.selected = menu.items.size();
        }
        menu.items.push_back(std::move(item));
    }
    menu.items.push_back(ui::MenuItem::separatorItem());
    ui::MenuItem manageItem;
    manageItem.title = localized("Manage Accounts..");
    manageItem.action = manage;
    menu.items.push_back(std::move(manageItem));
    return menu;
}

MenuContents galleryMenu(GalleryMenuStyle style, const AlbumList& albums, const AlbumGroups& groups,
                         const MenuAction& choose) {
    MenuContents menu;
    if (style == GalleryMenuStyle::List) {
        // With no galleries even the title item is left out, so hasTitleItem is false for this
        // menu; the hierarchy style adds it even when groups is empty.
        if (albums.empty()) {
            return menu;
        }
        TROVEL_LOG_DEBUG("Build popup (list) : %lu", albums.size());
        menu.items.push_back(titleItem());
        for (const auto& album : sortedByTitle(albums)) {
            menu.items.push_back(galleryItem(album, choose));
        }
        return menu;
    }
    TROVEL_LOG_DEBUG("Build popup (hierarchy) : %lu", groups.size());
    menu.items.push_back(titleItem());
    std::vector<std::string> categories;
    for (const auto& entry : groups) {
        categories.push_back(entry.first);
    }
    std::stable_sort(categories.begin(), categories.end(), lessCaseInsensitive);
    for (const auto& name : categories) {
        const AlbumGroup& group = groups.at(name);
        ui::MenuItem category = submenuItem(name);
        if (auto own = group.find(GALLERY_LIST); own != group.end()) {
            TROVEL_LOG_DEBUG("Generating galleries for category %@", name);
            AlbumList list = sortedByTitle(own->second);
            for (const auto& album : list) {
                category.submenu.push_back(galleryItem(album, choose));
            }
            // The group's size counts the GALLERY_LIST entry itself, so 2 or more means that a
            // subcategory follows. Three own galleries and one subcategory give three items, a
            // separator and a submenu.
            if (!list.empty() && group.size() >= 2) {
                category.submenu.push_back(ui::MenuItem::separatorItem());
            }
        }
        for (const auto& sub : sortedKeys(group)) {
            TROVEL_LOG_DEBUG("Generating galleries for subcategory %@", sub);
            ui::MenuItem subItem = submenuItem(sub);
            for (const auto& album : sortedByTitle(group.at(sub))) {
                subItem.submenu.push_back(galleryItem(album, choose));
            }
            category.submenu.push_back(std::move(subItem));
        }
        menu.items.push_back(std::move(category));
    }
    return menu;
}

std::string galleryFullTitle(const ZTSmugMugAlbum& album) {
    // The category is checked first, so a subcategory without a category does not show.
    if (!album.category()) {
        return album.title();
    }
    if (album.subCategory()) {
        return album.category()->name() +
               format(" > %@ > %@", album.subCategory()->name(), album.title());
    }
    return album.category()->name() + format(" > %@", album.title());
}

std::string galleryMenuTitle(const ZTSmugMugAlbum* current) {
    return current ? galleryFullTitle(*current) : localized("Select Gallery");
}

// Meant for gallery menus: account items have no representedObject either, so an account menu
// would pass this test too.
bool hasTitleItem(const std::vector<ui::MenuItem>& items) {
    return !items.empty() && !items[0].separator && !items[0].hasSubmenu &&
           !items[0].representedObject.has_value();
}

void applyMenu(ui::PopUpModel& button, MenuContents contents) {
    auto& menu = button.menu();
    menu.removeAllItems();
    menu.setShowsStateColumn(false);
    for (auto& item : contents.items) {
        menu.addItem(std::move(item));
    }
    // Selected last, since the index refers to the items just added; galleryMenu leaves it empty.
    button.selectItemAtIndex(contents.selected);
}

}  // namespace trovel
