// The per-account run lock: flock on a file that names its holder.
#include "app/run_book/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <utility>

#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

namespace {

// Keeps two runs for one account apart with an exclusive flock on a file, held for as long as its
// descriptor stays open. Both ways of taking it open the file, lock it and only then write the
// holder into it, which a refused caller reads back for its message. A RunLock on descriptor -1
// means the file could not be opened: it holds nothing but lets the run go on, whereas an empty
// optional means the lock was refused.
int openLockFile(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The file is opened before the lock is ours, so there is no O_TRUNC: it would wipe the
    // current holder's name. Without O_CLOEXEC a program started during the run would inherit the
    // descriptor and could keep the lock.
    return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The holder's name and process, written once the lock is ours.
void writeHolder(int fd) {
    std::string text = std::to_string(::getpid()) + "\n" + program_invocation_short_name + "\n";
    // Emptied first, or a shorter text would leave the end of the previous holder's behind it.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0)
        TROVEL_LOG_WARN("Cannot write the run lock's holder: %@", std::strerror(errno));
}

// Reads without the lock, so the file may be empty at that moment: pid stays 0 and the program
// blank, which busyText shows as "?".
RunLock::Holder readHolder(const std::filesystem::path& file) {
    RunLock::Holder holder;
    std::ifstream in(file);
    std::string pid;
    if (std::getline(in, pid)) {
        try {
            holder.pid = std::stoll(pid);
        } catch (const std::exception&) {
            holder.pid = 0;  // written half-way: the holder's process is not known
        }
    }
    std::getline(in, holder.program);
    return holder;
}

}  // namespace

std::filesystem::path RunLock::pathFor(const std::filesystem::path& folder,
                                       const std::string& account) {
    return folder / ("run-" + crypto::md5Hex(account) + ".lock");
}

std::string RunLock::busyText(const std::string& account, const Holder& holder) {
    return format(localized("Another upload for %@ is under way (%@, process %ld)"), account,
                  holder.program.empty() ? std::string("?") : holder.program,
                  static_cast<long>(holder.pid));
}

std::optional<RunLock> RunLock::tryTakeForAccount(const std::filesystem::path& ledgerFile,
                                                  const std::string& account, std::string* busy) {
    Holder holder;
    auto taken = tryTake(pathFor(ledgerFile.parent_path(), account), &holder);
    if (!taken && busy) *busy = busyText(account, holder);
    return taken;
}

std::optional<RunLock> RunLock::tryTake(const std::filesystem::path& file, Holder* holder) {
    int fd = openLockFile(file);
    if (fd < 0) {
        // No lock can be had here: the run goes on as it did without one.
        TROVEL_LOG_WARN("No run lock %@: %@", file.string(), std::strerror(errno));
        return RunLock(-1);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        if (holder) *holder = readHolder(file);
        return std::nullopt;
    }
    writeHolder(fd);
    return RunLock(fd);
}

RunLock RunLock::take(const std::filesystem::path& file) {
    int fd = openLockFile(file);
    if (fd < 0) return RunLock(-1);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    writeHolder(fd);
    return RunLock(fd);
}

// The source is left at -1, so its destructor does not close the descriptor and free the lock.
RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RunLock::~RunLock() {
    // Closing frees the lock; the file stays, still naming its last holder.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace trovel
