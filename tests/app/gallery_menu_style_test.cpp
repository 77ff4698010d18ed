// The gallery menu in both styles as the coordinator builds it: in the hierarchy style item 0
// carries the current gallery's full title; in the list style every item stays a gallery and
// the current one is selected.
#include <gtest/gtest.h>

#include "app/app_fixture.h"

namespace trovel {
namespace {

class GalleryMenuStyle : public ::testing::Test {
protected:
    void build(bool asList) {
        ZTTrovelPreferences::sharedDefaults()->setObject(asList, kTrovelShowGalleriesAsListKey);
        auto session = ZTSmugmugSession::initWithConsumer({"k", "s"});
        session->setAlbums({harbour_, road_});
        controller_->setSession(session);
        controller_->buildPopup(
            controller_->albumPicker, session->albumGroups(),
            [this](const ui::MenuItem& item) { controller_->albumChanged(item); });
    }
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

TEST_F(GalleryMenuStyle, ListStyleSelectsTheCurrentGalleryAndKeepsEveryTitle) {
    build(true);
    ASSERT_EQ(titles(), (std::vector<std::string>{"Harbour", "Road trip"}));
    controller_->setCurrentAlbum(road_);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Harbour", "Road trip"}));
    EXPECT_EQ(controller_->albumPicker.selectedIndex(), std::optional<size_t>(1));
    controller_->albumPicker.chooseItemAtIndex(0);
    EXPECT_EQ(controller_->currentAlbum(), harbour_);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Harbour", "Road trip"}));
    EXPECT_EQ(controller_->albumPicker.selectedIndex(), std::optional<size_t>(0));
}

TEST_F(GalleryMenuStyle, HierarchyStyleTitlesItemZero) {
    build(false);
    ASSERT_FALSE(controller_->albumPicker.menu().items().empty());
    EXPECT_EQ(titles().front(), "Select Gallery");
    controller_->setCurrentAlbum(road_);
    EXPECT_EQ(titles().front(), "Road trip");
}

}  // namespace
}  // namespace trovel
