// Every preference key declared once: its type, default, range or choices, whether a user sets
// it, and the preferences sheet's control it binds to. The first run's defaults, the checks of
// 'prefs set', the reading of a hand-edited value, 'prefs list' and the sheet's bindings are
// all derived from this table.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace trovel {

enum class PreferenceType { Boolean, Integer, Float, String, StringList, Dictionary };

// The kind of control the preferences sheet shows a key with.
enum class PreferenceControl {
    None,
    Checkbox,          // on is true
    InvertedCheckbox,  // on is false
    Menu,              // a pop-up menu whose item tags are the choices' values
    Matrix,            // two radio buttons: the first true, the second false
    KeywordList,       // a table of texts, stored when the sheet closes
};

// One value a key may hold and what it means to a user. For a text key the value is one of
// the comma-separated items of the text.
struct PreferenceChoice {
    nlohmann::json value;
    const char* meaning;
};

struct PreferenceKey {
    const char* key;
    PreferenceType type;
    // What the key reads as when it is absent or holds a number outside its range.
    nlohmann::json value = nullptr;
    nlohmann::json firstRun = nullptr;                 // what the first run writes; null: nothing
    std::optional<double> minimum = {}, maximum = {};  // a number's inclusive range
    std::vector<PreferenceChoice> choices = {};
    // What it is for, as 'trovel prefs list' says it; none for the program's own records
    // (the remembered gallery, the accounts), which a user does not set.
    const char* summary = nullptr;
    PreferenceControl control = PreferenceControl::None;
    const char* notification = nullptr;  // posted when the sheet changes the key
};

// Every key the program reads or writes at the top level of its preference domain.
const std::vector<PreferenceKey>& knownPreferenceKeys();
// The key's entry, or null for a key the program does not know.
const PreferenceKey* preferenceKey(const std::string& key);
// Why the value cannot be stored under the key: an unknown key, a value of the wrong type,
// a number out of its range or not among its choices. Nothing when it can.
std::optional<std::string> preferenceValueProblem(const std::string& key,
                                                  const nlohmann::json& value);
// The stored value when it fits the key's range and choices, else (with a warning in the log
// naming the key) the key's default. The type is not checked here: the readers do that.
nlohmann::json fittingValue(const PreferenceKey& entry, const nlohmann::json& stored);
// What a value means, for 'trovel prefs list': the choices' meanings ("Upload again"), or
// nothing when the value speaks for itself.
std::optional<std::string> preferenceValueMeaning(const PreferenceKey& entry,
                                                  const nlohmann::json& value);

}  // namespace trovel
