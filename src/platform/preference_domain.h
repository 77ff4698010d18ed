// The per-user preference domain: one XML property-list file of keys and values, shared
// safely by every process of the user (the GUI and the CLI may run together).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/error.h"

namespace trovel {

inline constexpr const char* kPreferenceDomainErrorDomain = "org.trovel.preference-domain";

enum PreferenceDomainErrorCode : long {
    // The file is there but cannot be read; it is left as it is, since replacing it would
    // lose every value it holds.
    kPreferenceDomainUnreadable = 1,
    // The folder, the lock file, moving a corrupt file aside or writing the new file failed.
    kPreferenceDomainUnwritable = 2,
    // The value has no property-list form (null inside an array, say).
    kPreferenceDomainUnsupportedValue = 3,
};

// Reads never take the lock: every write replaces the file by a rename, so a reader sees the
// old file or the new one, never a mix. Writes read the file afresh under an exclusive flock
// on "<file>.lock" (the domain file itself is replaced, so it cannot carry the lock), change
// it, and put the result in place at once (temporary file, fsync, rename). Two processes
// writing different keys at the same moment therefore both keep their values.
//
// A file that is not a property list or whose root is not a dictionary reads as an empty
// domain, is logged at warn level once, and is renamed "<file>.corrupt-<UTC time>" by the
// first write that replaces it. Thread-safe.
class PreferenceDomain {
public:
    // The domain named by a bundle identifier: $XDG_CONFIG_HOME/trovel/<identifier>.plist,
    // where the environment points when the object is made.
    static std::filesystem::path pathForIdentifier(const std::string& identifier);

    explicit PreferenceDomain(std::filesystem::path file);
    ~PreferenceDomain();
    PreferenceDomain(const PreferenceDomain&) = delete;
    PreferenceDomain& operator=(const PreferenceDomain&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The stored value, or null when the key is absent or the file cannot be read.
    nlohmann::json valueForKey(const std::string& key) const;
    // Every key and value (an object; empty when there is no usable file).
    nlohmann::json dictionary() const;
    std::vector<std::string> keys() const;
    // True for a missing file, an empty dictionary or a corrupt file; false for a file that
    // exists but cannot be read, so that nobody overwrites it with defaults.
    bool holdsNoKeys() const;

    // Stores the value (null removes the key).
    bool setValue(const std::string& key, const nlohmann::json& value, Error* error = nullptr);
    // Read-modify-write of the whole dictionary under the lock: change gets the current
    // dictionary, freshly read, and edits it; it is written only if it differs.
    bool update(const std::function<void(nlohmann::json& dictionary)>& change,
                Error* error = nullptr);

private:
    struct Snapshot;
    enum class FileState { Missing, Usable, Corrupt, Unreadable };

    // Brings cache_ up to date with the file; mutex_ must be held.
    void refresh() const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Snapshot> cache_;
};

}  // namespace trovel
