// Where things live: the executable's folder and the XDG base directories of the user.
#pragma once

#include <filesystem>

namespace trovel::paths {

// The folder holding the running executable (from /proc/self/exe), or empty if unknown.
std::filesystem::path executableDirectory();

// $XDG_CONFIG_HOME, else $HOME/.config (and likewise for the others).
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path cacheHome();
// $XDG_RUNTIME_DIR when it is set and usable, else empty.
std::filesystem::path runtimeDir();

}  // namespace trovel::paths
