// Typed reading of stored preference values, shared by the store and the per-account record.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace trovel::prefvalue {

// Each returns the absent value for null, and for a value of the wrong type too, which it
// logs at warn level naming the key. Numbers and booleans stand for each other, as they do
// in property lists written by other tools; strings never count as numbers.
bool readBool(const nlohmann::json& stored, const std::string& key, bool absent);
int64_t readInteger(const nlohmann::json& stored, const std::string& key);
float readFloat(const nlohmann::json& stored, const std::string& key);
std::optional<std::string> readString(const nlohmann::json& stored, const std::string& key);

// The stored form of a 32-bit float: the double nearest its shortest decimal text, so that
// 0.2f is kept as 0.2 and reads back as the same float.
nlohmann::json floatValue(float value);

// The generic accessors take the key as text; an empty text stands for no key at all.
void requireKey(const std::string& key);

}  // namespace trovel::prefvalue
