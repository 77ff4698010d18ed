// The pane's account and gallery menus as pure functions: from the session's lists, the
// current account and the menu style to the items of a menu, so each layout can be checked as
// a table and the coordinator only puts the result into its pop-up buttons.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "platform/ui/control_models.h"

namespace trovel {

using MenuAction = std::function<void(const ui::MenuItem&)>;

// A menu's items and the one to show as selected.
struct MenuContents {
    std::vector<ui::MenuItem> items;
    std::optional<size_t> selected;
};

enum class GalleryMenuStyle { Hierarchy, List };

// The account menu: one item per name in the given order (the current one selected), a
// separator, and "Manage Accounts..".
MenuContents accountMenu(const std::vector<std::string>& names,
                         const std::optional<std::string>& current, const MenuAction& choose,
                         const MenuAction& manage);

// The gallery menu. Item 0 is the title item ("Select Gallery", no action), which carries the
// menu's visible title in both styles. Hierarchy: categories sorted case-insensitively, each a
// submenu of its own galleries by title, a separator, then its subcategories as submenus;
// galleries without a category are left out. List: every gallery of albums by title after the
// title item; no galleries leave the menu empty.
MenuContents galleryMenu(GalleryMenuStyle style, const AlbumList& albums, const AlbumGroups& groups,
                         const MenuAction& choose);

// "Category > Subcategory > Title", or "Category > Title"; a gallery without a category has
// only its title.
std::string galleryFullTitle(const ZTSmugMugAlbum& album);

// What the title item shows: the current gallery's full title, or "Select Gallery".
std::string galleryMenuTitle(const ZTSmugMugAlbum* current);

// Whether the menu's item 0 is the title item (and not a gallery that must keep its name).
bool hasTitleItem(const std::vector<ui::MenuItem>& items);

// Puts the contents into the button: items replaced, no state column, the selection set.
void applyMenu(ui::PopUpModel& button, MenuContents contents);

}  // namespace trovel
