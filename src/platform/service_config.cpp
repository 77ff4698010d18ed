// Loading and checking the program settings.
#include "platform/service_config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/paths.h"

namespace trovel {
namespace {

// Builds the settings from environment variables, a JSON file and defaults, and keeps one copy for
// the process. A table drives the loading: for each row the environment wins over the file, and
// base addresses are checked as they are read. The feed address, upload silence and keychain name
// are checked after the loop, and the first bad value ends the load with an error. The cached copy
// is filled on demand, and this mutex guards each access to it inside the functions below.
std::mutex g_mutex;
// Empty until current() or setCurrent() fills it, and again after reset().
std::optional<ServiceConfig> g_current;

// Ties an environment variable and a JSON key to the string member they fill, through a pointer to
// member, so one loop can serve every row.
struct Field {
    const char* env;
    const char* key;
    std::string ServiceConfig::*member;
    bool isBaseUrl;
};

// Rows are handled in this order, so with several bad values the earliest row is the one reported.
// uploadSilenceLimit has no row because load() derives it from uploadSilence.
const Field kFields[] = {
    {"TROVEL_API_BASE", "api_base", &ServiceConfig::apiBase, true},
    {"TROVEL_SECURE_API_BASE", "secure_api_base", &ServiceConfig::secureApiBase, true},
    {"TROVEL_UPLOAD_BASE", "upload_base", &ServiceConfig::uploadBase, true},
    {"TROVEL_OAUTH_BASE", "oauth_base", &ServiceConfig::oauthBase, true},
    {"TROVEL_FEED_URL", "feed_url", &ServiceConfig::feedUrl, false},
    {"TROVEL_WEB_DOMAIN", "web_domain", &ServiceConfig::webDomain, false},
    {"TROVEL_CONSUMER_KEY", "consumer_key", &ServiceConfig::consumerKey, false},
    {"TROVEL_CONSUMER_SECRET", "consumer_secret", &ServiceConfig::consumerSecret, false},
    {"TROVEL_KEYCHAIN", "keychain", &ServiceConfig::keychain, false},
    {"TROVEL_BROWSER", "browser", &ServiceConfig::browser, false},
    {"TROVEL_CA_FILE", "ca_file", &ServiceConfig::caFile, false},
    {"TROVEL_UPLOAD_SILENCE", "upload_silence", &ServiceConfig::uploadSilence, false},
};

// Splits "scheme://authority[/path]" and returns the host of the authority.
bool splitUrl(const std::string& url, std::string* scheme, std::string* host, std::string* rest) {
    auto sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    *scheme = url.substr(0, sep);
    auto authorityStart = sep + 3;
    auto pathStart = url.find_first_of("/?#", authorityStart);
    // Without a path, pathStart is npos and the huge count is clamped by substr to the end of the
    // string.
    std::string authority = url.substr(authorityStart, pathStart - authorityStart);
    *rest = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    // An IPv6 literal contains colons itself, so its host ends at the bracket, and only a port may
    // follow.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return false;
        *host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
    } else {
        *host = authority.substr(0, authority.find(':'));
    }
    return !host->empty();
}

}  // namespace

// Works on the text alone, with no name lookup: apart from "localhost", a host name gives false
// even if it resolves to 127.0.0.1.
bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool validateBaseUrl(const std::string& url, std::string* why) {
    std::string scheme, host, rest;
    if (!splitUrl(url, &scheme, &host, &rest)) {
        if (why)
            *why = format(localized("'%@' is not an address of the form https://host[:port]"), url);
        return false;
    }
    // A lone "/" is accepted here, though load() has already stripped trailing slashes; a query or
    // fragment also lands in rest and is refused.
    if (!rest.empty() && rest != "/") {
        if (why) *why = format(localized("'%@' must be a base address without a path"), url);
        return false;
    }
    if (scheme == "https") return true;
    if (scheme == "http") {
        if (isLoopbackHost(host)) return true;
        if (why)
            *why = format(
                localized("'%@' uses plain http, which is allowed only for loopback addresses "
                          "(127.0.0.1, ::1, localhost); use https"),
                url);
        return false;
    }
    if (why) *why = format(localized("'%@' must use https"), url);
    return false;
}

// Must not take g_mutex or call current(): current() runs this while holding that non-recursive
// mutex.
std::optional<ServiceConfig> ServiceConfig::load(Error* error) {
    ServiceConfig config;
    auto file = paths::configHome() / "trovel" / "service.json";
    nlohmann::json fromFile = nlohmann::json::object();
    // A file that cannot be opened is no error; fromFile stays an empty object and the other two
    // sources decide.
    if (std::ifstream in{file}) {
        try {
            fromFile = nlohmann::json::parse(in);
        } catch (const std::exception& e) {
            // A hand-edited file that is no JSON: the front end shows the parser's reason.
            setError(error, Error::make(kConfigErrorDomain, 1,
                                        format(localized("%@ is not valid JSON: %@"), file.string(),
                                               e.what())));
            return std::nullopt;
        }
        // An array or a number is valid JSON too, but has no keys to look up, so its settings
        // would be ignored silently.
        if (!fromFile.is_object()) {
            setError(error,
                     Error::make(kConfigErrorDomain, 1,
                                 format(localized("%@ must hold a JSON object"), file.string())));
            return std::nullopt;
        }
    }
    for (const Field& f : kFields) {
        std::string origin;
        // A variable set to the empty string counts as unset, so it cannot blank out a value from
        // the file.
        if (const char* v = std::getenv(f.env); v && *v) {
            config.*f.member = v;
            origin = f.env;
        } else if (auto it = fromFile.find(f.key); it != fromFile.end()) {
            // Numbers are refused even for upload_silence: write "120", not 120. An entry
            // overridden by the environment is not checked at all.
            if (!it->is_string()) {
                setError(error, Error::make(kConfigErrorDomain, 2,
                                            format(localized("%@: \"%@\" must be a string"),
                                                   file.string(), f.key)));
                return std::nullopt;
            }
            config.*f.member = it->get<std::string>();
            origin = format("\"%@\" in %@", f.key, file.string());
        }
        std::string& value = config.*f.member;
        if (f.isBaseUrl) {
            while (!value.empty() && value.back() == '/') value.pop_back();
            std::string why;
            if (!validateBaseUrl(value, &why)) {
                // An empty origin means the value is the built-in default; the message then names
                // the variable that could replace it.
                setError(error,
                         Error::make(kConfigErrorDomain, 3,
                                     format("%@: %@", origin.empty() ? f.env : origin, why)));
                return std::nullopt;
            }
        }
    }
    if (!config.feedUrl.empty()) {
        std::string scheme, host, rest, why;
        // validateBaseUrl() does not fit here because a feed address may have a path; the scheme
        // and loopback rules are the same.
        bool ok = splitUrl(config.feedUrl, &scheme, &host, &rest) &&
                  (scheme == "https" || (scheme == "http" && isLoopbackHost(host)));
        if (!ok) {
            setError(error,
                     Error::make(kConfigErrorDomain, 3,
                                 format(localized("TROVEL_FEED_URL: '%@' must be an https address "
                                                  "(plain http only for loopback)"),
                                        config.feedUrl)));
            return std::nullopt;
        }
    }
    if (!config.uploadSilence.empty()) {
        // Seconds, a fraction allowed; a day at most, so a typing slip cannot hang a run.
        char* end = nullptr;
        double seconds = std::strtod(config.uploadSilence.c_str(), &end);
        // In turn: no number was read, text is left over ("5s"), or the value is out of range. The
        // negated comparison also catches NaN, which would pass a plain "< 0.1".
        if (end == config.uploadSilence.c_str() || *end != '\0' || !(seconds >= 0.1) ||
            seconds > 86400) {
            setError(error, Error::make(kConfigErrorDomain, 5,
                                        format(localized("TROVEL_UPLOAD_SILENCE: '%@' is not a "
                                                         "number of seconds from 0.1 to 86400"),
                                               config.uploadSilence)));
            return std::nullopt;
        }
        // "1.5" becomes 1500 ms, and fractions of a millisecond are cut off. An empty setting
        // skips this block and keeps the 120-second default.
        config.uploadSilenceLimit = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    }
    if (config.keychain != "secret-service" && config.keychain != "memory") {
        setError(error,
                 Error::make(kConfigErrorDomain, 4,
                             format(localized("TROVEL_KEYCHAIN: '%@' is not a keychain backend "
                                              "(secret-service or memory)"),
                                    config.keychain)));
        return std::nullopt;
    }
    return config;
}

// The lock is held through loading, so threads arriving together load once. After a failure the
// cache stays empty and the next call tries again.
const ServiceConfig& ServiceConfig::current() {
    std::lock_guard lock(g_mutex);
    if (!g_current) {
        Error error;
        auto loaded = load(&error);
        if (!loaded) throw ConsistencyError(error.localizedDescription());
        g_current = std::move(*loaded);
    }
    return *g_current;
}

// Stores the settings as given, without the checks of load(); later current() calls then read
// neither environment nor file until reset().
void ServiceConfig::setCurrent(const ServiceConfig& config) {
    std::lock_guard lock(g_mutex);
    g_current = config;
}

void ServiceConfig::reset() {
    std::lock_guard lock(g_mutex);
    g_current.reset();
}

}  // namespace trovel
