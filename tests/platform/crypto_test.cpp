// Digests, encodings and UUIDs against published vectors.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace trovel::crypto {
namespace {

// Checks the crypto helpers in two ways. Digests, HMACs and short Base64 texts are compared with
// fixed strings, while the file digest and Base64 decoding are checked against their counterparts:
// the file must hash like the same bytes in memory, and decoding must undo encoding. The tests
// share no state, so their order does not matter.
TEST(Crypto, Md5MatchesRfc1321Vectors) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(
        md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
        "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Crypto, FileDigestStreamsAcrossBufferBoundaries) {
    auto path = std::filesystem::temp_directory_path() / "trovel_md5_test.bin";
    // 3 * 1048576 + 17 = 3145745 bytes, an odd length, so a reader taking power-of-two blocks ends
    // on a short one.
    std::string data(3 * (1 << 20) + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    auto digest = md5HexOfFile(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5Hex(data));
    std::filesystem::remove(path);

    Error error;
    EXPECT_FALSE(md5HexOfFile("/nonexistent/file", &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST(Crypto, HmacSha1MatchesRfc2202) {
    EXPECT_EQ(toHex(hmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // An 80-byte key exceeds SHA-1's 64-byte block, so HMAC uses the key's digest in its place.
    EXPECT_EQ(toHex(hmacSha1(std::string(80, '\xaa'),
                             "Test Using Larger Than Block-Size Key - Hash Key First")),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

TEST(Crypto, Base64RoundTripsEveryLength) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    std::string bytes;
    // The input grows by one byte per pass, so lengths 1 to 256 meet every padding case.
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
        auto decoded = base64Decode(base64Encode(bytes));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(*decoded, bytes);
    }
    EXPECT_FALSE(base64Decode("abc"));
}

TEST(Crypto, UuidsAreCanonicalUpperCaseAndFresh) {
    // The fixed 4 is the version digit, and [89AB] holds the variant bits.
    std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto u = newUuidString();
        ASSERT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace trovel::crypto
