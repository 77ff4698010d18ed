// The session's access check, connect and disconnect against canned answers, with the
// preferences in a private HOME and the in-memory keychain.
#include "api/smugmug_session.h"

#include <gtest/gtest.h>

#include "api/loopback_server.h"
#include "api/trovel_errors.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

// The User part of a good answer. The connect test reads these values back through the account,
// where "Pro" becomes type 4 and "Active" becomes status 1.
const nlohmann::json kUser = {{"id", 42},
                              {"Name", "fred"},
                              {"NickName", "Fred S"},
                              {"URL", "http://fred.example"},
                              {"AccountStatus", "Active"},
                              {"AccountType", "Pro"},
                              {"FileSizeLimit", 10485760},
                              {"SmugVault", true}};

// The fixture sets up an account that is ready to connect: the user name and connection key in the
// preferences, the token secret in the keychain, and a local server that accepts the token. Each
// test then takes away or changes one of these pieces.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZTTrovelPreferences::cleanup();
        // The handler reads answer_ when a request arrives, not when the server is made, so a test
        // can assign a new answer between two connects.
        server_ = std::make_unique<testing::LoopbackServer>(
            [this](const httplib::Request&, httplib::Response& res) {
                res.set_content(answer_.dump(), "application/json");
            });
        ServiceConfig config;
        config.apiBase = config.secureApiBase = config.oauthBase = server_->base();
        config.consumerKey = "0123456789abcdef0123456789abcdef";
        config.consumerSecret = "00112233445566778899aabbccddeeff";
        config.keychain = "memory";
        // The configuration is made current before keychain() is used below, because it is what
        // names the in-memory keychain.
        ServiceConfig::setCurrent(config);
        // These are the three pieces a connect needs. The keychain item is filed under a service
        // name derived from the user name, so both must name the same account.
        prefs()->setObject("fred", kTrovelSmugMugUserNameKey);
        prefs()->setConnectionKey("tokenkey");
        keychain()->store(
            {ZTSmugmugSession::keychainServiceName("fred"), "fred", "tokensecret", ""});
    }
    // The keychain item is removed by hand, since it lives outside the fixture's members and would
    // otherwise be there for the next test.
    void TearDown() override {
        keychain()->remove(ZTSmugmugSession::keychainServiceName("fred"));
        ZTTrovelPreferences::cleanup();
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }
    static std::shared_ptr<Keychain> keychain() { return Keychain::current(); }

    // Declared first, so the private HOME exists before the other members are built and goes away
    // after them.
    testing::TempHome home_;
    std::unique_ptr<testing::LoopbackServer> server_;
    // The token in the answer equals the stored key and secret, so a successful check leaves the
    // session with the same credentials.
    nlohmann::json answer_ = {
        {"stat", "ok"},
        {"Auth", {{"Token", {{"id", "tokenkey"}, {"Secret", "tokensecret"}}}, {"User", kUser}}}};
};

// init only gathers credentials, the account from the preferences and the consumer pair from the
// service configuration. A session can therefore be able to connect and still not be logged in.
TEST_F(SessionTest, InitReadsTheAccountFromThePreferences) {
    auto session = ZTSmugmugSession::init();
    EXPECT_EQ(session->userName(), "fred");
    EXPECT_EQ(session->key(), "tokenkey");
    EXPECT_EQ(session->consumer().key, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(session->canConnect());
    EXPECT_FALSE(session->isLoggedIn());

    // An empty name counts as no name: userName() is then absent. The key stays empty although
    // "tokenkey" is still in the preferences, and that leaves nothing to connect with.
    prefs()->setObject("", kTrovelSmugMugUserNameKey);
    auto none = ZTSmugmugSession::init();
    EXPECT_FALSE(none->userName());
    EXPECT_EQ(none->key(), "") << "without a user name the connection key is not read";
    EXPECT_FALSE(none->canConnect());
}

TEST_F(SessionTest, ConnectChecksTheStoredTokenAndAnnouncesTheLogin) {
    int logins = 0, logouts = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto in =
        center.addObserver(LoginNotification, nullptr, [&](const Notification&) { ++logins; });
    auto out =
        center.addObserver(LogoutNotification, nullptr, [&](const Notification&) { ++logouts; });

    auto session = ZTSmugmugSession::init();
    Error error;
    // The check is complete when connect returns: the login notification has been posted by then,
    // which is why the counter can be read on the next line without waiting.
    ASSERT_TRUE(session->connect(&error)) << error.description();
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_EQ(session->accessToken()->secret, "tokensecret");
    auto account = session->accountDetails();
    EXPECT_EQ(account->displayName(), "fred");
    EXPECT_EQ(account->nickName(), "Fred S");
    EXPECT_EQ(account->userId(), 42);
    EXPECT_EQ(account->accountType(), 4);
    EXPECT_EQ(account->accountStatus(), 1);
    EXPECT_EQ(account->fileSizeLimit(), 10485760u);
    EXPECT_TRUE(account->smugVault());
    // The description joins display name, nickname and id with spaces: "fred", "Fred S" and 42.
    EXPECT_EQ(account->description(), "fred Fred S 42");
    // The check went to the secure endpoint, signed with the stored token.
    ASSERT_EQ(server_->requests().size(), 1u);
    // The query holds the method alone. The OAuth values travel in the Authorization header, where
    // the next check looks for the token.
    EXPECT_EQ(server_->requests()[0].query, "method=smugmug.auth.checkAccessToken");
    EXPECT_NE(server_->requests()[0].header("Authorization").find("oauth_token=\"tokenkey\""),
              std::string::npos);

    EXPECT_TRUE(session->disconnect());
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_TRUE(session->accessToken()) << "disconnect keeps the token";
    // The observers write to counters on this test's stack, so they must be gone before the test
    // returns.
    center.removeObserver(in);
    center.removeObserver(out);
}

// With no stored secret there is nothing to sign with, so connect gives up before it sends a
// request. It returns false and leaves the error unset, so a caller must test the result and not
// the error.
TEST_F(SessionTest, ConnectWithoutAKeychainItemFailsQuietly) {
    keychain()->remove(ZTSmugmugSession::keychainServiceName("fred"));
    auto session = ZTSmugmugSession::init();
    Error error;
    EXPECT_FALSE(session->connect(&error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(session->userName(), "fred");
}

TEST_F(SessionTest, FailedAccessChecksKeepOrForgetTheCredentials) {
    struct Row {
        const char* name;
        nlohmann::json answer;
        // True where the service's answer means that the token itself is no longer good, codes 36
        // and 3. The outages, the bad signature and the incomplete answers leave the account in
        // place.
        bool forgets;
        // The answer's own message comes first, so code 98 gives "down for maintenance". Without
        // one the text for the code is used, and an ok answer that lacks its data has code 0 and
        // so gets the general sentence.
        std::string detail;
    };
    const Row rows[] = {
        {"service unavailable",
         {{"stat", "fail"}, {"code", 98}, {"message", "down for maintenance"}},
         false,
         "down for maintenance"},
        {"read-only",
         {{"stat", "fail"}, {"code", 99}},
         false,
         "SmugMug is currently read-only, please try later."},
        {"revoked token",
         {{"stat", "fail"}, {"code", 36}, {"message", "invalid token"}},
         true,
         "invalid token"},
        {"expired session",
         {{"stat", "fail"}, {"code", 3}},
         true,
         "The current session has expired"},
        // A bad signature comes as well from a consumer pair set wrong: the account stays.
        {"bad signature without message",
         {{"stat", "fail"}, {"code", 35}},
         false,
         "The signature is invalid ((null))."},
        {"ok without Auth", {{"stat", "ok"}}, false, "Unexpected error returned by SmugMug."},
        {"ok without User",
         {{"stat", "ok"}, {"Auth", {{"Token", {{"id", "x"}}}}}},
         false,
         "Unexpected error returned by SmugMug."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that forgets leaves an empty user name behind. The name has to be put back, or the
        // next session would have no account and would never reach the check.
        prefs()->setObject("fred", kTrovelSmugMugUserNameKey);
        answer_ = row.answer;
        auto session = ZTSmugmugSession::init();
        Error error;
        EXPECT_FALSE(session->connect(&error));
        EXPECT_TRUE(error.is(TrovelErrorDomain, kTrovelErrorCheckAccess)) << error.description();
        EXPECT_EQ(error.localizedDescription(), "Error checking access rights.");
        EXPECT_EQ(error.smugMugMessage(), row.detail);
        EXPECT_FALSE(session->isLoggedIn());
        // Forgetting shows in three places that must agree: the token, the session's user name and
        // the stored name. The stored name becomes an empty string, which init treats as no
        // account.
        EXPECT_EQ(!session->accessToken(), row.forgets);
        EXPECT_EQ(!session->userName(), row.forgets);
        EXPECT_EQ(prefs()->stringForKey(kTrovelSmugMugUserNameKey), row.forgets ? "" : "fred");
    }
}

// A failed connection says nothing about the token, so the session keeps its credentials and
// passes the transport's error on as it is, not as an access check error.
TEST_F(SessionTest, ATransportFailureDuringTheCheckKeepsEverything) {
    auto session = ZTSmugmugSession::init();
    // The endpoint is changed after init and still takes effect, so connect looks it up at the
    // time of the call. The fixture's server would have accepted the token.
    ServiceConfig config = ServiceConfig::current();
    config.secureApiBase = "http://127.0.0.1:1";
    ServiceConfig::setCurrent(config);
    Error error;
    EXPECT_FALSE(session->connect(&error));
    EXPECT_EQ(error.domain, kTransportErrorDomain);
    EXPECT_TRUE(session->accessToken());
    EXPECT_EQ(session->userName(), "fred");
}

TEST(SmugMugAccount, TextsForTypeAndStatus) {
    EXPECT_EQ(ZTSmugMugAccount::textForAccountType(1), "Standard");
    EXPECT_EQ(ZTSmugMugAccount::textForAccountType(3), "Portfolio");
    // The two lookups treat an unknown number differently: a type gives "Unknown", a status gives
    // no text at all.
    EXPECT_EQ(ZTSmugMugAccount::textForAccountType(9), "Unknown");
    EXPECT_EQ(ZTSmugMugAccount::textForAccountStatus(2), "Expired");
    EXPECT_FALSE(ZTSmugMugAccount::textForAccountStatus(0));
    // Words that are not known become 0 for both fields.
    ZTSmugMugAccount odd(nlohmann::json{{"AccountType", "Gold"}, {"AccountStatus", "Frozen"}});
    EXPECT_EQ(odd.accountType(), 0);
    EXPECT_EQ(odd.accountStatus(), 0);
}

}  // namespace
}  // namespace trovel
