// The preferences store over the per-user preference domain.
#include "settings/preferences.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/error.h"
#include "platform/log.h"
#include "settings/preference_keys.h"
#include "settings/preference_values.h"

namespace trovel {
namespace {

using nlohmann::json;

// Gives typed access to one preference domain and keeps the settings of several accounts inside
// it. Reads take a value or a snapshot of the whole domain, pass it through the typed readers and,
// for ranged settings, through the key table, so a bad stored value turns into a default and not
// an error. Changes to one key go through setObject, while changes that depend on other keys run
// as a callback inside a single domain update. Per-account values live in the current account's
// entry of the account list, or at top level when there is no such entry. This mutex guards only
// the shared instance below.
std::mutex g_sharedMutex;
std::shared_ptr<ZTTrovelPreferences> g_shared;

// The first run's values, in the table's order.
void writeDefaults(json& d) {
    // Only keys with a first-run value are touched. Those keys are overwritten, and whatever else
    // the dictionary holds stays as it is.
    for (const auto& entry : knownPreferenceKeys())
        if (!entry.firstRun.is_null()) d[entry.key] = entry.firstRun;
}

// A stored number through its key's range: its default when outside (logged).
int64_t fittingInteger(const json& stored, const char* key) {
    // The key must be in the table, since its entry is dereferenced unchecked. The range check
    // comes first and the integer reading second, so an export quality stored as 7 is replaced by
    // the default 3 before it is read.
    return prefvalue::readInteger(fittingValue(*preferenceKey(key), stored), key);
}

// Gives null for a missing key, so callers handle absent and null alike. The result is a copy and
// may outlive the dictionary.
json valueIn(const json& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? json() : *it;
}

// The account list of a snapshot of the domain, when it holds one of the right type.
const json* accountListIn(const json& dictionary) {
    auto it = dictionary.find(kTrovelAccountListKey);
    if (it == dictionary.end() || it->is_null()) return nullptr;
    if (!it->is_object()) {
        TROVEL_LOG_WARN("Preference %@ holds a %@, not a dictionary; reading it as absent",
                        kTrovelAccountListKey, it->type_name());
        return nullptr;
    }
    // Points into the caller's dictionary, so it is valid only while that dictionary lives and the
    // list is not replaced.
    return &*it;
}

// A missing name is an ordinary case and returns null silently; only an entry of the wrong type is
// logged.
const json* accountEntryIn(const json& list, const std::string& name) {
    auto it = list.find(name);
    if (it == list.end()) return nullptr;
    if (!it->is_object()) {
        TROVEL_LOG_WARN(
            "The details of account %@ are a %@, not a dictionary; reading them as absent", name,
            it->type_name());
        return nullptr;
    }
    return &*it;
}

// The current account's entry in a snapshot, or null when the values live at top level.
const json* currentAccountEntryIn(const json& dictionary) {
    // An empty user name is still looked up, and normally matches no entry, which leads callers to
    // the top-level values.
    auto name = prefvalue::readString(valueIn(dictionary, kTrovelSmugMugUserNameKey),
                                      kTrovelSmugMugUserNameKey);
    if (!name) return nullptr;
    const json* list = accountListIn(dictionary);
    return list ? accountEntryIn(*list, *name) : nullptr;
}

// Null means removal here, so that clearing a setting leaves no null behind in the stored
// dictionary.
void setOrErase(json& dictionary, const std::string& key, const json& value) {
    if (value.is_null())
        dictionary.erase(key);
    else
        dictionary[key] = value;
}

// Casting a NaN or an out-of-range double to an integer is undefined, so those cases are settled
// first. 1024.9 becomes 1024 and 1e12 becomes 2147483647; NaN becomes 0, which exportSize later
// reads as out of range.
int32_t clampToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

std::shared_ptr<ZTTrovelPreferences> ZTTrovelPreferences::sharedDefaults() {
    // Held while the store is constructed as well, so two threads calling for the first time get
    // the same instance.
    std::lock_guard guard(g_sharedMutex);
    if (!g_shared) g_shared = std::make_shared<ZTTrovelPreferences>();
    return g_shared;
}

void ZTTrovelPreferences::cleanup() {
    std::lock_guard guard(g_sharedMutex);
    // Drops only the global reference. A caller still holding the shared pointer keeps a working
    // store, separate from the one the next sharedDefaults call makes.
    g_shared.reset();
}

ZTTrovelPreferences::ZTTrovelPreferences(const std::string& bundleIdentifier)
    : domain_(std::make_unique<PreferenceDomain>(
          PreferenceDomain::pathForIdentifier(bundleIdentifier))) {
    // The check is repeated under the lock, so that two processes starting together for a
    // new user write the defaults once between them, and never over a key already set.
    if (domain_->holdsNoKeys()) {
        domain_->update([&](json& d) {
            if (!d.empty()) return;
            TROVEL_LOG_INFO("The preference domain %@ holds no keys; writing the defaults",
                            domain_->path().string());
            writeDefaults(d);
        });
    }
}

bool ZTTrovelPreferences::store(const std::string& key, const json& value) {
    return domain_->setValue(key, value);
}

bool ZTTrovelPreferences::boolForKey(const std::string& key) const {
    return boolForKey(key, false);
}

// The default is returned for a value of the wrong type as well as for an absent key.
// checkForUpdates relies on this to be on unless it is switched off.
bool ZTTrovelPreferences::boolForKey(const std::string& key, bool defaultValue) const {
    prefvalue::requireKey(key);
    return prefvalue::readBool(domain_->valueForKey(key), key, defaultValue);
}

bool ZTTrovelPreferences::setBool(bool value, const std::string& key) {
    return setObject(value, key);
}

// Returns the raw value with no type check and accepts an empty key, unlike the typed accessors.
// Callers must be ready for null and for a type they did not expect.
json ZTTrovelPreferences::objectForKey(const std::string& key) const {
    return domain_->valueForKey(key);
}

std::optional<std::string> ZTTrovelPreferences::stringForKey(const std::string& key) const {
    prefvalue::requireKey(key);
    return prefvalue::readString(domain_->valueForKey(key), key);
}

// setBool, setInteger, setFloat and the optional-valued setters all end here, so the empty-key
// check is made in one place.
bool ZTTrovelPreferences::setObject(const json& value, const std::string& key) {
    prefvalue::requireKey(key);
    return store(key, value);
}

int64_t ZTTrovelPreferences::integerForKey(const std::string& key) const {
    prefvalue::requireKey(key);
    return prefvalue::readInteger(domain_->valueForKey(key), key);
}

bool ZTTrovelPreferences::setInteger(int64_t value, const std::string& key) {
    return setObject(value, key);
}

float ZTTrovelPreferences::floatForKey(const std::string& key) const {
    prefvalue::requireKey(key);
    return prefvalue::readFloat(domain_->valueForKey(key), key);
}

bool ZTTrovelPreferences::setFloat(float value, const std::string& key) {
    // Stored through floatValue so that the file shows 0.2 and not the longer expansion of the
    // 32-bit value.
    return setObject(prefvalue::floatValue(value), key);
}

bool ZTTrovelPreferences::resetToDefaults() {
    // Works on top of the existing dictionary: a key without a first-run value keeps what the user
    // stored. resetKeepingAccounts is the one that clears such keys.
    return domain_->update(writeDefaults);
}

bool ZTTrovelPreferences::resetKeepingAccounts() {
    return domain_->update([](json& d) {
        // The survivors are copied out before the dictionary is replaced, and the defaults go in
        // last. The four keys therefore keep their values only as long as the table gives them no
        // first-run value.
        json kept = json::object();
        for (const char* key : {kTrovelAccountListKey, kTrovelSmugMugUserNameKey,
                                kTrovelConnectionKey, kTrovelDefaultAccountKey})
            if (d.contains(key)) kept[key] = d[key];
        d = std::move(kept);
        writeDefaults(d);
    });
}

int64_t ZTTrovelPreferences::accountInteger(const char* key) const {
    // The user name and the account entry come from one snapshot, so a concurrent account switch
    // cannot mix two accounts. When the entry exists but lacks the key the result is 0; the
    // top-level value is not consulted.
    json d = domain_->dictionary();
    const json* entry = currentAccountEntryIn(d);
    return prefvalue::readInteger(valueIn(entry ? *entry : d, key), key);
}

// One locked read-modify-write of the record, so that concurrent writers of different keys of
// the same account both keep their values.
bool ZTTrovelPreferences::setAccountValue(const json& value, const char* key) {
    return domain_->update([&](json& d) {
        if (!currentAccountEntryIn(d)) {
            setOrErase(d, key, value);
            return;
        }
        // A non-null entry above proves that the user name is a string and that its entry is a
        // dictionary, so neither this get nor the indexing below can throw for a wrong type.
        std::string name = d[kTrovelSmugMugUserNameKey].get<std::string>();
        setOrErase(d[kTrovelAccountListKey][name], key, value);
    });
}

std::optional<std::string> ZTTrovelPreferences::connectionKey() const {
    json d = domain_->dictionary();
    const json* entry = currentAccountEntryIn(d);
    return prefvalue::readString(valueIn(entry ? *entry : d, kTrovelConnectionKey),
                                 kTrovelConnectionKey);
}

bool ZTTrovelPreferences::setConnectionKey(const std::optional<std::string>& key) {
    // An empty optional becomes JSON null, which setOrErase turns into removal of the key.
    return setAccountValue(key ? json(*key) : json(), kTrovelConnectionKey);
}

float ZTTrovelPreferences::maxCompressionFactor() const {
    const char* key = kTrovelMaxCompressionFactorKey;
    json stored = objectForKey(key);
    // Read as a float first: a value of the wrong type reads as 0, outside the range.
    if (!stored.is_null()) stored = prefvalue::floatValue(prefvalue::readFloat(stored, key));
    // A null was left alone above, so an absent key gets the default from the table. A stored 0.1
    // lies below 0.2 and reads as 0.5.
    return fittingValue(*preferenceKey(key), stored).get<float>();
}

double ZTTrovelPreferences::gridZoom() const {
    const char* key = kTrovelGridZoomKey;
    json stored = objectForKey(key);
    // A value of the wrong type is as good as none (and is logged).
    if (!stored.is_null() && !stored.is_number()) {
        // Called for the warning it logs about text, lists and dictionaries; the returned value is
        // not used.
        prefvalue::readFloat(stored, key);
        stored = nullptr;
    }
    return fittingValue(*preferenceKey(key), stored).get<double>();
}

ExportSize ZTTrovelPreferences::exportSize() const {
    // Both sides come from one snapshot, matching the single update in setExportSize, so a width
    // is never paired with the height of another write.
    json d = domain_->dictionary();
    json width = valueIn(d, kTroveliPhotoWidthKey);
    auto none = static_cast<double>(kExportSideMax);
    // The width decides whether a size is stored at all: without one, a stored height is ignored.
    if (width.is_null()) return {none, none};
    if (!width.is_number() && !width.is_boolean()) {
        TROVEL_LOG_WARN("Preference %@ holds a %@, not a number; reading it as absent",
                        kTroveliPhotoWidthKey, width.type_name());
        return {none, none};
    }
    // A side of 0 or less (a hand-edited file) would have the host render nothing at all.
    return {static_cast<double>(fittingInteger(width, kTroveliPhotoWidthKey)),
            static_cast<double>(
                fittingInteger(valueIn(d, kTroveliPhotoHeightKey), kTroveliPhotoHeightKey))};
}

bool ZTTrovelPreferences::setExportSize(const ExportSize& size) {
    return domain_->update([&](json& d) {
        d[kTroveliPhotoWidthKey] = clampToInt32(size.width);
        d[kTroveliPhotoHeightKey] = clampToInt32(size.height);
    });
}

int32_t ZTTrovelPreferences::exportQuality() const {
    // The range check has already replaced an outlying value, so the narrowing to 32 bits loses
    // nothing.
    return static_cast<int32_t>(
        fittingInteger(objectForKey(kTroveliPhotoQualityKey), kTroveliPhotoQualityKey));
}

bool ZTTrovelPreferences::setExportQuality(int32_t quality) {
    // Throws before anything is written, so the stored quality stays as it was. The setter refuses
    // what the getter would only replace with the default.
    require(quality >= kExportQualityMin && quality <= kExportQualityMax, "Invalid export quality");
    return setInteger(quality, kTroveliPhotoQualityKey);
}

int32_t ZTTrovelPreferences::replaceMethod() const {
    return static_cast<int32_t>(
        fittingInteger(objectForKey(kTrovelReplaceMethodKey), kTrovelReplaceMethodKey));
}

bool ZTTrovelPreferences::setReplaceMethod(int32_t method) {
    require(method >= kReplaceMethodMin && method <= kReplaceMethodMax, "Invalid replace method");
    return setInteger(method, kTrovelReplaceMethodKey);
}

// Keeps the stored order and any duplicates. One bad entry does not cost the user the rest of the
// list.
std::vector<std::string> ZTTrovelPreferences::stringList(const char* key) const {
    json stored = objectForKey(key);
    std::vector<std::string> result;
    if (stored.is_null()) return result;
    if (!stored.is_array()) {
        TROVEL_LOG_WARN("Preference %@ holds a %@, not an array; reading it as empty", key,
                        stored.type_name());
        return result;
    }
    for (const auto& item : stored) {
        if (item.is_string())
            result.push_back(item.get<std::string>());
        else
            TROVEL_LOG_WARN("Preference %@ holds a %@ among its strings; skipping it", key,
                            item.type_name());
    }
    return result;
}

std::vector<std::string> ZTTrovelPreferences::excludedKeywords() const {
    return stringList(kTrovelExcludedKeywordsKey);
}

bool ZTTrovelPreferences::setExcludedKeywords(const std::vector<std::string>& keywords) {
    // An empty vector is stored as an empty array; it does not remove the key.
    return setObject(keywords, kTrovelExcludedKeywordsKey);
}

std::vector<std::string> ZTTrovelPreferences::includedKeywords() const {
    return stringList(kTrovelIncludedKeywordsKey);
}

bool ZTTrovelPreferences::setIncludedKeywords(const std::vector<std::string>& keywords) {
    return setObject(keywords, kTrovelIncludedKeywordsKey);
}

bool ZTTrovelPreferences::setLastSkipVersion(const std::optional<std::string>& version) {
    return setObject(version ? json(*version) : json(), kTrovelLastSkipVersionKey);
}

// May return an empty string, which removeDetailsForAccount stores when no account is left, so
// callers must test for that as well as for an empty optional.
std::optional<std::string> ZTTrovelPreferences::currentAccountName() const {
    return stringForKey(kTrovelSmugMugUserNameKey);
}

json ZTTrovelPreferences::allAccountDetails() const {
    json d = domain_->dictionary();
    const json* list = accountListIn(d);
    // Copied out because the list points into the local snapshot. Null stands both for no list and
    // for one of the wrong type.
    return list ? *list : json();
}

// Replaces the list in one go, so an account another writer added since the caller read it is
// lost. To change one account, setAccountDetails is the narrower way.
bool ZTTrovelPreferences::setAllAccountDetails(const json& details) {
    return setObject(details, kTrovelAccountListKey);
}

// Changes made to the returned record do not reach the domain until it is passed to
// setAccountDetails.
std::shared_ptr<ZTTrovelAccountPreferences> ZTTrovelPreferences::accountDetailsForAccount(
    const std::string& name) const {
    json list = allAccountDetails();
    if (list.is_null()) return nullptr;
    const json* entry = accountEntryIn(list, name);
    return entry ? std::make_shared<ZTTrovelAccountPreferences>(*entry) : nullptr;
}

bool ZTTrovelPreferences::setAccountDetails(const ZTTrovelAccountPreferences& record,
                                            const std::string& name) {
    return domain_->update([&](json& d) {
        // A list that is text or an array would make the indexing below throw, so it is replaced
        // by an empty dictionary first.
        if (!accountListIn(d)) d[kTrovelAccountListKey] = json::object();
        d[kTrovelAccountListKey][name] = record.accountPreferences();
    });
}

bool ZTTrovelPreferences::setConnectionKeyForAccount(const std::string& key,
                                                     const std::string& name) {
    return domain_->update([&](json& d) {
        if (!accountListIn(d)) d[kTrovelAccountListKey] = json::object();
        json& list = d[kTrovelAccountListKey];
        // A missing or wrongly typed entry is replaced by a fresh record, so the assignment below
        // always has a dictionary to write into and an existing record changes in this one key
        // only.
        if (!accountEntryIn(list, name))
            list[name] = ZTTrovelAccountPreferences().accountPreferences();
        list[name][kTrovelConnectionKey] = key;
    });
}

bool ZTTrovelPreferences::removeDetailsForAccount(const std::string& name) {
    return domain_->update([&](json& d) {
        // Stays false when there is no usable list, so removing an account in the single-account
        // layout also empties the user name.
        bool anyLeft = false;
        if (accountListIn(d)) {
            json& list = d[kTrovelAccountListKey];
            list.erase(name);
            anyLeft = !list.empty();
        }
        // With an empty name, currentAccountEntryIn finds no entry and later per-account reads and
        // writes use the top level.
        if (!anyLeft) d[kTrovelSmugMugUserNameKey] = "";
    });
}

bool ZTTrovelPreferences::setDefaultAccount(const std::optional<std::string>& name) {
    return setObject(name ? json(*name) : json(), kTrovelDefaultAccountKey);
}

std::vector<std::string> ZTTrovelPreferences::accountNames() {
    nlohmann::json list = objectForKey("TrovelAccountListKey");
    // An existing list settles the answer even when it is empty, so the move below is not repeated
    // after the last account is removed. The names come out sorted, because the JSON object keeps
    // its keys in order.
    if (list.is_object()) {
        std::vector<std::string> names;
        for (auto it = list.begin(); it != list.end(); ++it) {
            names.push_back(it.key());
        }
        return names;
    }
    auto name = stringForKey(kTrovelSmugMugUserNameKey);
    auto key = stringForKey("TrovelConnectionKey");
    // Moving an account needs both a name to file it under and a connection key; an empty name
    // means that nobody is logged in.
    if (!name || name->empty() || !key) {
        return {};
    }
    // Settings of the single-account layout move into the account list.
    ZTTrovelAccountPreferences record;
    // Only the connection key is put into the new record. The top-level keys stay where they are,
    // and once the list is stored the user name leads per-account reads to this entry.
    record.setConnectionKey(*key);
    setAccountDetails(record, *name);
    setDefaultAccount(*name);
    return {*name};
}

}  // namespace trovel
