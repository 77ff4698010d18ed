// The program's own settings (not user preferences): service addresses, the OAuth consumer,
// the keychain backend, the browser command. Read from the environment, then
// $XDG_CONFIG_HOME/trovel/service.json, then built-in defaults.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/error.h"

namespace trovel {

inline constexpr const char* kConfigErrorDomain = "org.trovel.config";

struct ServiceConfig {
    std::string apiBase = "https://api.smugmug.com";
    std::string secureApiBase = "https://secure.smugmug.com";
    std::string uploadBase = "https://upload.smugmug.com";
    std::string oauthBase = "https://api.smugmug.com";
    std::string feedUrl;  // empty: no update feed configured
    std::string webDomain = "smugmug.com";
    std::string consumerKey;
    std::string consumerSecret;
    std::string keychain = "secret-service";
    std::string browser = "xdg-open";
    std::string caFile;  // empty: the system's certificates only
    // How long an upload may go without a byte moving either way before it is given up, in
    // seconds ("120", "1.5"); read into uploadSilenceLimit. Empty: the default.
    std::string uploadSilence;
    std::chrono::milliseconds uploadSilenceLimit{std::chrono::seconds(120)};

    // Reads the three sources and checks every address. On a bad value returns nothing and
    // says which setting is wrong and why.
    static std::optional<ServiceConfig> load(Error* error = nullptr);

    // The settings of this process, loaded on first use. Throws ConsistencyError with the
    // loading error's text when they are invalid; front ends call load() first to report it.
    static const ServiceConfig& current();
    // Replaces the process's settings (tests and the demo point the program at the emulator).
    static void setCurrent(const ServiceConfig& config);
    // Forgets the cached settings so the next current() reads them again.
    static void reset();
};

// Checks a base address: "https://host[:port]", or "http://" only for a loopback host.
// On failure returns false and fills why with a readable reason.
bool validateBaseUrl(const std::string& url, std::string* why);

// Whether host names this machine's loopback interface (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const std::string& host);

}  // namespace trovel
