// The service's error codes and the shape of its failure answers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace trovel::emulator {

// The service's own error codes, as its answers carry them.
namespace codes {
inline constexpr int kInvalidUser = 4;
inline constexpr int kSystemError = 5;
inline constexpr int kWrongFormat = 6;
inline constexpr int kInvalidCategory = 8;
inline constexpr int kInvalidAlbum = 9;
inline constexpr int kAncientVersion = 11;
inline constexpr int kEmptySet = 15;
inline constexpr int kInvalidData = 16;
inline constexpr int kInvalidMethod = 17;
inline constexpr int kMissingParameter = 22;
inline constexpr int kExpiredTimestamp = 30;
inline constexpr int kInvalidConsumerKey = 32;
inline constexpr int kInvalidNonce = 33;
inline constexpr int kInvalidPermissions = 34;
inline constexpr int kInvalidSignature = 35;
inline constexpr int kInvalidToken = 36;
inline constexpr int kUnsupportedSignatureMethod = 37;
inline constexpr int kUnsupportedVersion = 38;
inline constexpr int kServiceUnavailable = 98;
}  // namespace codes

// The message the service gives with a code.
std::string standardMessage(int code);
// {"stat":"fail","code":N,"message":M} (with "method" when one is given).
nlohmann::json failBody(int code, const std::string& message, const std::string& method = {});

struct Failure {
    int code = 0;
    std::string message;
    explicit operator bool() const { return code != 0; }
};

}  // namespace trovel::emulator
