// The private folder an export's files are rendered into: on disk under the user's cache
// folder, mode 0700, owned by the user, never reached through a link; one folder per process,
// so the folders of runs that died can be told apart and removed.
#pragma once

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace trovel {

// $XDG_CACHE_HOME/trovel: the parent of every run's folder. Not $XDG_RUNTIME_DIR, which is a
// small tmpfs on most desktops: a batch of renders or one large movie would fill memory.
std::filesystem::path exportFolderBase();

// Creates dir with mode 0700, or checks the one there: a real directory (not a link) owned by
// this user; a wider mode is narrowed. False, with the reason, otherwise.
bool ensurePrivateDirectory(const std::filesystem::path& dir, Error* error = nullptr);

// The path of this process's folder, "<name>-<pid>" inside exportFolderBase(), whose parent
// has been made private. The folder itself is made by makeExportFolder when a run needs it.
// Empty, with the reason, when no private parent can be had.
std::string privateExportFolder(const std::string& name, Error* error = nullptr);

// Makes the run's folder (private, as above); false with the reason.
bool makeExportFolder(const std::string& path, Error* error = nullptr);

// Removes a folder and its contents without following any link inside it: a link is removed,
// never its target. True when nothing is left at the path.
bool removeTreeNoFollow(const std::string& path);

// Removes the "<name>-<pid>" folders in base whose process is gone (a run that was killed or
// crashed); the folders of live processes stay. Answers how many were removed.
int removeStaleExportFolders(const std::filesystem::path& base, const std::string& name);

}  // namespace trovel
