// The account and gallery menus as tables: which items, in which order, with which tag and
// gallery, the title item in both styles, and what the title shows.
#include "app/menus.h"

#include <gtest/gtest.h>

#include <any>

#include "app/app_fixture.h"

namespace trovel {
namespace {

// Builds the gallery and account menus from small fixed data and compares them as lists of
// strings. album() makes one gallery with its category and optional subcategory, and shape() turns
// one menu level into text, so deeper levels are compared by calling it on a submenu. The fixture
// gives its galleries to a session, whose albumGroups() supplies the grouping for the hierarchy,
// while the list style works from the plain album list.
std::shared_ptr<ZTSmugMugAlbum> album(const std::string& title, uint64_t id,
                                      std::shared_ptr<ZTSmugMugCategory> category,
                                      const std::string& sub = {}) {
    auto a = ZTSmugMugAlbum::initWithTitle(title, "key" + std::to_string(id), id);
    a->setCategory(std::move(category));
    if (!sub.empty()) {
        auto s = ZTSmugMugSubCategory::initWithDefaults();
        s->setName(sub);
        a->setSubCategory(s);
    }
    return a;
}

// "-" for a separator, "title>" for an item with a submenu, "title#tag" for a gallery.
std::vector<std::string> shape(const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        // The order of these tests decides the text: a separator comes first, and an item with a
        // submenu is written with ">" even if it also carries an object.
        if (item.separator)
            out.push_back("-");
        else if (item.hasSubmenu)
            out.push_back(item.title + ">");
        else if (item.representedObject.has_value())
            out.push_back(item.title + "#" + std::to_string(item.tag));
        else
            out.push_back(item.title);
    }
    return out;
}

class MenusTest : public ::testing::Test {
protected:
    MenusTest() {
        auto alps = ZTSmugMugCategory::initWithName("Alps", 1);
        auto beach = ZTSmugMugCategory::initWithName("beach", 2);
        auto city = ZTSmugMugCategory::initWithName("city", 3);
        // Deliberately unsorted and in mixed case. The cases include a category with direct
        // galleries only, one with a subcategory beside a direct gallery, one with nothing but a
        // subcategory, and a gallery with no category at all.
        albums_ = {album("b", 11, alps),
                   album("A", 12, alps),
                   album("C", 13, alps),
                   album("Sand", 21, beach),
                   album("Dunes", 22, beach, "North"),
                   album("Market", 31, city, "Old"),
                   album("Loose", 41, nullptr)};
        session_->setAlbums(albums_);
    }
    // Declared before the session, so the temporary home is in place when the session is made and
    // is removed after the session has been released.
    testing::TempHome home_;
    std::shared_ptr<ZTSmugmugSession> session_ = ZTSmugmugSession::init();
    AlbumList albums_;
};

TEST_F(MenusTest, GalleryMenuLayouts) {
    struct Row {
        const char* name;
        GalleryMenuStyle style;
        bool empty;
        std::vector<std::string> top;
    };
    // Gallery titles sort with capitals before small letters, which is why "b" comes after "Sand".
    // "Loose" has no category, so it appears in the list but not in the hierarchy.
    const Row rows[] = {
        {"hierarchy",
         GalleryMenuStyle::Hierarchy,
         false,
         {"Select Gallery", "Alps>", "beach>", "city>"}},
        {"list: the title item, then every gallery by title",
         GalleryMenuStyle::List,
         false,
         {"Select Gallery", "A#12", "C#13", "Dunes#22", "Loose#41", "Market#31", "Sand#21",
          "b#11"}},
        {"list without galleries", GalleryMenuStyle::List, true, {}},
        {"hierarchy without galleries", GalleryMenuStyle::Hierarchy, true, {"Select Gallery"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AlbumList albums = row.empty ? AlbumList{} : albums_;
        AlbumGroups groups = row.empty ? AlbumGroups{} : session_->albumGroups();
        MenuContents menu = galleryMenu(row.style, albums, groups, {});
        EXPECT_EQ(shape(menu.items), row.top);
        // Each menu in the table that has items starts with the title item. Without galleries the
        // two styles differ: the hierarchy keeps that item, the list is completely empty.
        EXPECT_EQ(hasTitleItem(menu.items), !row.top.empty());
    }
    MenuContents tree =
        galleryMenu(GalleryMenuStyle::Hierarchy, albums_, session_->albumGroups(), {});
    ASSERT_EQ(tree.items.size(), 4u);
    const struct {
        size_t index;
        std::vector<std::string> submenu;
    } subs[] = {
        {1, {"A#12", "C#13", "b#11"}},
        {2, {"Sand#21", "-", "North>"}},
        {3, {"Old>"}},
    };
    // Direct galleries come before subcategories, and the separator appears only between the two:
    // "beach" has both and gets one, "city" has just "Old" and gets none.
    for (const auto& s : subs) {
        SCOPED_TRACE(tree.items[s.index].title);
        EXPECT_EQ(shape(tree.items[s.index].submenu), s.submenu);
    }
    // Index 2 at the top is "beach"; inside it, index 2 is "North", after "Sand" and the
    // separator.
    EXPECT_EQ(shape(tree.items[2].submenu[2].submenu), std::vector<std::string>{"Dunes#22"});
}

TEST_F(MenusTest, GalleryItemsCarryTheirGalleryAndTheAction) {
    std::vector<long> chosen;
    MenuAction choose = [&](const ui::MenuItem& item) { chosen.push_back(item.tag); };
    MenuContents menu = galleryMenu(GalleryMenuStyle::List, albums_, {}, choose);
    // Starts at 1 because item 0 is the title item, which stands for no gallery and is checked
    // after the loop.
    for (size_t i = 1; i < menu.items.size(); ++i) {
        const ui::MenuItem& item = menu.items[i];
        SCOPED_TRACE(item.title);
        // Given a pointer, any_cast returns null on a type mismatch instead of throwing. The
        // stored type must be exactly this shared pointer, or the assertion below fails.
        auto represented = std::any_cast<std::shared_ptr<ZTSmugMugAlbum>>(&item.representedObject);
        ASSERT_NE(represented, nullptr);
        EXPECT_EQ(static_cast<long>((*represented)->albumId()), item.tag);
        item.action(item);
        EXPECT_EQ(chosen.back(), item.tag);
    }
    EXPECT_FALSE(menu.items[0].action) << "the title item chooses nothing";
}

TEST_F(MenusTest, TitlesOfTheMenu) {
    const struct {
        const char* name;
        std::shared_ptr<ZTSmugMugAlbum> album;
        const char* title;
    } rows[] = {
        {"none", nullptr, "Select Gallery"},
        {"in a category", albums_[1], "Alps > A"},
        {"in a subcategory", albums_[4], "beach > North > Dunes"},
        {"without category", albums_[6], "Loose"},
    };
    // The indices follow the order in the constructor: 1 is "A", 4 is "Dunes" and 6 is "Loose".
    // The first row passes a null gallery, which gives the prompt.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(galleryMenuTitle(row.album.get()), row.title);
    }
}

TEST_F(MenusTest, AccountMenuLayouts) {
    struct Row {
        const char* name;
        std::vector<std::string> names;
        std::optional<std::string> current;
        std::vector<std::string> shape;
        std::optional<size_t> selected;
    };
    // The selection is an index into the items: "alice" is second, so 1. A current name that is
    // not among the accounts selects nothing, and the separator and the manage item are present
    // even without accounts.
    const Row rows[] = {
        {"no accounts", {}, std::nullopt, {"-", "Manage Accounts.."}, std::nullopt},
        {"current selected, order kept",
         {"zed", "alice"},
         "alice",
         {"zed", "alice", "-", "Manage Accounts.."},
         1},
        {"current unknown", {"zed"}, "bob", {"zed", "-", "Manage Accounts.."}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MenuContents menu = accountMenu(row.names, row.current, {}, {});
        EXPECT_EQ(shape(menu.items), row.shape);
        EXPECT_EQ(menu.selected, row.selected);
    }
}

}  // namespace
}  // namespace trovel
