// MD5, HMAC-SHA1, Base64 and random texts for the emulator, straight over OpenSSL.
#include "emulator/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace trovel::emulator {

// Wraps OpenSSL's digest, coding and random calls so that callers deal only in std::string values.
// A running MD5 takes update() calls and is closed by finish(); md5Raw() runs that same sequence
// over one buffer. Digests come back as raw bytes, which toLowerHex() or base64() can turn into
// text. The random texts differ only in the alphabet they hand to one shared generator.
struct Md5Stream::State {
    EVP_MD_CTX* ctx = nullptr;
};

Md5Stream::Md5Stream() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

Md5Stream::~Md5Stream() {
    EVP_MD_CTX_free(state_->ctx);
}

void Md5Stream::update(const char* data, size_t size) {
    if (size) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Md5Stream::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string md5Raw(std::string_view data) {
    Md5Stream md5;
    md5.update(data.data(), data.size());
    return md5.finish();
}

// Each byte becomes two digits, high half first: 0xAF gives "af".
std::string toLowerHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        // Where char is signed, a byte of 0x80 or more would otherwise shift to a negative index
        // into digits.
        auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string hmacSha1Raw(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 4 bytes need 8 + 1. The returned count leaves the NUL out, so the
    // resize cuts it off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t length = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!text.empty() && text.back() == '=') --length;
    // "TQ==" decodes to n = 3, and its two padding characters bring the length down to the single
    // byte "M".
    if (text.size() > 1 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
    // The sizes must agree first, because CRYPTO_memcmp reads a.size() bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

std::string randomFrom(std::string_view alphabet, size_t length) {
    std::string out;
    out.reserve(length);
    unsigned char buffer[64];
    while (out.size() < length) {
        if (RAND_bytes(buffer, sizeof buffer) != 1) throw std::runtime_error("no random source");
        for (unsigned char c : buffer) {
            // Rejection keeps every character equally likely.
            size_t limit = 256 - 256 % alphabet.size();
            if (c >= limit) continue;
            out += alphabet[c % alphabet.size()];
            if (out.size() == length) break;
        }
    }
    return out;
}

}  // namespace

std::string randomAlnum(size_t length) {
    return randomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", length);
}

std::string randomHex(size_t length) {
    return randomFrom("0123456789abcdef", length);
}

std::string randomDigits(size_t length) {
    return randomFrom("0123456789", length);
}

}  // namespace trovel::emulator
