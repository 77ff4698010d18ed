// One run at a time per account: an advisory lock on a file beside the ledger, held while a
// run is under way, naming the process that holds it. Two runs of the same photos for one
// account would each send them; with the lock the second waits for the first, or refuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace trovel {

class RunLock {
public:
    // The process holding an account's lock, as it wrote itself into the file.
    struct Holder {
        int64_t pid = 0;
        std::string program{};
    };

    // The lock file of the account in the folder (the name is a checksum of the account, so
    // no account name reaches a path).
    static std::filesystem::path pathFor(const std::filesystem::path& folder,
                                         const std::string& account);
    // "Another upload for A is under way (trovel, process 1234)".
    static std::string busyText(const std::string& account, const Holder& holder);
    // Takes the lock without waiting; nothing when another process holds it (holder, when
    // given, says which) or the file cannot be had (then no lock is needed to go on: why says
    // so and the result is a lock that holds nothing).
    static std::optional<RunLock> tryTake(const std::filesystem::path& file,
                                          Holder* holder = nullptr);
    // Waits until the lock is free and takes it.
    static RunLock take(const std::filesystem::path& file);
    // The account's lock beside the ledger file, taken without waiting; nothing, with busy
    // (when given) naming the process that holds it, when another run has it.
    static std::optional<RunLock> tryTakeForAccount(const std::filesystem::path& ledgerFile,
                                                    const std::string& account, std::string* busy);

    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    bool held() const { return fd_ >= 0; }

private:
    explicit RunLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace trovel
