// Small readers of the texts requests and fixtures carry.
#include "emulator/values.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace trovel::emulator {

// Works byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative char values, which UTF-8 bytes can be. The parsers below share one convention: nullopt
// for text that does not fit, so a caller can tell "0" or "false" from bad input.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<uint64_t> parseU64(const std::string& text) {
    // Nineteen digits cannot overflow: the largest, 9999999999999999999, is below the 64-bit limit
    // of 18446744073709551615. Longer texts are refused unread, even those with leading zeros.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<double> parseDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        size_t used = 0;
        double value = std::stod(text, &used);
        // stod stops at the first character it cannot use, so "1.5x" reads 3 of 4 characters and
        // is refused here; "inf" and "nan" parse but are not finite.
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> parseBool(const std::string& text) {
    std::string t = lower(text);
    if (t == "true" || t == "1" || t == "yes") return true;
    if (t == "false" || t == "0" || t == "no") return false;
    return std::nullopt;
}

std::string niceName(const std::string& name) {
    std::string out;
    bool dash = false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) {
            // A dash is written just before the next letter or digit, so none can lead or trail:
            // "My  Trip!" becomes "My-Trip".
            if (dash && !out.empty()) out += '-';
            out += static_cast<char>(c);
            dash = false;
        } else {
            dash = true;
        }
    }
    return out.empty() ? "Gallery" : out;
}

int permissionLevel(const std::string& permissions) {
    if (permissions == "Modify") return 3;
    if (permissions == "Add") return 2;
    if (permissions == "Read") return 1;
    return 0;
}

}  // namespace trovel::emulator
