// The emulator's own digests and random texts over OpenSSL (it shares no code with the client).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trovel::emulator {

// A running MD5 digest for bodies that arrive in pieces.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void update(const char* data, size_t size);
    // The 16 raw digest bytes; the stream is finished afterwards.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string md5Raw(std::string_view data);
std::string toLowerHex(std::string_view bytes);
std::string hmacSha1Raw(std::string_view key, std::string_view data);
std::string base64(std::string_view bytes);
std::optional<std::string> unbase64(std::string_view text);

// Constant-time comparison for signatures.
bool sameSecret(std::string_view a, std::string_view b);

// Random texts from the system's random source: letters and digits, and lower-case hexadecimal.
std::string randomAlnum(size_t length);
std::string randomHex(size_t length);
std::string randomDigits(size_t length);

}  // namespace trovel::emulator
