// Version texts and their comparison as tables: what a version text reads as, and which
// announced versions are offered over which running ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/version.h"
#include "updates/update_feed.h"

namespace trovel {
namespace {

TEST(UpdateVersion, LeadingIntegerReadsTheDigitsAPartStartsWith) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    struct Row {
        const char* text;
        int64_t value;
    };
    const Row rows[] = {
        {"4", 4},
        {"2b3", 2},
        {"12.7", 12},
        {"", 0},
        {"x", 0},
        {"b3", 0},
        {"  7", 7},
        {"+5", 5},
        {"-3", -3},
        {"-", 0},
        {"007", 7},
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"99999999999999999999999", max},
        {"-9223372036854775808", min},
        {"-99999999999999999999999", min},
        {"\xff"
         "1",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(leadingInteger(row.text), row.value);
    }
}

TEST(UpdateVersion, VersionTextsReadAsMajorMinorBuildAndBeta) {
    struct Row {
        const char* text;
        VersionNumber version;
    };
    const Row rows[] = {
        {"1.4", {1, 4, 0, 0, false}},
        {"1.4.2", {1, 4, 2, 0, false}},
        {"1.4.2b3", {1, 4, 2, 3, true}},
        // Two parts: the beta number rides on the minor part, and the build is 0.
        {"1.4b2", {1, 4, 0, 2, true}},
        {"1.4b1", {1, 4, 0, 1, true}},
        {"1.4b", {1, 4, 0, 0, true}},
        {"1.4.2.9", {1, 4, 2, 0, false}},
        {"2", {2, 0, 0, 0, false}},
        {"", {0, 0, 0, 0, false}},
        {"1..3", {1, 0, 3, 0, false}},
        {"one.four", {0, 0, 0, 0, false}},
        {"1.x4.2", {1, 0, 2, 0, false}},
        // Only the first "b" starts the beta number.
        {"1.4.2b3b9", {1, 4, 2, 3, true}},
        {"10.20.30b40", {10, 20, 30, 40, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseVersionText(row.text), row.version);
    }
}

TEST(UpdateVersion, AnAnnouncedVersionIsOfferedOnlyWhenNewer) {
    struct Row {
        const char* running;
        VersionNumber announced;
        bool offered;
    };
    const Row rows[] = {
        {"1.4.2", {1, 4, 3, 0}, true},
        {"1.4.2", {1, 5, 0, 0}, true},
        {"1.5", {1, 4, 9, 0}, false},
        {"1.4.2b3", {1, 4, 2, 0}, true},
        {"1.4.2b3", {1, 4, 2, 4}, true},
        {"1.4.2b3", {1, 4, 2, 3}, false},
        {"1.4.2", {1, 4, 2, 5}, true},
        {"1.4.2", {1, 4, 2, 0}, false},
        // The first difference decides, whatever follows it.
        {"1.4.2", {2, 0, 0, 0}, true},
        {"1.4.2", {0, 9, 9, 9}, false},
        {"1.4.2", {1, 3, 99, 0}, false},
        {"1.4.2b3", {1, 4, 1, 9}, false},
        {"1.4.2b3", {1, 4, 2, 2}, false},
        // Our own 1.4 against what a feed might carry.
        {"1.4", {1, 4, 0, 0}, false},
        {"1.4", {1, 4, 1, 0}, true},
        {"1.4", {1, 4, 0, 1}, true},
        // A running "1.4b" is a beta with number 0: its release is newer.
        {"1.4b", {1, 4, 0, 0}, true},
        {"1.4b2", {1, 4, 0, 0}, true},
        {"1.4b2", {1, 4, 0, 1}, false},
        // Numbers a broken feed might send.
        {"1.4", {-1, 0, 0, 0}, false},
        {"1.4", {std::numeric_limits<int64_t>::max(), 0, 0, 0}, true},
        {"1.4", {0, 0, 0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.running) + " vs " + std::to_string(row.announced.major) + "." +
                     std::to_string(row.announced.minor) + "." +
                     std::to_string(row.announced.build) + "b" +
                     std::to_string(row.announced.beta));
        EXPECT_EQ(isNewerVersion(parseVersionText(row.running), row.announced), row.offered);
    }
}

TEST(UpdateVersion, OurVersionAgreesWithTheProjectVersion) {
    // CMake writes 1.4.0 where the version label and the feed comparison use 1.4.
    VersionNumber ours = parseVersionText(kTrovelShortVersionString);
    VersionNumber project = parseVersionText(TROVEL_PROJECT_VERSION);
    EXPECT_EQ(ours, project) << kTrovelShortVersionString << " vs " << TROVEL_PROJECT_VERSION;
    EXPECT_FALSE(ours.isBeta);
    EXPECT_EQ(std::string(kTrovelUserAgentText),
              std::string("TrovelForiPhoto/") + kTrovelShortVersionString);
    EXPECT_STREQ(kTrovelUserAgentText, "TrovelForiPhoto/1.4");
}

}  // namespace
}  // namespace trovel
