// The table of preference keys, the check of a value against it and the reading of a stored
// value through it.
#include "settings/preference_keys.h"

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "settings/account_preferences.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

using T = PreferenceType;
using nlohmann::json;

// Describes the program's preferences in one table and answers questions from it: what a key is,
// whether a new value may be stored, what a stored value counts as, and how to put it in words. A
// new value is checked by preferenceValueProblem, which finds the entry itself and tests type,
// range and menu items in that order. fittingValue and preferenceValueMeaning work on an entry the
// caller has already found. Adding a preference therefore means adding a table entry, and the
// checks follow from its type, limits, choices and control.
std::string typeText(PreferenceType type) {
    switch (type) {
        case T::Boolean:
            return localized("true or false");
        case T::Integer:
            return localized("a whole number");
        case T::Float:
            return localized("a number");
        case T::String:
            return localized("a text");
        case T::StringList:
            return localized("a list of texts, as JSON: [\"a\", \"b\"]");
        case T::Dictionary:
            return localized("a dictionary, as JSON: {\"key\": value}");
    }
    // Reached only by a value outside the cases above. As there is no default label, compilers can
    // warn when a new type has no case here.
    return "?";
}

// The match is strict and converts nothing. For an integer key 3 passes but 3.0 does not, while a
// float key takes both. True and false are not numbers to nlohmann::json, so neither passes for 1
// or 0. Null matches no type.
bool hasType(const nlohmann::json& value, PreferenceType type) {
    switch (type) {
        case T::Boolean:
            return value.is_boolean();
        case T::Integer:
            return value.is_number_integer();
        case T::Float:
            return value.is_number();
        case T::String:
            return value.is_string();
        case T::StringList:
            // An empty list passes, and a single item that is not a text refuses the whole list.
            if (!value.is_array()) return false;
            for (const auto& item : value)
                if (!item.is_string()) return false;
            return true;
        case T::Dictionary:
            return value.is_object();
    }
    return false;
}

// Writes whole numbers without a decimal part: 1.0 survives the trip through int64_t and gives
// "1", while 0.2 becomes 0, differs, and is written with %g. The cast is defined only for values
// that fit int64_t, so pass limits from the table, not unchecked input.
std::string numberText(double value) {
    return value == static_cast<double>(static_cast<int64_t>(value))
               ? std::to_string(static_cast<int64_t>(value))
               : format("%g", value);
}

}  // namespace

// The table is built on the first call, which C++ makes safe between threads, and is never changed
// afterwards. References and pointers to its entries therefore stay good until the program's
// static objects are destroyed.
const std::vector<PreferenceKey>& knownPreferenceKeys() {
    using C = PreferenceControl;
    // A true-or-false key: what it reads as when absent, what the first run writes (null:
    // nothing), what it is for (null: no user's setting), and its control on the sheet.
    auto flag = [](const char* key, bool absent, json firstRun, const char* summary,
                   C control = C::None, const char* notification = nullptr) {
        // The fields are filled by position: key, type, value when absent, first-run value,
        // minimum, maximum, choices, summary, control, notification. A field added to
        // PreferenceKey anywhere but at the end shifts them in this helper and in the entries
        // written out below.
        return PreferenceKey{key, T::Boolean, absent,  std::move(firstRun), {}, {},
                             {},  summary,    control, notification};
    };
    // A whole number from minimum to maximum, what each value means, and its menu.
    auto number = [](const char* key, int64_t absent, json firstRun, int64_t minimum,
                     int64_t maximum, std::vector<PreferenceChoice> choices, const char* summary,
                     C control = C::None, const char* notification = nullptr) {
        // The limits are turned into doubles so that whole-number and float keys go through the
        // same range checks.
        return PreferenceKey{key,
                             T::Integer,
                             absent,
                             std::move(firstRun),
                             static_cast<double>(minimum),
                             static_cast<double>(maximum),
                             std::move(choices),
                             summary,
                             control,
                             notification};
    };
    // A record of the program's own (no summary), written as 0 on the first run.
    auto record = [](const char* key) { return PreferenceKey{key, T::Integer, 0, 0}; };
    // Gives only the key and the type; everything else keeps the defaults of PreferenceKey.
    auto text = [](const char* key) { return PreferenceKey{key, T::String}; };
    auto side = [&](const char* key, const char* summary) {
        // The maximum doubles as the value for an absent key, so a side nobody has set has no
        // limit. The one choice only gives that number a meaning. As the control is not a menu,
        // other numbers within the range are still accepted.
        return number(key, kExportSideMax, kExportSideMax, kExportSideMin, kExportSideMax,
                      {{kExportSideMax, TROVEL_N_("no limit")}}, summary);
    };
    auto keywords = [](const char* key, const char* summary) {
        // An absent key reads as an empty list, and the null after it means the first run writes
        // nothing.
        return PreferenceKey{key, T::StringList, json::array(), nullptr, {}, {},
                             {},  summary,       C::KeywordList};
    };
    // A caption or a title: the items it is made of, joined by commas.
    auto composition = [](const char* key, const char* firstRun, const char* summary) {
        // The choices name single items, while the stored text may join several. That is why
        // preferenceValueMeaning splits it at the commas:
        // "kExportKeyVersionName,kExportKeyComments" reads, untranslated, as "the photo's name,
        // its description".
        return PreferenceKey{
            key,
            T::String,
            nullptr,
            firstRun,
            {},
            {},
            {{"kExportKeyVersionName", TROVEL_N_("the photo's name")},
             {"kExportKeyComments", TROVEL_N_("its description")},
             {"kExportKeyIPTCProperties.Headline", TROVEL_N_("its IPTC headline")},
             {"kExportKeyIPTCProperties.Caption/Abstract", TROVEL_N_("its IPTC caption")}},
            summary};
    };
    // The value when absent and the first-run value can differ: kTrovelAutoLoginKey reads as false
    // when missing, yet the first run writes true. Give both limits or neither, since the checks
    // skip a range with one side missing. Keys must be unique, because a lookup stops at the first
    // match. The meanings of choices are translated when asked for, not when the table is built.
    static const std::vector<PreferenceKey> keys = {
        flag(kTrovelStorePasswordKey, false, true,
             TROVEL_N_("Keep the account's token in the keyring")),
        flag(kTrovelAutoLoginKey, false, true, TROVEL_N_("Log in automatically"), C::Checkbox),
        flag(kTrovelOpenSmugMugAfterExportKey, false, true,
             TROVEL_N_("Open the gallery on SmugMug after an export"), C::Checkbox),
        composition(kTrovelCaptionItemsKey, "kExportKeyVersionName",
                    TROVEL_N_("What a photo's caption is made of")),
        flag(kTrovelShowGalleriesAsListKey, false, false,
             TROVEL_N_("Show the galleries as one list, not by category"), C::InvertedCheckbox,
             "GalleryMenuFormatChangeNotification"),
        flag(kTrovelResizeLargeImagesKey, false, false,
             TROVEL_N_("Make photos too large for SmugMug smaller"), C::Checkbox),
        record(kTrovelLastGalleryIDKey),
        record(kTrovelLastThemeIDKey),
        record(kTrovelLastCategoryIDKey),
        record(kTrovelLastSubCategoryIDKey),
        record(kTrovelLastTemplateIDKey),
        record(kTrovelLastSharegroupIDKey),
        record(kTrovelFilenameFormatKey),
        flag(kTrovelWantBetasKey, false, false,
             TROVEL_N_("Include beta versions in the update check"), C::Checkbox),
        flag(kTrovelCheckForUpdatesKey, true, true, TROVEL_N_("Check for updates automatically"),
             C::Checkbox),
        {kTrovelMaxCompressionFactorKey,
         T::Float,
         0.5,
         0.5,
         0.2,
         1.0,
         {},
         TROVEL_N_("The highest JPEG quality a photo too large for SmugMug is recompressed with")},
        flag(kTrovelFixedTmpFileNameKey, false, false, nullptr),
        flag(kTrovelErrorsOnlyKey, false, false, TROVEL_N_("Show desktop notices only for errors"),
             C::Checkbox),
        flag(kTrovelAutoCreateAlbumsKey, false, false, nullptr),
        composition(kTrovelTitleItemsKey, "kExportKeyIPTCProperties.Headline",
                    TROVEL_N_("What a photo's title is made of")),
        flag(kTrovelSetTitleKey, false, false, TROVEL_N_("Set the title of uploaded photos"),
             C::Checkbox),
        side(kTroveliPhotoWidthKey, TROVEL_N_("The largest width of an exported photo, in pixels")),
        side(kTroveliPhotoHeightKey,
             TROVEL_N_("The largest height of an exported photo, in pixels")),
        number(kTroveliPhotoQualityKey, kExportQualityMax, kExportQualityMax, kExportQualityMin,
               kExportQualityMax,
               {{0, TROVEL_N_("Low")},
                {1, TROVEL_N_("Medium")},
                {2, TROVEL_N_("High")},
                {3, TROVEL_N_("Maximum")}},
               TROVEL_N_("The quality of exported photos"), C::Menu),
        flag(kTroveliPhotoMetadataKey, false, true,
             TROVEL_N_("Write the metadata into the exported files"), C::Checkbox),
        flag(kTrovelSendOriginalsKey, false, false,
             TROVEL_N_("Send a JPEG that fits the export size as its original file")),
        // Kept for the layout; the sheet hides their controls and the program does not offer
        // them.
        flag(kTrovelAddSmugMugIDKey, false, nullptr, nullptr, C::Checkbox),
        flag(kTrovelAddSmugMugURLKey, false, nullptr, nullptr, C::Checkbox),
        flag(kTrovelAddSmugMugAlbumKey, false, nullptr, nullptr, C::Checkbox),
        flag(kTrovelSetLatLongOnExportKey, false, nullptr, nullptr, C::Checkbox),
        {kTrovelReplaceExistingKey,
         T::Boolean,
         false,
         nullptr,
         {},
         {},
         {{true, TROVEL_N_("replace them")}, {false, TROVEL_N_("upload them again as new photos")}},
         TROVEL_N_("What happens to photos uploaded before"),
         C::Matrix,
         "ReplaceOrDuplicateChangeNotification"},
        number(kTrovelReplaceMethodKey, kReplaceMethodMin, nullptr, kReplaceMethodMin,
               kReplaceMethodMax,
               {{0, TROVEL_N_("Upload again")},
                {1, TROVEL_N_("Upload again and update the details")},
                {2, TROVEL_N_("Update the details only")}},
               TROVEL_N_("What a replacement updates"), C::Menu, "ReplaceMethodChangeNotification"),
        {kTrovelAutoCreateCategoryKey, T::Integer},
        keywords(kTrovelExcludedKeywordsKey, TROVEL_N_("Keywords never uploaded")),
        keywords(kTrovelIncludedKeywordsKey, TROVEL_N_("Keywords added to every photo")),
        text(kTrovelLastSkipVersionKey),
        text(kTrovelConnectionKey),
        text(kTrovelSmugMugUserNameKey),
        {kTrovelAccountListKey, T::Dictionary},
        {kTrovelDefaultAccountKey,
         T::String,
         nullptr,
         nullptr,
         {},
         {},
         {},
         TROVEL_N_("The account used when no other is named")},
        {kTrovelServiceAPIKey,
         T::String,
         "1.3.0",
         nullptr,
         {},
         {},
         {{"1.3.0", TROVEL_N_("API 1.3.0")}, {"v2", TROVEL_N_("API v2")}},
         TROVEL_N_("Which SmugMug API Trovel speaks"),
         C::Menu},
        // The window's slider sets it; the program remembers it as it does the last gallery.
        {kTrovelGridZoomKey,
         T::Float,
         0.5,
         nullptr,
         0.0,
         1.0,
         {},
         TROVEL_N_("The size of the window's thumbnails, from 0 (smallest) to 1 (largest)")},
    };
    return keys;
}

// Compares the text of the key, case included, with each entry in turn. The result points into the
// static table, so callers must not delete it; it is null for an unknown key.
const PreferenceKey* preferenceKey(const std::string& key) {
    for (const auto& entry : knownPreferenceKeys())
        if (key == entry.key) return &entry;
    return nullptr;
}

// Returns a message for the user, or nothing when the value may be stored. Null fails the type
// test for each kind of key, so do not use this to ask whether a key may be removed.
std::optional<std::string> preferenceValueProblem(const std::string& key,
                                                  const nlohmann::json& value) {
    const PreferenceKey* entry = preferenceKey(key);
    if (!entry) return format(localized("'%@' is not a preference of Trovel"), key);
    if (!hasType(value, entry->type))
        return format(localized("%@ takes %@"), key, typeText(entry->type));
    // Needs both limits. For kTrovelMaxCompressionFactorKey, 0.1 lies below 0.2, and the message
    // ends "a number from 0.2 to 1".
    if (value.is_number() && entry->minimum && entry->maximum) {
        double number = value.get<double>();
        // Put as a negated test so that NaN, for which both comparisons are false, is refused.
        if (!(number >= *entry->minimum && number <= *entry->maximum))
            return format(localized("%@ takes %@ from %@ to %@"), key, typeText(entry->type),
                          numberText(*entry->minimum), numberText(*entry->maximum));
    }
    // A menu's key holds one of its items; anything else no control could show.
    if (entry->control == PreferenceControl::Menu && !entry->choices.empty()) {
        std::string listed;
        for (const auto& choice : entry->choices) {
            // A match ends the whole check, so the message after the loop is reached only when no
            // item was equal.
            if (choice.value == value) return std::nullopt;
            if (!listed.empty()) listed += ", ";
            // Lists the values to type, not their meanings. Texts are taken out as they are
            // because dump would put quotes around them: "v3" for kTrovelServiceAPIKey is answered
            // with "1.3.0, v2".
            listed +=
                choice.value.is_string() ? choice.value.get<std::string>() : choice.value.dump();
        }
        return format(localized("%@ takes one of %@"), key, listed);
    }
    return std::nullopt;
}

// Corrects a value on reading, without changing what is stored. A missing value or a number out of
// range gives the entry's value for an absent key: a kTrovelGridZoomKey of 1.5 lies above 1 and
// reads as 0.5. Only the range is looked at, not the menu items.
json fittingValue(const PreferenceKey& entry, const json& stored) {
    if (stored.is_null()) return entry.value;
    // A value that is not a number passes through unchanged even under a number key, so the caller
    // still has to deal with its type.
    if (!stored.is_number() || !entry.minimum || !entry.maximum) return stored;
    double number = stored.get<double>();
    // Written so that NaN, which compares false with everything, falls back too.
    if (number >= *entry.minimum && number <= *entry.maximum) return stored;
    TROVEL_LOG_WARN("Preference %@ holds %@, outside %@ to %@; using %@", entry.key, stored,
                    numberText(*entry.minimum), numberText(*entry.maximum), entry.value);
    return entry.value;
}

// Gives nothing when the key has no choices, or when a value that is not a text matches none of
// them. A text under a key with choices always gets an answer. For example, false under
// kTrovelReplaceExistingKey means "upload them again as new photos", before translation.
std::optional<std::string> preferenceValueMeaning(const PreferenceKey& entry, const json& value) {
    if (entry.choices.empty()) return std::nullopt;
    auto meaningOf = [&](const json& item) -> std::optional<std::string> {
        for (const auto& choice : entry.choices)
            if (choice.value == item) return localized(choice.meaning);
        return std::nullopt;
    };
    if (!value.is_string()) return meaningOf(value);
    // A text of comma-separated items: each item's meaning.
    std::string text = value.get<std::string>(), joined;
    // Handled apart because the loop would take an empty text as one empty item and return an
    // empty string.
    if (text.empty()) return localized("nothing");
    // The condition is <= so that a trailing comma still yields its last, empty item. For "a,b",
    // of size 3, start goes from 0 to 2 to 4 and the loop ends after two items.
    for (size_t start = 0; start <= text.size();) {
        // After the last comma find returns npos, which min brings down to the text's size.
        // Without that, npos + 1 would wrap round to 0 and the loop would start over for ever.
        size_t comma = std::min(text.find(',', start), text.size());
        auto meaning = meaningOf(text.substr(start, comma - start));
        // An item without a known meaning is shown as it stands. Spaces are not trimmed, so an
        // item written after a comma and a space matches no choice.
        joined +=
            (joined.empty() ? "" : ", ") + meaning.value_or(text.substr(start, comma - start));
        start = comma + 1;
    }
    return joined;
}

}  // namespace trovel
