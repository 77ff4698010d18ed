// Holding and removing the copies other programs handed over: a shared flock per holder on a
// lock file inside each folder, taken exclusively (without waiting) only to remove it.
#include "host/handed_copies.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/export_folder.h"
#include "platform/log.h"

namespace trovel::host {

namespace fs = std::filesystem;

namespace {

// The folder of root that file lies directly in, or empty: the one place whose files Trovel
// may remove. Compared by identity, not by spelling, so a link in the cache's path still
// matches; the folder itself must be a real folder of this user's, never a link.
fs::path handedFolderOf(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec).lexically_normal();
    if (ec || !absolute.has_parent_path()) return {};
    fs::path folder = absolute.parent_path();
    if (!folder.has_parent_path() || !fs::equivalent(folder.parent_path(), root, ec) || ec)
        return {};
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return folder;
}

int openLock(const fs::path& folder, int flags) {
    return ::open((folder / kHandedCopiesLock).c_str(),
                  flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

// Removes folder when no one holds it: the exclusive lock is held while it goes, so a holder
// that comes later finds no folder rather than half of one.
bool removeIfUnheld(const fs::path& folder) {
    int fd = openLock(folder, O_CREAT);
    if (fd < 0) return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            removed = removeTreeNoFollow(folder.string());
    }
    ::close(fd);
    return removed;
}

}  // namespace

fs::path handedCopiesRoot() {
    return exportFolderBase() / "darktable";
}

HandedCopies::HandedCopies(const std::vector<fs::path>& files, const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    for (const auto& file : files) {
        fs::path folder = handedFolderOf(file, root);
        if (folder.empty() || held_.count(folder)) continue;
        int fd = openLock(folder, O_CREAT);
        // Not waited for: the exclusive lock is only ever held while the folder is removed.
        if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            held_.emplace(folder, fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
}

HandedCopies::~HandedCopies() {
    for (const auto& [folder, fd] : held_) {
        ::close(fd);
        if (removeIfUnheld(folder))
            TROVEL_LOG_INFO("Removed the handed-over copies %@: no selection holds them",
                            folder.string());
    }
}

std::vector<fs::path> HandedCopies::folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : held_) out.push_back(entry.first);
    return out;
}

int pruneHandedCopies(const fs::path& root, std::chrono::hours age) {
    int removed = 0;
    std::error_code ec;
    auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The entry itself, a link never followed.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_mtime > before) continue;
        bool gone = false;
        if (S_ISDIR(st.st_mode)) {
            gone = removeIfUnheld(it->path());
        } else {
            std::error_code removeError;
            gone = fs::remove(it->path(), removeError) && !removeError;
        }
        if (gone) {
            ++removed;
            TROVEL_LOG_INFO("Removed handed-over copies nobody took: %@", it->path().string());
        }
    }
    return removed;
}

void pruneHandedCopiesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pruneHandedCopies(handedCopiesRoot(), kHandedCopiesKeptFor); });
}

}  // namespace trovel::host
