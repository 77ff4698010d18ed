// The program's preferences store: every user setting kept between runs, in the per-user
// preference domain, with the known accounts and their per-account settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/preference_domain.h"
#include "settings/account_preferences.h"

namespace trovel {

// Names the preference domain: $XDG_CONFIG_HOME/trovel/org.trovel.TrovelForLinux.plist.
inline constexpr const char* kTrovelBundleIdentifier = "org.trovel.TrovelForLinux";

inline constexpr const char* kTrovelStorePasswordKey = "TrovelStorePassword";
inline constexpr const char* kTrovelAutoLoginKey = "TrovelAutoLogin";
inline constexpr const char* kTrovelOpenSmugMugAfterExportKey = "TrovelOpenSmugMugAfterExport";
inline constexpr const char* kTrovelCaptionItemsKey = "TrovelCaptionItems";
inline constexpr const char* kTrovelShowGalleriesAsListKey = "TrovelShowGalleriesAsList";
inline constexpr const char* kTrovelResizeLargeImagesKey = "TrovelResizeLargeImages";
inline constexpr const char* kTrovelFilenameFormatKey = "TrovelFilenameFormat";
inline constexpr const char* kTrovelWantBetasKey = "TrovelWantBetas";
inline constexpr const char* kTrovelCheckForUpdatesKey = "TrovelCheckForUpdates";
inline constexpr const char* kTrovelMaxCompressionFactorKey = "TrovelMaxCompressionFactor";
inline constexpr const char* kTrovelFixedTmpFileNameKey = "TrovelFixedTmpFileNameKey";
inline constexpr const char* kTrovelErrorsOnlyKey = "TrovelErrorsOnlyKey";
inline constexpr const char* kTrovelAutoCreateAlbumsKey = "TrovelAutoCreateAlbumsKey";
inline constexpr const char* kTrovelTitleItemsKey = "TrovelTitleItemsKey";
inline constexpr const char* kTrovelSetTitleKey = "TrovelSetTitleKey";
inline constexpr const char* kTroveliPhotoWidthKey = "TroveliPhotoWidth";
inline constexpr const char* kTroveliPhotoHeightKey = "TroveliPhotoHeight";
inline constexpr const char* kTroveliPhotoQualityKey = "TroveliPhotoQuality";
inline constexpr const char* kTroveliPhotoMetadataKey = "TroveliPhotoMetadata";
// Send a JPEG that fits the export size (any, at the largest size) as its original file,
// its metadata removed without re-encoding when TroveliPhotoMetadata is off. Off by default.
inline constexpr const char* kTrovelSendOriginalsKey = "TrovelSendOriginals";
inline constexpr const char* kTrovelAddSmugMugIDKey = "TrovelAddSmugMugID";
inline constexpr const char* kTrovelAddSmugMugURLKey = "TrovelAddSmugMugURL";
inline constexpr const char* kTrovelAddSmugMugAlbumKey = "TrovelAddSmugMugAlbum";
inline constexpr const char* kTrovelReplaceExistingKey = "TrovelReplaceExisting";
inline constexpr const char* kTrovelSetLatLongOnExportKey = "TrovelSetLatLongOnExport";
inline constexpr const char* kTrovelReplaceMethodKey = "TrovelReplaceMethod";
inline constexpr const char* kTrovelExcludedKeywordsKey = "TrovelExcludedKeywords";
inline constexpr const char* kTrovelIncludedKeywordsKey = "TrovelIncludedKeywords";
inline constexpr const char* kTrovelLastSkipVersionKey = "TrovelLastSkipVersion";
inline constexpr const char* kTrovelSmugMugUserNameKey = "TrovelSmugMugUserName";
inline constexpr const char* kTrovelAccountListKey = "TrovelAccountListKey";
inline constexpr const char* kTrovelDefaultAccountKey = "TrovelDefaultAccountKey";
// Which dialect of the service a new session speaks: "1.3.0" (absent: the same) or "v2".
inline constexpr const char* kTrovelServiceAPIKey = "TrovelServiceAPI";
// The window's thumbnail size, from 0 (the smallest) to 1 (the largest); 0.5 when absent.
inline constexpr const char* kTrovelGridZoomKey = "TrovelGridZoom";
// The per-account keys (kTrovelLastGalleryIDKey and the others, kTrovelConnectionKey) are
// in settings/account_preferences.h.

// The values the export settings can take. A stored value outside its range (a hand-edited
// file) reads as the key's default, with a warning in the log.
inline constexpr int64_t kExportQualityMin = 0, kExportQualityMax = 3;
inline constexpr int64_t kExportSideMin = 1, kExportSideMax = 99999;
inline constexpr int64_t kReplaceMethodMin = 0, kReplaceMethodMax = 2;

// The largest pixel size of exported files; 99999 stands for "no limit".
struct ExportSize {
    double width = 0;
    double height = 0;
    bool operator==(const ExportSize&) const = default;
};

// Holds no values of its own: every read and write goes to the preference domain, so two
// processes see each other's changes. Setters return whether the value reached the disk; a
// failure is logged at error level. Thread-safe.
class ZTTrovelPreferences {
public:
    // The shared store, made on first call. cleanup() drops it; the next call makes a new one,
    // which finds its file where the environment then points.
    static std::shared_ptr<ZTTrovelPreferences> sharedDefaults();
    static void cleanup();

    // A store over the domain of the bundle identifier. An empty domain gets the defaults.
    explicit ZTTrovelPreferences(const std::string& bundleIdentifier = kTrovelBundleIdentifier);

    const std::filesystem::path& domainPath() const { return domain_->path(); }

    // Generic access. Every accessor but objectForKey throws ConsistencyError "Key must not
    // be nil" for an empty key. A value of the wrong type reads as absent (logged at warn).
    bool boolForKey(const std::string& key) const;
    bool boolForKey(const std::string& key, bool defaultValue) const;
    bool setBool(bool value, const std::string& key);
    nlohmann::json objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // A null value removes the key.
    bool setObject(const nlohmann::json& value, const std::string& key);
    int64_t integerForKey(const std::string& key) const;
    bool setInteger(int64_t value, const std::string& key);
    float floatForKey(const std::string& key) const;
    bool setFloat(float value, const std::string& key);
    // Writes the defaults of the first run, all at once.
    bool resetToDefaults();
    // Every preference back to its default in one locked write, the accounts kept (their
    // list, the current and the default account, the connection key): a reset of the
    // settings is not a logout.
    bool resetKeepingAccounts();

    bool shouldStorePassword() const { return boolForKey(kTrovelStorePasswordKey); }
    bool shouldLoginAutomatically() const { return boolForKey(kTrovelAutoLoginKey); }
    bool shouldOpenSmugMug() const { return boolForKey(kTrovelOpenSmugMugAfterExportKey); }
    bool showGalleriesAsList() const { return boolForKey(kTrovelShowGalleriesAsListKey); }
    bool shouldResizeLargeImages() const { return boolForKey(kTrovelResizeLargeImagesKey); }
    bool wantBetaUpdates() const { return boolForKey(kTrovelWantBetasKey); }
    bool checkForUpdates() const { return boolForKey(kTrovelCheckForUpdatesKey, true); }
    bool showErrorsOnly() const { return boolForKey(kTrovelErrorsOnlyKey); }
    bool shouldAutoCreateAlbums() const { return boolForKey(kTrovelAutoCreateAlbumsKey); }
    bool shouldSetTitle() const { return boolForKey(kTrovelSetTitleKey); }
    bool shouldExportMetaData() const { return boolForKey(kTroveliPhotoMetadataKey); }
    bool setShouldExportMetaData(bool value) { return setBool(value, kTroveliPhotoMetadataKey); }
    bool shouldAddSmugMugID() const { return boolForKey(kTrovelAddSmugMugIDKey); }
    bool shouldAddSmugMugURL() const { return boolForKey(kTrovelAddSmugMugURLKey); }
    bool shouldAddSmugMugAlbum() const { return boolForKey(kTrovelAddSmugMugAlbumKey); }
    bool shouldReplaceExistingImages() const { return boolForKey(kTrovelReplaceExistingKey); }
    // Whether GPS position is set on upload (a getter, despite its name).
    bool setLatLongOnUpload() const { return boolForKey(kTrovelSetLatLongOnExportKey); }

    int64_t filenameFormat() const { return integerForKey(kTrovelFilenameFormatKey); }
    bool setFilenameFormat(int64_t value) { return setInteger(value, kTrovelFilenameFormatKey); }

    // Per account: the current account's record when it has one, else the top-level key.
    int64_t lastGalleryID() const { return accountInteger(kTrovelLastGalleryIDKey); }
    bool setLastGalleryID(int64_t id) { return setAccountValue(id, kTrovelLastGalleryIDKey); }
    int64_t lastThemeID() const { return accountInteger(kTrovelLastThemeIDKey); }
    bool setLastThemeID(int64_t id) { return setAccountValue(id, kTrovelLastThemeIDKey); }
    int64_t lastCategoryID() const { return accountInteger(kTrovelLastCategoryIDKey); }
    bool setLastCategoryID(int64_t id) { return setAccountValue(id, kTrovelLastCategoryIDKey); }
    int64_t lastSubCategoryID() const { return accountInteger(kTrovelLastSubCategoryIDKey); }
    bool setLastSubCategoryID(int64_t id) {
        return setAccountValue(id, kTrovelLastSubCategoryIDKey);
    }
    int64_t lastTemplateID() const { return accountInteger(kTrovelLastTemplateIDKey); }
    bool setLastTemplateID(int64_t id) { return setAccountValue(id, kTrovelLastTemplateIDKey); }
    int64_t lastSharegroupID() const { return accountInteger(kTrovelLastSharegroupIDKey); }
    bool setLastSharegroupID(int64_t id) { return setAccountValue(id, kTrovelLastSharegroupIDKey); }
    int64_t autoCreateCategoryID() const { return accountInteger(kTrovelAutoCreateCategoryKey); }
    bool setAutoCreateCategoryID(int64_t id) {
        return setAccountValue(id, kTrovelAutoCreateCategoryKey);
    }
    std::optional<std::string> connectionKey() const;
    // An empty optional removes the key.
    bool setConnectionKey(const std::optional<std::string>& key);

    // Outside 0.2 to 1.0 (absent included) the factor is 0.5.
    float maxCompressionFactor() const;
    bool setMaxCompressionFactor(float value) {
        return setFloat(value, kTrovelMaxCompressionFactorKey);
    }
    // Outside 0 to 1 (absent included) the zoom is 0.5.
    double gridZoom() const;
    bool setGridZoom(double value) { return setObject(value, kTrovelGridZoomKey); }
    // 99999 by 99999 when no width is stored; a side outside 1 to 99999 reads as 99999.
    ExportSize exportSize() const;
    // Each side truncated to a 32-bit integer.
    bool setExportSize(const ExportSize& size);
    // The host's quality code 0 to 3; 3 when absent or out of range. Throws ConsistencyError
    // "Invalid export quality" outside 0 to 3, storing nothing.
    int32_t exportQuality() const;
    bool setExportQuality(int32_t quality);
    // 0 to 2; 0 when absent or out of range. Throws ConsistencyError "Invalid replace method"
    // outside 0 to 2.
    int32_t replaceMethod() const;
    bool setReplaceMethod(int32_t method);

    // Empty when absent; entries that are not strings are skipped.
    std::vector<std::string> excludedKeywords() const;
    bool setExcludedKeywords(const std::vector<std::string>& keywords);
    std::vector<std::string> includedKeywords() const;
    bool setIncludedKeywords(const std::vector<std::string>& keywords);

    std::optional<std::string> lastSkipVersion() const {
        return stringForKey(kTrovelLastSkipVersionKey);
    }
    bool setLastSkipVersion(const std::optional<std::string>& version);

    // The current account's name ("TrovelSmugMugUserName"); empty text means none.
    std::optional<std::string> currentAccountName() const;
    // The account list (account name to the record's dictionary), or null.
    nlohmann::json allAccountDetails() const;
    // Stores the list whole; null removes it.
    bool setAllAccountDetails(const nlohmann::json& details);
    // A new record over a copy of the account's entry, or null.
    std::shared_ptr<ZTTrovelAccountPreferences> accountDetailsForAccount(
        const std::string& name) const;
    // Puts the record's dictionary under the name, keeping every other entry.
    bool setAccountDetails(const ZTTrovelAccountPreferences& record, const std::string& name);
    // A new or renewed token for the account: its record keeps every other entry (the
    // remembered gallery, the last choices); an account without one gets a fresh record.
    bool setConnectionKeyForAccount(const std::string& key, const std::string& name);
    // Drops the name's entry; when none is left, the current account name becomes empty.
    bool removeDetailsForAccount(const std::string& name);
    std::optional<std::string> defaultAccount() const {
        return stringForKey(kTrovelDefaultAccountKey);
    }
    bool setDefaultAccount(const std::optional<std::string>& name);
    // The names of the accounts known; settings of the single-account layout move into the
    // account list first.
    std::vector<std::string> accountNames();

private:
    int64_t accountInteger(const char* key) const;
    bool setAccountValue(const nlohmann::json& value, const char* key);
    std::vector<std::string> stringList(const char* key) const;
    bool store(const std::string& key, const nlohmann::json& value);

    std::unique_ptr<PreferenceDomain> domain_;
};

}  // namespace trovel
