// OpenSSL-backed digests and encodings.
#include "platform/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/format.h"

namespace trovel::crypto {

// Wraps OpenSSL's digests, Base64 and random bytes, and writes their results as text where callers
// need it. Md5 keeps its OpenSSL context behind this type, so the header needs no OpenSSL include.
// A digest is built by any number of update calls and ended by one finishHex; md5Hex and
// md5HexOfFile both go through that sequence, the second one buffer at a time.
struct Md5::State {
    EVP_MD_CTX* ctx = nullptr;
};

Md5::Md5() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

Md5::~Md5() {
    EVP_MD_CTX_free(state_->ctx);
}

void Md5::update(const void* data, size_t size) {
    // An empty view may carry a null pointer; skipping it leaves the digest as it was, which is
    // the right result for no data.
    if (size) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Md5::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string md5Hex(std::string_view data) {
    Md5 md5;
    md5.update(data);
    return md5.finishHex();
}

std::optional<std::string> md5HexOfFile(const std::filesystem::path& path, Error* error) {
    // O_CLOEXEC keeps the descriptor out of any child process started by another thread during the
    // read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error,
                 Error::make("org.trovel.posix", errno,
                             format("Cannot read %@: %@", path.string(), std::strerror(errno))));
        return std::nullopt;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    Md5 md5;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the read's error is saved first.
            int saved = errno;
            ::close(fd);
            setError(error, Error::make(
                                "org.trovel.posix", saved,
                                format("Cannot read %@: %@", path.string(), std::strerror(saved))));
            return std::nullopt;
        }
        // Only 0 means the end of the file; a short read just feeds fewer bytes. An empty file
        // gives the MD5 of no data, not a failure.
        if (n == 0) break;
        md5.update(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return md5.finishHex();
}

std::string hmacSha1(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    // The length is passed because the digest may contain zero bytes, which would end a plain C
    // string early.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64Encode(std::string_view data) {
    // Four characters for each started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Text without its padding is refused here unless its length happens to be a multiple of four.
    // Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    // "TWE=" decodes to n = 3 with pad = 1, leaving the two bytes "Ma"; "TQ==" leaves one.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        // Without the cast, a byte from 0x80 up could be negative and index before the table.
        auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string newUuidString() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for a UUID");
    // Byte 6 gets the version in its high half and byte 8 the variant in its top two bits: 0xF3
    // becomes 0x43, and 0xC5 becomes 0x85. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the 8-4-4-4-12 grouping, 32 digits and 4 hyphens, which
        // fills the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

}  // namespace trovel::crypto
