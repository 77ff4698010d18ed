// Errors as values (domain, code, user info) and the exception for programming errors.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace trovel {

// User-info keys.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kTrovelSmugMugErrorMessageKey = "TrovelSmugMugErrorMessage";
inline constexpr const char* kFailingUrlKey = "NSErrorFailingURLStringKey";

// The transport's own error domain (codes are libcurl's CURLcode values).
inline constexpr const char* kTransportErrorDomain = "org.trovel.transport";

// An error, or none: a default Error holds no error, and `if (error)` asks whether it holds one
// (as with std::error_code). An out-slot starts as a default Error and a call fills it only when
// it fails; a field or a result that may hold no error is a plain Error as well, never an
// optional one.
struct Error {
    std::string domain;
    long code = 0;
    nlohmann::json userInfo = nlohmann::json::object();

    static Error make(std::string domain, long code, std::optional<std::string> description = {},
                      std::optional<std::string> message = {});

    // The readable summary: the localized-description entry, or a generic text naming the
    // domain and code when there is none.
    std::string localizedDescription() const;
    // The "TrovelSmugMugErrorMessage" entry, when there is one.
    std::optional<std::string> smugMugMessage() const;
    std::string description() const;

    bool is(const std::string& d, long c) const { return domain == d && code == c; }

    // Whether this holds an error: every error has a domain.
    explicit operator bool() const { return !domain.empty(); }
};

// A broken internal promise ("Key must not be nil"): thrown, never shown as a user error.
class ConsistencyError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws ConsistencyError with the fixed text when the condition does not hold.
inline void require(bool condition, const char* text) {
    if (!condition) throw ConsistencyError(text);
}

// Stores the error in the out-slot when there is one.
inline void setError(Error* slot, Error value) {
    if (slot) *slot = std::move(value);
}

}  // namespace trovel
