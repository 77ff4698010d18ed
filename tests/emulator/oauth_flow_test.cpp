// The three OAuth steps by plain HTTP requests, as a client and a browser make them.
#include <gtest/gtest.h>

#include <thread>

#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

// Takes tokens through the whole OAuth exchange: a request token is issued, a user approves or
// denies it in the browser form or through the control address, and it is then traded for an
// access token. The pair returned by each step signs the next one, so the steps depend on their
// order. The tests also check what the exchange refuses: tokens that are denied, not yet approved,
// already used or expired.
struct Pair {
    std::string token, secret;
};

// A body without these fields gives an empty pair, which is why callers assert that the strings
// are not empty.
Pair parsePair(const std::string& body) {
    Pair p;
    for (const auto& [k, v] : oauth::parseForm(body)) {
        if (k == "oauth_token") p.token = v;
        if (k == "oauth_token_secret") p.secret = v;
    }
    return p;
}

class OAuthFlow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h->started()) << h->error(); }

    // With no token yet, the request is signed by the consumer alone. GET is the default here and
    // POST in accessToken(); the tests pass the other value once for each, so both steps run with
    // both verbs.
    Pair requestToken(bool post = false) {
        Call c;
        c.token.clear();
        c.tokenSecret.clear();
        c.post = post;
        Reply r = h->signedRequest("/services/oauth/getRequestToken.mg", {}, c);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
        return parsePair(r.body);
    }

    Reply accessToken(const Pair& request, bool post = true) {
        Call c;
        c.token = request.token;
        c.tokenSecret = request.secret;
        c.post = post;
        return h->signedRequest("/services/oauth/getAccessToken.mg", {}, c);
    }

    // Sends the form as a browser would, without an Authorization header. Only the token is
    // escaped, so user and decision must be plain words.
    Reply browserDecision(const Pair& request, const std::string& user,
                          const std::string& decision) {
        auto client = h->client(false);
        std::string form = "oauth_token=" + oauth::percentEncode(request.token) +
                           "&Access=Full&Permissions=Modify&user=" + user + "&decision=" + decision;
        return Harness::toReply(client->Post("/services/oauth/authorize.mg", form,
                                             "application/x-www-form-urlencoded"));
    }

    // Held by pointer so that a test can replace the emulator with one started under other
    // options.
    std::unique_ptr<Harness> h = std::make_unique<Harness>();
};

TEST_F(OAuthFlow, RequestTokenBrowserApprovalAccessTokenAndAccessCheck) {
    Pair request = requestToken();
    ASSERT_EQ(request.token.size(), 32u);
    ASSERT_FALSE(request.secret.empty());

    auto client = h->client(false);
    auto page = client->Get(("/services/oauth/authorize.mg?oauth_token=" + request.token +
                             "&Access=Full&Permissions=Modify")
                                .c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const char* part :
         {"Trovel Tests", "<b id=\"access\">Full</b>", "<b id=\"permissions\">Modify</b>",
          "method=\"post\" action=\"/services/oauth/authorize.mg\"",
          "value=\"approve\">Approve</button>", "value=\"deny\">Deny</button>",
          "<option value=\"alice\">"})
        EXPECT_NE(page->body.find(part), std::string::npos) << part;

    Reply decided = browserDecision(request, "alice", "approve");
    EXPECT_EQ(decided.status, 200);
    EXPECT_NE(decided.body.find("Access granted"), std::string::npos);

    Reply access = accessToken(request);
    ASSERT_EQ(access.status, 200) << access.body;
    Pair granted = parsePair(access.body);
    ASSERT_FALSE(granted.token.empty());
    ASSERT_FALSE(granted.secret.empty());

    // A request token serves once.
    EXPECT_EQ(accessToken(request).code(), 36);

    Call check;
    check.method = "smugmug.auth.checkAccessToken";
    // The answer contains the token's secret, and the call is made over the secure port.
    check.secure = true;
    check.token = granted.token;
    check.tokenSecret = granted.secret;
    Reply r = h->api(check);
    ASSERT_TRUE(r.ok()) << r.body;
    const auto& auth = r.json["Auth"];
    EXPECT_EQ(auth["Token"]["id"], granted.token);
    EXPECT_EQ(auth["Token"]["Secret"], granted.secret);
    EXPECT_EQ(auth["Token"]["Access"], "Full");
    EXPECT_EQ(auth["Token"]["Permissions"], "Modify");
    EXPECT_EQ(auth["User"]["NickName"], "alice");
    EXPECT_EQ(auth["User"]["Name"], "Alice Example");
    EXPECT_EQ(auth["User"]["id"], 501);
    EXPECT_EQ(auth["User"]["AccountType"], "Power");
    EXPECT_EQ(auth["User"]["AccountStatus"], "Active");
    EXPECT_EQ(auth["User"]["FileSizeLimit"], 1000);
    EXPECT_EQ(auth["User"]["SmugVault"], true);

    // The copy keeps the granted pair, which shows that the same token also serves an ordinary
    // method on the plain port.
    Call list = check;
    list.method = "smugmug.albums.get";
    list.secure = false;
    r = h->api(list);
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json["Albums"].size(), 3u);
}

TEST_F(OAuthFlow, DeniedUnapprovedAndControlApprovedTokens) {
    Pair denied = requestToken(true);
    EXPECT_NE(browserDecision(denied, "alice", "deny").body.find("Access denied"),
              std::string::npos);
    Reply r = accessToken(denied);
    EXPECT_EQ(r.code(), 36);
    EXPECT_NE(r.json.value("message", "").find("denied"), std::string::npos);

    Pair waiting = requestToken();
    // Being refused for lack of approval does not use the token up: the same one is approved and
    // traded successfully below.
    r = accessToken(waiting, false);
    EXPECT_EQ(r.code(), 36);
    EXPECT_NE(r.json.value("message", "").find("not approved"), std::string::npos);

    // The control address approves for a chosen user, access and permissions.
    EXPECT_TRUE(
        h->control("POST", "approve",
                   "oauth_token=" + waiting.token + "&user=bob&Access=Public&Permissions=Read")
            .ok());
    r = accessToken(waiting, false);
    ASSERT_EQ(r.status, 200) << r.body;
    Pair bob = parsePair(r.body);
    Call check;
    check.method = "smugmug.auth.checkAccessToken";
    check.secure = true;
    check.token = bob.token;
    check.tokenSecret = bob.secret;
    r = h->api(check);
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json["Auth"]["User"]["NickName"], "bob");
    EXPECT_EQ(r.json["Auth"]["Token"]["Permissions"], "Read");
    // The token was approved for Read only, so creating a gallery fails with code 34, the
    // permission error, and not with 36 for a bad token.
    check.secure = false;
    check.method = "smugmug.albums.create";
    check.args = {{"Title", "Not allowed"}};
    EXPECT_EQ(h->api(check).code(), 34);

    Reply unknown = h->control("POST", "approve", "oauth_token=nope");
    EXPECT_EQ(unknown.status, 400);
    auto client = h->client(false);
    // The same unknown token gives 404 on the browser's page but 400 on the control address.
    EXPECT_EQ(client->Get("/services/oauth/authorize.mg?oauth_token=nope")->status, 404);
}

TEST_F(OAuthFlow, RequestTokensExpire) {
    auto options = Harness::defaults();
    options.service.requestTokenLifetimeSeconds = 1;
    // The harness made by the fixture is replaced. The new one is built before the old one is
    // destroyed, so both exist for a moment.
    h = std::make_unique<Harness>(options);
    ASSERT_TRUE(h->started());
    Pair request = requestToken();
    // More than twice the lifetime of one second: even times cut to whole seconds then differ by
    // at least 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(h->control("POST", "approve", "oauth_token=" + request.token).status, 400);
    Reply r = accessToken(request);
    EXPECT_EQ(r.code(), 36);
    // The token was never approved either, yet the answer has to name expiry as the reason.
    EXPECT_NE(r.json.value("message", "").find("expired"), std::string::npos);
}

}  // namespace
}  // namespace trovel::emulator::testing
