// The emulator's own RFC 5849 code against the published vectors, byte by byte.
#include <gtest/gtest.h>

#include <climits>

#include "emulator/oauth.h"
#include "emulator/service.h"

namespace trovel::emulator::oauth {
namespace {

ParamList oauthParams(const std::string& key, const std::string& token,
                      const std::string& timestamp, const std::string& nonce, bool version) {
    ParamList p = {{"oauth_consumer_key", key},
                   {"oauth_signature_method", "HMAC-SHA1"},
                   {"oauth_timestamp", timestamp},
                   {"oauth_nonce", nonce}};
    if (!token.empty()) p.emplace_back("oauth_token", token);
    if (version) p.emplace_back("oauth_version", "1.0");
    return p;
}

ParamList join(ParamList a, const ParamList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Signature, Rfc5849BaseStringOfSection3411) {
    ParamList params = join(parseForm("b5=%3D%253D&a3=a&c%40=&a2=r%20b"), parseForm("c2&a3=2+q"));
    params = join(params, oauthParams("9djdj82h48djs9d2", "kkk9d7dh3k39sjv7", "137131201",
                                      "7d8f3e4a", false));
    EXPECT_EQ(
        signatureBaseString("POST", baseStringUri("http", "example.com", "/request"), params),
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%"
        "25253D"
        "%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a"
        "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token"
        "%3Dkkk9d7dh3k39sjv7");
}

TEST(Signature, PublishedSignatureVectors) {
    struct Row {
        const char* name;
        const char* method;
        const char* scheme;
        const char* host;
        const char* path;
        ParamList params;
        const char* consumerSecret;
        const char* tokenSecret;
        const char* signature;
    };
    const Row rows[] = {
        {"b1 initiate", "POST", "https", "photos.example.net", "/initiate",
         join(oauthParams("dpf43f3p2l4k3l03", "", "137131200", "wIjqoS", false),
              {{"oauth_callback", "http://printer.example.com/ready"}}),
         "kd94hf93k423kf44", "", "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
        {"b2 token", "POST", "https", "photos.example.net", "/token",
         join(oauthParams("dpf43f3p2l4k3l03", "hh5s93j4hdidpola", "137131201", "walatlh", false),
              {{"oauth_verifier", "hfdp7dh39dks9884"}}),
         "kd94hf93k423kf44", "hdhd0244k9j7ao03", "gKgrFCywp7rO0OXSjdot/IHF7IU="},
        {"b3 photos", "GET", "http", "photos.example.net", "/photos",
         join(parseForm("file=vacation.jpg&size=original"),
              oauthParams("dpf43f3p2l4k3l03", "nnch734d00sl2jdk", "137131202", "chapoH", false)),
         "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
        {"c with version", "GET", "http", "photos.example.net", "/photos",
         join(parseForm("file=vacation.jpg&size=original"),
              oauthParams("dpf43f3p2l4k3l03", "nnch734d00sl2jdk", "1191242096", "kllo9940pd9333jh",
                          true)),
         "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", "tR3+Ty81lMeYAr/Fid0kMTYa/WM="},
        {"e smugmug", "POST", "http", "api.smugmug.com", "/services/api/json/",
         join(ParamList{{"method", "smugmug.albums.get"}, {"NickName", "williams"}},
              oauthParams(std::string(25, 'X'), "", "1341423551",
                          "b7cdabcabc3c4f7f91508da3bca9798f", true)),
         "YYYYYYYYYYYYYYYYYYYYYYYY", "", "f++GOXf9BhSVhGy1dxGSbmaA0ng="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string base = signatureBaseString(
            row.method, baseStringUri(row.scheme, row.host, row.path), row.params);
        EXPECT_EQ(hmacSha1Signature(base, row.consumerSecret, row.tokenSecret), row.signature);
    }
    std::string b3 = signatureBaseString(
        "GET", baseStringUri("http", "photos.example.net", "/photos"), rows[2].params);
    EXPECT_EQ(
        b3,
        "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key"
        "%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1"
        "%26oauth_timestamp%3D137131202%26oauth_token%3Dnnch734d00sl2jdk%26size%3Doriginal");
}

// The vectors once more, through the service's whole check of a request as it arrives.
TEST(Signature, ServiceAcceptsTheVectorsAndRefusesAnyChange) {
    ServiceOptions options;
    options.consumers = {{"dpf43f3p2l4k3l03", "kd94hf93k423kf44", "Printer"},
                         {std::string(25, 'X'), std::string(24, 'Y'), "Vector e"}};
    options.fixture = nlohmann::json::parse(R"({"accounts": [{"NickName": "williams",
        "tokens": [{"Token": "nnch734d00sl2jdk", "Secret": "pfkkdhi9sl3r4s00"}]}]})");
    options.timestampWindowSeconds = INT_MAX;
    Service service(options);
    std::string error;
    ASSERT_TRUE(service.load(&error)) << error;

    SignedRequest b3;
    b3.httpMethod = "GET";
    b3.scheme = "http";
    b3.host = "photos.example.net:80";
    b3.path = "/photos";
    b3.query = parseForm("file=vacation.jpg&size=original");
    b3.authorization =
        "OAuth realm=\"Photos\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", "
        "oauth_token=\"nnch734d00sl2jdk\", oauth_signature_method=\"HMAC-SHA1\", "
        "oauth_timestamp=\"137131202\", oauth_nonce=\"chapoH\", "
        "oauth_signature=\"MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D\"";
    Auth auth = service.verify(b3, TokenUse::Api);
    EXPECT_EQ(auth.failure.code, 0) << auth.failure.message;
    EXPECT_EQ(auth.token, "nnch734d00sl2jdk");

    SignedRequest changed = b3;
    changed.query = parseForm("file=vacation.jpg&size=large");
    changed.authorization.replace(changed.authorization.find("chapoH"), 6, "chapoI");
    EXPECT_EQ(service.verify(changed, TokenUse::Api).failure.code, codes::kInvalidSignature);

    // Vector e with its parameters in a POST form and no token at all.
    SignedRequest e;
    e.httpMethod = "POST";
    e.scheme = "http";
    e.host = "api.smugmug.com";
    e.path = "/services/api/json/";
    e.form = parseForm("method=smugmug.albums.get&NickName=williams");
    e.authorization =
        "OAuth oauth_consumer_key=\"" + std::string(25, 'X') +
        "\", oauth_signature_method=\"HMAC-SHA1\", "
        "oauth_signature=\"f%2B%2BGOXf9BhSVhGy1dxGSbmaA0ng%3D\","
        " oauth_timestamp=\"1341423551\", oauth_nonce=\"b7cdabcabc3c4f7f91508da3bca9798f\","
        " oauth_version=\"1.0\"";
    auth = service.verify(e, TokenUse::Api);
    EXPECT_EQ(auth.failure.code, 0) << auth.failure.message;
    EXPECT_EQ(auth.userId, -1);
    // The same request again is a replay.
    EXPECT_EQ(service.verify(e, TokenUse::Api).failure.code, codes::kInvalidNonce);
}

TEST(Signature, PercentEncodingOfEveryByte) {
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        std::string encoded = percentEncode(std::string(1, c));
        bool unreserved = std::isalnum(i) || c == '-' || c == '.' || c == '_' || c == '~';
        SCOPED_TRACE(i);
        if (unreserved) {
            EXPECT_EQ(encoded, std::string(1, c));
        } else {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", i);
            EXPECT_EQ(encoded, expected);
        }
        EXPECT_EQ(percentDecode(encoded, false), std::string(1, c));
        EXPECT_EQ(percentDecode(encoded, true), std::string(1, c));
    }
    EXPECT_EQ(percentEncode("Bob's (party) \xC3\xA9"), "Bob%27s%20%28party%29%20%C3%A9");
    EXPECT_EQ(percentDecode("a+b%2Bc%zz%4", true), "a b+c%zz%4");
    EXPECT_EQ(percentDecode("a+b", false), "a+b");
}

TEST(Signature, FormsAndHeadersAreReadLikeAServerDoes) {
    EXPECT_EQ(parseForm("a=1&&b=&c&d=x%3Dy=z"),
              (ParamList{{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x=y=z"}}));
    auto h = parseAuthorizationHeader(
        "OAuth realm=\"\", oauth_consumer_key=\"k%20y\",oauth_nonce=\"n\"");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (ParamList{{"realm", ""}, {"oauth_consumer_key", "k y"}, {"oauth_nonce", "n"}}));
    EXPECT_FALSE(parseAuthorizationHeader("Basic dXNlcjpwYXNz"));
    EXPECT_FALSE(parseAuthorizationHeader("OAuth oauth_nonce=\"unterminated"));
    EXPECT_FALSE(parseAuthorizationHeader("OAuth oauth_nonce=bare"));
    EXPECT_EQ(baseStringUri("HTTP", "Example.COM:80", "/r"), "http://example.com/r");
    EXPECT_EQ(baseStringUri("https", "example.com:443", "/r"), "https://example.com/r");
    EXPECT_EQ(baseStringUri("http", "127.0.0.1:8080", "/r"), "http://127.0.0.1:8080/r");
    EXPECT_EQ(baseStringUri("http", "[::1]:80", "/"), "http://[::1]/");
}

}  // namespace
}  // namespace trovel::emulator::oauth
