// Keeps the machine from falling asleep while work is under way: a systemd-logind inhibitor
// lock on the system bus, held as long as its file descriptor stays open.
#pragma once

#include <string>

namespace trovel {

// Owns one logind inhibitor lock, or nothing. Releasing (or destroying, or assigning over it)
// closes the descriptor, which ends the lock. Movable, not copyable.
class SleepInhibitor {
public:
    // Asks logind for an "idle:sleep" lock in "block" mode, naming who holds it and why (both
    // shown by `systemd-inhibit --list` and by desktops that ask before suspending). The bus is
    // the system bus, or the one DBUS_SYSTEM_BUS_ADDRESS names. When there is no logind or no
    // bus, the result holds nothing: that is logged at info level and is not an error, since
    // the work goes on all the same.
    static SleepInhibitor acquire(const std::string& who, const std::string& why);

    SleepInhibitor() = default;
    ~SleepInhibitor();
    SleepInhibitor(SleepInhibitor&& other) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&& other) noexcept;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool isHeld() const { return fd_ >= 0; }
    // Ends the lock now; does nothing when none is held.
    void release();

private:
    explicit SleepInhibitor(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace trovel
