// The signer against RFC 5849's examples and independently computed vectors.
#include "api/oauth.h"

#include <gtest/gtest.h>

#include "support/latin1_locale.h"

namespace trovel {
namespace {

// Checks request signing in layers: the signature base string, the HMAC-SHA1 made from it, the
// whole signed request, and the percent-encoding and token parsing they rest on. Known inputs go
// through signatureBaseString, whose text passes with the two secrets to hmacSha1Signature;
// signRequest is then checked for the combined result. Nonces and timestamps are fixed throughout,
// because a change in either changes the signature. The byte-by-byte encoding check is a plain
// function, so that it can run both in the default locale and under a Latin-1 one.
TEST(OAuth, BaseStringOfRfc5849Section3411) {
    // The RFC's own example: the query is decoded (a2 holds "r b"), the body's "+" is a space,
    // and parameters sort by name then value in byte order.
    std::string base =
        signatureBaseString("POST", "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b",
                            {{"oauth_consumer_key", "9djdj82h48djs9d2"},
                             {"oauth_token", "kkg2d1bg8f75shh5"},
                             {"oauth_signature_method", "HMAC-SHA1"},
                             {"oauth_timestamp", "137131201"},
                             {"oauth_nonce", "7d8f3e4a"},
                             {"oauth_signature", "ignored"}},
                            parseFormEncoded("c2&a3=2+q"));
    // The parameter list is encoded as a whole after its values were encoded, hence the double
    // escapes: "2+q" is read as "2 q", becomes 2%20q and ends as 2%2520q. The two a3 entries show
    // the order by value, "2 q" before "a". The oauth_signature passed in must not appear, since a
    // signature cannot cover itself.
    EXPECT_EQ(
        base,
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%"
        "253D%25253D%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%"
        "3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_"
        "token%3Dkkg2d1bg8f75shh5");
}

TEST(OAuth, SignaturesOfKnownVectors) {
    struct Row {
        const char* name;
        std::string method, url;
        OAuthParameters oauth, body;
        std::string consumerSecret, tokenSecret, signature;
    };
    // Shared by the "photos" row and by the base string check after the loop, so both work on the
    // same parameters.
    const OAuthParameters b3 = {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                                {"oauth_token", "nnpp935s01sl7vtp"},
                                {"oauth_signature_method", "HMAC-SHA1"},
                                {"oauth_timestamp", "137131202"},
                                {"oauth_nonce", "chapoH"}};
    // The rows differ in what feeds the signature: an empty token secret with a callback, a
    // verifier with a token secret, a query in the URL, and form parameters in the body.
    const Row rows[] = {
        {"initiate",
         "POST",
         "https://photos.example.net/initiate",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131200"},
          {"oauth_nonce", "wIjqoS"},
          {"oauth_callback", "http://printer.example.com/ready"}},
         {},
         "kd94hf93k423kf44",
         "",
         "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
        {"token",
         "POST",
         "https://photos.example.net/token",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "hh8y41x9cueuliin"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131201"},
          {"oauth_nonce", "walatlh"},
          {"oauth_verifier", "hfdp7dh39dks9884"}},
         {},
         "kd94hf93k423kf44",
         "hdhd0244k9j7ao03",
         "gKgrFCywp7rO0OXSjdot/IHF7IU="},
        {"photos",
         "GET",
         "http://photos.example.net/photos?file=vacation.jpg&size=original",
         b3,
         {},
         "kd94hf93k423kf44",
         "pfsferu6ol9j7j98",
         "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
        {"smugmug form body",
         "POST",
         "http://api.smugmug.com/services/api/json/",
         {{"oauth_consumer_key", std::string(25, 'X')},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "1341423551"},
          {"oauth_nonce", "b7cdabcabc3c4f7f91508da3bca9798f"},
          {"oauth_version", "1.0"}},
         {{"method", "smugmug.albums.get"}, {"NickName", "williams"}},
         std::string(24, 'Y'),
         "",
         "f++GOXf9BhSVhGy1dxGSbmaA0ng="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string base = signatureBaseString(row.method, row.url, row.oauth, row.body);
        EXPECT_EQ(hmacSha1Signature(base, row.consumerSecret, row.tokenSecret), row.signature);
    }
    // The query's parameters are merged into the same sorted list as the OAuth ones: file lands
    // before the oauth_ names and size after them. No body parameters are passed here.
    EXPECT_EQ(
        signatureBaseString("GET",
                            "http://photos.example.net/photos?file=vacation.jpg&size=original", b3),
        "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
        "3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_"
        "timestamp%3D137131202%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
}

TEST(OAuth, SignedRequestCarriesMembersInServiceOrder) {
    OAuthSigningInput input;
    input.method = "GET";
    input.url = "http://photos.example.net/photos?file=vacation.jpg&size=original";
    input.consumer = {"dpf43f3p2l4k3l03", "kd94hf93k423kf44"};
    // The third member is the verifier; left empty, it adds nothing to the header expected below.
    input.token = OAuthToken{"nnpp935s01sl7vtp", "pfsferu6ol9j7j98", std::nullopt};
    input.nonce = "kllo9940pd9333jh";
    input.timestamp = "1191242096";
    OAuthSignature s = signRequest(input);
    EXPECT_EQ(s.signature, "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    // The members here follow the service's order, not the sorted order of the base string. The
    // signature is percent-encoded inside its quotes, so "+", "/" and "=" arrive as %2B, %2F and
    // %3D.
    EXPECT_EQ(
        s.authorizationHeader,
        "OAuth realm=\"\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", "
        "oauth_token=\"nnpp935s01sl7vtp\", "
        "oauth_signature_method=\"HMAC-SHA1\", "
        "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
        "oauth_timestamp=\"1191242096\", oauth_nonce=\"kllo9940pd9333jh\", oauth_version=\"1.0\"");

    // Without a token: no oauth_token member, and the key ends in "&" (empty token secret).
    input.token.reset();
    OAuthSignature bare = signRequest(input);
    EXPECT_EQ(bare.authorizationHeader.find("oauth_token"), std::string::npos);
    // Signing the returned base string again with an empty token secret shows that signRequest
    // used that very string and left the old secret out.
    EXPECT_EQ(bare.signature, hmacSha1Signature(bare.baseString, "kd94hf93k423kf44", ""));

    // A verifier travels right after the token.
    input.token = OAuthToken{"t", "s", std::string("v")};
    EXPECT_NE(
        signRequest(input).authorizationHeader.find("oauth_token=\"t\", oauth_verifier=\"v\", "
                                                    "oauth_signature_method"),
        std::string::npos);
}

// Tries all 256 byte values as one-byte strings. The ranges are spelled out in ASCII instead of
// using isalnum, whose answer depends on the locale and would bend the expectation along with the
// code under test.
void expectOnlyUnreservedBytesKept() {
    for (int b = 0; b < 256; ++b) {
        // The count constructor keeps byte 0 as a string of length one; building from a C string
        // would give an empty one.
        std::string in(1, static_cast<char>(b));
        bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
        // Room for "%", two digits and the terminator: 233 gives %E9, and 10 gives %0A with its
        // leading zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        SCOPED_TRACE(b);
        EXPECT_EQ(oauthPercentEncode(in), unreserved ? in : std::string(hex));
        EXPECT_EQ(percentDecode(oauthPercentEncode(in), false), in);
    }
    // Encoding works on bytes, not characters, so this two-byte UTF-8 letter gives two escapes.
    EXPECT_EQ(oauthPercentEncode("é"), "%C3%A9");
}

TEST(OAuth, PercentEncodingKeepsOnlyUnreservedBytes) {
    expectOnlyUnreservedBytesKept();
}

TEST(OAuth, PercentEncodingIsTheSameUnderALatin1Locale) {
    // trovel calls setlocale(LC_ALL, ""): a user's Latin-1 locale calls 0xE9 a letter.
    testing::Latin1Locale latin1;
    // Without a usable Latin-1 locale the checks below would prove nothing, so the test is skipped
    // with the reason.
    if (!latin1.active()) GTEST_SKIP() << latin1.why();
    SCOPED_TRACE("under a Latin-1 locale");
    expectOnlyUnreservedBytesKept();
    OAuthSigningInput input;
    input.method = "GET";
    input.url = "http://example.com/p?name=caf%E9";
    input.consumer = {"key", "secret"};
    input.nonce = "n";
    input.timestamp = "1";
    // %E9 in the URL is decoded to the single byte 0xE9, encoded back to %E9, and then encoded
    // again with the parameter list, which turns its "%" into %25.
    EXPECT_NE(signRequest(input).baseString.find("caf%25E9"), std::string::npos);
}

TEST(OAuth, TokenFromFormEncodedAnswer) {
    auto token = OAuthToken::fromFormEncoded("oauth_token=abc&oauth_token_secret=d%2Bf");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->key, "abc");
    // Values are decoded after the split into pairs: d%2Bf becomes d+f.
    EXPECT_EQ(token->secret, "d+f");
    // A key without its secret gives no token, and neither does an HTML page sent in place of the
    // form data.
    EXPECT_FALSE(OAuthToken::fromFormEncoded("oauth_token=abc"));
    EXPECT_FALSE(OAuthToken::fromFormEncoded("<html>"));
}

}  // namespace
}  // namespace trovel
