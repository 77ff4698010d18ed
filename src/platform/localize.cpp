// gettext binding: catalogues live in share/locale beside the installed executable.
#include "platform/localize.h"

#include <libintl.h>

#include <mutex>

#include "platform/paths.h"

namespace trovel {
namespace {

// Looks up user texts in a gettext catalogue, tying its directory and UTF-8 output to the domain
// once, before the first lookup.
constexpr const char* kDomain = "trovel";

void bind() {
    auto dir = paths::executableDirectory();
    if (!dir.empty()) {
        auto locale = dir / ".." / "share" / "locale";
        bindtextdomain(kDomain, locale.c_str());
    }
    bind_textdomain_codeset(kDomain, "UTF-8");
}

}  // namespace

std::string localized(const char* english) {
    static std::once_flag once;
    std::call_once(once, bind);
    // gettext answers an empty message id with the catalogue's header entry, which must not reach
    // the user.
    if (!english || !*english) return std::string();
    return dgettext(kDomain, english);
}

}  // namespace trovel
