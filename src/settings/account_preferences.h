// The settings of one SmugMug account: its connection key and its last choices.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace trovel {

inline constexpr const char* kTrovelLastGalleryIDKey = "TrovelLastGalleryID";
inline constexpr const char* kTrovelLastThemeIDKey = "TrovelLastThemeID";
inline constexpr const char* kTrovelLastCategoryIDKey = "TrovelLastCategoryID";
inline constexpr const char* kTrovelLastSubCategoryIDKey = "TrovelLastSubCategoryID";
inline constexpr const char* kTrovelLastTemplateIDKey = "TrovelLastTemplateID";
inline constexpr const char* kTrovelLastSharegroupIDKey = "TrovelLastSharegroupIDKey";
inline constexpr const char* kTrovelAutoCreateCategoryKey = "TrovelAutoCreateCategoryKey";
inline constexpr const char* kTrovelConnectionKey = "TrovelConnectionKey";

// A record over a dictionary of property-list values; the preferences store keeps each
// account's dictionary in its account list. Records are value-like copies: changing one
// changes nothing stored until the store is given it back. Not locked.
class ZTTrovelAccountPreferences {
public:
    // A new record holding 0 for every integer key and no connection key.
    ZTTrovelAccountPreferences();
    // A record over a copy of the dictionary, with no defaults added. Throws
    // ConsistencyError when the value is not a dictionary.
    explicit ZTTrovelAccountPreferences(const nlohmann::json& dictionary);

    // Stores 0 under each integer key; the connection key is left alone.
    void resetToDefaults();

    int64_t lastGalleryID() const { return integerForKey(kTrovelLastGalleryIDKey); }
    void setLastGalleryID(int64_t id) { setInteger(id, kTrovelLastGalleryIDKey); }
    int64_t lastThemeID() const { return integerForKey(kTrovelLastThemeIDKey); }
    void setLastThemeID(int64_t id) { setInteger(id, kTrovelLastThemeIDKey); }
    int64_t lastCategoryID() const { return integerForKey(kTrovelLastCategoryIDKey); }
    void setLastCategoryID(int64_t id) { setInteger(id, kTrovelLastCategoryIDKey); }
    int64_t lastSubCategoryID() const { return integerForKey(kTrovelLastSubCategoryIDKey); }
    void setLastSubCategoryID(int64_t id) { setInteger(id, kTrovelLastSubCategoryIDKey); }
    int64_t lastTemplateID() const { return integerForKey(kTrovelLastTemplateIDKey); }
    void setLastTemplateID(int64_t id) { setInteger(id, kTrovelLastTemplateIDKey); }
    int64_t lastSharegroupID() const { return integerForKey(kTrovelLastSharegroupIDKey); }
    void setLastSharegroupID(int64_t id) { setInteger(id, kTrovelLastSharegroupIDKey); }
    int64_t autoCreateCategoryID() const { return integerForKey(kTrovelAutoCreateCategoryKey); }
    void setAutoCreateCategoryID(int64_t id) { setInteger(id, kTrovelAutoCreateCategoryKey); }
    std::optional<std::string> connectionKey() const { return stringForKey(kTrovelConnectionKey); }
    // An empty optional removes the key.
    void setConnectionKey(const std::optional<std::string>& key);

    // Generic access. Every accessor but objectForKey throws ConsistencyError "Key must not
    // be nil" for an empty key. Values of the wrong type read as absent (logged at warn).
    nlohmann::json objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // A null value removes the entry.
    void setObject(const nlohmann::json& value, const std::string& key);
    bool boolForKey(const std::string& key) const;
    void setBool(bool value, const std::string& key);
    int64_t integerForKey(const std::string& key) const;
    void setInteger(int64_t value, const std::string& key);
    float floatForKey(const std::string& key) const;
    void setFloat(float value, const std::string& key);

    // The dictionary the store persists.
    const nlohmann::json& accountPreferences() const { return accountPreferences_; }

    std::string description() const;

private:
    nlohmann::json accountPreferences_;
};

}  // namespace trovel
