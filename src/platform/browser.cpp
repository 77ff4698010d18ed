// Browser launch with posix_spawnp and a detached reaper thread per child.
#include "platform/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "platform/log.h"
#include "platform/service_config.h"

// Checks a web address and hands it to a browser command running as a separate process. An
// accepted address goes to posix_spawnp with the signal, group and stream settings collected in a
// SpawnSetup, and a detached thread then waits for the child. The caller thus learns of a refused
// address or a failed start through error, while the browser's exit status reaches only the log.
// The child gets our environment, where desktop programs find their display and session.
extern char** environ;

namespace trovel {
namespace {

bool startsWithNoCase(const std::string& s, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Blocks until the child ends, hence the thread of its own. std::thread copies both arguments, so
// the command text stays valid after openUrlInBrowser has returned.
void reap(pid_t pid, const std::string& command) {
    int status = 0;
    pid_t done;
    do {
        // A signal handler can interrupt the wait; giving up on EINTR would leave the child a
        // zombie.
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return;  // already reaped elsewhere (SIGCHLD ignored)
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status)) {
        TROVEL_LOG_WARN("Browser command %@ exited with status %d", command, WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        TROVEL_LOG_WARN("Browser command %@ ended by signal %d", command, WTERMSIG(status));
    }
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        // Our signal mask and handlers are ours; the browser starts with the defaults.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // Blocked and ignored signals stay so across exec, so both the mask and the dispositions
        // have to be reset explicitly.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setpgroup(&attributes, 0);
        // The values set above count only with their flags; group 0 then makes the child the
        // leader of a new group numbered by its own pid.
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        // Keep the browser off our standard input and output (the command line's own text).
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Standard error stays shared, so the browser's own messages still appear where ours do.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

bool isBrowsableUrl(const std::string& url, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    std::size_t rest;
    if (startsWithNoCase(url, "https://")) {
        rest = 8;
    } else if (startsWithNoCase(url, "http://")) {
        rest = 7;
    } else {
        return refuse("only http and https addresses are opened in the browser");
    }
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#')
        return refuse("the address has no host");
    // Bytes from 0x80 up pass, so an address holding unescaped UTF-8 is accepted.
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f)
            return refuse("the address contains spaces or control characters");
    }
    return true;
}

bool openUrlInBrowser(const std::string& url, Error* error) {
    std::string why;
    if (!isBrowsableUrl(url, &why)) {
        setError(error, Error::make(kBrowserErrorDomain, kBrowserAddressRefusedError,
                                    format("Cannot open \"%@\" in the browser: %@", url, why)));
        return false;
    }
    std::string command = ServiceConfig::current().browser;
    if (command.empty()) command = "xdg-open";

    // The whole setting is one program name: options written into it would be looked up as part of
    // that name. With no shell between, characters such as & in the address arrive unchanged.
    std::vector<char*> argv{command.data(), const_cast<char*>(url.c_str()), nullptr};
    SpawnSetup setup;
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.c_str(), &setup.actions, &setup.attributes, argv.data(),
                            environ);
    // posix_spawnp returns the error number instead of setting errno, so the message is made from
    // rc.
    if (rc != 0) {
        setError(error, Error::make(kBrowserErrorDomain, kBrowserLaunchFailedError,
                                    format("Could not start the browser command \"%@\": %@",
                                           command, std::strerror(rc))));
        return false;
    }
    TROVEL_LOG_DEBUG("Browser command %@ started (pid %d)", command, pid);
    std::thread(reap, pid, command).detach();
    return true;
}

}  // namespace trovel
