// The review grid's orders and thumbnail sizes, and the review view's sort menu and zoom slider
// over them: the selection stays on its photos, a drag still works after a sort, the order the
// photos were added in comes back, and the zoom the user settled on is the next window's.
#include "app/review_order.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/app_fixture.h"
#include "app/image_view_controller.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

using testing::FakePhoto;

TEST(ReviewOrder, NamesCompareAsAPersonReadsThem) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"IMG_9.jpg", "IMG_10.jpg", true},  // numbers by their value
        {"IMG_10.jpg", "IMG_9.jpg", false},
        {"img_2.jpg", "IMG_3.jpg", true},  // letters in any case
        {"IMG_3.jpg", "img_2.jpg", false},
        {"IMG_007.jpg", "IMG_8.jpg", true},  // leading zeros say nothing
        {"IMG_07.jpg", "IMG_7.jpg", false},  // the same number: neither first
        {"IMG_7.jpg", "IMG_07.jpg", false},
        {"a", "ab", true},  // a prefix first
        {"ab", "a", false},
        {"", "a", true},
        {"a", "a", false},
        {"2024-05-01 9.jpg", "2024-05-01 10.jpg", true},
        {"99999999999999999999.jpg", "100000000000000000000.jpg", true},  // past 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(naturalLess(c.a, c.b), c.less);
    }
}

TEST(ReviewOrder, TheZoomGivesASideFromTheSmallestToTheLargest) {
    struct Case {
        double zoom;
        int room;
        int side;
    } cases[] = {
        {0.0, 0, 80},    {0.5, 0, 160},  {1.0, 0, 320},
        {0.25, 0, 113},  {0.75, 0, 226},  // each step the same ratio larger
        {-1.0, 0, 80},   {7.0, 0, 320},  {std::nan(""), 0, 160},
        {1.0, 250, 250},                 // two columns kept
        {0.5, 250, 160}, {1.0, 40, 80},  // never below the smallest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.zoom << " in " << c.room);
        EXPECT_EQ(thumbnailSide(c.zoom, c.room), c.side);
    }
}

class Arranging : public ::testing::Test {
protected:
    void SetUp() override {
        // Added in this order; names and dates in neither.
        const std::pair<const char*, const char*> photos[] = {
            {"/p/IMG_10.jpg", "2024:05:03 08:00:00"},
            {"/p/img_2.jpg", ""},
            {"/p/IMG_9.jpg", "2023:12:31 23:59:59"},
            {"/p/Harbour.jpg", "2024:05:03 08:00:00"},
            {"/p/IMG_1.jpg", ""},
        };
        for (const auto& [path, taken] : photos) {
            FakePhoto p;
            p.sourcePath = path;
            p.title = std::filesystem::path(path).stem().string();
            if (*taken) {
                p.exif["DateTimeOriginal"] = taken;
                // The date of the file's last edit: the shot's own wins over it.
                p.exif["DateTime"] = "2025:01:01 00:00:00";
            }
            host_.photos.push_back(p);
        }
        for (uint32_t i = 0; i < host_.imageCount(); ++i) {
            auto r = ZTSmugMugImageObject::initWithImageProtocol(host_, i);
            r->setOriginalIndex(i);
            records_.push_back(r);
        }
        view_ = ZTTrovelImageViewController::create();
        view_->setupBrowsing();
        view_->setImageDetails(records_);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : view_->imageDetails()) out.push_back(r->versionName());
        return out;
    }
    // Chooses the sort menu's item of that title, as a click on it does.
    void sortBy(const std::string& title) {
        const auto& items = view_->sortMenu.menu().items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].title == title) return view_->sortMenu.chooseItemAtIndex(i);
        ADD_FAILURE() << "no item " << title;
    }

    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    testing::FakeHost host_;
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records_;
    std::shared_ptr<ZTTrovelImageViewController> view_;
};

TEST_F(Arranging, EachOrderOfTheMenuAndTheSelectionStaysOnItsPhotos) {
    EXPECT_EQ(view_->sortMenu.menu().items().at(0).title, "Sort");
    view_->imageBrowser.userSelect({1, 3});  // img_2 and Harbour
    struct Case {
        const char* item;
        std::vector<std::string> order;
        std::vector<size_t> selected;
    } cases[] = {
        {"By File Name", {"Harbour", "IMG_1", "img_2", "IMG_9", "IMG_10"}, {0, 2}},
        // Undated last; the two of one moment in the order they were added.
        {"By Date Taken", {"IMG_9", "IMG_10", "Harbour", "img_2", "IMG_1"}, {2, 3}},
        {"In the Order Added", {"IMG_10", "img_2", "IMG_9", "Harbour", "IMG_1"}, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        sortBy(c.item);
        EXPECT_EQ(names(), c.order);
        EXPECT_EQ(view_->imageBrowser.selection(), c.selected);
    }
}

TEST_F(Arranging, ADragAfterASortMovesAndTheOrderAddedUndoesBoth) {
    sortBy("By File Name");
    ASSERT_TRUE(view_->imageBrowser.userMove({4}, 0));  // IMG_10 to the front
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_10", "Harbour", "IMG_1", "img_2", "IMG_9"}));
    EXPECT_EQ(view_->imageBrowser.selection(), std::vector<size_t>{0});
    sortBy("In the Order Added");
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_10", "img_2", "IMG_9", "Harbour", "IMG_1"}));
    // Photos taken out stay out: the order added is of those left.
    view_->imageBrowser.userRemove({1});
    sortBy("By File Name");
    EXPECT_EQ(names(), (std::vector<std::string>{"Harbour", "IMG_1", "IMG_9", "IMG_10"}));
}

TEST_F(Arranging, TheZoomSettledOnIsKeptAndPhotosAddedLaterDoNotResetIt) {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    EXPECT_EQ(view_->imageBrowser.zoom(), 0.5);
    EXPECT_EQ(view_->thumbnailSide(), 160);
    // A drag moves the grid at each step and writes the preference once, when let go.
    view_->zoomSlider.userSetValue(0.8);
    view_->zoomSlider.userSetValue(0.9);
    EXPECT_EQ(view_->imageBrowser.zoom(), 0.9);
    EXPECT_TRUE(prefs->objectForKey(kTrovelGridZoomKey).is_null());
    view_->zoomSlider.userSettle();
    EXPECT_DOUBLE_EQ(prefs->gridZoom(), 0.9);
    view_->zoomSlider.userSetValue(4.0);  // past the end: the largest
    EXPECT_EQ(view_->imageBrowser.zoom(), 1.0);
    EXPECT_EQ(view_->thumbnailSide(), 320);

    view_->setImageDetails(records_);
    EXPECT_EQ(view_->imageBrowser.zoom(), 1.0);
    auto next = ZTTrovelImageViewController::create();
    EXPECT_DOUBLE_EQ(next->imageBrowser.zoom(), 0.9);
    EXPECT_DOUBLE_EQ(next->zoomSlider.value(), 0.9);
}

TEST_F(Arranging, AZoomOutsideItsRangeInTheFileReadsAsTheDefault) {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    for (const nlohmann::json& stored :
         {nlohmann::json(1.5), nlohmann::json(-0.1), nlohmann::json("big"), nlohmann::json(0.25)}) {
        SCOPED_TRACE(stored.dump());
        ASSERT_TRUE(prefs->setObject(stored, kTrovelGridZoomKey));
        auto next = ZTTrovelImageViewController::create();
        EXPECT_DOUBLE_EQ(next->imageBrowser.zoom(), stored == 0.25 ? 0.25 : 0.5);
    }
}

}  // namespace
}  // namespace trovel
