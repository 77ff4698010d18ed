// The copies another program rendered for Trovel and handed over (darktable's export target
// writes one folder per export under $XDG_CACHE_HOME/trovel/darktable/): they are Trovel's to
// remove once no selection of any Trovel process holds them any more.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

namespace trovel::host {

// $XDG_CACHE_HOME/trovel/darktable: the parent of the handed-over folders.
std::filesystem::path handedCopiesRoot();

// The lock file inside each handed-over folder: every selection holding a file of the folder
// holds a shared flock on it; whoever gets it exclusively knows no one holds the folder.
inline constexpr const char* kHandedCopiesLock = ".in-use";

// A selection's hold on the handed-over folders its files lie in (the other files are not
// looked at). When it ends, each of those folders no other selection holds (in this process
// or another: a window and an upload at once) is removed with its contents. A folder that
// another process got hold of first stays.
class HandedCopies {
public:
    HandedCopies(const std::vector<std::filesystem::path>& files,
                 const std::filesystem::path& root = handedCopiesRoot());
    ~HandedCopies();
    HandedCopies(const HandedCopies&) = delete;
    HandedCopies& operator=(const HandedCopies&) = delete;

    // The folders held, for the log and the tests.
    std::vector<std::filesystem::path> folders() const;

private:
    std::map<std::filesystem::path, int> held_;  // folder -> the lock file's descriptor
};

// Removes the handed-over folders (and the files beside them) under root last changed more than
// age ago that no selection holds: those of a window or an upload that was killed. A younger
// folder may be on its way from the program that made it to a Trovel not yet started. Answers
// how many were removed.
int pruneHandedCopies(const std::filesystem::path& root, std::chrono::hours age);

// The age above: darktable's copies of an export nobody took are kept a few days.
inline constexpr std::chrono::hours kHandedCopiesKeptFor{72};

// pruneHandedCopies(handedCopiesRoot(), kHandedCopiesKeptFor), once per process: at the first
// selection, the start of a window or an upload.
void pruneHandedCopiesOnce();

}  // namespace trovel::host
