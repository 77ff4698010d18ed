// Small readers of the texts requests and fixtures carry: numbers, flags, names, permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trovel::emulator {

std::string lower(std::string text);
// A decimal id of at most 19 digits; nothing else (no sign, no spaces).
std::optional<uint64_t> parseU64(const std::string& text);
// A finite decimal number written whole.
std::optional<double> parseDouble(const std::string& text);
// true/1/yes or false/0/no, in any case.
std::optional<bool> parseBool(const std::string& text);
// The service's "nice name" of a title: its letters and digits, runs of anything else as '-'.
std::string niceName(const std::string& name);
// Read 1, Add 2, Modify 3; 0 for anything else.
int permissionLevel(const std::string& permissions);
// The names in a comma list ("URL, ImageCount"), trimmed; calls use(name) for each.
template <typename Use>
void forEachListed(const std::string& list, Use use) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        use(name);
        start = end + 1;
    }
}

}  // namespace trovel::emulator
