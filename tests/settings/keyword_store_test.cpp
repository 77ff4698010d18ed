// The keyword store and its file: adding, saving, loading any property-list form, bad files.
#include "settings/keyword_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/property_list.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

using nlohmann::json;
using Keywords = std::vector<std::string>;

// ["Beach", "beach", "Zürich"] as a binary property list, written by Python's plistlib.
const unsigned char kBinaryKeywords[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xa3, 0x01, 0x02, 0x03, 0x55, 0x42, 0x65,
    0x61, 0x63, 0x68, 0x55, 0x62, 0x65, 0x61, 0x63, 0x68, 0x66, 0x00, 0x5a, 0x00, 0xfc, 0x00,
    0x72, 0x00, 0x69, 0x00, 0x63, 0x00, 0x68, 0x08, 0x0c, 0x12, 0x18, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25,
};

// Runs a keyword store against a file in a temporary home and checks both the strings it holds and
// the bytes it leaves on disk. Some tests go through the shared store and call cleanup() to stand
// for the end of a run, while others build stores of their own to act as separate runs over one
// file. Loading and saving both merge with what the file holds, so the expected lists are unions,
// sorted and without duplicates.
class KeywordStoreTest : public ::testing::Test {
protected:
    // Without this, the shared store would carry one test's keywords into the next. TearDown runs
    // before home_ is destroyed.
    void TearDown() override { ZTTrovelKeywordStore::cleanup(); }
    std::filesystem::path file() const { return home_.data() / "Trovel" / "Trovel.keywords"; }

    testing::TempHome home_;
};

TEST_F(KeywordStoreTest, KeepsEachStringOnceAndCaseMatters) {
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    store->addKeyword("beach");
    store->addKeyword("beach");
    store->addKeywords({"Beach", "beach", "sunset"});
    store->addKeywords({});
    // The order is by byte value, not by insertion: "Beach" starts with 0x42 and so comes before
    // "beach" with 0x62. The empty list added last changes nothing.
    EXPECT_EQ(store->keywords(), (Keywords{"Beach", "beach", "sunset"}));
}

TEST_F(KeywordStoreTest, FileNameIsInTheDataFolderWhichIsCreated) {
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
    EXPECT_EQ(ZTTrovelKeywordStore::sharedKeywordStore()->keywordsFileName(), file());
    EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
}

TEST_F(KeywordStoreTest, SavedKeywordsComeBackAfterCleanup) {
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    store->addKeywords({"sunset", "Zürich", "a & <b>"});
    ASSERT_TRUE(store->saveKeywords());
    EXPECT_EQ(testing::readBytes(file()).rfind("<?xml", 0), 0u) << "written as XML";
    // Reading the file back as three entries also shows that "a & <b>" was escaped, since a raw &
    // or < would break the XML.
    EXPECT_EQ(plist::readFile(file())->size(), 3u);
    EXPECT_TRUE(testing::filesStartingWith(file().parent_path(), ".Trovel.keywords").empty())
        << "no temporary file left behind";

    ZTTrovelKeywordStore::cleanup();
    auto fresh = ZTTrovelKeywordStore::sharedKeywordStore();
    EXPECT_NE(fresh, store);
    EXPECT_TRUE(fresh->keywords().empty());
    EXPECT_TRUE(fresh->loadKeywords());
    // A second load merges the same three strings again and must add no duplicates.
    EXPECT_TRUE(fresh->loadKeywords());
    EXPECT_EQ(fresh->keywords(), (Keywords{"Zürich", "a & <b>", "sunset"}));
}

TEST_F(KeywordStoreTest, LoadingMergesIntoWhatIsThere) {
    // Written before the store exists, so "both" is in the file and in memory and has to come out
    // once.
    testing::writeBytes(file(), *plist::toXml(json{"from file", "both"}));
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    store->addKeywords({"in memory", "both"});
    EXPECT_TRUE(store->loadKeywords());
    EXPECT_EQ(store->keywords(), (Keywords{"both", "from file", "in memory"}));
}

TEST_F(KeywordStoreTest, FilesOfEachKind) {
    struct Row {
        const char* name;
        std::string bytes;  // empty: no file
        bool loads;
        Keywords want;  // after loading into a store that holds "kept"
    };
    // The binary row builds its string from a pair of iterators because the bytes contain zeros,
    // at which a C string would end. In the last row the number and the dictionary are skipped and
    // the strings around them still load.
    const Row rows[] = {
        {"no file", "", false, {"kept"}},
        {"binary array",
         std::string(std::begin(kBinaryKeywords), std::end(kBinaryKeywords)),
         true,
         {"Beach", "Zürich", "beach", "kept"}},
        {"dictionary root", *plist::toXml(json{{"keyword", "beach"}}), false, {"kept"}},
        {"string root", *plist::toXml(json("beach")), false, {"kept"}},
        {"not a property list", "beach, sunset\n", false, {"kept"}},
        {"truncated",
         "<?xml version=\"1.0\"?><plist><array><string>beach</string>",
         false,
         {"kept"}},
        {"array with other values",
         *plist::toXml(json{"beach", 3, json::object(), "sunset"}),
         true,
         {"beach", "kept", "sunset"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's file, so that a row with no bytes really runs without one.
        std::filesystem::remove_all(home_.data());
        if (!row.bytes.empty()) testing::writeBytes(file(), row.bytes);
        // A store of its own for each row, so that no keywords carry over from the row before.
        ZTTrovelKeywordStore store;
        store.addKeyword("kept");
        EXPECT_EQ(store.loadKeywords(), row.loads);
        EXPECT_EQ(store.keywords(), row.want);
        if (!row.bytes.empty()) {
            EXPECT_EQ(testing::readBytes(file()), row.bytes) << "loading changes no file";
        }
    }
}

TEST_F(KeywordStoreTest, DictionaryFileIsReplacedByTheNextSave) {
    testing::writeBytes(file(), *plist::toXml(json{{"keyword", "beach"}}));
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    // A dictionary root is refused on loading, so "beach" never enters the set and the save below
    // writes "sunset" alone.
    EXPECT_FALSE(store->loadKeywords());
    store->addKeyword("sunset");
    ASSERT_TRUE(store->saveKeywords());
    // The braces make json{"sunset"} a one-element array, whereas json("sunset") would be a plain
    // string.
    EXPECT_EQ(plist::readFile(file()), json{"sunset"});
}

TEST_F(KeywordStoreTest, UnwritablePlacesFailWithoutLosingTheSet) {
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    store->addKeyword("beach");

    // The file's place taken by a folder: the rename cannot replace it.
    std::filesystem::create_directories(file() / "inside");
    Error error;
    EXPECT_FALSE(store->saveKeywords(&error));
    EXPECT_TRUE(error.is(plist::kPropertyListErrorDomain, plist::kPropertyListUnwritable))
        << error.description();
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
    EXPECT_TRUE(testing::filesStartingWith(file().parent_path(), ".Trovel.keywords").empty());

    // The folder's place taken by a file: no keyword file at all.
    std::filesystem::remove_all(home_.data());
    testing::writeBytes(home_.data() / "Trovel", "in the way");
    EXPECT_EQ(store->keywordsFileName(), std::nullopt);
    EXPECT_FALSE(store->loadKeywords());
    // Reset first, or the check below could pass on the error left by the first failed save.
    error = {};
    EXPECT_FALSE(store->saveKeywords(&error));
    EXPECT_TRUE(error.is(plist::kPropertyListErrorDomain, plist::kPropertyListUnwritable));
    EXPECT_EQ(store->keywords(), Keywords{"beach"});
}

TEST_F(KeywordStoreTest, TwoStoresSavingInTurnKeepEachOthersKeywords) {
    testing::writeBytes(file(), *plist::toXml(json{"from before"}));
    // Two runs at once: the first loaded the file, the second started before anything was
    // saved and never loaded it.
    ZTTrovelKeywordStore first, second;
    ASSERT_TRUE(first.loadKeywords());
    first.addKeyword("first run");
    second.addKeyword("second run");
    ASSERT_TRUE(first.saveKeywords());
    // The second store has not loaded the file, so this save has to read it and merge; writing its
    // own set alone would drop "from before" and "first run".
    ASSERT_TRUE(second.saveKeywords());
    auto onDisk = plist::readFile(file());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(*onDisk, (json{"first run", "from before", "second run"}));
    EXPECT_EQ(second.keywords(), (Keywords{"first run", "from before", "second run"}))
        << "the saving store learns what the file held";
}

TEST_F(KeywordStoreTest, AFreshStoreWithNothingNewLeavesTheFileAsItIs) {
    // A run's clean-up that saves once too often, after the shared store was dropped.
    auto store = ZTTrovelKeywordStore::sharedKeywordStore();
    store->addKeywords({"beach", "sunset"});
    ASSERT_TRUE(store->saveKeywords());
    std::string saved = testing::readBytes(file());
    ZTTrovelKeywordStore::cleanup();
    // After cleanup() this is a new, empty store. Its save reports success, yet must not replace
    // the two saved keywords with an empty list.
    ASSERT_TRUE(ZTTrovelKeywordStore::sharedKeywordStore()->saveKeywords());
    EXPECT_EQ(testing::readBytes(file()), saved);
}

TEST_F(KeywordStoreTest, ManyStoresSavingAtOnceLoseNothing) {
    constexpr int kWriters = 4, kRounds = 25;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w] {
            ZTTrovelKeywordStore store;  // each its own, as separate processes would be
            for (int n = 0; n < kRounds; ++n) {
                // Writer and round make each keyword unique, from "0.0" to "3.24", so a lost one
                // cannot be masked by a duplicate.
                store.addKeyword(std::to_string(w).append(".").append(std::to_string(n)));
                store.saveKeywords();
            }
        });
    }
    for (auto& t : writers) t.join();
    auto onDisk = plist::readFile(file());
    ASSERT_TRUE(onDisk.has_value());
    // 4 writers times 25 rounds gives 100 entries; fewer would mean that one save overwrote
    // another's additions.
    EXPECT_EQ(onDisk->size(), static_cast<size_t>(kWriters * kRounds));
}

}  // namespace
}  // namespace trovel
