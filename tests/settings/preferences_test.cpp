// The preferences store on real files: first-run defaults, absent values, per-account routing,
// bad files, and concurrent writers.
#include "settings/preferences.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <thread>

#include "platform/log_capture.h"
#include "platform/property_list.h"
#include "settings/preference_keys.h"
#include "settings/test_support.h"

// Drives the preferences store against a real property-list file in a temporary home, comparing
// what its accessors return with what a separate read of the file shows. A store opened on a
// missing or corrupt file writes the defaults, while one that finds any key leaves the file alone,
// so tests of absent values put an unrelated key there before they open a store. Many tests are
// tables whose rows pair a stored value with the expected reading. The last tests let several
// processes and threads write to one file and count the keys that survive.
extern char** environ;

namespace trovel {
namespace {

using nlohmann::json;
using testing::TempHome;

// A test that needs particular file contents must write them before it first asks for the shared
// store, because opening the store is what decides whether the defaults are written.
class PreferencesTest : public ::testing::Test {
protected:
    // Drops the shared store so that the next test opens a new one on its own home instead of
    // reusing this one.
    void TearDown() override { ZTTrovelPreferences::cleanup(); }

    std::filesystem::path domainFile() const {
        return home_.config() / "trovel" / (std::string(kTrovelBundleIdentifier) + ".plist");
    }
    // Reads the file without going through a store, so it shows what was really written. A file
    // that is missing or cannot be parsed gives a null value, which fails a comparison instead of
    // throwing.
    json onDisk() const { return plist::readFile(domainFile()).value_or(json()); }
    // A domain that already holds a key, so that a new store writes no defaults.
    void seedUnrelatedKey() { writeDomain(json{{"SomethingElse", 1}}); }
    void writeDomain(const json& dictionary) {
        std::filesystem::create_directories(domainFile().parent_path());
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // but is marked as failed.
        ASSERT_TRUE(plist::writeFile(domainFile(), dictionary));
    }

    TempHome home_;
};

// The keys are spelled out here instead of using the constants, so a constant whose text changed
// would show up as a difference from the file. The types matter as well: in this JSON library true
// does not equal 1.
const json kDefaults = {
    {"TrovelStorePassword", true},
    {"TrovelAutoLogin", true},
    {"TrovelOpenSmugMugAfterExport", true},
    {"TrovelCaptionItems", "kExportKeyVersionName"},
    {"TrovelShowGalleriesAsList", false},
    {"TrovelResizeLargeImages", false},
    {"TrovelLastGalleryID", 0},
    {"TrovelLastThemeID", 0},
    {"TrovelLastCategoryID", 0},
    {"TrovelLastSubCategoryID", 0},
    {"TrovelLastTemplateID", 0},
    {"TrovelLastSharegroupIDKey", 0},
    {"TrovelFilenameFormat", 0},
    {"TrovelWantBetas", false},
    {"TrovelCheckForUpdates", true},
    {"TrovelMaxCompressionFactor", 0.5},
    {"TrovelFixedTmpFileNameKey", false},
    {"TrovelErrorsOnlyKey", false},
    {"TrovelAutoCreateAlbumsKey", false},
    {"TrovelTitleItemsKey", "kExportKeyIPTCProperties.Headline"},
    {"TrovelSetTitleKey", false},
    {"TroveliPhotoWidth", 99999},
    {"TroveliPhotoHeight", 99999},
    {"TroveliPhotoQuality", 3},
    {"TroveliPhotoMetadata", true},
    {"TrovelSendOriginals", false},
};

TEST_F(PreferencesTest, FreshDomainGetsTheDefaultsOnDiskOnce) {
    EXPECT_FALSE(std::filesystem::exists(domainFile()));
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    EXPECT_EQ(prefs->domainPath(), domainFile());
    EXPECT_EQ(onDisk(), kDefaults);
    // The comparison above treats 0 and 0.0 as equal. The dumped text does not, so this also
    // checks that whole numbers were stored as integers.
    EXPECT_EQ(plist::readFile(domainFile())->dump(), kDefaults.dump());

    // A later run finds keys and leaves them, even with defaults changed or missing.
    ASSERT_TRUE(prefs->setBool(false, kTrovelAutoLoginKey));
    // Storing a null value removes the key.
    ASSERT_TRUE(prefs->setObject(json(), kTrovelCaptionItemsKey));
    ZTTrovelPreferences::cleanup();
    auto again = ZTTrovelPreferences::sharedDefaults();
    EXPECT_NE(again, prefs);
    EXPECT_FALSE(again->shouldLoginAutomatically());
    EXPECT_EQ(again->stringForKey(kTrovelCaptionItemsKey), std::nullopt);
    // The changed auto-login key is still there and the caption key is gone, so 26 defaults leave
    // 25 keys. A store that filled in missing defaults on opening would bring it back to 26.
    EXPECT_EQ(onDisk().size(), kDefaults.size() - 1);
}

TEST_F(PreferencesTest, DomainHoldingAnyKeyIsNeverReset) {
    seedUnrelatedKey();
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    EXPECT_EQ(onDisk(), (json{{"SomethingElse", 1}}));
    // False is the reading for an absent key; the default would have been true. One unrelated key
    // is enough to keep the defaults out.
    EXPECT_FALSE(prefs->shouldLoginAutomatically());
    // An explicit reset does write them, keeping what else is there.
    ASSERT_TRUE(prefs->resetToDefaults());
    // The reset merges: the defaults are set and the unrelated key stays beside them.
    json expected = kDefaults;
    expected["SomethingElse"] = 1;
    EXPECT_EQ(onDisk(), expected);
}

TEST_F(PreferencesTest, CheckForUpdatesReadsTrueBeforeTheDefaultsAreWritten) {
    // With the configuration folder blocked by a plain file no default can be written.
    testing::writeBytes(home_.config() / "trovel", "in the way");
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    EXPECT_FALSE(std::filesystem::is_directory(home_.config() / "trovel"));
    // With nothing stored this still reads true, unlike the auto-login flag below, whose absent
    // value is false although its default is true.
    EXPECT_TRUE(prefs->checkForUpdates());
    EXPECT_FALSE(prefs->shouldLoginAutomatically());
    // A write that cannot reach the disk is reported through the return value.
    EXPECT_FALSE(prefs->setBool(true, kTrovelAutoLoginKey));
}

TEST_F(PreferencesTest, SharedInstanceLivesUntilCleanup) {
    auto a = ZTTrovelPreferences::sharedDefaults();
    EXPECT_EQ(ZTTrovelPreferences::sharedDefaults(), a);
    ZTTrovelPreferences::cleanup();
    // The variable a still holds the old store, so the new one cannot sit at the same address and
    // the comparison is meaningful.
    EXPECT_NE(ZTTrovelPreferences::sharedDefaults(), a);
}

TEST_F(PreferencesTest, AbsentKeysReadAsTheirAbsentValues) {
    seedUnrelatedKey();
    auto p = ZTTrovelPreferences::sharedDefaults();
    struct Row {
        const char* name;
        json got;
        json want;
    };
    // The values are read while the table is built, before the loop runs. Optional results are
    // reduced to has_value(), so false there means that no value was returned. Some absent values
    // differ from the first-run defaults: shouldExportMetaData reads false here, while the
    // defaults store true.
    const Row rows[] = {
        {"shouldStorePassword", p->shouldStorePassword(), false},
        {"shouldLoginAutomatically", p->shouldLoginAutomatically(), false},
        {"shouldOpenSmugMug", p->shouldOpenSmugMug(), false},
        {"TrovelCaptionItems", json(p->stringForKey(kTrovelCaptionItemsKey).has_value()), false},
        {"showGalleriesAsList", p->showGalleriesAsList(), false},
        {"shouldResizeLargeImages", p->shouldResizeLargeImages(), false},
        {"lastGalleryID", p->lastGalleryID(), 0},
        {"lastThemeID", p->lastThemeID(), 0},
        {"lastCategoryID", p->lastCategoryID(), 0},
        {"lastSubCategoryID", p->lastSubCategoryID(), 0},
        {"lastTemplateID", p->lastTemplateID(), 0},
        {"lastSharegroupID", p->lastSharegroupID(), 0},
        {"filenameFormat", p->filenameFormat(), 0},
        {"wantBetaUpdates", p->wantBetaUpdates(), false},
        {"checkForUpdates", p->checkForUpdates(), true},
        {"maxCompressionFactor", p->maxCompressionFactor(), 0.5},
        {"TrovelFixedTmpFileNameKey", p->boolForKey(kTrovelFixedTmpFileNameKey), false},
        {"showErrorsOnly", p->showErrorsOnly(), false},
        {"shouldAutoCreateAlbums", p->shouldAutoCreateAlbums(), false},
        {"TrovelTitleItemsKey", json(p->stringForKey(kTrovelTitleItemsKey).has_value()), false},
        {"shouldSetTitle", p->shouldSetTitle(), false},
        {"exportSize", json{p->exportSize().width, p->exportSize().height}, json{99999, 99999}},
        {"exportQuality", p->exportQuality(), 3},
        {"shouldExportMetaData", p->shouldExportMetaData(), false},
        {"shouldAddSmugMugID", p->shouldAddSmugMugID(), false},
        {"shouldAddSmugMugURL", p->shouldAddSmugMugURL(), false},
        {"shouldAddSmugMugAlbum", p->shouldAddSmugMugAlbum(), false},
        {"shouldReplaceExistingImages", p->shouldReplaceExistingImages(), false},
        {"setLatLongOnUpload", p->setLatLongOnUpload(), false},
        {"replaceMethod", p->replaceMethod(), 0},
        {"autoCreateCategoryID", p->autoCreateCategoryID(), 0},
        {"excludedKeywords", p->excludedKeywords(), json::array()},
        {"includedKeywords", p->includedKeywords(), json::array()},
        {"lastSkipVersion", json(p->lastSkipVersion().has_value()), false},
        {"connectionKey", json(p->connectionKey().has_value()), false},
        {"currentAccountName", json(p->currentAccountName().has_value()), false},
        {"allAccountDetails", p->allAccountDetails(), json()},
        {"defaultAccount", json(p->defaultAccount().has_value()), false},
        {"integerForKey", p->integerForKey("TrovelNoSuchKey"), 0},
        {"floatForKey", p->floatForKey("TrovelNoSuchKey"), 0.0},
        {"objectForKey", p->objectForKey("TrovelNoSuchKey"), json()},
        {"boolForKey:defaultValue: true", p->boolForKey("TrovelNoSuchKey", true), true},
        {"boolForKey:defaultValue: false", p->boolForKey("TrovelNoSuchKey", false), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.want);
    }
}

TEST_F(PreferencesTest, ValuesReachTheDiskAndAnotherStoreReadsThem) {
    auto p = ZTTrovelPreferences::sharedDefaults();
    // The smallest 64-bit integer would not survive a detour through a 32-bit integer.
    ASSERT_TRUE(p->setInteger(INT64_MIN, "TrovelBig"));
    ASSERT_TRUE(p->setFloat(0.2f, "TrovelRatio"));
    ASSERT_TRUE(p->setObject("text", "TrovelText"));
    ASSERT_TRUE(p->setExcludedKeywords({"private", "Private"}));
    // An empty list is a value, not a removal: it is stored as an empty array, which the
    // objectForKey check below tells apart from an absent key.
    ASSERT_TRUE(p->setIncludedKeywords({}));
    ASSERT_TRUE(p->setLastSkipVersion("1.5"));
    ASSERT_TRUE(p->setDefaultAccount("alice"));
    ASSERT_TRUE(p->setShouldExportMetaData(false));
    // The fractions are cut off, not rounded: 1024.9 is read back as 1024 and 768.1 as 768.
    ASSERT_TRUE(p->setExportSize({1024.9, 768.1}));
    ASSERT_TRUE(p->setFilenameFormat(2));

    // A second store over the same file, with no link to the first in memory, so what it returns
    // must have come from the disk.
    ZTTrovelPreferences other;
    EXPECT_EQ(other.integerForKey("TrovelBig"), INT64_MIN);
    // Although the file holds the double 0.2, narrowing it on reading gives back exactly the float
    // that was set.
    EXPECT_EQ(other.floatForKey("TrovelRatio"), 0.2f);
    EXPECT_EQ(onDisk()["TrovelRatio"], json(0.2));  // kept as 0.2, not 0.20000000298…
    EXPECT_EQ(other.stringForKey("TrovelText"), "text");
    EXPECT_EQ(other.excludedKeywords(), (std::vector<std::string>{"private", "Private"}));
    EXPECT_EQ(other.objectForKey(kTrovelIncludedKeywordsKey), json::array());
    EXPECT_EQ(other.lastSkipVersion(), "1.5");
    EXPECT_EQ(other.defaultAccount(), "alice");
    EXPECT_FALSE(other.shouldExportMetaData());
    EXPECT_EQ(other.exportSize(), (ExportSize{1024, 768}));
    EXPECT_EQ(other.filenameFormat(), 2);

    ASSERT_TRUE(p->setObject(json(), "TrovelText"));
    ASSERT_TRUE(p->setLastSkipVersion(std::nullopt));
    EXPECT_FALSE(onDisk().contains("TrovelText"));
    // This store was made before the removal and still sees it, so a store must not go on
    // answering from what it read when it was opened.
    EXPECT_FALSE(other.lastSkipVersion().has_value());
}

TEST_F(PreferencesTest, MaxCompressionFactorKeepsOnlyValuesFromPointTwoToOne) {
    auto p = ZTTrovelPreferences::sharedDefaults();
    struct Row {
        const char* name;
        json stored;  // null: absent
        float want;
    };
    // The lower limit has to admit two spellings of the same setting: 0.2f widened to a double is
    // about 0.200000003, while the double 0.2 lies slightly below that. Values outside the range,
    // such as 0.19 and 1.01, are replaced by 0.5 and not moved to the nearest limit. The text
    // "0.7" is not parsed as a number.
    const Row rows[] = {
        {"32-bit 0.2, widened", static_cast<double>(0.2f), 0.2f},
        {"0.2", 0.2, 0.2f},
        {"1.0", 1.0, 1.0f},
        {"0.19", 0.19, 0.5f},
        {"1.01", 1.01, 0.5f},
        {"0", 0, 0.5f},
        {"absent", json(), 0.5f},
        {"0.75", 0.75, 0.75f},
        {"text", "0.7", 0.5f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // For the absent row the stored value is null, which removes the key left by the row
        // before it.
        ASSERT_TRUE(p->setObject(row.stored, kTrovelMaxCompressionFactorKey));
        EXPECT_EQ(p->maxCompressionFactor(), row.want);
    }
    ASSERT_TRUE(p->setMaxCompressionFactor(0.2f));
    EXPECT_EQ(p->maxCompressionFactor(), 0.2f);
    // The setter reports success for NaN, but reading gives 0.5, as for a value outside the range.
    ASSERT_TRUE(p->setMaxCompressionFactor(std::nanf("")));
    EXPECT_EQ(p->maxCompressionFactor(), 0.5f);
}

TEST_F(PreferencesTest, ExportSizeNeedsTheWidth) {
    seedUnrelatedKey();
    auto p = ZTTrovelPreferences::sharedDefaults();
    ASSERT_TRUE(p->setInteger(480, kTroveliPhotoHeightKey));
    // A height without a width is ignored, so both sides read 99999 even though 480 is stored.
    EXPECT_EQ(p->exportSize(), (ExportSize{99999, 99999}));
    // A width that is not a number counts as no width at all.
    ASSERT_TRUE(p->setObject("wide", kTroveliPhotoWidthKey));
    EXPECT_EQ(p->exportSize(), (ExportSize{99999, 99999}));
    ASSERT_TRUE(p->setInteger(640, kTroveliPhotoWidthKey));
    EXPECT_EQ(p->exportSize(), (ExportSize{640, 480}));
    // The setter keeps the numbers within 32 bits: 1e12 becomes 2147483647, and -0.5 loses its
    // fraction and becomes 0. The checks look at the file because exportSize() would replace both
    // with 99999.
    ASSERT_TRUE(p->setExportSize({1e12, -0.5}));
    EXPECT_EQ(onDisk()[kTroveliPhotoWidthKey], INT32_MAX);
    EXPECT_EQ(onDisk()[kTroveliPhotoHeightKey], 0);
}

TEST_F(PreferencesTest, ConsistencyChecksThrowTheirTextsAndStoreNothing) {
    auto p = ZTTrovelPreferences::sharedDefaults();
    json before = onDisk();
    // Each row holds a name, a call that must throw and the text it must throw with. The
    // whole-number settings are tried one step past either end of their range, and an empty key
    // stands for a missing one.
    testing::expectConsistencyErrors({
        {"setReplaceMethod 3", [&] { p->setReplaceMethod(3); }, "Invalid replace method"},
        {"setReplaceMethod -1", [&] { p->setReplaceMethod(-1); }, "Invalid replace method"},
        {"setExportQuality 4", [&] { p->setExportQuality(4); }, "Invalid export quality"},
        {"setExportQuality -1", [&] { p->setExportQuality(-1); }, "Invalid export quality"},
        {"boolForKey", [&] { p->boolForKey(""); }, "Key must not be nil"},
        {"boolForKey:defaultValue:", [&] { p->boolForKey("", true); }, "Key must not be nil"},
        {"setBool", [&] { p->setBool(true, ""); }, "Key must not be nil"},
        {"stringForKey", [&] { p->stringForKey(""); }, "Key must not be nil"},
        {"setObject", [&] { p->setObject(1, ""); }, "Key must not be nil"},
        {"integerForKey", [&] { p->integerForKey(""); }, "Key must not be nil"},
        {"setInteger", [&] { p->setInteger(1, ""); }, "Key must not be nil"},
        {"floatForKey", [&] { p->floatForKey(""); }, "Key must not be nil"},
        {"setFloat", [&] { p->setFloat(1, ""); }, "Key must not be nil"},
    });
    // The refused calls must have thrown before writing anything.
    EXPECT_EQ(onDisk(), before);
    // Unlike the accessors in the table, objectForKey accepts an empty key and returns null.
    EXPECT_EQ(p->objectForKey(""), json());

    // The range ends are allowed: 0 and 2 for the method here, 0 and 3 for the quality below.
    for (int32_t method : {0, 1, 2}) {
        ASSERT_TRUE(p->setReplaceMethod(method));
        EXPECT_EQ(p->replaceMethod(), method);
    }
    for (int32_t quality : {0, 1, 2, 3}) {
        ASSERT_TRUE(p->setExportQuality(quality));
        EXPECT_EQ(p->exportQuality(), quality);
    }
}

TEST_F(PreferencesTest, ValuesOfTheWrongTypeReadAsAbsent) {
    // Written straight to the file, before any store exists, because the typed setters could not
    // produce these values.
    writeDomain(json{
        {kTrovelAutoLoginKey, "yes"},
        {kTrovelCheckForUpdatesKey, json::array()},
        {kTrovelLastGalleryIDKey, "12"},
        {kTrovelExcludedKeywordsKey, "private"},
        {kTrovelIncludedKeywordsKey, {"a", 1, "b"}},
        {kTrovelSmugMugUserNameKey, 7},
        {kTrovelAccountListKey, {"alice"}},
        {kTroveliPhotoQualityKey, "high"},
        {kTrovelMaxCompressionFactorKey, "0.7"},
    });
    auto p = ZTTrovelPreferences::sharedDefaults();
    EXPECT_FALSE(p->shouldLoginAutomatically());
    // Reads true because a value that is not a flag falls back to this key's absent value, not to
    // false.
    EXPECT_TRUE(p->checkForUpdates());
    EXPECT_EQ(p->lastGalleryID(), 0);
    EXPECT_TRUE(p->excludedKeywords().empty());
    // Within a list the unsuitable entry is dropped and the texts around it are kept. A bare text
    // where a list belongs gives an empty list, as the check above shows.
    EXPECT_EQ(p->includedKeywords(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p->currentAccountName(), std::nullopt);
    // An account list that is not a dictionary reads as null, so looking up an account in it finds
    // nothing.
    EXPECT_EQ(p->allAccountDetails(), json());
    EXPECT_EQ(p->accountDetailsForAccount("alice"), nullptr);
    // A text here reads as 0, not as the 3 that an absent key gives.
    EXPECT_EQ(p->exportQuality(), 0);
    EXPECT_EQ(p->maxCompressionFactor(), 0.5f);
    // Numbers and booleans stand for each other, as other writers of these files expect.
    ASSERT_TRUE(p->setInteger(1, "TrovelNumber"));
    ASSERT_TRUE(p->setBool(true, "TrovelFlag"));
    EXPECT_TRUE(p->boolForKey("TrovelNumber"));
    EXPECT_EQ(p->integerForKey("TrovelFlag"), 1);
    ASSERT_TRUE(p->setObject(2.9, "TrovelReal"));
    // The fraction is cut off, so 2.9 reads as 2.
    EXPECT_EQ(p->integerForKey("TrovelReal"), 2);
}

// Each per-account accessor, as a getter and setter over the stored value.
struct AccountKeyRow {
    const char* key;
    // Both functions take the store as an argument, so the rows can be built without one. Values
    // pass as JSON, which lets integer and text accessors share one test.
    std::function<json(ZTTrovelPreferences&)> get;
    std::function<void(ZTTrovelPreferences&, const json&)> set;
    // Two different values, so that the test can tell the top-level key from the account's record.
    json first, second;
    json inNewRecord;  // what a record made with the plain constructor holds
};

std::vector<AccountKeyRow> accountKeyRows() {
    // Builds a row from a pair of member function pointers. The inner lambdas capture them by
    // value, because they are called long after this function has returned.
    auto integer = [](const char* key, int64_t (ZTTrovelPreferences::*get)() const,
                      bool (ZTTrovelPreferences::*set)(int64_t)) {
        return AccountKeyRow{key,
                             [get](ZTTrovelPreferences& p) { return json((p.*get)()); },
                             [set](ZTTrovelPreferences& p, const json& v) {
                                 ASSERT_TRUE((p.*set)(v.get<int64_t>()));
                             },
                             json(11),
                             json(22),
                             json(0)};
    };
    using P = ZTTrovelPreferences;
    return {
        integer(kTrovelLastGalleryIDKey, &P::lastGalleryID, &P::setLastGalleryID),
        integer(kTrovelLastThemeIDKey, &P::lastThemeID, &P::setLastThemeID),
        integer(kTrovelLastCategoryIDKey, &P::lastCategoryID, &P::setLastCategoryID),
        integer(kTrovelLastSubCategoryIDKey, &P::lastSubCategoryID, &P::setLastSubCategoryID),
        integer(kTrovelLastTemplateIDKey, &P::lastTemplateID, &P::setLastTemplateID),
        integer(kTrovelLastSharegroupIDKey, &P::lastSharegroupID, &P::setLastSharegroupID),
        integer(kTrovelAutoCreateCategoryKey, &P::autoCreateCategoryID,
                &P::setAutoCreateCategoryID),
        AccountKeyRow{
            kTrovelConnectionKey,
            [](P& p) {
                auto k = p.connectionKey();
                // A missing key becomes a null value, so that it can be compared with inNewRecord.
                return k ? json(*k) : json();
            },
            [](P& p, const json& v) { ASSERT_TRUE(p.setConnectionKey(v.get<std::string>())); },
            json("key-one"), json("key-two"), json()},
    };
}

TEST_F(PreferencesTest, PerAccountKeysFollowTheCurrentAccountsRecord) {
    seedUnrelatedKey();
    auto p = ZTTrovelPreferences::sharedDefaults();
    for (const auto& row : accountKeyRows()) {
        SCOPED_TRACE(row.key);
        // The rows share one store and one file, so the account list, the current name and the
        // row's own key are cleared before each.
        ASSERT_TRUE(p->setAllAccountDetails(json()));
        ASSERT_TRUE(p->setObject(json(), kTrovelSmugMugUserNameKey));
        ASSERT_TRUE(p->setObject(json(), row.key));

        // No account list: the top-level key.
        row.set(*p, row.first);
        EXPECT_EQ(onDisk()[row.key], row.first);
        EXPECT_EQ(row.get(*p), row.first);

        // A current account without a record of its own still uses the top level.
        ZTTrovelAccountPreferences bob;
        // A list now exists, but only with a record for bob. Finding a list must not be enough to
        // leave the top level; the current account has to be in it.
        ASSERT_TRUE(p->setAccountDetails(bob, "bob"));
        ASSERT_TRUE(p->setObject("alice", kTrovelSmugMugUserNameKey));
        EXPECT_EQ(row.get(*p), row.first);
        row.set(*p, row.second);
        EXPECT_EQ(onDisk()[row.key], row.second);
        EXPECT_EQ(onDisk()[kTrovelAccountListKey]["bob"], bob.accountPreferences());
        // Puts the first value back at the top level, so that the second value, written next into
        // alice's record, can be told apart from it.
        row.set(*p, row.first);

        // Once the current account has a record, the record is read and written.
        ASSERT_TRUE(p->setAccountDetails(ZTTrovelAccountPreferences(), "alice"));
        // The record hides the top-level value even where it has nothing set: an integer reads 0
        // and the connection key reads as missing, not as the first value.
        EXPECT_EQ(row.get(*p), row.inNewRecord);
        row.set(*p, row.second);
        EXPECT_EQ(row.get(*p), row.second);
        EXPECT_EQ(onDisk()[kTrovelAccountListKey]["alice"][row.key], row.second);
        EXPECT_EQ(onDisk()[row.key], row.first) << "the top-level key is left as it was";
        EXPECT_EQ(onDisk()[kTrovelAccountListKey]["bob"], bob.accountPreferences());

        // Switching to another account switches the value; no account name means top level.
        ASSERT_TRUE(p->setObject("bob", kTrovelSmugMugUserNameKey));
        // The value set for alice must not have leaked into bob's record, which still reads as a
        // new one.
        EXPECT_EQ(row.get(*p), row.inNewRecord);
        // An empty name counts as no current account, although records for both accounts are still
        // in the list.
        ASSERT_TRUE(p->setObject("", kTrovelSmugMugUserNameKey));
        EXPECT_EQ(row.get(*p), row.first);
    }
}

TEST_F(PreferencesTest, AccountListOperations) {
    seedUnrelatedKey();
    auto p = ZTTrovelPreferences::sharedDefaults();
    EXPECT_EQ(p->accountDetailsForAccount("alice"), nullptr);

    ZTTrovelAccountPreferences alice;
    alice.setConnectionKey("alice-key");
    alice.setLastGalleryID(5);
    ASSERT_TRUE(p->setAccountDetails(alice, "alice"));
    ASSERT_TRUE(p->setAccountDetails(ZTTrovelAccountPreferences(), "bob"));
    ASSERT_TRUE(p->setObject("alice", kTrovelSmugMugUserNameKey));
    EXPECT_EQ(p->allAccountDetails().size(), 2u);

    auto copy = p->accountDetailsForAccount("alice");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->connectionKey(), "alice-key");
    EXPECT_EQ(copy->lastGalleryID(), 5);
    // A record read from the store is a copy until it is written back.
    json listBefore = p->allAccountDetails();
    // Changes only the copy in memory; the comparison with listBefore shows that the stored list
    // is unaffected.
    copy->setLastThemeID(9);
    EXPECT_EQ(p->allAccountDetails(), listBefore);
    ASSERT_TRUE(p->setAccountDetails(*copy, "alice"));
    // Reads 9 through the store's own accessor because alice is the current account and her record
    // has now been written back.
    EXPECT_EQ(p->lastThemeID(), 9);

    // Removing another account leaves the current name; removing the last one empties it.
    ASSERT_TRUE(p->removeDetailsForAccount("bob"));
    EXPECT_EQ(p->currentAccountName(), "alice");
    EXPECT_EQ(p->allAccountDetails().size(), 1u);
    // Removing an account that is not in the list succeeds and leaves the current name alone.
    ASSERT_TRUE(p->removeDetailsForAccount("nobody"));
    EXPECT_EQ(p->currentAccountName(), "alice");
    ASSERT_TRUE(p->removeDetailsForAccount("alice"));
    // The name is stored as an empty text and not removed, so the optional still holds a value.
    // The account list likewise stays, as an empty dictionary.
    EXPECT_EQ(p->currentAccountName(), "");
    EXPECT_EQ(p->allAccountDetails(), json::object());

    ASSERT_TRUE(p->setAllAccountDetails(json()));
    ASSERT_TRUE(p->setObject("carol", kTrovelSmugMugUserNameKey));
    // Even with no list at all, removing the current account succeeds and empties the name.
    ASSERT_TRUE(p->removeDetailsForAccount("carol"));
    EXPECT_EQ(p->currentAccountName(), "");
}

TEST_F(PreferencesTest, ANewTokenForAKnownAccountKeepsItsRecord) {
    seedUnrelatedKey();
    auto p = ZTTrovelPreferences::sharedDefaults();
    ZTTrovelAccountPreferences alice;
    alice.setConnectionKey("old-key");
    alice.setLastGalleryID(5);
    alice.setLastThemeID(9);
    ASSERT_TRUE(p->setAccountDetails(alice, "alice"));

    // Only the connection key changes; building a new record here instead would set the gallery
    // and theme back to 0.
    ASSERT_TRUE(p->setConnectionKeyForAccount("new-key", "alice"));
    auto renewed = p->accountDetailsForAccount("alice");
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->connectionKey(), "new-key");
    EXPECT_EQ(renewed->lastGalleryID(), 5);
    EXPECT_EQ(renewed->lastThemeID(), 9);

    // An account met for the first time gets a fresh record.
    ASSERT_TRUE(p->setConnectionKeyForAccount("bob-key", "bob"));
    auto bob = p->accountDetailsForAccount("bob");
    ASSERT_NE(bob, nullptr);
    // The whole record is compared, so an extra or missing key would also fail: seven integers at
    // 0 plus the new connection key.
    EXPECT_EQ(bob->accountPreferences(), (json{{"TrovelLastGalleryID", 0},
                                               {"TrovelLastThemeID", 0},
                                               {"TrovelLastCategoryID", 0},
                                               {"TrovelLastSubCategoryID", 0},
                                               {"TrovelLastTemplateID", 0},
                                               {"TrovelLastSharegroupIDKey", 0},
                                               {"TrovelAutoCreateCategoryKey", 0},
                                               {"TrovelConnectionKey", "bob-key"}}));
    EXPECT_EQ(p->accountDetailsForAccount("alice")->lastThemeID(), 9);
}

TEST_F(PreferencesTest, ExportSettingsOutOfRangeReadAsTheirDefaultsWithAWarning) {
    struct Row {
        const char* name;
        json stored;  // merged over the defaults
        ExportSize size;
        int32_t quality;
        int32_t method;
        const char* warned;  // the key the warning names; null: none
    };
    // Each row breaks one setting, apart from the first, which sits on the limits. Width and
    // height fall back separately: a stored 800 by 0 reads as 800 by 99999. 100000 is the first
    // width past the largest allowed. The method reads 0 where the row doesn't store it, since the
    // defaults have no such key.
    const Row rows[] = {
        {"in range",
         json{{"TroveliPhotoWidth", 1},
              {"TroveliPhotoHeight", 99999},
              {"TroveliPhotoQuality", 0},
              {"TrovelReplaceMethod", 2}},
         {1, 99999},
         0,
         2,
         nullptr},
        {"quality 99",
         json{{"TroveliPhotoQuality", 99}},
         {99999, 99999},
         3,
         0,
         "TroveliPhotoQuality"},
        {"quality -1",
         json{{"TroveliPhotoQuality", -1}},
         {99999, 99999},
         3,
         0,
         "TroveliPhotoQuality"},
        {"width 0",
         json{{"TroveliPhotoWidth", 0}, {"TroveliPhotoHeight", 600}},
         {99999, 600},
         3,
         0,
         "TroveliPhotoWidth"},
        {"width -5",
         json{{"TroveliPhotoWidth", -5}, {"TroveliPhotoHeight", 600}},
         {99999, 600},
         3,
         0,
         "TroveliPhotoWidth"},
        {"height 0",
         json{{"TroveliPhotoWidth", 800}, {"TroveliPhotoHeight", 0}},
         {800, 99999},
         3,
         0,
         "TroveliPhotoHeight"},
        {"width past the largest",
         json{{"TroveliPhotoWidth", 100000}},
         {99999, 99999},
         3,
         0,
         "TroveliPhotoWidth"},
        {"replace method 7",
         json{{"TrovelReplaceMethod", 7}},
         {99999, 99999},
         3,
         0,
         "TrovelReplaceMethod"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json domain = kDefaults;
        // The row's keys replace the defaults of the same name and the others stay.
        domain.update(row.stored);
        writeDomain(domain);
        // Drops the previous row's store, so that the next line opens one on the file just
        // written.
        ZTTrovelPreferences::cleanup();
        auto p = ZTTrovelPreferences::sharedDefaults();
        // Made before the three getters are called, because the warnings come from reading and not
        // from opening the store.
        test::LogCapture log;
        EXPECT_EQ(p->exportSize(), row.size);
        EXPECT_EQ(p->exportQuality(), row.quality);
        EXPECT_EQ(p->replaceMethod(), row.method);
        // A setting may be read more than once, so a bad one needs at least one warning that names
        // its key. The row in range must give none.
        if (row.warned)
            EXPECT_GE(log.warnings(std::string(row.warned) + " holds"), 1);
        else
            EXPECT_EQ(log.warnings("outside"), 0);
        // The replacement values are used for the answer only; the bad number stays in the file.
        EXPECT_EQ(onDisk(), domain) << "reading changes nothing stored";
    }
}

TEST_F(PreferencesTest, ValuesAreCheckedAgainstTheKeysTypeAndRange) {
    struct Row {
        const char* key;
        json value;
        const char* problem;  // a part of the refusal; null: accepted
    };
    // This check is stricter than the getters: they let a number stand for a flag, but here 1 is
    // refused for TrovelAutoLogin. A fraction is refused for a whole-number key even inside its
    // range, as with 2.5. One wrong entry is enough to refuse a list, and the last row shows that
    // a misspelt key is refused whatever its value.
    const Row rows[] = {
        {"TroveliPhotoQuality", 2, nullptr},
        {"TroveliPhotoQuality", 99, "TroveliPhotoQuality takes a whole number from 0 to 3"},
        {"TroveliPhotoQuality", -1, "from 0 to 3"},
        {"TroveliPhotoQuality", 2.5, "takes a whole number"},
        {"TroveliPhotoWidth", 800, nullptr},
        {"TroveliPhotoWidth", 0, "TroveliPhotoWidth takes a whole number from 1 to 99999"},
        {"TroveliPhotoWidth", -5, "from 1 to 99999"},
        {"TroveliPhotoHeight", 0, "from 1 to 99999"},
        {"TroveliPhotoHeight", 99999, nullptr},
        {"TrovelReplaceMethod", 3, "from 0 to 2"},
        {"TrovelMaxCompressionFactor", 0.7, nullptr},
        {"TrovelMaxCompressionFactor", 0.1, "from 0.2 to 1"},
        {"TrovelAutoLogin", true, nullptr},
        {"TrovelAutoLogin", "yes", "TrovelAutoLogin takes true or false"},
        {"TrovelAutoLogin", 1, "takes true or false"},
        {"TrovelLastGalleryID", "12", "takes a whole number"},
        {"TrovelCaptionItems", "kExportKeyVersionName", nullptr},
        {"TrovelCaptionItems", 3, "takes a text"},
        {"TrovelExcludedKeywords", json{"a", "b"}, nullptr},
        {"TrovelExcludedKeywords", "a", "takes a list of texts"},
        {"TrovelExcludedKeywords", json{"a", 1}, "takes a list of texts"},
        {"TrovelAccountListKey", json::object(), nullptr},
        {"TrovelDefaultAccountKey", "alice", nullptr},
        {"TroveliPhotoQualty", 2, "'TroveliPhotoQualty' is not a preference of Trovel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.value.dump());
        auto problem = preferenceValueProblem(row.key, row.value);
        // A null text means that the value is accepted and no problem may be returned. Otherwise
        // the text needs to be only a part of the message.
        if (!row.problem) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(row.problem), std::string::npos) << *problem;
        }
    }
    // Every key the first run writes is one the table knows.
    for (const auto& [key, value] : kDefaults.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(preferenceValueProblem(key, value), std::nullopt);
    }
}

TEST_F(PreferencesTest, CorruptDomainReadsDefaultsAndIsKeptAside) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Two rows cannot be parsed, and two parse but have a root that is not a dictionary. Both
    // kinds count as corrupt.
    const Row rows[] = {
        {"not a property list", "this is not a property list\n"},
        {"truncated XML",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>TrovelAutoLogin"},
        {"array root", *plist::toXml(json{"TrovelAutoLogin", false})},
        {"string root", *plist::toXml(json("TrovelAutoLogin"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Also removes the copy set aside for the previous row, which would otherwise break the
        // count of one below.
        std::filesystem::remove_all(home_.config());
        testing::writeBytes(domainFile(), row.bytes);

        ZTTrovelPreferences p;
        // True shows that the defaults were really written, since an absent key would read false.
        EXPECT_TRUE(p.shouldLoginAutomatically());
        EXPECT_EQ(onDisk(), kDefaults);
        auto aside = testing::filesStartingWith(domainFile().parent_path(),
                                                domainFile().filename().string() + ".corrupt-");
        // Stops the test if there is no copy, because the next line uses the first element.
        ASSERT_EQ(aside.size(), 1u);
        // The copy must hold the original bytes, so that nothing of the damaged file is lost.
        EXPECT_EQ(testing::readBytes(aside[0]), row.bytes);
    }
}

TEST_F(PreferencesTest, UnreadableDomainIsNeitherResetNorReplaced) {
    // A folder where the file should be cannot be read as one, even by root.
    std::filesystem::create_directories(domainFile() / "inside");
    // Opening the store must leave the folder where it is. A corrupt file is moved aside and
    // replaced, but one that cannot be read at all may still hold good settings.
    ZTTrovelPreferences p;
    EXPECT_TRUE(std::filesystem::is_directory(domainFile() / "inside"));
    EXPECT_TRUE(p.checkForUpdates());
    // Reads the absent value; the default would be true, so no defaults were applied in memory
    // either.
    EXPECT_FALSE(p.shouldStorePassword());
    EXPECT_FALSE(p.setBool(true, kTrovelStorePasswordKey));
    EXPECT_TRUE(std::filesystem::is_directory(domainFile() / "inside"));
}

// The writer helper sets count keys named "<prefix>.<n>" through the shared store.
pid_t spawnWriter(const std::string& prefix, int count) {
    // A named variable, because argv points into its characters and they must last until the spawn
    // call returns.
    std::string countText = std::to_string(count);
    // The argument list needs non-const pointers and a closing null. The program's own path comes
    // first, which makes the count of three that the writer insists on.
    char* argv[] = {const_cast<char*>(TROVEL_PREFERENCE_WRITER), const_cast<char*>(prefix.c_str()),
                    countText.data(), nullptr};
    pid_t pid = -1;
    // This call returns an error number instead of setting errno, so anything but 0 is a failure.
    // The child gets this process's environment; its arguments carry no path to the file.
    if (posix_spawn(&pid, TROVEL_PREFERENCE_WRITER, nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

TEST_F(PreferencesTest, TwoProcessesWritingDifferentKeysKeepAllOfThem) {
    constexpr int kKeys = 200;
    // Both writers are started before either is waited for, so that they overlap. The file does
    // not exist yet, so they also compete to write the defaults.
    pid_t a = spawnWriter("WriterA", kKeys);
    pid_t b = spawnWriter("WriterB", kKeys);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (pid_t pid : {a, b}) {
        int status = 0;
        // Waiting for both also makes sure that the file is complete before it is read.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // The writer exits with 1 as soon as one of its writes fails, and with 2 if it was given
        // the wrong arguments.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    json d = onDisk();
    for (const char* prefix : {"WriterA", "WriterB"}) {
        for (int n = 0; n < kKeys; ++n) {
            std::string key = std::string(prefix) + "." + std::to_string(n);
            // A missing key gives null here, which differs from the number and fails with the
            // key's name.
            ASSERT_EQ(d.value(key, json()), json(n)) << key;
        }
    }
    // The defaults were written once between them, and survived.
    for (const auto& [key, value] : kDefaults.items()) EXPECT_EQ(d[key], value) << key;
    // 26 defaults and 2 times 200 keys make 426, so nothing was lost and nothing extra was stored.
    EXPECT_EQ(d.size(), kDefaults.size() + 2 * kKeys);
}

TEST_F(PreferencesTest, TwoThreadsWritingDifferentKeysKeepAllOfThem) {
    auto p = ZTTrovelPreferences::sharedDefaults();
    ZTTrovelPreferences second;  // a store of its own over the same file
    auto writer = [](ZTTrovelPreferences* store, const std::string& prefix) {
        // The results are not checked here; a lost or failed write shows up in the count after the
        // threads have ended.
        for (int n = 0; n < 50; ++n) store->setInteger(n, prefix + std::to_string(n));
    };
    // The first and third threads share one store, while the second uses another over the same
    // file. This covers locking inside a store as well as between stores.
    std::thread t1(writer, p.get(), "ThreadA.");
    std::thread t2(writer, &second, "ThreadB.");
    std::thread t3(writer, p.get(), "ThreadC.");
    t1.join();
    t2.join();
    t3.join();
    json d = onDisk();
    // Three threads of 50 keys each on top of the 26 defaults make 176.
    EXPECT_EQ(d.size(), kDefaults.size() + 150);
    // Each store is asked for a key that was written through the other one, so both must pick up
    // changes they did not make.
    EXPECT_EQ(second.integerForKey("ThreadC.49"), 49);
    EXPECT_EQ(p->integerForKey("ThreadB.49"), 49);
}

}  // namespace
}  // namespace trovel
