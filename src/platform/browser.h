// Opens a web address in the user's browser: xdg-open, or the command the `browser` setting
// names, started directly (no shell) with the address as its one argument.
#pragma once

#include <string>

#include "platform/error.h"

namespace trovel {

inline constexpr const char* kBrowserErrorDomain = "org.trovel.browser";

enum BrowserErrorCode : long {
    kBrowserAddressRefusedError = 1,  // not an http or https address
    kBrowserLaunchFailedError = 2,    // the browser command could not be started
};

// Whether the address is one we hand to a browser: http or https (any letter case), "://", a
// host, and no spaces or control characters. On refusal, why says what is wrong.
bool isBrowsableUrl(const std::string& url, std::string* why = nullptr);

// Starts the browser command on the address and returns once it has started; the command's
// own outcome is only logged. The child is reaped when it ends, never left a zombie. It runs
// in a process group of its own, so a Ctrl-C meant for us does not close it.
bool openUrlInBrowser(const std::string& url, Error* error = nullptr);

}  // namespace trovel
