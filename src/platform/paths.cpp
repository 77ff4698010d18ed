// XDG base directory lookups and the executable's own folder.
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace trovel::paths {
namespace {

std::filesystem::path home() {
    // An empty HOME counts as unset. The password database entry of the real user id comes next,
    // and the root folder is the last resort.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// With XDG_CACHE_HOME unset or empty and HOME=/home/u, cacheHome() gives /home/u/.cache.
std::filesystem::path xdg(const char* variable, const char* fallback) {
    // The XDG rules ignore relative values.
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    return home() / fallback;
}

}  // namespace

std::filesystem::path executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::filesystem::path configHome() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path dataHome() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path cacheHome() {
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path runtimeDir() {
    // There is no fallback under the home folder: an unset, empty or relative value gives an empty
    // path, which the caller has to test for.
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v == '/') return v;
    return {};
}

}  // namespace trovel::paths
