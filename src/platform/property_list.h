// Property lists: XML and binary files read, XML written, as JSON values in memory.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace trovel::plist {

inline constexpr const char* kPropertyListErrorDomain = "org.trovel.property-list";

enum PropertyListErrorCode : long {
    kPropertyListFileMissing = 1,       // nothing at the path
    kPropertyListUnreadable = 2,        // something at the path that could not be read
    kPropertyListMalformed = 3,         // the bytes are not a property list
    kPropertyListUnsupportedValue = 4,  // a value with no property-list form (see toXml)
    kPropertyListUnwritable = 5,        // the file could not be written or put in place
};

// In memory a property list is a JSON value: booleans, integers (signed 64-bit), reals,
// strings, arrays and dictionaries map one to one. JSON has no date or data type, so those
// two are objects with exactly one tagged member:
//   date: {"$date": <seconds since 1970-01-01T00:00:00Z, a number>}
//   data: {"$data": "<the bytes in Base64>"}
// Any other object is a dictionary. A dictionary of our own that happens to have that exact
// shape would be written back as a date or data; no key of the program begins with "$".
inline constexpr const char* kDateTag = "$date";
inline constexpr const char* kDataTag = "$data";

nlohmann::json makeDate(double secondsSince1970);
nlohmann::json makeData(std::string_view bytes);
// The tagged value's content, or nothing when the value is not of that kind.
std::optional<double> dateValue(const nlohmann::json& value);
std::optional<std::string> dataValue(const nlohmann::json& value);

// Reads an XML or binary property list from memory.
std::optional<nlohmann::json> parse(std::string_view bytes, Error* error = nullptr);

// The XML form of a value. Fails for values a property list cannot hold: null, integers
// above the signed 64-bit range, strings or keys with a NUL character, dates outside the
// years 1901 to 2069. XML dates are rounded to whole seconds.
std::optional<std::string> toXml(const nlohmann::json& value, Error* error = nullptr);

// Reads a property-list file of either form. A missing file fails with
// kPropertyListFileMissing, so that callers can tell "absent" from "broken".
std::optional<nlohmann::json> readFile(const std::filesystem::path& path, Error* error = nullptr);

// Writes the XML form of a value so that the path holds either the old file or the whole new
// one: a temporary file in the same folder, flushed to disk, renamed over the path, and the
// folder flushed too. The folder must exist.
bool writeFile(const std::filesystem::path& path, const nlohmann::json& value,
               Error* error = nullptr);

// The same atomic replacement for bytes already in their final form.
bool writeBytesAtomically(const std::filesystem::path& path, std::string_view bytes,
                          Error* error = nullptr);

}  // namespace trovel::plist
