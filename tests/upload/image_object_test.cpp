// A photo's record: caption composition, keyword combination, position texts, size text.
#include "upload/image_object.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "settings/preferences.h"
#include "settings/test_support.h"
#include "upload/fake_host.h"

namespace trovel {
namespace {

// Builds photo records from FakeHost rows and checks what they derive: caption, keywords, position
// and size. A record keeps what it read from the photo beside the values on its smugMugImage, so
// it can compose these again after a preference changes or the file is read late. Preferences are
// shared between tests, so the fixture clears them before and after each one. A test sets the
// caption items before build, because the caption is already composed when build returns.
class ImageObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ZTTrovelPreferences::cleanup(); }
    void TearDown() override { ZTTrovelPreferences::cleanup(); }
    // Puts the photo in as the host's only one, replacing that of an earlier call, so index 0
    // means the photo just passed.
    std::shared_ptr<ZTSmugMugImageObject> build(testing::FakePhoto photo) {
        host_.photos = {std::move(photo)};
        return ZTSmugMugImageObject::initWithImageProtocol(host_, 0);
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }
    testing::TempHome home_;
    testing::FakeHost host_;
};

TEST_F(ImageObjectTest, CaptionComposition) {
    struct Row {
        const char* name;
        std::optional<std::string> items;
        std::optional<std::string> comments;
        std::string caption;
    };
    // Found items are joined by a line break in the order listed. A missing comment is skipped
    // together with its break, but an empty one counts: empty text, a break and Beach give
    // "\nBeach". When no listed path finds anything the caption is empty text; only a missing list
    // falls back to the title.
    const Row rows[] = {
        {"no caption items: the title", std::nullopt, std::string("c"), "Beach"},
        {"title then comment", std::string("kExportKeyVersionName,kExportKeyComments"),
         std::string("Warm day"), "Beach\nWarm day"},
        {"no comment entry: the title alone",
         std::string("kExportKeyVersionName,kExportKeyComments"), std::nullopt, "Beach"},
        {"empty comment still counts", std::string("kExportKeyComments,kExportKeyVersionName"),
         std::string(""), "\nBeach"},
        {"paths that find nothing: empty, not absent",
         std::string("kExportKeyIPTCProperties.Headline,Nothing"), std::string("c"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written for every row, null included, so a row without items does not inherit the list
        // of the row before it.
        if (row.items)
            prefs()->setObject(*row.items, "TrovelCaptionItems");
        else
            prefs()->setObject(nullptr, "TrovelCaptionItems");
        auto record = build({.title = "Beach", .comments = row.comments});
        ASSERT_TRUE(record->smugMugImage()->caption());
        EXPECT_EQ(*record->smugMugImage()->caption(), row.caption);
        EXPECT_EQ(record->imageTitle(), row.caption);
        EXPECT_EQ(record->title(), "Beach");
    }
}

TEST_F(ImageObjectTest, KeywordsTakeTheIncludedAndDropTheExcluded) {
    prefs()->setIncludedKeywords({"always"});
    prefs()->setExcludedKeywords({"private"});
    // "private" is dropped and "always" is added, which leaves always and sea; originalKeywords
    // still holds the photo's own list, "private" included.
    auto record = build({.title = "T", .keywords = {"private", "sea"}});
    auto keywords = record->imageKeywords();
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(keywords, (std::vector<std::string>{"always", "sea"}));
    std::string joined = record->keywordString();
    EXPECT_TRUE(joined == "always, sea" || joined == "sea, always") << joined;
    EXPECT_EQ(record->smugMugImage()->originalKeywords(),
              (std::vector<std::string>{"private", "sea"}));

    // The included keyword comes back from imageKeywords even though the list on smugMugImage is
    // now empty, so the two must not be taken for the same list.
    record->setImageKeywords({});
    EXPECT_TRUE(record->smugMugImage()->keywords().empty());
    EXPECT_EQ(record->imageKeywords(), (std::vector<std::string>{"always"}));

    record->addKeywords({"x", "x"});
    EXPECT_EQ(record->smugMugImage()->keywords(), (std::vector<std::string>{"x", "x"}));
    // Starts again from the original private and sea: both x entries go, and the included and
    // excluded keywords are applied anew.
    record->updateKeywords();
    EXPECT_EQ(record->imageKeywords(), (std::vector<std::string>{"always", "sea"}));
}

TEST_F(ImageObjectTest, PositionSizeAndIdentity) {
    auto placed = build({.title = "P",
                         .size = {3000.7, 2000.2},
                         .exif = {{"Latitude", "41.3 S"}, {"Longitude", "174.8 E"}}});
    // S and W make the number negative, N and E leave it positive, while smugMugImage keeps the
    // text as it was written.
    EXPECT_DOUBLE_EQ(placed->latitude(), -41.3);
    EXPECT_DOUBLE_EQ(placed->longitude(), 174.8);
    EXPECT_EQ(placed->smugMugImage()->latitude(), "41.3 S");
    EXPECT_EQ(placed->smugMugImage()->longitude(), "174.8 E");
    // Fractions are cut off, not rounded: 3000.7 becomes 3000.
    EXPECT_EQ(placed->imageSize(), "3000 x 2000");
    EXPECT_EQ(placed->imageUID(), "/photos/source.jpg");
    EXPECT_EQ(placed->versionName(), "P");
    EXPECT_EQ(placed->originalIndex(), -1);
    EXPECT_TRUE(placed->shouldExport());
    EXPECT_EQ(placed->smugMugImage()->fileName(), "P");

    auto west = build({.title = "W", .exif = {{"Latitude", "10.5 N"}, {"Longitude", "3.25 W"}}});
    EXPECT_DOUBLE_EQ(west->latitude(), 10.5);
    EXPECT_DOUBLE_EQ(west->longitude(), -3.25);

    auto unplaced = build({.title = "U"});
    EXPECT_EQ(unplaced->latitude(), 0.0);
    EXPECT_EQ(unplaced->longitude(), 0.0);
    // Zero degrees is also a real position, so the null here is what tells that the photo has
    // none.
    EXPECT_TRUE(unplaced->smugMugImage()->latitude().is_null());
}

// A record made from a photo's name before its file was read takes what the file says when it
// comes, except what the user changed meanwhile.
TEST_F(ImageObjectTest, MetadataReadLateKeepsTheUsersEdits) {
    struct Row {
        const char* name;
        std::optional<std::string> caption;                // typed before the file was read
        std::optional<std::vector<std::string>> keywords;  // set before the file was read
        std::string wantCaption;
        std::vector<std::string> wantKeywords;
    };
    // Caption and keywords are guarded separately, so editing one still lets the other come from
    // the file. Keywords taken from the file come out as boat, sea although it lists sea first;
    // its own order remains in originalKeywords.
    const Row rows[] = {
        {"nothing edited: all from the file",
         std::nullopt,
         std::nullopt,
         "Harbour\nAt dusk",
         {"boat", "sea"}},
        {"caption typed: kept, keywords from the file",
         std::string("Mine"),
         std::nullopt,
         "Mine",
         {"boat", "sea"}},
        {"keywords set: kept, caption from the file",
         std::nullopt,
         std::vector<std::string>{"picked"},
         "Harbour\nAt dusk",
         {"picked"}},
        {"both edited: both kept",
         std::string("Mine"),
         std::vector<std::string>{"picked"},
         "Mine",
         {"picked"}},
    };
    prefs()->setObject(std::string("kExportKeyVersionName,kExportKeyComments"),
                       "TrovelCaptionItems");
    // Has the same source path as the photo below, because both describe one photo, before and
    // after its file is read. It has no comment, keywords, position or real size yet.
    testing::FakePhoto named{.title = "IMG_0001", .size = {0, 0}, .sourcePath = "/p/IMG_0001.jpg"};
    testing::FakePhoto read{.title = "Harbour",
                            .keywords = {"sea", "boat"},
                            .comments = std::string("At dusk"),
                            .size = {6000, 4000},
                            .exif = {{"Latitude", "41.300000 S"}, {"Longitude", "174.800000 E"}},
                            .sourcePath = "/p/IMG_0001.jpg"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = build(named);
        record->smugMugImage()->setAlbumId(2001);
        if (row.caption) record->setImageTitle(*row.caption);
        if (row.keywords) record->setImageKeywords(*row.keywords);

        // The edits above have to come first, since the record can keep only what was changed
        // before the file's values arrive.
        record->takeMetadataFrom(*build(read));

        EXPECT_EQ(record->imageTitle(), row.wantCaption);
        EXPECT_EQ(record->smugMugImage()->keywords(), row.wantKeywords);
        EXPECT_EQ(record->smugMugImage()->originalKeywords(),
                  (std::vector<std::string>{"sea", "boat"}));
        // The version name follows the file even when a typed caption is kept.
        EXPECT_EQ(record->versionName(), "Harbour");
        EXPECT_EQ(record->imageSize(), "6000 x 4000");
        EXPECT_NEAR(record->latitude(), -41.3, 1e-9);
        EXPECT_NEAR(record->longitude(), 174.8, 1e-9);
        EXPECT_EQ(record->smugMugImage()->latitude(), "41.300000 S");
        EXPECT_EQ(record->imageUID(), "/p/IMG_0001.jpg");
        // What the user chose for the photo is not the file's to change.
        EXPECT_EQ(record->smugMugImage()->albumId(), 2001u);
    }
}

// A later change of the caption composition composes the read caption, not the name.
TEST_F(ImageObjectTest, MetadataReadLateIsWhatTheCaptionIsComposedFrom) {
    auto record = build({.title = "IMG_0002"});
    // With no caption items set, the caption is the title alone. The record must still take over
    // "Calm", because the composition below puts it in front of "Pier".
    record->takeMetadataFrom(*build({.title = "Pier", .comments = std::string("Calm")}));
    EXPECT_EQ(record->imageTitle(), "Pier");
    prefs()->setObject(std::string("kExportKeyComments,kExportKeyVersionName"),
                       "TrovelCaptionItems");
    record->updateCaption();
    EXPECT_EQ(record->imageTitle(), "Calm\nPier");
}

}  // namespace
}  // namespace trovel
