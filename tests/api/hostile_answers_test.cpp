// The service client against a server that answers badly on purpose: every API call, upload
// exchange, token request and access check ends in bounded time and memory, as a failure the
// user can read in one line, and an outage never costs the account.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/request_method_helper.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/keychain.h"
#include "platform/log_capture.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "support/hostile_server.h"

namespace trovel {
namespace {

using namespace std::chrono_literals;
using testing::HostileAnswer;
using testing::HostileBody;
using testing::HostileServer;

constexpr uint64_t MiB = 1024 * 1024;

// The type is JSON even for the HTML pages, so the client has to judge an answer by its status and
// body.
HostileAnswer answer(int status, HostileBody body) {
    HostileAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = {{"Content-Type", "application/json"}};
    return a;
}

// The status is 200 and the pause is the one thing wrong with the answer, so a failure comes from
// the time limits.
HostileAnswer dripped(HostileBody body, std::chrono::milliseconds every) {
    HostileAnswer a = answer(200, std::move(body));
    a.drip = every;
    return a;
}

HostileAnswer silent() {
    HostileAnswer a;
    a.silentForever = true;
    return a;
}

// A page of many lines, with a terminal escape in it.
HostileBody errorPage(uint64_t lines) {
    // The middle line is 40 bytes long, so 70,000 of them make 2.8 million bytes: under the 4 MiB
    // cap of the API test, far over the 64 KiB cap of the token test.
    return HostileBody::framed("<html>\r\n<title>\x1b[2JDown</title>\n",
                               "<p>the service is down, please wait</p>\n", lines, "</html>\n");
}

// Shows that a text is fit for a terminal: short, one line, no control characters.
void expectOneLine(const std::string& text) {
    EXPECT_LE(text.size(), 1000u);
    // The cast matters where char is signed: the bytes of a UTF-8 character such as the ellipsis
    // would be negative and count as control characters. Bytes from 0x80 up pass here; C1 controls
    // are checked by exact text in a test below.
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    })) << text;
}

// Shortens the limits of one kind of exchange for a test, so drips end within seconds.
class ShortLimits {
public:
    // The old limits are read in the initialiser list, before the body replaces them.
    ShortLimits(http::ExchangeKind kind, http::ExchangeLimits limits)
        : kind_(kind), saved_(http::exchangeLimits(kind)) {
        http::setExchangeLimits(kind, limits);
    }
    // The limits are shared by all exchanges of that kind, so they are put back even when a failed
    // ASSERT leaves the test early.
    ~ShortLimits() { http::setExchangeLimits(kind_, saved_); }

private:
    http::ExchangeKind kind_;
    http::ExchangeLimits saved_;
};

// Lets the helper make calls without a session or a stored login. No expectation depends on these
// values.
struct Credentials : SmugMugCredentials {
    OAuthConsumer consumer() const override {
        return {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
    }
    std::optional<OAuthToken> accessToken() const override {
        return OAuthToken{"tokenkey", "tokensecret", std::nullopt};
    }
};

// Replaces the whole current configuration and sends each kind of request to the one server. It
// stays in force after the server is gone, so each test that goes through the configured addresses
// calls this again for its own server; the upload test writes the address into the request
// instead.
void pointAt(const HostileServer& server) {
    ServiceConfig config;
    config.apiBase = config.secureApiBase = config.oauthBase = config.uploadBase = server.base();
    config.consumerKey = "0123456789abcdef0123456789abcdef";
    config.consumerSecret = "00112233445566778899aabbccddeeff";
    config.keychain = "memory";
    config.browser = "true";
    ServiceConfig::setCurrent(config);
}

TEST(HostileAnswers, ApiCallsEndAsFailuresInBoundedTimeAndMemory) {
    // One second of silence, six seconds in all, a floor rate of 16 KiB a second and a cap of 4
    // MiB on the answer.
    ShortLimits limits(http::ExchangeKind::ApiCall, {1s, 6s, 16 * 1024, 4 * MiB});
    struct Row {
        const char* name;
        HostileAnswer answer;
        bool transportFailure;  // else a response
        bool ok;
        bool httpError;  // a code-99 error in the slot
    };
    // The drip at 500 ms stays inside the silence limit, so the overall limit has to end it:
    // 100,000 bytes would take almost 14 hours. The steady row sends 13 bytes at 150 ms, about two
    // seconds, which is past the silence limit but within the overall one, and must succeed.
    // nestedOk(63) counts as 64 levels because the outer object is one itself.
    const Row rows[] = {
        {"200,000 levels deep", answer(200, HostileBody::nestedOk(200000)), false, false, false},
        {"64 levels deep is an answer", answer(200, HostileBody::nestedOk(63)), false, true, false},
        {"65 levels deep is not", answer(200, HostileBody::nestedOk(64)), false, false, false},
        {"brackets inside a text are no nesting",
         answer(200, HostileBody::framed(R"({"stat":"ok","message":")", "[{", 100000, R"("})")),
         false, true, false},
        {"1 GiB of answer",
         answer(200, HostileBody::framed(R"({"stat":"ok","junk":")", "x", 1024 * MiB, R"("})")),
         false, false, false},
        {"500 with an ok body", answer(500, HostileBody::text(R"({"stat":"ok"})")), false, false,
         true},
        {"301 with an ok body", answer(301, HostileBody::text(R"({"stat":"ok"})")), false, false,
         true},
        {"503 with 3 MiB of page", answer(503, errorPage(70000)), false, false, true},
        {"a byte every half second", dripped(HostileBody::repeated(" ", 100000), 500ms), true,
         false, false},
        {"no answer at all", silent(), true, false, false},
        {"slow but steady, longer than the silence limit",
         dripped(HostileBody::text(R"({"stat":"ok"})"), 150ms), false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server({{"", row.answer}});
        pointAt(server);
        ZTSmugMugRequestMethodHelper helper(std::make_shared<Credentials>());
        Error error;
        auto response = helper.makeSynchronousRequest("smugmug.albums.get", nullptr, &error);
        if (row.transportFailure) {
            EXPECT_FALSE(response);
            EXPECT_TRUE(error.is(kTransportErrorDomain, http::kTimedOut)) << error.description();
            expectOneLine(errorAlertFor(error).message);
            // Rows without a response stop here, so the request count and the byte bound below are
            // not checked for them.
            continue;
        }
        ASSERT_TRUE(response) << error.description();
        EXPECT_EQ(response->isOk(), row.ok);
        // An answer that is too deep or too large still gives a response, but one without a stat.
        // A caller that looks just for a missing response would take it for an answer.
        if (!row.ok && !row.httpError) {
            EXPECT_EQ(response->stat(), ZTSmugmugResponse::kNoStat);
        }
        // Checked both ways: a bad status must set this error even over an ok body, and a 200 with
        // an unusable body must not.
        EXPECT_EQ(error.is(TrovelErrorDomain, kTrovelErrorRequestFailed), row.httpError)
            << error.description();
        if (row.httpError) {
            // The page is kept short, and shown as one line.
            EXPECT_LE(error.smugMugMessage().value_or("").size(), 4200u);
            ErrorAlert alert = errorAlertFor(error);
            expectOneLine(alert.informativeText);
            expectOneLine(errorListTextFor(error));
        }
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        // The server counts what it wrote, which includes bytes still in socket buffers when the
        // client stops reading. The 64 MiB of slack allows for that and stays far below the 1 GiB
        // offered.
        EXPECT_LT(seen[0].bytesWritten, 4 * MiB + 64 * MiB) << "the answer was read past its cap";
    }
}

TEST(HostileAnswers, TheServicesOwnTextReachesTheUserAsOneEscapedLine) {
    struct Row {
        const char* name;
        std::string message;
        std::string shown;
    };
    // White space at the ends is trimmed, not escaped, and a long text is cut to 200 characters
    // plus an ellipsis. The C1 literal is split in two because a hex escape takes in all hex
    // digits that follow, so "31" would become part of it.
    const Row rows[] = {
        {"a newline and a terminal escape", "invalid\n\x1b[2Jalbum", "invalid\\n\\x1B[2Jalbum"},
        {"a C1 control sequence",
         "bad\xc2\x9b"
         "31m",
         "bad\\u009B31m"},
        {"surrounding white space", "  \r\n no such album \n", "no such album"},
        {"a very long message", std::string(100000, 'm'), std::string(200, 'm') + "…"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The dump leaves non-ASCII characters as UTF-8, so the C1 control travels as raw bytes,
        // while the newline and the escape travel as JSON escapes.
        nlohmann::json body = {{"stat", "fail"}, {"code", 9}, {"message", row.message}};
        HostileServer server(
            {{"", answer(200, HostileBody::text(body.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace)))}});
        pointAt(server);
        ZTSmugMugRequestMethodHelper helper(std::make_shared<Credentials>());
        auto response = helper.makeSynchronousRequest("smugmug.albums.get");
        ASSERT_TRUE(response);
        ASSERT_FALSE(response->isOk());
        Error error;
        setServiceFailure(&error, kTrovelErrorGalleries, "Failed to get galleries from SmugMug.",
                          &*response, false);
        // The response keeps the text as the service sent it. Escaping and cutting happen on the
        // way to the alert and list texts, so code that prints message() directly would let
        // control characters through.
        EXPECT_EQ(response->message(), row.message);
        EXPECT_EQ(errorAlertFor(error).informativeText, row.shown);
        EXPECT_EQ(errorListTextFor(error),
                  "SmugMug request to get galleries failed. (" + row.shown + ")");
    }
    // Bytes that are no UTF-8 never reach a terminal raw either.
    EXPECT_EQ(serviceTextForDisplay("caf\xe9 \xff"), "caf\\xE9 \\xFF");
}

struct RecordingDelegate : ZTTrovelUploadResponseDelegate {
    int completions = 0, failures = 0;
    std::optional<ZTSmugmugResponse> completed;
    Error failed;
    void uploadComplete(const ZTSmugmugResponse& r) override {
        ++completions;
        completed = r;
    }
    void updateFailed(const Error& e) override {
        ++failures;
        failed = e;
    }
};

// Exposes the exchange runner the way the upload request uses it.
struct ExchangeHelper : RecordingDelegate, ZTSmugMugRequestMethodHelper {
    // The object is its own delegate; the recording base is listed first, so it is already built
    // when its address is handed over. Both bases have a member named uploadComplete, and the
    // using declaration below makes the plain call mean the helper's flag.
    ExchangeHelper() : ZTSmugMugRequestMethodHelper(nullptr, this) {}
    using ZTSmugMugRequestMethodHelper::runExchange;
    using ZTSmugMugRequestMethodHelper::uploadComplete;
};

TEST(HostileAnswers, UploadExchangesEndWithOneDelegateCallInBoundedTime) {
    // A minute becomes two seconds; the floor rate stays, so the 16 KiB body adds a second.
    ShortLimits limits(http::ExchangeKind::Upload, {1s, 2s, 16 * 1024, 4 * MiB});
    struct Row {
        const char* name;
        HostileAnswer answer;
        bool completes;  // else updateFailed
        long failureCode;
        bool transportFailure;
    };
    // A 200 ends in uploadComplete even when its answer is over the cap or too deep, so the
    // receiver must still check isOk(). The drip would last 500,000 seconds; the limit ends it
    // after about three, two fixed and one for the body.
    const Row rows[] = {
        {"1 GiB of answer",
         answer(200, HostileBody::framed(R"({"stat":"ok","Image":{"id":1},"x":")", "x", 1024 * MiB,
                                         R"("})")),
         true, 0, false},
        {"200,000 levels deep", answer(200, HostileBody::nestedOk(200000)), true, 0, false},
        {"500 with an ok body", answer(500, HostileBody::text(R"({"stat":"ok"})")), false,
         kTrovelErrorUpload, false},
        {"a byte every half second, for ever", dripped(HostileBody::repeated(" ", 1000000), 500ms),
         false, http::kTimedOut, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server({{"", row.answer}});
        ExchangeHelper helper;
        http::Request request;
        request.method = "PUT";
        request.url = server.base() + "/photo.jpg";
        request.body = std::string(16 * 1024, 'p');
        helper.runExchange(std::move(request));
        EXPECT_EQ(helper.completions + helper.failures, 1);
        EXPECT_TRUE(helper.uploadComplete());
        if (row.completes) {
            ASSERT_TRUE(helper.completed);
            EXPECT_FALSE(helper.completed->isOk());
            EXPECT_EQ(helper.completed->stat(), ZTSmugmugResponse::kNoStat);
        } else {
            ASSERT_TRUE(helper.failed);
            EXPECT_EQ(helper.failed.code, row.failureCode) << helper.failed.description();
            // Of the two failing rows, the flag is set for the timeout alone. The 500 row reports
            // a failure with the flag clear.
            EXPECT_EQ(helper.uploadFailed(), row.transportFailure);
        }
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        // The whole photo is sent in each row, so the failures come from the answer and not from a
        // body cut short.
        EXPECT_EQ(seen[0].bodyBytes, 16u * 1024);
        EXPECT_LT(seen[0].bytesWritten, 4 * MiB + 64 * MiB);
    }
}

// Starts and ends each test with clean preferences and removes the stored secret afterwards, so a
// remembered account cannot leak into the next test.
class HostileSession : public ::testing::Test {
protected:
    void SetUp() override { ZTTrovelPreferences::cleanup(); }
    void TearDown() override {
        if (auto keychain = Keychain::current())
            keychain->remove(ZTSmugmugSession::keychainServiceName("fred"));
        ZTTrovelPreferences::cleanup();
    }
    // An account "fred" with a token, as a previous login leaves it.
    void rememberFred() {
        // A login is kept in two places: the user name and token key in the preferences, the token
        // secret in the keychain. Call this after pointAt, which replaces the keychain setting,
        // and before the session is created.
        auto prefs = ZTTrovelPreferences::sharedDefaults();
        prefs->setObject("fred", kTrovelSmugMugUserNameKey);
        prefs->setConnectionKey("tokenkey");
        Keychain::current()->store(
            {ZTSmugmugSession::keychainServiceName("fred"), "fred", "tokensecret", ""});
    }
    // Built before SetUp and destroyed after TearDown, so both cleanups run while it is in place.
    testing::TempHome home_;
};

TEST_F(HostileSession, TokenRequestsRefuseOversizedAnswersAndLogOneLine) {
    // Three seconds in all with no allowance for size, since the floor rate is zero, and at most
    // 64 KiB of answer.
    ShortLimits limits(http::ExchangeKind::TokenRequest, {1s, 3s, 0, 64 * 1024});
    struct Row {
        const char* name;
        HostileAnswer answer;
        std::string domain;
        long code;
    };
    // The second row begins with a complete token pair and is still refused: an answer over the
    // cap is not used in part. In the dripped row the pair would be complete after 38 bytes, 19
    // seconds, long past the limit.
    const Row rows[] = {
        {"500 with 3 MiB of page", answer(500, errorPage(70000)), TrovelErrorDomain,
         kTrovelErrorRequestToken},
        {"a token followed by 1 GiB",
         answer(200, HostileBody::framed("oauth_token=abc&oauth_token_secret=def&x=", "x",
                                         1024 * MiB, "")),
         TrovelErrorDomain, kTrovelErrorRequestToken},
        {"a token dripped a byte every half second",
         dripped(HostileBody::text("oauth_token=abc&oauth_token_secret=def&padding=0123456789"),
                 500ms),
         kTransportErrorDomain, http::kTimedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server({{"", row.answer}});
        pointAt(server);
        // Set up before the session exists, so what is logged while it is created is checked as
        // well.
        test::LogCapture log;
        auto session = ZTSmugmugSession::initWithConsumer(
            {"0123456789abcdef0123456789abcdef", "00112233445566778899aabbccddeeff"});
        session->beginAuthentication();
        // The outcome is read from the session itself: the error is set and there is no request
        // token.
        auto error = session->oauthError();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error.is(row.domain, row.code)) << error.description();
        EXPECT_FALSE(session->requestToken());
        for (const auto& line : log.lines()) {
            // The one-line rule is checked for warnings and above; lower levels may hold longer or
            // raw text.
            if (line.level < log4cplus::WARN_LOG_LEVEL) continue;
            expectOneLine(line.text);
        }
    }
}

TEST_F(HostileSession, AnOutageDuringTheAccessCheckKeepsTheAccount) {
    struct Row {
        const char* name;
        HostileAnswer answer;
        bool forgets;
        std::string detailStart;
    };
    // Just the last row, where the service itself refuses the token, may forget the account. The
    // third row also carries a refusal in the service's own form, but with a 503 and another code,
    // so it counts as an outage.
    const Row rows[] = {
        {"503 with a page", answer(503, errorPage(3)), false, "SmugMug answered 503: <html>"},
        {"502 without a body", answer(502, HostileBody()), false, "SmugMug answered 502"},
        {"503 with the service's own refusal",
         answer(503, HostileBody::text(R"({"stat":"fail","code":98,"message":"down"})")), false,
         "SmugMug answered 503: down"},
        {"200 that is no JSON", answer(200, HostileBody::text("<html>maintenance</html>")), false,
         "no valid answer from SmugMug"},
        {"200,000 levels deep", answer(200, HostileBody::nestedOk(200000)), false,
         "no valid answer from SmugMug"},
        {"the token refused, with a 401",
         answer(401, HostileBody::text(R"({"stat":"fail","code":36,"message":"revoked"})")), true,
         "SmugMug answered 401: revoked"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server({{"", row.answer}});
        pointAt(server);
        // Stored anew for each row, after pointAt and before init, so that the session finds the
        // account whatever the row before did to it.
        rememberFred();
        auto session = ZTSmugmugSession::init();
        Error error;
        EXPECT_FALSE(session->connect(&error));
        // An outage and a revoked token give the same error code; they differ in the detail text
        // and in whether the account is still there.
        EXPECT_TRUE(error.is(TrovelErrorDomain, kTrovelErrorCheckAccess)) << error.description();
        const std::string detail = error.smugMugMessage().value_or("");
        // Compares the beginning alone, since the page row goes on with the rest of the page. A
        // detail shorter than expected fails the comparison.
        EXPECT_EQ(detail.substr(0, row.detailStart.size()), row.detailStart) << detail;
        expectOneLine(errorAlertFor(error).informativeText);
        // Forgetting must be complete: the name and token in the session and the name in the
        // preferences go together, and an outage leaves all three.
        EXPECT_EQ(!session->userName(), row.forgets);
        EXPECT_EQ(!session->accessToken(), row.forgets);
        EXPECT_EQ(ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey),
                  row.forgets ? "" : "fred");
    }
}

}  // namespace
}  // namespace trovel
