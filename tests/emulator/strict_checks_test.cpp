// Requests that a strict service refuses, each with the code the service answered.
#include <gtest/gtest.h>

#include <chrono>

#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

std::string secondsFromNow(int offset) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(now.count() + offset);
}

class StrictChecks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.started()) << h.error(); }
    Harness h;
};

TEST_F(StrictChecks, EachBrokenPartOfASignedCallHasItsCode) {
    // A request token that was never approved, and a revoked access token.
    Call requestTokenCall;
    requestTokenCall.token.clear();
    requestTokenCall.tokenSecret.clear();
    Reply rt = h.signedRequest("/services/oauth/getRequestToken.mg", {}, requestTokenCall);
    ASSERT_EQ(rt.status, 200) << rt.body;
    auto tokenPair = oauth::parseForm(rt.body);
    ASSERT_EQ(tokenPair.size(), 2u);
    ASSERT_TRUE(h.control("POST", "revoke", "token=bob-modify").ok());

    struct Row {
        const char* name;
        std::function<void(Call&)> change;
        int code;
    };
    const Row rows[] = {
        {"unknown consumer key",
         [](Call& c) { c.consumerKey = "NoSuchKey0123456789abcdefghijklm"; }, 32},
        {"no consumer key", [](Call& c) { c.consumerKey.clear(); }, 32},
        {"wrong consumer secret",
         [](Call& c) { c.consumerSecret = "ffffffffffffffffffffffffffffffff"; }, 35},
        {"wrong token secret", [](Call& c) { c.tokenSecret = "guess"; }, 35},
        {"argument changed after signing", [](Call& c) { c.tamper = true; }, 35},
        {"timestamp ten minutes behind", [](Call& c) { c.timestamp = secondsFromNow(-600); }, 30},
        {"timestamp six minutes ahead", [](Call& c) { c.timestamp = secondsFromNow(360); }, 30},
        {"timestamp not a number", [](Call& c) { c.timestamp = "soon"; }, 30},
        {"unknown token", [](Call& c) { c.token = "no-such-token"; }, 36},
        {"revoked token",
         [](Call& c) {
             c.token = "bob-modify";
             c.tokenSecret = "bob-modify-secret";
         },
         36},
        {"unapproved request token",
         [&](Call& c) {
             c.token = tokenPair[0].second;
             c.tokenSecret = tokenPair[1].second;
         },
         36},
        {"RSA-SHA1", [](Call& c) { c.signatureMethod = "RSA-SHA1"; }, 37},
        {"PLAINTEXT over plain http", [](Call& c) { c.signatureMethod = "PLAINTEXT"; }, 37},
        {"version 1.0a", [](Call& c) { c.version = "1.0a"; }, 38},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call c;
        c.method = "smugmug.albums.get";
        c.args = {{"Heavy", "1"}};
        row.change(c);
        Reply r = h.api(c);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json.value("stat", ""), "fail") << r.body;
        EXPECT_EQ(r.code(), row.code) << r.body;
        EXPECT_FALSE(r.json.value("message", "").empty());
    }
}

TEST_F(StrictChecks, ANonceServesOnce) {
    Call c;
    c.method = "smugmug.themes.get";
    c.nonce = "a-nonce-used-twice";
    EXPECT_TRUE(h.api(c).ok());
    Reply again = h.api(c);
    EXPECT_EQ(again.code(), 33) << again.body;
    c.nonce = "another-nonce";
    EXPECT_TRUE(h.api(c).ok());
}

TEST_F(StrictChecks, AcceptedForms) {
    // Without oauth_version, PLAINTEXT over https, and the parameters in a POST form.
    Call c;
    c.method = "smugmug.categories.get";
    c.version.clear();
    EXPECT_TRUE(h.api(c).ok());
    c.secure = true;
    c.signatureMethod = "PLAINTEXT";
    EXPECT_TRUE(h.api(c).ok()) << h.api(c).body;
    Call post;
    post.method = "smugmug.albums.create";
    post.post = true;
    post.args = {{"Title", "Bob's (party) & more = fun+games \xC3\xA9t\xC3\xA9"}};
    Reply r = h.api(post);
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(findGallery(h.state(), r.json["Album"]["id"])["Title"],
              "Bob's (party) & more = fun+games \xC3\xA9t\xC3\xA9");
}

TEST_F(StrictChecks, TheQueryIsDecodedBeforeItIsSigned) {
    // The client escapes less than RFC 3986 does ("'" and "(" stay as they are); the signature
    // is over the decoded values, so it holds.
    oauth::SigningInput in;
    in.url =
        h.plainBase() + "/services/api/json/1.3.0/?method=smugmug.albums.create&Title=Bob's%20(1)";
    in.consumerKey = kConsumerKey;
    in.consumerSecret = kConsumerSecret;
    in.token = "alice-modify";
    in.tokenSecret = "alice-modify-secret";
    auto client = h.client(false);
    Reply r = Harness::toReply(
        client->Get("/services/api/json/1.3.0/?method=smugmug.albums.create&Title=Bob's%20(1)",
                    {{"Authorization", oauth::authorizationHeader(in)}}));
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(findGallery(h.state(), r.json["Album"]["id"])["Title"], "Bob's (1)");
}

TEST_F(StrictChecks, MethodsAndArguments) {
    struct Row {
        const char* name;
        Call call;
        int code;
    };
    auto call = [](const char* method, std::map<std::string, std::string> args = {}) {
        Call c;
        c.method = method;
        c.args = std::move(args);
        return c;
    };
    Call readOnly = call("smugmug.albums.create", {{"Title", "x"}});
    readOnly.token = "alice-read";
    readOnly.tokenSecret = "alice-read-secret";
    Call noToken = call("smugmug.themes.get");
    noToken.token.clear();
    noToken.tokenSecret.clear();
    Call publicPrivate = call("smugmug.images.get", {{"AlbumID", "9003"}, {"AlbumKey", "ccccc"}});
    publicPrivate.token = "alice-public";
    publicPrivate.tokenSecret = "alice-public-secret";
    Call imagesWithoutToken =
        call("smugmug.images.get", {{"AlbumID", "9001"}, {"AlbumKey", "aaaaa"}});
    imagesWithoutToken.token.clear();
    imagesWithoutToken.tokenSecret.clear();
    const Row rows[] = {
        {"unknown method", call("smugmug.albums.delete"), 17},
        {"no method", call(""), 17},
        {"access check on the plain port", call("smugmug.auth.checkAccessToken"), 17},
        {"gallery without title", call("smugmug.albums.create"), 22},
        {"subcategories without category", call("smugmug.subcategories.get"), 22},
        {"subcategory without name", call("smugmug.subcategories.create", {{"CategoryID", "7"}}),
         22},
        {"sharegroup add without gallery",
         call("smugmug.sharegroups.albums.add", {{"ShareGroupID", "301"}}), 22},
        {"settings without image", call("smugmug.images.changeSettings", {{"Caption", "c"}}), 22},
        {"gallery in an unknown category",
         call("smugmug.albums.create", {{"Title", "x"}, {"CategoryID", "99"}}), 8},
        {"subcategory of another category",
         call("smugmug.albums.create",
              {{"Title", "x"}, {"CategoryID", "0"}, {"SubCategoryID", "71"}}),
         8},
        {"category id not a number", call("smugmug.subcategories.get", {{"CategoryID", "seven"}}),
         16},
        {"unknown theme", call("smugmug.albums.create", {{"Title", "x"}, {"ThemeID", "5"}}), 16},
        {"Public not a boolean",
         call("smugmug.albums.create", {{"Title", "x"}, {"Public", "maybe"}}), 16},
        {"another account's gallery",
         call("smugmug.sharegroups.albums.add", {{"ShareGroupID", "301"}, {"AlbumID", "9101"}}), 9},
        {"unknown nickname", call("smugmug.albums.get", {{"NickName", "nobody"}}), 4},
        {"read-only token creates", readOnly, 34},
        {"no token for a private list", noToken, 36},
        {"images without gallery key", call("smugmug.images.get", {{"AlbumID", "9001"}}), 22},
        {"images without gallery id", call("smugmug.images.get", {{"AlbumKey", "aaaaa"}}), 22},
        {"images of a gallery id not a number",
         call("smugmug.images.get", {{"AlbumID", "summer"}, {"AlbumKey", "aaaaa"}}), 16},
        {"images with the wrong key",
         call("smugmug.images.get", {{"AlbumID", "9001"}, {"AlbumKey", "bbbbb"}}), 9},
        {"images of another account's gallery",
         call("smugmug.images.get", {{"AlbumID", "9101"}, {"AlbumKey", "ddddd"}}), 9},
        {"images of a private gallery with Public access", publicPrivate, 9},
        {"images without a token", imagesWithoutToken, 36},
        {"empty set in strict mode",
         call("smugmug.subcategories.get", {{"CategoryID", "0"}, {"Strict", "1"}}), 15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Reply r = h.api(row.call);
        EXPECT_EQ(r.json.value("stat", ""), "fail") << r.body;
        EXPECT_EQ(r.code(), row.code) << r.body;
    }
}

TEST_F(StrictChecks, TokenEndpointsRefuseLikeOAuthServers) {
    Call c;
    c.token.clear();
    c.tokenSecret.clear();
    c.consumerSecret = "ffffffffffffffffffffffffffffffff";
    Reply r = h.signedRequest("/services/oauth/getRequestToken.mg", {}, c);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code(), 35);
    c.consumerSecret = kConsumerSecret;
    c.signatureMethod = "RSA-SHA1";
    r = h.signedRequest("/services/oauth/getRequestToken.mg", {}, c);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.code(), 37);
    Call access;
    access.token = "never-issued";
    r = h.signedRequest("/services/oauth/getAccessToken.mg", {}, access);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code(), 36);
    EXPECT_EQ(r.body.find("oauth_token_secret"), std::string::npos);
}

}  // namespace
}  // namespace trovel::emulator::testing
