// Typed access and defaults over one account's settings dictionary.
#include "settings/account_preferences.h"

#include "platform/error.h"
#include "platform/format.h"
#include "settings/preference_values.h"

namespace trovel {

// Holds one account's settings as a JSON object and converts values on the way in and out. Each
// setter ends in setObject, the one place that writes or erases an entry. The typed getters check
// the key, fetch a copy through objectForKey and leave it to the prefvalue readers to turn it into
// a C++ type. A default-made record starts with zeros, while one made from a dictionary holds just
// what it was given.
ZTTrovelAccountPreferences::ZTTrovelAccountPreferences()
    : accountPreferences_(nlohmann::json::object()) {
    // The member is already an empty object at this point; erasing from a null JSON value would
    // throw.
    resetToDefaults();
}

ZTTrovelAccountPreferences::ZTTrovelAccountPreferences(const nlohmann::json& dictionary)
    : accountPreferences_(dictionary) {
    // The member is copied with parentheses on purpose of type: with braces, nlohmann::json could
    // wrap the dictionary in a one-element array, which this check would refuse.
    require(accountPreferences_.is_object(), "Account details must be a dictionary");
}

void ZTTrovelAccountPreferences::resetToDefaults() {
    for (const char* key :
         {kTrovelLastGalleryIDKey, kTrovelLastThemeIDKey, kTrovelLastCategoryIDKey,
          kTrovelLastSubCategoryIDKey, kTrovelLastTemplateIDKey, kTrovelLastSharegroupIDKey,
          kTrovelAutoCreateCategoryKey})
        setInteger(0, key);
}

void ZTTrovelAccountPreferences::setConnectionKey(const std::optional<std::string>& key) {
    // Only an empty optional becomes null and so erases the entry; an empty string is stored as a
    // string.
    setObject(key ? nlohmann::json(*key) : nlohmann::json(), kTrovelConnectionKey);
}

nlohmann::json ZTTrovelAccountPreferences::objectForKey(const std::string& key) const {
    // Looks the key up with find because the const operator[] of nlohmann::json must not be used
    // with a missing key. A missing entry and a stored null both come back as null.
    auto it = accountPreferences_.find(key);
    return it == accountPreferences_.end() ? nlohmann::json() : *it;
}

std::optional<std::string> ZTTrovelAccountPreferences::stringForKey(const std::string& key) const {
    // Checked here because objectForKey accepts an empty key without complaint.
    prefvalue::requireKey(key);
    return prefvalue::readString(objectForKey(key), key);
}

void ZTTrovelAccountPreferences::setObject(const nlohmann::json& value, const std::string& key) {
    prefvalue::requireKey(key);
    // Erasing a key that is not there does nothing, so callers need not test for it first.
    if (value.is_null())
        accountPreferences_.erase(key);
    else
        accountPreferences_[key] = value;
}

bool ZTTrovelAccountPreferences::boolForKey(const std::string& key) const {
    prefvalue::requireKey(key);
    return prefvalue::readBool(objectForKey(key), key, false);
}

void ZTTrovelAccountPreferences::setBool(bool value, const std::string& key) {
    setObject(value, key);
}

int64_t ZTTrovelAccountPreferences::integerForKey(const std::string& key) const {
    prefvalue::requireKey(key);
    return prefvalue::readInteger(objectForKey(key), key);
}

void ZTTrovelAccountPreferences::setInteger(int64_t value, const std::string& key) {
    setObject(value, key);
}

float ZTTrovelAccountPreferences::floatForKey(const std::string& key) const {
    prefvalue::requireKey(key);
    return prefvalue::readFloat(objectForKey(key), key);
}

void ZTTrovelAccountPreferences::setFloat(float value, const std::string& key) {
    setObject(prefvalue::floatValue(value), key);
}

std::string ZTTrovelAccountPreferences::description() const {
    return format("<ZTTrovelAccountPreferences %@>", accountPreferences_);
}

}  // namespace trovel
