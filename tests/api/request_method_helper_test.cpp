// API calls built, signed and sent to a real server on loopback, and their answers decoded.
#include "api/request_method_helper.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "api/loopback_server.h"
#include "api/trovel_errors.h"
#include "platform/service_config.h"
#include "support/latin1_locale.h"

namespace trovel {
namespace {

using testing::LoopbackServer;

// Exercises ZTSmugMugRequestMethodHelper from its string encoding up to whole calls over real
// sockets, checking both what the server received and what the caller gets back. Tests first point
// the current ServiceConfig at a local address and then build a helper with fixed credentials, so
// calls go to a loopback server or to a port set up to fail. The recorded requests are read back
// to check the query, the OAuth header and the number of connections. Failures are read from the
// Error slot, whose domain tells a transport failure from an HTTP one.
struct FixedCredentials : SmugMugCredentials {
    OAuthConsumer consumerValue{"0123456789abcdef0123456789abcdef",
                                "fedcba9876543210fedcba9876543210"};
    std::optional<OAuthToken> token;
    OAuthConsumer consumer() const override { return consumerValue; }
    std::optional<OAuthToken> accessToken() const override { return token; }
};

// Replaces the current configuration, which stays in force until the next call. A test that builds
// URLs or sends requests therefore has to set its own addresses first.
void pointAt(const std::string& plain, const std::string& secure) {
    ServiceConfig config;
    config.apiBase = plain;
    config.secureApiBase = secure;
    ServiceConfig::setCurrent(config);
}

std::shared_ptr<FixedCredentials> withToken() {
    auto c = std::make_shared<FixedCredentials>();
    c->token = OAuthToken{"tokenkey", "tokensecret", std::nullopt};
    return c;
}

// Every byte: kept as is exactly when a URL may carry it and it cannot split a query.
void expectEveryByteEncodedByAsciiRanges() {
    // "&", "=", "+", "?", "#" and "%" are left out because they would split or alter a query. The
    // set is wider than the OAuth encoder's: "/" stays as it is here but becomes %2F there.
    const std::string kept = "-_.!~*'();/:@$,";
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string in(1, static_cast<char>(b));
        std::string out = ZTSmugMugRequestMethodHelper::encodeString(in);
        // find() looks only at the characters of the string, so byte 0 counts as not kept; strchr
        // would match the terminator.
        bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                    kept.find(static_cast<char>(b)) != std::string::npos;
        if (keep) {
            EXPECT_EQ(out, in);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            EXPECT_EQ(out, hex);
        }
    }
}

TEST(RequestMethodHelper, EncodeStringEscapesWhatAUrlCannotCarry) {
    struct Row {
        std::string in, out;
    };
    // Text is escaped byte by byte in UTF-8: "ü" gives two escapes and each Japanese character
    // three.
    const Row rows[] = {
        {"My Birthday", "My%20Birthday"},
        {"a&b=c+d?e", "a%26b%3Dc%2Bd%3Fe"},
        {"100%", "100%25"},
        {"%25", "%2525"},  // encoding is applied once: an escape in the input is escaped again
        {"\"quoted\" <tag>", "%22quoted%22%20%3Ctag%3E"},
        {"Zürich", "Z%C3%BCrich"},
        {"日本", "%E6%97%A5%E6%9C%AC"},
        {"a/b:c;d,e@f$g-h_i.j~k", "a/b:c;d,e@f$g-h_i.j~k"},
        {"tab\there\nnew", "tab%09here%0Anew"},
        {"#frag", "%23frag"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(ZTSmugMugRequestMethodHelper::encodeString(row.in), row.out);
    }
    expectEveryByteEncodedByAsciiRanges();
}

TEST(RequestMethodHelper, EncodeStringIsTheSameUnderALatin1Locale) {
    // trovel calls setlocale(LC_ALL, ""): a user's Latin-1 locale calls 0xE9 a letter.
    testing::Latin1Locale latin1;
    if (!latin1.active()) GTEST_SKIP() << latin1.why();
    SCOPED_TRACE("under a Latin-1 locale");
    // The bytes from 0x80 up matter here: a letter test that follows the locale would let some of
    // them through unescaped.
    expectEveryByteEncodedByAsciiRanges();
}

TEST(RequestMethodHelper, BuildsQueriesAndUrls) {
    // The two bases differ in port, so a built URL shows which one was used. Nothing is sent to
    // either.
    pointAt("http://127.0.0.1:9", "https://127.0.0.1:10");
    ZTSmugMugRequestMethodHelper helper(std::make_shared<FixedCredentials>());
    struct Row {
        const char* name;
        nlohmann::json arguments;
        std::string query;
    };
    // A null and an empty object must give the same query, with no trailing "&". nlohmann::json
    // keeps object keys sorted, so the expected order is by name, not by how a row is written. The
    // boolean true is sent as 1.
    const Row rows[] = {
        {"no arguments", nullptr, "method=smugmug.themes.get"},
        {"empty arguments", nlohmann::json::object(), "method=smugmug.themes.get"},
        {"string with reserved characters",
         {{"Title", "Rock & Roll = 1+1?"}},
         "method=smugmug.themes.get&Title=Rock%20%26%20Roll%20%3D%201%2B1%3F"},
        {"numbers stay plain",
         {{"AlbumID", 1234}, {"CategoryID", 0}},
         "method=smugmug.themes.get&AlbumID=1234&CategoryID=0"},
        {"non-ASCII", {{"Name", "Café"}}, "method=smugmug.themes.get&Name=Caf%C3%A9"},
        {"names are not encoded", {{"Odd Name", "v"}}, "method=smugmug.themes.get&Odd Name=v"},
        {"negative and boolean",
         {{"Public", true}, {"X", -5}},
         "method=smugmug.themes.get&Public=1&X=-5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(helper.buildQuery("smugmug.themes.get", row.arguments), row.query);
    }
    // The scheme selects the base: "http" takes the plain address and "https" the secure one, with
    // the same path after both.
    EXPECT_EQ(helper.buildURL("http", "smugmug.themes.get", nullptr),
              "http://127.0.0.1:9/services/api/json/1.3.0/?method=smugmug.themes.get");
    EXPECT_EQ(helper.buildURL("https", "smugmug.auth.checkAccessToken", nullptr),
              "https://127.0.0.1:10/services/api/json/1.3.0/?method=smugmug.auth.checkAccessToken");

    std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(std::regex_match(helper.nonce(), uuid)) << helper.nonce();
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The timestamp counts whole seconds and was taken a moment before this clock reading, hence
    // the slack of 2.
    EXPECT_NEAR(std::stoll(helper.timestamp()), now, 2);
    std::string first = helper.nonce();
    // Called only for its side effect: building a query makes a new nonce, which nonce() then
    // returns.
    helper.buildQuery("smugmug.themes.get", nullptr);
    EXPECT_NE(helper.nonce(), first);
}

struct Canned {
    int status;
    // The content type defaults to JSON, so only the plain text and HTML rows name one.
    std::string body, contentType = "application/json";
};

class SynchronousCall : public ::testing::Test {
protected:
    // Starts a server that gives the same answer to each request. When a test calls this again,
    // the new server is started first, then the assignment stops and destroys the old one, and the
    // configuration moves to the new port.
    void serve(Canned canned) {
        // The answer is captured by value because the handler runs long after this function has
        // returned.
        server_ = std::make_unique<LoopbackServer>(
            [canned](const httplib::Request&, httplib::Response& res) {
                res.status = canned.status;
                res.set_content(canned.body, canned.contentType.c_str());
            });
        // Both bases get the plain HTTP address, as this server has no certificate.
        pointAt(server_->base(), server_->base());
    }
    std::unique_ptr<LoopbackServer> server_;
};

TEST_F(SynchronousCall, AnswersOfTheServiceAndTheWebTier) {
    struct Row {
        const char* name;
        Canned canned;
        bool ok;
        int32_t serviceCode;
        bool httpError;
    };
    // The service's verdict and the HTTP status are reported separately. The 503 row has both,
    // code 98 in the response and an error in the slot, while the "200 fail" row has only its code
    // 18. A body that is not JSON is not ok but has code 0.
    const Row rows[] = {
        {"200 ok",
         {200, R"({"stat":"ok","method":"smugmug.themes.get","Themes":[]})"},
         true,
         0,
         false},
        {"200 fail",
         {200, R"({"stat":"fail","code":18,"message":"invalid API key"})"},
         false,
         18,
         false},
        {"200 not JSON", {200, "garbage", "text/plain"}, false, 0, false},
        {"404 HTML", {404, "<html><body>Not Found</body></html>", "text/html"}, false, 0, true},
        {"503 JSON fail", {503, R"({"stat":"fail","code":98,"message":"down"})"}, false, 98, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve(row.canned);
        ZTSmugMugRequestMethodHelper helper(withToken());
        // Made anew for each row; an error left by an earlier row would spoil the check that a 2xx
        // answer leaves the slot alone.
        Error error;
        auto response = helper.makeSynchronousRequest("smugmug.themes.get", nullptr, &error);
        // Even a 404 with an HTML body yields a response object; a null result is what a failed
        // transport gives.
        ASSERT_TRUE(response);
        EXPECT_EQ(response->isOk(), row.ok);
        EXPECT_EQ(response->errorCode(), row.serviceCode);
        if (row.httpError) {
            EXPECT_TRUE(error.is(TrovelErrorDomain, 99));
            // The message is the whole body as received, even when that body is JSON with a
            // message of its own.
            EXPECT_EQ(error.smugMugMessage(), row.canned.body);
        } else {
            EXPECT_FALSE(error) << "the slot is untouched on a 2xx answer";
        }
    }
}

TEST_F(SynchronousCall, SendsASignedGetWithTheUserAgentAndOnlyTheCallsArguments) {
    serve({200, R"({"stat":"ok"})"});
    auto credentials = withToken();
    ZTSmugMugRequestMethodHelper helper(credentials);
    ASSERT_TRUE(helper.makeSynchronousRequest("smugmug.albums.get", {{"NickName", "fred smith"}}));
    ZTSmugMugRequestMethodHelper noToken(std::make_shared<FixedCredentials>());
    ASSERT_TRUE(noToken.makeSynchronousRequest("smugmug.albums.get", nullptr));

    // This is a copy, so the reference r below stays valid whatever the server does later.
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/services/api/json/1.3.0/");
    // The exact match also shows that no oauth_ parameter travels in the query; those belong in
    // the header.
    EXPECT_EQ(r.query, "method=smugmug.albums.get&NickName=fred%20smith");
    EXPECT_EQ(r.header("User-Agent"), "TrovelForiPhoto/1.4");
    // header() gives an empty string for a header that is missing, so this means none was sent.
    EXPECT_EQ(r.header("Expect"), "");
    // (The test server hands header values over percent-decoded, so either form may show.)
    std::regex header(
        "^OAuth realm=\"\", oauth_consumer_key=\"0123456789abcdef0123456789abcdef\", "
        "oauth_token=\"tokenkey\", "
        "oauth_signature_method=\"HMAC-SHA1\", oauth_signature=\"[A-Za-z0-9%+/=]+\", "
        "oauth_timestamp=\"[0-9]+\", oauth_nonce=\"[0-9A-F-]{36}\", oauth_version=\"1.0\"$");
    EXPECT_TRUE(std::regex_match(r.header("Authorization"), header)) << r.header("Authorization");

    // Without a token the call is still signed, with the empty token secret.
    std::string bare = requests[1].header("Authorization");
    EXPECT_EQ(bare.find("oauth_token"), std::string::npos);
    EXPECT_NE(bare.find("oauth_signature=\""), std::string::npos);
    EXPECT_EQ(requests[1].query, "method=smugmug.albums.get");

    // The signature covers the query as the server received it.
    auto member = [&](const std::string& h, const std::string& name) {
        // Picks out the quoted value of one header member and decodes it. A value the server has
        // already decoded passes unchanged, because neither base64, digits nor a UUID contains
        // "%".
        std::smatch m;
        std::regex_search(h, m, std::regex(name + "=\"([^\"]*)\""));
        return percentDecode(m[1].str(), false);
    };
    // The URL is rebuilt from the raw query, so an escape such as %20 enters the base string just
    // as it was sent.
    std::string url = server_->base() + r.path + "?" + r.query;
    // The helper chose the timestamp and nonce itself, so they are taken from the header it sent.
    // The order of this list does not matter, as the base string sorts its parameters.
    std::string base = signatureBaseString(
        "GET", url,
        {{"oauth_consumer_key", credentials->consumerValue.key},
         {"oauth_token", "tokenkey"},
         {"oauth_signature_method", "HMAC-SHA1"},
         {"oauth_timestamp", member(r.header("Authorization"), "oauth_timestamp")},
         {"oauth_nonce", member(r.header("Authorization"), "oauth_nonce")},
         {"oauth_version", "1.0"}});
    EXPECT_EQ(member(r.header("Authorization"), "oauth_signature"),
              hmacSha1Signature(base, credentials->consumerValue.secret, "tokensecret"));
}

TEST_F(SynchronousCall, TwoCallsInOneSecondCarryDifferentNonces) {
    serve({200, R"({"stat":"ok"})"});
    // Both calls usually fall in the same second and so share a timestamp, which leaves the nonce
    // as the part that tells them apart. Separate helpers show that it does not depend on state
    // kept in one object.
    ZTSmugMugRequestMethodHelper a(withToken()), b(withToken());
    ASSERT_TRUE(a.makeSynchronousRequest("smugmug.themes.get"));
    ASSERT_TRUE(b.makeSynchronousRequest("smugmug.themes.get"));
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    std::regex nonce("oauth_nonce=\"([^\"]+)\"");
    std::smatch m1, m2;
    // The headers are copied into named strings because an smatch points into the text it
    // searched; a temporary would be gone by the time m1 and m2 are read.
    std::string h1 = requests[0].header("Authorization"), h2 = requests[1].header("Authorization");
    ASSERT_TRUE(std::regex_search(h1, m1, nonce));
    ASSERT_TRUE(std::regex_search(h2, m2, nonce));
    EXPECT_NE(m1[1].str(), m2[1].str());
}

TEST_F(SynchronousCall, ConnectionsAreKeptAliveAcrossCallsOfOneThread) {
    serve({200, R"({"stat":"ok"})"});
    for (int i = 0; i < 5; ++i) {
        // A new helper for each pass shows that the open connection is not tied to the helper's
        // lifetime.
        ZTSmugMugRequestMethodHelper helper(withToken());
        ASSERT_TRUE(helper.makeSynchronousRequest("smugmug.themes.get"));
    }
    EXPECT_EQ(server_->requests().size(), 5u);
    // Connections are told apart by client port, so a reconnect between calls would normally raise
    // this count.
    EXPECT_EQ(server_->connectionCount(), 1u);
}

// Binds a socket to a port the system picks, notes the number and closes the socket without
// listening, so a connection to that port is refused.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves the port at 0, which asks the system for a free one; getsockname
    // then reports which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order and has to be converted before it goes into a URL.
    return ntohs(addr.sin_port);
}

TEST(SynchronousCallFailure, ConnectionRefusedReturnsNothingAndTheTransportError) {
    std::string base = "http://127.0.0.1:" + std::to_string(closedPort());
    pointAt(base, base);
    ZTSmugMugRequestMethodHelper helper(withToken());
    Error error;
    // A refused connection has no HTTP answer to wrap, so the result is empty and the slot is the
    // only source of the reason.
    EXPECT_FALSE(helper.makeSynchronousRequest("smugmug.themes.get", nullptr, &error));
    EXPECT_EQ(error.domain, kTransportErrorDomain);
    EXPECT_EQ(error.code, 7);  // CURLE_COULDNT_CONNECT
    EXPECT_NE(error.localizedDescription().find("Couldn't connect to server"), std::string::npos)
        << error.localizedDescription();
    // The address is checked by substring because the failing URL also carries the path and query.
    EXPECT_NE(error.userInfo[kFailingUrlKey].get<std::string>().find(base), std::string::npos);
}

TEST(SynchronousCallFailure, AServerThatNeverAnswersTimesOut) {
    // A listening socket nobody accepts from: the connection opens, no answer ever comes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // After listen() the system completes connections on its own and queues them, so the client
    // connects and then waits for an answer, without a server thread here.
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    pointAt(base, base);

    ZTSmugMugRequestMethodHelper helper(withToken());
    Error error;
    // The steady clock is not moved by changes to the system time, which could otherwise falsify
    // the measured wait.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(helper.makeSynchronousRequest("smugmug.themes.get", nullptr, &error));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(error.domain, kTransportErrorDomain);
    EXPECT_EQ(error.code, 28);  // CURLE_OPERATION_TIMEDOUT
    EXPECT_LT(elapsed, std::chrono::seconds(15)) << "the call must give up, not hang";
}

TEST(SecureCall, VerifiesTheServersCertificate) {
    // Declared first and so destroyed last: the certificate folder is still there while the server
    // and transports below are in use.
    testing::TestCertificate cert;
    ASSERT_TRUE(cert.ok) << "the openssl command is needed to make a test certificate";
    LoopbackServer server(
        [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"stat":"ok","Auth":{"Token":{"Secret":"s"}}})", "application/json");
        },
        cert.cert.string(), cert.key.string());
    // The plain base points away from the server, so a secure call that used it by mistake would
    // not be recorded.
    pointAt("http://127.0.0.1:9", server.base("https"));

    // Unknown issuer: refused.
    {
        // Declared before the helper, which gets only its address, so the transport outlives its
        // user. It has no extra CA file, and a self-signed certificate has no known issuer.
        http::CurlTransport systemOnly;
        ZTSmugMugRequestMethodHelper helper(withToken());
        helper.setTransport(&systemOnly);
        Error error;
        EXPECT_FALSE(
            helper.makeSecureSynchronousRequest("smugmug.auth.checkAccessToken", nullptr, &error));
        EXPECT_EQ(error.domain, kTransportErrorDomain);
        EXPECT_EQ(error.code, 60);  // CURLE_PEER_FAILED_VERIFICATION
    }
    // Trusted through the extra CA file: accepted, on the secure endpoint.
    http::CurlTransport trusting({cert.cert.string(), true});
    ZTSmugMugRequestMethodHelper helper(withToken());
    helper.setTransport(&trusting);
    auto response = helper.makeSecureSynchronousRequest("smugmug.auth.checkAccessToken");
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isOk());
    // The refused attempt failed during the TLS handshake, before any request was sent, so only
    // the trusted call is recorded.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, "method=smugmug.auth.checkAccessToken");
    // The secure call signs with the nonce made for its query.
    EXPECT_NE(
        server.requests()[0].header("Authorization").find("oauth_nonce=\"" + helper.nonce() + "\""),
        std::string::npos);
}

}  // namespace
}  // namespace trovel
