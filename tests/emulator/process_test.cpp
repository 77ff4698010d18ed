// The trovel-emulator program as tests of the client run it: printed addresses, the demo pair,
// control calls, flags, saved state, robustness against garbage and a clean stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>

#include "emulator/oauth.h"
#include "emulator_harness.h"
#include "support/emulator_process.h"

namespace trovel::testing {
namespace {

using emulator::oauth::authorizationHeader;
using emulator::oauth::parseForm;
using emulator::oauth::SigningInput;

// Runs the emulator as a separate process and talks to it only from outside: over its plain and
// secure ports, its control address, its flags and its signals. login() makes both token requests
// with signedGet() and approves the token in between; the pair it returns then signs the API
// calls. The tests cover start and refusal to start, faults and the feed, state kept across a
// restart, and exit codes.
struct Pair {
    std::string token, secret;
};

// Fields that are missing stay empty, so a failed step shows up as an empty token.
Pair pairOf(const std::string& body) {
    Pair p;
    for (const auto& [k, v] : parseForm(body)) {
        if (k == "oauth_token") p.token = v;
        if (k == "oauth_token_secret") p.secret = v;
    }
    return p;
}

// On the secure port the server's certificate is checked against the emulator's own CA file, so a
// TLS test fails if that chain is wrong. URL encoding is off so that the path goes out exactly as
// it was signed.
std::unique_ptr<httplib::Client> clientFor(const EmulatorProcess& e, bool secure) {
    auto c = std::make_unique<httplib::Client>(secure ? e.secureBase() : e.plainBase());
    if (secure) {
        c->set_ca_cert_path(e.caFile());
        c->enable_server_certificate_verification(true);
    }
    c->set_url_encode(false);
    return c;
}

// Each call makes a new client and so a new connection, which matters where a test counts the
// connections accepted.
httplib::Result signedGet(const EmulatorProcess& e, bool secure, const std::string& pathAndQuery,
                          const Pair& token) {
    SigningInput in;
    in.url = (secure ? e.secureBase() : e.plainBase()) + pathAndQuery;
    in.consumerKey = e.consumerKey();
    in.consumerSecret = e.consumerSecret();
    in.token = token.token;
    in.tokenSecret = token.secret;
    return clientFor(e, secure)->Get(pathAndQuery.c_str(),
                                     {{"Authorization", authorizationHeader(in)}});
}

// The whole login: request token, approval through the control address, access token.
Pair login(EmulatorProcess& e, const std::string& user = {}) {
    // An empty pair signs with the consumer's key alone, as the first step requires.
    auto r = signedGet(e, false, "/services/oauth/getRequestToken.mg", {});
    // A failure gives an empty pair and no assertion of its own, so callers have to check the
    // token before relying on it.
    if (!r || r->status != 200) return {};
    Pair request = pairOf(r->body);
    std::string problem;
    EXPECT_TRUE(e.approve(request.token, user, "Full", "Modify", &problem)) << problem;
    r = signedGet(e, false, "/services/oauth/getAccessToken.mg", request);
    if (!r || r->status != 200) return {};
    return pairOf(r->body);
}

TEST(EmulatorProgram, DemoPairAddressesAndAWholeLoginOverTls) {
    EmulatorProcess e;
    ASSERT_TRUE(e.running()) << e.error();
    EXPECT_TRUE(std::regex_match(e.plainBase(), std::regex(R"(http://127\.0\.0\.1:\d+)")));
    EXPECT_TRUE(std::regex_match(e.secureBase(), std::regex(R"(https://127\.0\.0\.1:\d+)")));
    // No key was passed by flag, so this is the pair the program provides itself. regex_match
    // tests the whole string: exactly 32 characters each, the secret in lower-case hex.
    EXPECT_TRUE(std::regex_match(e.consumerKey(), std::regex("[A-Za-z0-9]{32}")))
        << e.consumerKey();
    EXPECT_TRUE(std::regex_match(e.consumerSecret(), std::regex("[0-9a-f]{32}")))
        << e.consumerSecret();

    Pair access = login(e);
    ASSERT_FALSE(access.token.empty());
    auto r = signedGet(e, true, "/services/api/json/1.3.0/?method=smugmug.auth.checkAccessToken",
                       access);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    auto body = nlohmann::json::parse(r->body);
    EXPECT_EQ(body["stat"], "ok") << r->body;
    EXPECT_EQ(body["Auth"]["User"]["NickName"], "demo");

    auto state = e.state();
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["accounts"][0]["NickName"], "demo");
    EXPECT_FALSE(state["access_tokens"].empty());
    // The state lists the access tokens but must not show their secrets.
    EXPECT_FALSE(state["access_tokens"][0].contains("secret"));
    auto log = e.requestLog();
    EXPECT_EQ(log["by_method"]["smugmug.auth.checkAccessToken"], 1);
    EXPECT_EQ(log["by_method"]["getRequestToken"], 1);
    // The login ran on the plain port, so the one signed call over TLS is the only secure
    // connection so far.
    EXPECT_EQ(log["connections_accepted"]["secure"], 1);

    std::string problem;
    EXPECT_TRUE(e.revoke(access.token, &problem)) << problem;
    // The pair that worked before is now refused with code 36, so revoking takes effect on a
    // running emulator.
    r = signedGet(e, true, "/services/api/json/1.3.0/?method=smugmug.auth.checkAccessToken",
                  access);
    ASSERT_TRUE(r);
    EXPECT_EQ(nlohmann::json::parse(r->body)["code"], 36);
    EXPECT_FALSE(e.approve("no-such-token", {}, "Full", "Modify", &problem));
    EXPECT_EQ(problem, "unknown request token");
    EXPECT_EQ(e.stop(), 0);
}

TEST(EmulatorProgram, FlagsForConsumersFaultsAndTheFeed) {
    // mkstemp writes the final name into this buffer, so it has to be a writable array and not a
    // literal.
    char feedPath[] = "/tmp/trovel-feed-XXXXXX";
    int fd = ::mkstemp(feedPath);
    std::string feed =
        "<TroveliPhoto><Version major=\"2\" minor=\"0\" build=\"1\"/></TroveliPhoto>";
    ASSERT_EQ(::write(fd, feed.data(), feed.size()), static_cast<ssize_t>(feed.size()));
    ::close(fd);
    // The flags pair up in order: each key is followed by its secret. Two applications are
    // registered, and the first is the one consumerKey() reports below.
    EmulatorProcess e(
        {"--consumer-key", emulator::testing::kConsumerKey, "--consumer-secret",
         emulator::testing::kConsumerSecret, "--consumer-key", "SecondKey0123456789abcdefghijklm",
         "--consumer-secret", "ffffffffffffffffffffffffffffffff", "--feed", feedPath, "--fault",
         "kind=status,match=feed,status=503"},
        emulator::testing::testFixture());
    ::unlink(feedPath);
    ASSERT_TRUE(e.running()) << e.error();
    EXPECT_EQ(e.consumerKey(), emulator::testing::kConsumerKey);
    auto client = clientFor(e, false);
    // Spends the fault given by flag, so the next request for the same path gets the feed itself.
    EXPECT_EQ(client->Get("/downloads/TroveliPhotoVersion.xml")->status, 503);
    // The file was already removed above, so the feed is served from what was read at the start.
    EXPECT_EQ(client->Get("/downloads/TroveliPhotoVersion.xml")->body, feed);
    EXPECT_TRUE(e.setFeed("<TroveliPhoto/>"));
    EXPECT_EQ(client->Get("/downloads/TroveliPhotoVersion.xml")->body, "<TroveliPhoto/>");

    // Fixture tokens work with either application.
    auto r = signedGet(e, false, "/services/api/json/1.3.0/?method=smugmug.themes.get",
                       {"alice-modify", "alice-modify-secret"});
    EXPECT_EQ(nlohmann::json::parse(r->body)["stat"], "ok");
    // A positive result means the fault was accepted; a refused one gives -1 and fills in the
    // problem, as below.
    EXPECT_GT(e.injectFault({{"kind", "fail"}, {"code", 99}, {"match", "smugmug.themes.get"}}), 0);
    r = signedGet(e, false, "/services/api/json/1.3.0/?method=smugmug.themes.get",
                  {"alice-modify", "alice-modify-secret"});
    EXPECT_EQ(nlohmann::json::parse(r->body)["code"], 99);
    std::string problem;
    EXPECT_EQ(e.injectFault({{"kind", "nonsense"}}, &problem), -1);
    EXPECT_NE(problem.find("unknown fault kind"), std::string::npos);
    EXPECT_TRUE(e.clearRequestLog());
    // Reading the log goes through the control address and must not count as a request itself.
    EXPECT_EQ(e.requestLog()["total"], 0);
    // Uploads are kept unless the benchmarks' sink is asked for.
    EXPECT_EQ(nlohmann::json::parse(client->Get("/_emulator/info")->body)["discard_uploads"],
              false);
}

TEST(EmulatorProgram, TheDiscardUploadsFlagTurnsTheSinkOn) {
    EmulatorProcess e({"--discard-uploads"});
    ASSERT_TRUE(e.running()) << e.error();
    auto info = clientFor(e, false)->Get("/_emulator/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(nlohmann::json::parse(info->body)["discard_uploads"], true);
}

TEST(EmulatorProgram, SavedStateSurvivesARestart) {
    // mkdtemp fills in the name in place, so this is a writable array as well.
    char folder[] = "/tmp/trovel-emulator-state-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    std::vector<std::string> flags = {"--data-dir", folder, "--save-state"};
    Pair access;
    std::string key;
    {
        // The scope ends the first process before the second one starts on the same folder. stop()
        // is still called inside it, to check the exit code.
        EmulatorProcess first(flags);
        ASSERT_TRUE(first.running()) << first.error();
        key = first.consumerKey();
        access = login(first);
        auto r =
            signedGet(first, false,
                      "/services/api/json/1.3.0/?method=smugmug.albums.create&Title=Kept", access);
        ASSERT_TRUE(r);
        EXPECT_EQ(nlohmann::json::parse(r->body)["stat"], "ok");
        EXPECT_EQ(first.stop(), 0);
    }
    // The file has to bring back keys and tokens that still work, so other users of the machine
    // must not be able to read it.
    EXPECT_EQ(std::filesystem::status(std::string(folder) + "/state.json").permissions() &
                  std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    EmulatorProcess second(flags);
    ASSERT_TRUE(second.running()) << second.error();
    // The key has to come back along with the tokens: requests below are signed with the second
    // process's key but with the token from the first run.
    EXPECT_EQ(second.consumerKey(), key);
    auto r =
        signedGet(second, false, "/services/api/json/1.3.0/?method=smugmug.albums.get", access);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("\"Title\":\"Kept\""), std::string::npos) << r->body;
    second.stop();
    std::filesystem::remove_all(folder);
}

TEST(EmulatorProgram, RefusesWhatItCannotServe) {
    struct Row {
        const char* name;
        std::vector<std::string> flags;
        // A null value stands for no fixture, in the rows where the flags alone are at fault.
        nlohmann::json fixture;
    };
    const Row rows[] = {
        {"not a loopback address", {"--host", "0.0.0.0"}, nullptr},
        {"a key without its secret", {"--consumer-key", "k"}, nullptr},
        {"a fixture without accounts", {}, nlohmann::json::parse(R"({"accounts": []})")},
        {"a gallery in an unknown category",
         {},
         nlohmann::json::parse(
             R"({"accounts": [{"NickName": "x", "galleries": [{"Title": "g", "CategoryID": 5}]}]})")},
        {"a bad fault", {"--fault", "kind=melt"}, nullptr},
        {"saved state without a folder", {"--save-state"}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is refused during the start, so the process is not running once the constructor
        // returns. A row that was accepted would show up here as a running emulator.
        EmulatorProcess e(row.flags, row.fixture);
        EXPECT_FALSE(e.running());
    }
}

TEST(EmulatorProgram, GarbageOnTheWireLeavesItServing) {
    EmulatorProcess e;
    ASSERT_TRUE(e.running()) << e.error();
    int port = emulator::testing::portOf(e.plainBase());
    using namespace std::string_literals;
    // Covers several layers: bytes that are not HTTP, bad lengths and chunk sizes, an overlong
    // path and header, a broken Authorization header, stray percent signs and a number too large
    // for 64 bits.
    const std::string garbage[] = {
        // The start of a TLS ClientHello, zero bytes included: as a C string it would end at the
        // first of them.
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n"s,
        "GET\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: banana\r\n\r\n",
        "PUT /x.jpg HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n" + std::string(100000, 'h') + "\r\n\r\n",
        ("POST /services/api/json/1.3.0/ HTTP/1.1\r\nHost: x\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\n"
         "Content-Length: 9\r\nAuthorization: OAuth ===,,,\"\r\n\r\nmethod=%%"),
        "GET /services/api/json/1.3.0/?method=%ZZ&&&=&%00 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /gallery/99999999999999999999999_x HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    // The replies are not looked at, since an error or a closed connection will do. What counts is
    // that the process still answers with its state afterwards.
    for (const auto& g : garbage) emulator::testing::rawExchange(port, g, 500, true);
    auto state = e.state();
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["accounts"][0]["NickName"], "demo");
    // SIGINT stops it as cleanly as SIGTERM.
    ::kill(e.pid(), SIGINT);
    // The signal was sent before stop(), and an exit code of 0 shows that it led to an orderly end
    // and did not kill the process.
    EXPECT_EQ(e.stop(), 0);
}

// --print-env adds the settings as shell lines that point the programs at this emulator.
TEST(EmulatorProgram, PrintEnvGivesTheSettingsAsExportLines) {
    EmulatorProcess e({"--print-env"});
    ASSERT_TRUE(e.running()) << e.error();
    const auto& lines = e.printed();
    // Compares whole lines, so quotes or trailing spaces around a value would fail the test.
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The API, OAuth and upload settings share the plain address; only the secure API setting gets
    // the TLS one.
    for (const auto& expected :
         {"export TROVEL_API_BASE=" + e.plainBase(), "export TROVEL_OAUTH_BASE=" + e.plainBase(),
          "export TROVEL_UPLOAD_BASE=" + e.plainBase(),
          "export TROVEL_SECURE_API_BASE=" + e.secureBase(),
          "export TROVEL_CONSUMER_KEY=" + e.consumerKey(),
          "export TROVEL_CONSUMER_SECRET=" + e.consumerSecret(),
          "export TROVEL_CA_FILE=" + e.caFile()})
        EXPECT_TRUE(has(expected)) << expected;
    EmulatorProcess plain;
    ASSERT_TRUE(plain.running()) << plain.error();
    // rfind with position 0 can match only at the start of the line, so this is a test for the
    // prefix.
    for (const auto& line : plain.printed())
        EXPECT_NE(line.rfind("export ", 0), 0u) << "only when asked: " << line;
}

}  // namespace
}  // namespace trovel::testing
