// The gallery menu in both styles as the coordinator builds it: item 0 is the menu's title and
// carries the current gallery's full title; the galleries' own items keep their titles.
#include <gtest/gtest.h>

#include "app/app_fixture.h"

namespace trovel {
namespace {

// Builds the gallery popup from a session with two galleries and follows the title of item 0 as
// the current gallery changes. build stores the style preference, hands the session to the
// controller and then fills the popup, whose callback leads back to albumChanged. The gallery can
// change from code through setCurrentAlbum or from the menu through chooseItemAtIndex, and both
// ways must update the title. The tests then read the menu's items back through titles.
class GalleryMenuStyle : public ::testing::Test {
protected:
    // The preference is stored before buildPopup runs, so the menu is built in the style asked
    // for.
    void build(bool asList) {
        ZTTrovelPreferences::sharedDefaults()->setObject(asList, kTrovelShowGalleriesAsListKey);
        auto session = ZTSmugmugSession::initWithConsumer({"k", "s"});
        session->setAlbums({harbour_, road_});
        controller_->setSession(session);
        controller_->buildPopup(
            controller_->albumPicker, session->albumGroups(),
            [this](const ui::MenuItem& item) { controller_->albumChanged(item); });
    }
    // Reads the items of the menu itself and does not descend into submenus. The hierarchy tests
    // therefore look at the front title alone.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& item : controller_->albumPicker.menu().items()) out.push_back(item.title);
        return out;
    }

    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    testing::FakeHost host_;
    std::shared_ptr<testing::TestController> controller_ =
        std::make_shared<testing::TestController>(&host_);
    std::shared_ptr<ZTSmugMugAlbum> harbour_ = ZTSmugMugAlbum::initWithTitle("Harbour", "h", 2001);
    std::shared_ptr<ZTSmugMugAlbum> road_ = ZTSmugMugAlbum::initWithTitle("Road trip", "r", 2002);
};

TEST_F(GalleryMenuStyle, ListStyleTitlesItemZeroAndKeepsEveryGallerysOwnTitle) {
    build(true);
    ASSERT_EQ(titles(), (std::vector<std::string>{"Select Gallery", "Harbour", "Road trip"}));
    // Road trip now appears twice: once as the title in item 0, once as the gallery's own item at
    // index 2.
    controller_->setCurrentAlbum(road_);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Road trip", "Harbour", "Road trip"}));
    // Index 1 is Harbour because item 0 is the title. The choice runs the popup's callback, which
    // makes Harbour current and retitles item 0, while Road trip gets no change.
    controller_->albumPicker.chooseItemAtIndex(1);
    EXPECT_EQ(controller_->currentAlbum(), harbour_);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Harbour", "Harbour", "Road trip"}));
}

TEST_F(GalleryMenuStyle, HierarchyStyleTitlesItemZero) {
    build(false);
    ASSERT_FALSE(controller_->albumPicker.menu().items().empty());
    EXPECT_EQ(titles().front(), "Select Gallery");
    controller_->setCurrentAlbum(road_);
    EXPECT_EQ(titles().front(), "Road trip");
}

// Switching the style rebuilds the menu; the gallery chosen stays chosen, and says so.
TEST_F(GalleryMenuStyle, SwitchingTheStyleKeepsTheCurrentGallerysTitle) {
    for (bool asList : {true, false}) {
        SCOPED_TRACE(asList ? "to the hierarchy" : "to the list");
        build(asList);
        controller_->setCurrentAlbum(road_);
        // Storing the opposite style is followed by a direct call to galleryMenuFormatChanged,
        // which rebuilds the menu. A rebuilt item 0 that fell back to "Select Gallery" would fail
        // here.
        ZTTrovelPreferences::sharedDefaults()->setObject(!asList, kTrovelShowGalleriesAsListKey);
        controller_->galleryMenuFormatChanged();
        EXPECT_EQ(titles().front(), "Road trip");
        EXPECT_EQ(controller_->currentAlbum(), road_);
    }
}

}  // namespace
}  // namespace trovel
