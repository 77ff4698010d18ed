// MD5, HMAC-SHA1, Base64 and UUIDs over OpenSSL.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace trovel::crypto {

// A running MD5 digest, for data that arrives in pieces.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(const void* data, size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // 32 lower-case hexadecimal digits; the digest cannot be updated afterwards.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string md5Hex(std::string_view data);
// Streams the file through MD5 without holding it in memory; empty on failure.
std::optional<std::string> md5HexOfFile(const std::filesystem::path& path, Error* error = nullptr);

// The raw 20-byte HMAC-SHA1 of data under key.
std::string hmacSha1(std::string_view key, std::string_view data);

std::string base64Encode(std::string_view data);
std::optional<std::string> base64Decode(std::string_view text);

std::string toHex(std::string_view bytes);

// A random (version 4) UUID in canonical upper-case form: 8-4-4-4-12 hexadecimal digits.
std::string newUuidString();

}  // namespace trovel::crypto
