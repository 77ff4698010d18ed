// Localized user texts through gettext; the English text is the message id.
#pragma once

#include <string>

namespace trovel {

// The translation of an English text in the "trovel" catalogue, or the text itself.
std::string localized(const char* english);
inline std::string localized(const std::string& english) {
    return localized(english.c_str());
}

// Marks a literal for extraction by xgettext without translating it here.
#define TROVEL_N_(text) text

}  // namespace trovel
