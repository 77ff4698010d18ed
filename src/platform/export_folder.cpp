// The export folder's checks, its per-process name and the clean-up of dead runs' folders.
#include "platform/export_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace trovel {

namespace {

// Gives a process its own private folder for an export's files and clears away the folders that
// ended processes left behind. privateExportFolder secures the shared parent and merely names the
// folder; makeExportFolder creates it later. removeStaleExportFolders reads the pid back out of
// the folder names, so the "<name>-<pid>" form has to stay the same in both places. Failures
// travel as Errors whose code is an errno value.
Error posixError(int code, const std::string& text) {
    return Error::make("org.trovel.posix", code, text);
}

// The pid of a folder named "<name>-<pid>", or 0 when the name is not one of ours.
pid_t pidOfFolder(const std::string& folder, const std::string& name) {
    std::string prefix = name + "-";
    // The size test also refuses a bare "<name>-", which has no digits to parse.
    if (folder.size() <= prefix.size() || folder.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    const char* first = folder.data() + prefix.size();
    const char* last = folder.data() + folder.size();
    long pid = 0;
    auto [end, ec] = std::from_chars(first, last, pid);
    // The whole rest must be a positive number: for the name "export", "export-412" gives 412,
    // while "export-412x" stops before the end and gives 0.
    if (ec != std::errc() || end != last || pid <= 0) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing; kill merely checks whether the pid can be signalled.
bool processIsGone(pid_t pid) {
    // EPERM means a process of someone else holds the number: not gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::filesystem::path exportFolderBase() {
    return paths::cacheHome() / "trovel";
}

bool ensurePrivateDirectory(const std::filesystem::path& dir, Error* error) {
    // EEXIST is no failure, as the checks below judge what is there; two processes starting
    // together can thus both get through.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // Kept at once, because the calls that build the message may change errno.
        int code = errno;
        setError(error, posixError(code, format(localized("Cannot create %@: %@"), dir.string(),
                                                std::strerror(code))));
        return false;
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link to a directory fails S_ISDIR, where stat would
    // accept its target.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        setError(error,
                 posixError(EPERM, format(localized("%@ is not a private folder of this user (a "
                                                    "link, or someone else's); remove it and try "
                                                    "again"),
                                          dir.string())));
        return false;
    }
    // 077 covers the bits of group and others: a folder found at 0755 is narrowed, one at 0700 is
    // left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        setError(error,
                 posixError(errno, format(localized("Cannot make %@ private"), dir.string())));
        return false;
    }
    return true;
}

std::string privateExportFolder(const std::string& name, Error* error) {
    std::filesystem::path cache = paths::cacheHome();
    // An empty cache path would turn the base into a relative "trovel" under the working
    // directory.
    if (cache.empty()) {
        setError(error,
                 posixError(ENOENT, localized("No cache folder: set HOME or XDG_CACHE_HOME")));
        return {};
    }
    std::error_code ec;
    // ec is not read: if the cache folder is still missing, the mkdir for base fails and supplies
    // the reason.
    std::filesystem::create_directories(cache, ec);
    std::filesystem::path base = exportFolderBase();
    if (!ensurePrivateDirectory(base, error)) {
        return {};
    }
    return (base / format("%@-%d", name, static_cast<int>(::getpid()))).string();
}

bool makeExportFolder(const std::string& path, Error* error) {
    if (path.empty()) {
        setError(error, posixError(ENOENT, localized("No private folder for the export's files")));
        return false;
    }
    std::filesystem::path dir(path);
    // The parent may have gone since start-up (a cache cleaner): it is checked again.
    if (!ensurePrivateDirectory(dir.parent_path(), error)) {
        return false;
    }
    return ensurePrivateDirectory(dir, error);
}

bool removeTreeNoFollow(const std::string& path) {
    std::error_code ec;
    // remove_all works on symlink_status: a link inside is unlinked, its target untouched.
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        return true;
    }
    std::filesystem::remove_all(path, ec);
    return !ec;
}

int removeStaleExportFolders(const std::filesystem::path& base, const std::string& name) {
    int removed = 0;
    std::error_code ec;
    // A base that cannot be opened sets ec, so the loop is skipped and the answer is 0.
    std::filesystem::directory_iterator it(base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string folder = it->path().filename().string();
        pid_t pid = pidOfFolder(folder, name);
        // If a new process has taken over a dead run's pid, the folder looks alive and stays for a
        // later call.
        if (pid == 0 || pid == ::getpid() || !processIsGone(pid)) {
            continue;
        }
        if (removeTreeNoFollow(it->path().string())) {
            ++removed;
            TROVEL_LOG_INFO("Removed the export folder of an ended run %@", it->path().string());
        } else {
            TROVEL_LOG_WARN("Cannot remove the export folder of an ended run %@",
                            it->path().string());
        }
    }
    return removed;
}

}  // namespace trovel
