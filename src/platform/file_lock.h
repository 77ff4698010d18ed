// The advisory lock that makes a file's read-modify-write safe between processes.
#pragma once

#include <filesystem>
#include <string>

namespace trovel {

// An exclusive flock on "<file>.lock" for as long as it lives, waited for when another process
// holds it. The guarded file is replaced by a rename on every write, so it cannot carry the
// lock itself; the lock file stays. Every writer of a file shared by the user's processes (the
// GUI and the CLI, two CLIs) reads it again under this lock before it writes, so that neither
// loses what the other wrote.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& guardedFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock could not be had (the system's text), when it is not held.
    const std::string& why() const { return why_; }

private:
    int fd_ = -1;
    std::string why_;
};

}  // namespace trovel
