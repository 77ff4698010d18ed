// The review view's controller driven through its control models: selection, captions and
// keywords of one or several photos, removal, reordering, completion, galleries and replacing.
#include "app/image_view_controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_fixture.h"
#include "platform/notification_center.h"
#include "settings/keyword_store.h"

namespace trovel {
namespace {

using testing::FakePhoto;

// Drives the review view by the user's gestures on its control models and checks what reaches the
// photo records, and the other way round. The five records are shared between records_ and the
// view, so an edit in the view shows up in records_ at once, while the view's list has its own
// order and length. Selection comes first in nearly each test, since it decides which photos an
// edit applies to and which fields are enabled. Gallery tests also need a session and a menu set
// on the view.
class ImageView : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            FakePhoto p;
            p.title = "photo" + std::to_string(i);
            p.keywords = {"k" + std::to_string(i)};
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
    // Read from the view's list, not from records_, so that removals and moves show up here while
    // records_ keeps the original five in order.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& r : view_->imageDetails()) out.push_back(r->versionName());
        return out;
    }

    testing::TempHome home_;
    testing::CoordinatorEnvironment env_{home_};
    testing::FakeHost host_;
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records_;
    std::shared_ptr<ZTTrovelImageViewController> view_;
};

TEST_F(ImageView, NothingSelectedDisablesTheFields) {
    EXPECT_TRUE(view_->imageBrowser.selection().empty());
    EXPECT_FALSE(view_->captionField.editable());
    EXPECT_FALSE(view_->keywordField.enabled());
    EXPECT_FALSE(view_->albumPicker.enabled());
    EXPECT_TRUE(view_->replaceButton.hidden());
    EXPECT_EQ(view_->albumPicker.menu().items().at(0).title, "Select Gallery");
}

TEST_F(ImageView, OnePhotoShowsItsCaptionKeywordsAndSize) {
    // The caption is set before the selection because the fields are filled when the selection
    // changes.
    records_[1]->setImageTitle("harbour");
    view_->imageBrowser.userSelect({1});
    EXPECT_EQ(view_->currentItem(), records_[1]);
    EXPECT_EQ(view_->captionField.text(), "harbour");
    EXPECT_EQ(view_->keywordField.tokens(), std::vector<std::string>{"k1"});
    EXPECT_EQ(view_->sizeField.text(), "3000 x 2000");
    EXPECT_EQ(view_->imageView.tag(), 1);
    EXPECT_TRUE(view_->captionField.editable());
    EXPECT_TRUE(view_->keywordField.enabled());
    EXPECT_TRUE(view_->albumPicker.enabled());
}

TEST_F(ImageView, SizeTextAddsTheFileSizeInMegabytes) {
    auto file = home_.root() / "three.jpg";
    {
        // The inner block closes the stream, which flushes it, so the full size is on disk before
        // sizeText looks at the file.
        std::ofstream out(file);
        // 3 * 1048576 + 524288 is 3.5 times 1048576, hence "3.50 Mb": a megabyte is counted as
        // 1048576 bytes and shown with two decimals.
        out << std::string(3 * 1048576 + 524288, 'x');
    }
    FakePhoto p;
    p.sourcePath = file.string();
    host_.photos.push_back(p);
    // SetUp took indexes 0 to 4, so the photo just added is index 5. It is not in the view's list,
    // which sizeText does not need.
    auto r = ZTSmugMugImageObject::initWithImageProtocol(host_, 5);
    EXPECT_EQ(ZTTrovelImageViewController::sizeText(*r), "3000 x 2000, 3.50 Mb");
}

TEST_F(ImageView, TwoPhotosShowMultipleValuesAndTakeTheSameKeywords) {
    view_->imageBrowser.userSelect({0, 2});
    EXPECT_EQ(view_->captionField.text(), "");
    EXPECT_TRUE(view_->keywordField.tokens().empty());
    EXPECT_EQ(view_->keywordField.placeholder(), "Multiple values");
    EXPECT_EQ(view_->sizeField.text(), "");
    ASSERT_TRUE(view_->keywordField.enabled());
    // The new tokens replace each selected photo's own keywords, so k0 and k2 are gone, and they
    // are stored sorted: "boats" before "sea". Photo 1 lies between the two and must stay as it
    // was.
    view_->keywordField.userSetTokens({"sea", "boats"});
    for (size_t i : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records_[i]->imageKeywords(), (std::vector<std::string>{"boats", "sea"}));
    }
    EXPECT_EQ(records_[1]->imageKeywords(), std::vector<std::string>{"k1"});
    // Keywords typed for photos are also added to the shared store, which feeds the completion.
    auto stored = ZTTrovelKeywordStore::sharedKeywordStore()->keywords();
    EXPECT_NE(std::find(stored.begin(), stored.end(), "boats"), stored.end());
}

TEST_F(ImageView, CaptionEditsOfOneAndOfSeveralPhotos) {
    view_->imageBrowser.userSelect({3});
    view_->captionField.userSetText("quay");
    EXPECT_EQ(records_[3]->imageTitle(), "quay") << "each keystroke reaches the one photo";

    // With several selected, keystrokes touch no photo; the end of the edit sets them all.
    view_->imageBrowser.userSelect({0, 1});
    view_->captionField.userSetText("dusk");
    // Photo 3 was edited a moment ago but is no longer selected, so the new text must not reach
    // it.
    EXPECT_EQ(records_[3]->imageTitle(), "quay");
    EXPECT_EQ(records_[0]->imageTitle(), "photo0");
    view_->captionField.userEndEditing();
    EXPECT_EQ(records_[0]->imageTitle(), "dusk");
    EXPECT_EQ(records_[1]->imageTitle(), "dusk");

    // An empty caption is never copied to several photos.
    view_->captionField.userSetText("");
    // Several photos show an empty caption field from the start, so an edit that ends empty cannot
    // be told from no edit. Copying it would wipe their captions.
    view_->captionField.userEndEditing();
    EXPECT_EQ(records_[0]->imageTitle(), "dusk");
}

TEST_F(ImageView, RemovalMarksThePhotosAndShrinksOnlyTheViewsList) {
    view_->imageBrowser.userSelect({1, 3});
    // Taking out 1 and 3 leaves photo0, photo2 and photo4. The selection lands on index 1, which
    // is now photo2, so the current item is records_[2].
    view_->imageBrowser.userRemove(view_->imageBrowser.selection());
    EXPECT_EQ(titles(), (std::vector<std::string>{"photo0", "photo2", "photo4"}));
    // A removed photo's record survives and is merely unmarked, which is what keeps it out of the
    // export.
    EXPECT_FALSE(records_[1]->shouldExport());
    EXPECT_FALSE(records_[3]->shouldExport());
    EXPECT_TRUE(records_[0]->shouldExport());
    EXPECT_EQ(view_->imageBrowser.selection(), std::vector<size_t>{1});
    EXPECT_EQ(view_->currentItem(), records_[2]);
}

// The destination is an index in the list before the move. For 1 and 3 to 3, the unmoved photos
// before index 3 are 0 and 2; the block 1, 3 follows them, then 4. Index 5, the list's length,
// means the end.
TEST_F(ImageView, MovesPutTheBlockBeforeTheDestination) {
    struct Case {
        const char* name;
        std::vector<size_t> moved;
        size_t to;
        std::vector<std::string> order;
    } cases[] = {
        {"0 and 1 to 4", {0, 1}, 4, {"photo2", "photo3", "photo0", "photo1", "photo4"}},
        {"4 to 0", {4}, 0, {"photo4", "photo0", "photo1", "photo2", "photo3"}},
        {"1 and 3 to 3", {1, 3}, 3, {"photo0", "photo2", "photo1", "photo3", "photo4"}},
        {"2 to the end", {2}, 5, {"photo0", "photo1", "photo3", "photo4", "photo2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the original order for each case, as the previous move changed the view's list.
        view_->setImageDetails(records_);
        ASSERT_TRUE(view_->imageBrowser.userMove(c.moved, c.to));
        EXPECT_EQ(titles(), c.order);
        EXPECT_EQ(view_->imageBrowser.selection().size(), c.moved.size());
    }
}

TEST_F(ImageView, CompletionIsAPrefixMatchWhateverTheCase) {
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    // "Overseas" contains the typed letters but does not start with them, so it is left out. The
    // matches keep the spelling they were stored with.
    store->addKeywords({"Sea", "seaside", "Overseas", "boats"});
    EXPECT_EQ(view_->keywordField.completionsFor("SEA"),
              (std::vector<std::string>{"Sea", "seaside"}));
    EXPECT_TRUE(view_->keywordField.completionsFor("x").empty());
}

TEST_F(ImageView, SessionForbidsAnEmptySelectionAndSelectsTheFirstPhoto) {
    view_->setSession(ZTSmugmugSession::initWithConsumer({"k", "s"}));
    EXPECT_EQ(view_->imageBrowser.selection(), std::vector<size_t>{0});
    // Once a session is set, clearing the selection falls back to the first photo, so a current
    // item remains for the fields.
    view_->imageBrowser.userSelect({});
    EXPECT_EQ(view_->imageBrowser.selection(), std::vector<size_t>{0});
}

TEST_F(ImageView, GalleryMenuAppliesToTheSelectionAndTitlesItemZero) {
    auto session = ZTSmugmugSession::initWithConsumer({"k", "s"});
    auto album = ZTSmugMugAlbum::initWithTitle("Boats", "bk", 42);
    session->setAlbums({album});
    view_->setSession(session);
    ui::MenuModel source;  // the list style: galleries only, no title item
    ui::MenuItem item;
    item.title = "Boats";
    item.tag = 42;
    item.representedObject = album;
    source.addItem(item);
    view_->setAlbumMenu(source);
    // One gallery plus the title item that the view puts in front makes two. The gallery therefore
    // sits at index 1, which is the index chosen below.
    ASSERT_EQ(view_->albumPicker.menu().items().size(), 2u);

    view_->imageBrowser.userSelect({1, 2});
    view_->albumPicker.chooseItemAtIndex(1);
    EXPECT_EQ(records_[1]->smugMugImage()->albumId(), 42u);
    EXPECT_EQ(records_[2]->smugMugImage()->albumId(), 42u);
    EXPECT_EQ(records_[0]->smugMugImage()->albumId(), 0u);
    EXPECT_EQ(view_->albumPicker.menu().items()[0].title, "Boats");
    EXPECT_EQ(view_->albumPicker.menu().items()[1].title, "Boats");

    // Selecting one of them shows its own gallery again; one without goes to the export's.
    view_->imageBrowser.userSelect({2});
    EXPECT_EQ(view_->albumPicker.menu().items()[0].title, "Boats");
    // Photo 0 still has album id 0. With a session set, the title then names the export's gallery
    // as its destination instead of asking for a choice.
    view_->imageBrowser.userSelect({0});
    EXPECT_EQ(view_->albumPicker.menu().items()[0].title, "The export's gallery");
}

TEST_F(ImageView, ReplaceShowsForUploadedPhotosAndSetsTheirGalleryAndMethod) {
    // Photo 1 gets an image id and the gallery it was uploaded to; photo 0 has neither, so the
    // replace button stays hidden for it.
    records_[1]->smugMugImage()->setImageId(7);
    records_[1]->setOriginalAlbumId(42);
    view_->imageBrowser.userSelect({0});
    EXPECT_TRUE(view_->replaceButton.hidden());
    view_->imageBrowser.userSelect({1});
    EXPECT_FALSE(view_->replaceButton.hidden());
    // Replacing ties the photo to the gallery that holds its copy, so the album id becomes the
    // original 42 and the picker is locked.
    view_->replaceButton.userSetState(true);
    EXPECT_TRUE(records_[1]->replaceExisting());
    EXPECT_EQ(records_[1]->smugMugImage()->albumId(), 42u);
    EXPECT_FALSE(view_->albumPicker.enabled());
    ASSERT_TRUE(view_->updateButton.enabled());
    view_->updateButton.chooseItemAtIndex(2);
    EXPECT_EQ(records_[1]->updateMethodOnReplace(), 2);
    // Turning it off undoes both: the album id returns to 0 and the picker is free again.
    view_->replaceButton.userSetState(false);
    EXPECT_FALSE(records_[1]->replaceExisting());
    EXPECT_EQ(records_[1]->smugMugImage()->albumId(), 0u);
    EXPECT_TRUE(view_->albumPicker.enabled());
}

TEST_F(ImageView, CaptionFormatChangeShowsTheNewCaptionReadOnly) {
    view_->imageBrowser.userSelect({2});
    records_[2]->setImageTitle("recomposed");
    // The generation is read before the post, so that a higher number afterwards shows the browser
    // was reloaded.
    uint64_t before = view_->imageBrowser.generation();
    NotificationCenter::defaultCenter().post(CaptionFormatChangeNotification);
    // The field is checked after the drain, which runs the work the notification has queued. The
    // new title was set on the record while the photo was already selected, so the refresh is what
    // has to bring it into the field.
    env_.drain();
    EXPECT_GT(view_->imageBrowser.generation(), before);
    EXPECT_EQ(view_->captionField.text(), "recomposed");
    EXPECT_FALSE(view_->captionField.editable());
}

}  // namespace
}  // namespace trovel
