// The table of preference keys and the check of a value against it.
#include "settings/preference_keys.h"

#include "platform/format.h"
#include "platform/localize.h"
#include "settings/account_preferences.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

using T = PreferenceType;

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
    return "?";
}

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
            if (!value.is_array()) return false;
            for (const auto& item : value)
                if (!item.is_string()) return false;
            return true;
        case T::Dictionary:
            return value.is_object();
    }
    return false;
}

std::string numberText(double value) {
    return value == static_cast<double>(static_cast<int64_t>(value))
               ? std::to_string(static_cast<int64_t>(value))
               : format("%g", value);
}

}  // namespace

const std::vector<PreferenceKey>& knownPreferenceKeys() {
    auto side = [](const char* key) {
        return PreferenceKey{key, T::Integer, static_cast<double>(kExportSideMin),
                             static_cast<double>(kExportSideMax)};
    };
    static const std::vector<PreferenceKey> keys = {
        {kTrovelStorePasswordKey, T::Boolean, {}, {}},
        {kTrovelAutoLoginKey, T::Boolean, {}, {}},
        {kTrovelOpenSmugMugAfterExportKey, T::Boolean, {}, {}},
        {kTrovelCaptionItemsKey, T::String, {}, {}},
        {kTrovelShowGalleriesAsListKey, T::Boolean, {}, {}},
        {kTrovelResizeLargeImagesKey, T::Boolean, {}, {}},
        {kTrovelLastGalleryIDKey, T::Integer, {}, {}},
        {kTrovelLastThemeIDKey, T::Integer, {}, {}},
        {kTrovelLastCategoryIDKey, T::Integer, {}, {}},
        {kTrovelLastSubCategoryIDKey, T::Integer, {}, {}},
        {kTrovelLastTemplateIDKey, T::Integer, {}, {}},
        {kTrovelLastSharegroupIDKey, T::Integer, {}, {}},
        {kTrovelFilenameFormatKey, T::Integer, {}, {}},
        {kTrovelWantBetasKey, T::Boolean, {}, {}},
        {kTrovelCheckForUpdatesKey, T::Boolean, {}, {}},
        {kTrovelMaxCompressionFactorKey, T::Float, 0.2, 1.0},
        {kTrovelFixedTmpFileNameKey, T::Boolean, {}, {}},
        {kTrovelErrorsOnlyKey, T::Boolean, {}, {}},
        {kTrovelAutoCreateAlbumsKey, T::Boolean, {}, {}},
        {kTrovelTitleItemsKey, T::String, {}, {}},
        {kTrovelSetTitleKey, T::Boolean, {}, {}},
        side(kTroveliPhotoWidthKey),
        side(kTroveliPhotoHeightKey),
        {kTroveliPhotoQualityKey, T::Integer, static_cast<double>(kExportQualityMin),
         static_cast<double>(kExportQualityMax)},
        {kTroveliPhotoMetadataKey, T::Boolean, {}, {}},
        {kTrovelSendOriginalsKey, T::Boolean, {}, {}},
        {kTrovelAddSmugMugIDKey, T::Boolean, {}, {}},
        {kTrovelAddSmugMugURLKey, T::Boolean, {}, {}},
        {kTrovelAddSmugMugAlbumKey, T::Boolean, {}, {}},
        {kTrovelReplaceExistingKey, T::Boolean, {}, {}},
        {kTrovelSetLatLongOnExportKey, T::Boolean, {}, {}},
        {kTrovelReplaceMethodKey, T::Integer, static_cast<double>(kReplaceMethodMin),
         static_cast<double>(kReplaceMethodMax)},
        {kTrovelAutoCreateCategoryKey, T::Integer, {}, {}},
        {kTrovelExcludedKeywordsKey, T::StringList, {}, {}},
        {kTrovelIncludedKeywordsKey, T::StringList, {}, {}},
        {kTrovelLastSkipVersionKey, T::String, {}, {}},
        {kTrovelConnectionKey, T::String, {}, {}},
        {kTrovelSmugMugUserNameKey, T::String, {}, {}},
        {kTrovelAccountListKey, T::Dictionary, {}, {}},
        {kTrovelDefaultAccountKey, T::String, {}, {}},
        {kTrovelServiceAPIKey, T::String, {}, {}},
    };
    return keys;
}

const PreferenceKey* preferenceKey(const std::string& key) {
    for (const auto& entry : knownPreferenceKeys())
        if (key == entry.key) return &entry;
    return nullptr;
}

std::optional<std::string> preferenceValueProblem(const std::string& key,
                                                  const nlohmann::json& value) {
    const PreferenceKey* entry = preferenceKey(key);
    if (!entry) return format(localized("'%@' is not a preference of Trovel"), key);
    if (!hasType(value, entry->type))
        return format(localized("%@ takes %@"), key, typeText(entry->type));
    if (value.is_number() && entry->minimum && entry->maximum) {
        double number = value.get<double>();
        if (!(number >= *entry->minimum && number <= *entry->maximum))
            return format(localized("%@ takes %@ from %@ to %@"), key, typeText(entry->type),
                          numberText(*entry->minimum), numberText(*entry->maximum));
    }
    return std::nullopt;
}

}  // namespace trovel
