// Reading stored preference values as booleans, integers, floats and strings.
#include "settings/preference_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/error.h"
#include "platform/log.h"

namespace trovel::prefvalue {
namespace {

// Turns a loosely typed JSON value into the type a caller asks for, and a float into a form that
// survives storage. Each reader tests for null first, then for the types it accepts, and sends the
// rest to one shared warning before returning its absent value. No state is kept; the key is
// passed along so that the warning can name it.
const char* typeName(const nlohmann::json& value) {
    return value.type_name();
}

void warnWrongType(const std::string& key, const nlohmann::json& stored, const char* wanted) {
    TROVEL_LOG_WARN("Preference %@ holds a %@, not a %@; reading it as absent", key,
                    typeName(stored), wanted);
}

}  // namespace

bool readBool(const nlohmann::json& stored, const std::string& key, bool absent) {
    if (stored.is_null()) return absent;
    if (stored.is_boolean()) return stored.get<bool>();
    // Floats are compared as floats: in the integer branch below, 0.5 would be cut to 0 and read
    // as false.
    if (stored.is_number_float()) return stored.get<double>() != 0.0;
    if (stored.is_number()) return stored.get<int64_t>() != 0;
    warnWrongType(key, stored, "boolean");
    return absent;
}

int64_t readInteger(const nlohmann::json& stored, const std::string& key) {
    if (stored.is_null()) return 0;
    if (stored.is_boolean()) return stored.get<bool>() ? 1 : 0;
    // Must come before is_number_integer, which is true for unsigned values too: there
    // 9223372036854775808 would wrap to a negative number instead of reading as the largest
    // int64_t.
    if (stored.is_number_unsigned()) {
        auto u = stored.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (stored.is_number_integer()) return stored.get<int64_t>();
    if (stored.is_number_float()) {
        // Truncated toward zero, as a cast would; clamped so no value is undefined behaviour.
        double d = stored.get<double>();
        if (std::isnan(d)) return 0;
        // As a double the literal rounds to 2^63, one past the largest int64_t, so >= catches the
        // first value the cast cannot hold.
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    warnWrongType(key, stored, "number");
    return 0;
}

float readFloat(const nlohmann::json& stored, const std::string& key) {
    if (stored.is_null()) return 0.0f;
    if (stored.is_boolean()) return stored.get<bool>() ? 1.0f : 0.0f;
    if (stored.is_number()) {
        double d = stored.get<double>();
        // Beyond the float range the conversion is undefined; infinity is what it means.
        if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(d);
    }
    warnWrongType(key, stored, "number");
    return 0.0f;
}

std::optional<std::string> readString(const nlohmann::json& stored, const std::string& key) {
    if (stored.is_null()) return std::nullopt;
    if (stored.is_string()) return stored.get<std::string>();
    warnWrongType(key, stored, "string");
    return std::nullopt;
}

nlohmann::json floatValue(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[64];
    // to_chars writes the shortest digits that give back the same float, and no terminator, so one
    // byte is held back for the one strtod needs. A plain cast would store 0.2f as about
    // 0.200000003.
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    if (ec != std::errc()) return static_cast<double>(value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

void requireKey(const std::string& key) {
    require(!key.empty(), "Key must not be nil");
}

}  // namespace trovel::prefvalue
