// The update check against a feed server that answers badly on purpose: it ends in bounded
// time and memory, and a slow feed that keeps coming is read whole.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "support/hostile_server.h"
#include "updates/update_checker.h"

namespace trovel {
namespace {

using namespace std::chrono_literals;
using testing::HostileAnswer;
using testing::HostileBody;
using testing::HostileServer;

// Runs the update checker against a test server that misbehaves in a scripted way, one answer per
// row. Each row clears the preferences, points the service configuration at its own server and
// then makes one blocking check. The exchange limits are cut to seconds and one MiB before the
// loop, so that endless and dripping answers end quickly, and the saved ones are set again after
// it.
constexpr uint64_t MiB = 1024 * 1024;

TEST(UpdateFeedAgainstHostileServers, TheCheckEndsAndReadsNoMoreThanItsCap) {
    const http::ExchangeLimits saved = http::exchangeLimits(http::ExchangeKind::UpdateFeed);
    http::setExchangeLimits(http::ExchangeKind::UpdateFeed, {1s, 6s, 0, 1 * MiB});
    const std::string feed =
        R"(<?xml version="1.0" encoding="UTF-8"?><TrovelForiPhoto><Version major="1" minor="4")"
        R"( build="0"><download url="https://trovel.example.com/d"/></Version></TrovelForiPhoto>)";
    struct Row {
        const char* name;
        HostileAnswer answer;
        UpdateCheckOutcome outcome;
    };
    HostileAnswer endless;
    // The four-byte filler repeated 256 Mi times makes the 1 GiB of the row name.
    endless.body = HostileBody::framed(feed.substr(0, 40), "<x/>", 256 * MiB, "");
    HostileAnswer drip;
    drip.body = HostileBody::repeated(" ", 100000);
    // Half a second between bytes stays within the one-second silence limit, yet 100,000 of them
    // would take almost 14 hours, so something other than silence has to end the exchange.
    drip.drip = 500ms;
    HostileAnswer steady;
    steady.body = HostileBody::text(feed);
    steady.drip = 25ms;
    steady.dripBytes = 2;  // about two seconds in all, longer than the silence limit
    const Row rows[] = {
        {"1 GiB of feed", endless, UpdateCheckOutcome::FeedUnreadable},
        {"a byte every half second", drip, UpdateCheckOutcome::TransportFailed},
        {"slow but steady", steady, UpdateCheckOutcome::UpToDate},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempHome home;
        ZTTrovelPreferences::cleanup();
        HostileServer server({{"", row.answer}});
        ServiceConfig config;
        config.feedUrl = server.base() + "/downloads/TroveliPhotoVersion.xml";
        ServiceConfig::setCurrent(config);
        // The same 1.4.0 as the feed announces, so a feed read whole gives UpToDate.
        auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4.0");
        UpdateCheckResult result = checker->checkNow();
        EXPECT_EQ(result.outcome, row.outcome)
            << describe(result.outcome) << " " << result.error.description();
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        // The server counts what it wrote, which can include bytes left unread in socket buffers;
        // 64 MiB allows for that and is still far below 1 GiB.
        EXPECT_LT(seen[0].bytesWritten, 1 * MiB + 64 * MiB);
        ServiceConfig::reset();
        ZTTrovelPreferences::cleanup();
    }
    http::setExchangeLimits(http::ExchangeKind::UpdateFeed, saved);
}

}  // namespace
}  // namespace trovel
