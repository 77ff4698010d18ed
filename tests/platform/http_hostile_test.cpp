// The transport against a server that answers badly on purpose: endless bodies, drips,
// silence. Each exchange must end, and an answer past its cap must never sit in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/http.h"
#include "support/hostile_server.h"

namespace trovel::http {
namespace {

using namespace std::chrono_literals;
using testing::HostileAnswer;
using testing::HostileBody;
using testing::HostileServer;

constexpr uint64_t MiB = 1024 * 1024;

// Every row gets its own server and transport, so a connection that one case leaves hanging cannot
// spill into the next.
TEST(HttpAgainstHostileServers, EveryExchangeEndsAndAnswersStayWithinTheirCap) {
    struct Row {
        const char* name;
        HostileAnswer answer;
        std::chrono::milliseconds overall, silence;
        // A cap of 0 means no cap: the slow but steady row has cap 0 and still expects its 16
        // bytes whole.
        uint64_t cap;
        // What the exchange must come to.
        bool transportError;
        // Compared only when transportError is set; the other rows fill it with 0.
        long errorCode;
        bool tooLarge;
        std::string body;
    };
    HostileAnswer endless;
    endless.body = HostileBody::repeated("x", 1024 * MiB);
    HostileAnswer drip;
    drip.body = HostileBody::repeated("x", 100000);
    // At half a second a byte, 100000 bytes would take about 14 hours. The 0.5 s gaps stay under
    // that row's 1.5 s silence limit, so what ends it is the overall limit of 2 s.
    drip.drip = 500ms;
    HostileAnswer silent;
    silent.silentForever = true;
    HostileAnswer headThenSilence;
    headThenSilence.body = HostileBody::text("never all of it");
    // The first pause after the head outlasts the 1 s silence limit by far.
    headThenSilence.drip = 1h;
    HostileAnswer slowButSteady;
    slowButSteady.body = HostileBody::text("0123456789abcdef");
    // 16 bytes at 200 ms each take about 3.2 s, over three times the silence limit, while each gap
    // is a fifth of it. The limit must therefore measure the time since the last progress, not the
    // whole exchange.
    slowButSteady.drip = 200ms;
    HostileAnswer exactlyTheCap;
    exactlyTheCap.body = HostileBody::repeated("y", 1 * MiB);

    // Both limits report kTimedOut, so the code alone cannot tell which one fired. The rows that
    // test silence set the overall limit to 0ms to leave silence as the cause.
    const Row rows[] = {
        {"1 GiB answer, 4 MiB cap", endless, 0ms, 0ms, 4 * MiB, false, 0, true, ""},
        {"a byte every half second ends at the overall limit", drip, 2s, 1500ms, 0, true, kTimedOut,
         false, ""},
        {"no answer at all ends at the silence limit", silent, 0ms, 1s, 0, true, kTimedOut, false,
         ""},
        {"a head, then silence", headThenSilence, 0ms, 1s, 0, true, kTimedOut, false, ""},
        {"an answer longer than the silence limit that keeps coming is whole", slowButSteady, 0ms,
         1s, 0, false, 0, false, "0123456789abcdef"},
        {"an answer of exactly the cap is whole", exactlyTheCap, 0ms, 0ms, 1 * MiB, false, 0, false,
         std::string(1 * MiB, 'y')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server({{"", row.answer}});
        Request request;
        request.url = server.base() + "/answer";
        request.timeout = row.overall;
        request.stallTimeout = row.silence;
        request.maxResponseBytes = row.cap;
        CurlTransport transport;
        Error error;
        auto response = transport.perform(request, &error);
        // Passing the cap is not a transport error: that row still gets a response with status
        // 200, bodyTooLarge set and an empty body.
        if (row.transportError) {
            ASSERT_FALSE(response);
            EXPECT_EQ(error.domain, kTransportErrorDomain);
            EXPECT_EQ(error.code, row.errorCode) << error.description();
            continue;
        }
        ASSERT_TRUE(response) << error.description();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->bodyTooLarge, row.tooLarge);
        EXPECT_EQ(response->body.size(), row.body.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of text; the
        // sizes above give the readable clue.
        EXPECT_TRUE(response->body == row.body);
        if (row.tooLarge) {
            // The client stopped reading: the server could hand over little more than the cap
            // and the socket buffers.
            auto seen = server.requests();
            ASSERT_EQ(seen.size(), 1u);
            // For the 4 MiB cap the bound is 68 MiB, far below the 1 GiB on offer.
            EXPECT_LT(seen[0].bytesWritten, row.cap + 64 * MiB);
        }
    }
}

TEST(HttpAgainstHostileServers, TheSilenceLimitAlsoCoversABodyThatWillNotGoOut) {
    // A server that reads nothing of a large upload: the client's bytes stop moving.
    HostileAnswer answer;
    answer.silentForever = true;
    HostileServer server({{"", answer}});
    Request request;
    request.method = "PUT";
    request.url = server.base() + "/big.jpg";
    request.stallTimeout = 1s;
    // 1 GiB is far more than socket buffers take in, so sending must stall. The source makes its
    // bytes on demand and no such body is ever held in memory.
    request.bodySize = 1024 * MiB;
    request.bodySource = [](char* buffer, size_t size) {
        std::memset(buffer, 'b', size);
        return size;
    };
    CurlTransport transport;
    Error error;
    EXPECT_FALSE(transport.perform(request, &error));
    EXPECT_EQ(error.code, kTimedOut) << error.description();
}

TEST(HttpAgainstHostileServers, LimitsFollowTheKindAndTheBodySent) {
    struct Row {
        const char* name;
        ExchangeKind kind;
        uint64_t bodyBytes;
        std::chrono::milliseconds silence, overall;
    };
    // 16 MiB at 16 KiB/s is 1024 s and 1 GiB is 65536 s, each with 60 s added. The silence limit
    // stays at 120 s whatever the size.
    const Row rows[] = {
        {"API call", ExchangeKind::ApiCall, 0, 10s, 60s},
        {"token request", ExchangeKind::TokenRequest, 0, 30s, 120s},
        {"update feed", ExchangeKind::UpdateFeed, 0, 60s, 180s},
        // An upload is given its body at 16 KiB/s, plus a minute.
        {"upload of 16 MiB", ExchangeKind::Upload, 16 * MiB, 120s, 60s + 1024s},
        {"upload of 1 GiB", ExchangeKind::Upload, 1024 * MiB, 120s, 60s + 65536s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Request request;
        request.bodySize = row.bodyBytes;
        // Nothing is sent in this test, so the source can be a stub that returns 0.
        if (row.bodyBytes) request.bodySource = [](char*, size_t) { return size_t{0}; };
        applyExchangeLimits(request, row.kind);
        EXPECT_EQ(request.stallTimeout, row.silence);
        EXPECT_EQ(request.timeout, row.overall);
        // The cap must not be 0, which would lift it altogether.
        EXPECT_GT(request.maxResponseBytes, 0u);
        EXPECT_LE(request.maxResponseBytes, 8 * MiB);
    }
    // What the caller set stays.
    Request own;
    // An API call would otherwise get 10 s here.
    own.stallTimeout = 3s;
    applyExchangeLimits(own, ExchangeKind::ApiCall);
    EXPECT_EQ(own.stallTimeout, 3s);
}

}  // namespace
}  // namespace trovel::http
