// One account's settings record: defaults, copies of stored dictionaries, typed access.
#include "settings/account_preferences.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/error.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

using nlohmann::json;

// The keys a default record holds with the value 0. The connection key is not among them, because
// a record without an account has none.
const char* const kIntegerKeys[] = {
    kTrovelLastGalleryIDKey,      kTrovelLastThemeIDKey,    kTrovelLastCategoryIDKey,
    kTrovelLastSubCategoryIDKey,  kTrovelLastTemplateIDKey, kTrovelLastSharegroupIDKey,
    kTrovelAutoCreateCategoryKey,
};

// Every named integer accessor, so that a row can be checked against its key.
struct NamedInteger {
    // The member pointers let one loop exercise each getter and setter pair. They are called on a
    // record with the .* operator, which needs the extra parentheses.
    const char* key;
    int64_t (ZTTrovelAccountPreferences::*get)() const;
    void (ZTTrovelAccountPreferences::*set)(int64_t);
};
using R = ZTTrovelAccountPreferences;
// The last row's accessors say "CategoryID" while the key constant does not; the stored key is
// what other readers of the dictionary depend on.
const NamedInteger kNamed[] = {
    {kTrovelLastGalleryIDKey, &R::lastGalleryID, &R::setLastGalleryID},
    {kTrovelLastThemeIDKey, &R::lastThemeID, &R::setLastThemeID},
    {kTrovelLastCategoryIDKey, &R::lastCategoryID, &R::setLastCategoryID},
    {kTrovelLastSubCategoryIDKey, &R::lastSubCategoryID, &R::setLastSubCategoryID},
    {kTrovelLastTemplateIDKey, &R::lastTemplateID, &R::setLastTemplateID},
    {kTrovelLastSharegroupIDKey, &R::lastSharegroupID, &R::setLastSharegroupID},
    {kTrovelAutoCreateCategoryKey, &R::autoCreateCategoryID, &R::setAutoCreateCategoryID},
};

TEST(AccountPreferences, RecordCases) {
    struct Row {
        const char* name;
        // A function instead of a finished record, so that each one is built inside the loop,
        // where a failure is reported under its row's name.
        std::function<ZTTrovelAccountPreferences()> make;
        json wantDictionary;
        std::optional<std::string> wantConnectionKey;
    };
    json zeros = json::object();
    for (const char* key : kIntegerKeys) zeros[key] = 0;
    // Used by the reset row: a reset sets the integers to 0 but must not lose the link to the
    // account.
    json zerosWithKey = zeros;
    zerosWithKey[kTrovelConnectionKey] = "token-key";

    // A default record is filled with zeros, while one made from a dictionary keeps exactly what
    // it was given, with no missing keys added. The reset row turns a theme ID of 12 into 0. In
    // the last row the text "12" is kept as it is but reads as the number 0, not 12.
    const Row rows[] = {
        {"init", [] { return ZTTrovelAccountPreferences(); }, zeros, std::nullopt},
        {"initWithDictionary: connection key only",
         [] {
             return ZTTrovelAccountPreferences(json{{kTrovelConnectionKey, "token-key"}});
         },
         json{{kTrovelConnectionKey, "token-key"}}, "token-key"},
        {"initWithDictionary: empty", [] { return ZTTrovelAccountPreferences(json::object()); },
         json::object(), std::nullopt},
        {"resetToDefaults keeps the connection key",
         [] {
             ZTTrovelAccountPreferences r(
                 json{{kTrovelConnectionKey, "token-key"}, {kTrovelLastThemeIDKey, 12}});
             r.resetToDefaults();
             return r;
         },
         zerosWithKey, "token-key"},
        {"initWithDictionary: non-numeric entries",
         [] {
             return ZTTrovelAccountPreferences(
                 json{{kTrovelLastGalleryIDKey, "12"}, {kTrovelLastThemeIDKey, json::array()}});
         },
         json{{kTrovelLastGalleryIDKey, "12"}, {kTrovelLastThemeIDKey, json::array()}},
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = row.make();
        for (const auto& named : kNamed) {
            SCOPED_TRACE(named.key);
            // Each row expects 0, whether the key holds zero, is missing or holds something that
            // is not a number.
            EXPECT_EQ((record.*named.get)(), 0);
        }
        EXPECT_EQ(record.connectionKey(), row.wantConnectionKey);
        EXPECT_EQ(record.accountPreferences(), row.wantDictionary);
    }
}

TEST(AccountPreferences, NamedAccessorsUseTheirKeys) {
    ZTTrovelAccountPreferences record(json::object());
    // Too large for 32 bits, so a narrower type anywhere on the way would show. Raising it before
    // each call gives every accessor its own number, starting at 1000000000001.
    int64_t value = 1000000000000;
    for (const auto& named : kNamed) {
        SCOPED_TRACE(named.key);
        (record.*named.set)(++value);
        // Checks the dictionary directly as well, since a getter and setter that shared the same
        // wrong key would still agree with each other.
        EXPECT_EQ(record.accountPreferences()[named.key], value);
        EXPECT_EQ((record.*named.get)(), value);
    }
    record.setConnectionKey("abc");
    EXPECT_EQ(record.accountPreferences()[kTrovelConnectionKey], "abc");
    // Setting no value removes the entry; the dictionary does not keep a null.
    record.setConnectionKey(std::nullopt);
    EXPECT_FALSE(record.accountPreferences().contains(kTrovelConnectionKey));
}

TEST(AccountPreferences, GenericAccessors) {
    ZTTrovelAccountPreferences record(json::object());
    record.setBool(true, "Flag");
    record.setInteger(-7, "Number");
    record.setFloat(0.2f, "Ratio");
    record.setObject("text", "Text");
    EXPECT_TRUE(record.boolForKey("Flag"));
    // A missing key gives false, 0.0 or no string depending on the type asked for, so callers need
    // no check beforehand.
    EXPECT_FALSE(record.boolForKey("Missing"));
    EXPECT_EQ(record.integerForKey("Number"), -7);
    // An exact comparison works because a float widened to double and narrowed again gives back
    // the same float.
    EXPECT_EQ(record.floatForKey("Ratio"), 0.2f);
    EXPECT_EQ(record.floatForKey("Missing"), 0.0f);
    EXPECT_EQ(record.stringForKey("Text"), "text");
    // The number stored under this key is not turned into text; a value of another type reads as
    // no string.
    EXPECT_EQ(record.stringForKey("Number"), std::nullopt);
    EXPECT_EQ(record.objectForKey("Text"), "text");
    EXPECT_EQ(record.objectForKey("Missing"), json());
    // A null object removes the key, like clearing the connection key does.
    record.setObject(json(), "Text");
    EXPECT_FALSE(record.accountPreferences().contains("Text"));
    // An empty key is tolerated here and finds nothing, unlike in the typed accessors and
    // setObject(), which fail their checks for it.
    EXPECT_EQ(record.objectForKey(""), json());
}

TEST(AccountPreferences, MissingKeyAndWrongDictionaryFailTheirChecks) {
    ZTTrovelAccountPreferences record;
    // Each row pairs a call with the message its check must give. objectForKey() is left out
    // because it accepts an empty key.
    testing::expectConsistencyErrors({
        {"stringForKey", [&] { record.stringForKey(""); }, "Key must not be nil"},
        {"setObject", [&] { record.setObject(1, ""); }, "Key must not be nil"},
        {"boolForKey", [&] { record.boolForKey(""); }, "Key must not be nil"},
        {"setBool", [&] { record.setBool(true, ""); }, "Key must not be nil"},
        {"integerForKey", [&] { record.integerForKey(""); }, "Key must not be nil"},
        {"setInteger", [&] { record.setInteger(1, ""); }, "Key must not be nil"},
        {"floatForKey", [&] { record.floatForKey(""); }, "Key must not be nil"},
        {"setFloat", [&] { record.setFloat(1, ""); }, "Key must not be nil"},
        {"initWithDictionary: array", [] { ZTTrovelAccountPreferences(json::array()); },
         "Account details must be a dictionary"},
    });
}

}  // namespace
}  // namespace trovel
