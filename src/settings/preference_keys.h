// What each preference key holds: its type and, for the export settings, its range; used to
// refuse a value before it is stored (the command line's 'prefs set', the preferences sheet).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace trovel {

enum class PreferenceType { Boolean, Integer, Float, String, StringList, Dictionary };

struct PreferenceKey {
    const char* key;
    PreferenceType type;
    // The inclusive range of a number, when it has one.
    std::optional<double> minimum, maximum;
};

// Every key the program reads or writes at the top level of its preference domain.
const std::vector<PreferenceKey>& knownPreferenceKeys();
// The key's entry, or null for a key the program does not know.
const PreferenceKey* preferenceKey(const std::string& key);
// Why the value cannot be stored under the key: an unknown key, a value of the wrong type,
// a number out of its range. Nothing when it can.
std::optional<std::string> preferenceValueProblem(const std::string& key,
                                                  const nlohmann::json& value);

}  // namespace trovel
