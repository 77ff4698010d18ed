// API v2 signatures: the reference's vectors, and the requests the v2 dialect really sends
// (a "!" in the path, a query to sign, a JSON body and an upload body left out) checked by an
// independent OAuth 1.0a implementation, python3-oauthlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "api/oauth.h"
#include "api/service_dialect.h"
#include "api/v2_request.h"
#include "loopback_server.h"
#include "platform/service_config.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

// Constant credentials, so that a signature depends on nothing but the request. The token carries
// no verifier; the first test adds one where a row asks for it.
struct FixedCredentials final : SmugMugCredentials {
    OAuthConsumer consumer() const override {
        return {"ck25XXXXXXXXXXXXXXXXXXXXX", "cs24YYYYYYYYYYYYYYYYYYYY"};
    }
    std::optional<OAuthToken> accessToken() const override {
        return OAuthToken{"tokenTTTT", "secretSSSS", std::nullopt};
    }
    ServiceAPI serviceAPI() const override { return ServiceAPI::V2; }
};

// An OAuth signature is fully determined by method, URL, keys, nonce and timestamp. With all of
// them fixed, each row can be compared with one exact string.
TEST(V2Signature, VectorsOfTheReference) {
    struct Row {
        const char* name;
        std::string method, url;
        // False for the request token step, which comes before there is any token. The signing key
        // then has an empty token secret.
        bool token;
        // OAuth parameters that are not in the URL but must be signed with it, such as
        // oauth_callback.
        OAuthParameters extra;
        std::optional<std::string> verifier;
        std::string expected;
    };
    // Row A has an encoded comma in its query. The value is decoded and encoded again for the
    // signature, so %2C stands as %252C in the base string; encoding it once too often or too
    // seldom changes the result.
    const std::vector<Row> rows = {
        {"A",
         "GET",
         "https://api.smugmug.com/api/v2/album/DDnhRD!images?start=1&count=100&_filter=FileName%"
         "2CArchivedMD5",
         true,
         {},
         std::nullopt,
         "57C1Xd7YXxugfL64j5oQe4YqTVc="},
        {"B",
         "GET",
         "https://api.smugmug.com/api/v2!authuser",
         true,
         {},
         std::nullopt,
         "hv4HxECWEMIr0XIRxJYJwAzh/c8="},
        {"C",
         "PATCH",
         "https://api.smugmug.com/api/v2/image/hKdKMzB-0",
         true,
         {},
         std::nullopt,
         "xtEuNP/0q/JClJcrsf3CmU1zU5A="},
        {"D",
         "POST",
         "https://upload.smugmug.com/",
         true,
         {},
         std::nullopt,
         "Y/la0RNk+urz9ACnG9H/ufWU0qg="},
        {"E",
         "GET",
         "https://api.smugmug.com/services/oauth/1.0a/getRequestToken",
         false,
         {{"oauth_callback", "oob"}},
         std::nullopt,
         "8guv+j3QlesZAXTv/0KyGSL/u/s="},
        {"F",
         "GET",
         "https://api.smugmug.com/services/oauth/1.0a/getAccessToken",
         true,
         {},
         "123456",
         "G2fiiXhgIDY4o2oG0WXFSmGdil0="},
    };
    FixedCredentials credentials;
    for (const auto& row : rows) {
        OAuthSigningInput input;
        input.method = row.method;
        input.url = row.url;
        input.consumer = credentials.consumer();
        if (row.token) {
            input.token = credentials.accessToken();
            // The verifier is a field of the token, so the token has to be set first. Row F is the
            // one that has a verifier.
            input.token->verifier = row.verifier;
        }
        input.extraOAuthParameters = row.extra;
        // Both values are part of what is signed. Fresh ones would give a different signature on
        // each run.
        input.nonce = "0123456789abcdef";
        input.timestamp = "1700000000";
        OAuthSignature signature = signRequest(input);
        // The base string is printed on a mismatch, because it shows which part was put together
        // differently.
        EXPECT_EQ(signature.signature, row.expected) << row.name << ": " << signature.baseString;
    }
}

// Four requests are really sent, recorded by a local server and handed to a Python script that
// checks their signatures. This catches a difference between the URL that was signed and the one
// that went out, which the fixed vectors cannot show.
TEST(V2Signature, TheRequestsSentPassAnIndependentVerifier) {
    testing::TempHome home;
    testing::LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"Code":200,"Message":"Ok","Response":{"Locator":"Album","Album":{}}})",
                        "application/json");
    });
    ServiceConfig config;
    // Both bases point at the one server, so that the upload lands in the same list as the API
    // calls.
    config.apiBase = config.uploadBase = server.base();
    ServiceConfig::setCurrent(config);
    FixedCredentials credentials;
    Error error;
    // The Name value holds the characters that encoders disagree on. OAuth wants
    // a%20b%27%28c%29%2A~%21: a space is never a plus, and the tilde stays as it is.
    ASSERT_TRUE(v2::call(credentials, "GET", "/api/v2/album/DDnhRD!images",
                         {{"_filter", "FileName,ArchivedMD5"}, {"Name", "a b'(c)*~!"}}, nullptr,
                         &error))
        << error.description();
    ASSERT_TRUE(v2::call(credentials, "GET", "/api/v2!authuser", {}, nullptr, &error));
    // The values contain "=" and "&", so a signer that took the JSON body for form fields would
    // produce a different signature.
    ASSERT_TRUE(v2::call(credentials, "PATCH", "/api/v2/image/hKdKMzB-0", {},
                         {{"Caption", "a=b&c"}, {"Keywords", "x; y"}}, &error));
    UploadFields fields;
    fields.fileName = "photo.jpg";
    fields.md5Hex = "0123456789abcdef0123456789abcdef";
    fields.albumKey = "DDnhRD";
    // The size matches the five bytes of the body set below.
    fields.size = 5;
    http::Request upload = dialectFor(ServiceAPI::V2).uploadRequest(fields, credentials);
    // The body is attached after uploadRequest has built the request, so it cannot have been part
    // of the signature.
    upload.body = "a=b&c";
    ASSERT_TRUE(http::threadTransport().perform(upload, &error)) << error.description();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    nlohmann::json list = nlohmann::json::array();
    // The URL is made from the target the server received and not from the one that was asked for,
    // so the script checks what went over the wire.
    for (const auto& r : requests)
        list.push_back({{"method", r.method},
                        {"url", server.base() + r.target},
                        {"authorization", r.header("Authorization")},
                        {"consumer_secret", credentials.consumer().secret},
                        {"token_secret", credentials.accessToken()->secret}});
    // The bodies went out as they were, outside the signature.
    EXPECT_EQ(requests[2].body, R"({"Caption":"a=b&c","Keywords":"x; y"})");
    EXPECT_EQ(requests[3].body, "a=b&c");
    EXPECT_NE(requests[0].target.find("!images"), std::string::npos) << requests[0].target;
    auto file = home.root() / "requests.json";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the script opens it.
    std::ofstream(file) << list.dump();
    std::string command = std::string("/usr/bin/python3 ") + TROVEL_SOURCE_DIR +
                          "/tests/scripts/oauthlib-verify " + file.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The output was read to its end before this, so the script is not stopped by a full pipe.
    // Zero means that it ended normally with exit code 0.
    ASSERT_EQ(pclose(pipe), 0) << out;
    EXPECT_EQ(out, "ok\nok\nok\nok\n");
    // The configuration is shared by the whole process and still points at this test's server.
    ServiceConfig::reset();
}

}  // namespace
}  // namespace trovel
