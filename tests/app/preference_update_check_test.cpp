// The preferences sheet's "check now" against the emulator's update feed: a newer version
// offered there reaches the user as an alert, whatever the automatic-check preference says.
#include <gtest/gtest.h>

#include "app/preference_controller.h"
#include "app/sheet_fixture.h"
#include "updates/update_checker.h"

namespace trovel {
namespace {

const nlohmann::json kFixture = {{"accounts", {{{"id", 1001}, {"NickName", "feedreader"}}}}};

class PreferenceUpdateCheck : public testing::SheetsAgainstEmulator {
protected:
    PreferenceUpdateCheck() : SheetsAgainstEmulator(kFixture) {}
    void TearDown() override {
        ZTTrovelUpdateChecker::cleanup();
        SheetsAgainstEmulator::TearDown();
    }
};

TEST_F(PreferenceUpdateCheck, CheckNowOffersANewerVersionFromTheFeed) {
    ASSERT_TRUE(emulator_.setFeed(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrovelForiPhoto><Version major=\"2\">"
        "<title>Trovel</title><description><![CDATA[Notes]]></description>"
        "<download url=\"https://trovel.example.com/download\"/></Version></TrovelForiPhoto>\n"));
    ServiceConfig config = ServiceConfig::current();
    config.feedUrl = emulator_.plainBase() + "/downloads/TroveliPhotoVersion.xml";
    // The presenter answers "Show Details": the page must not really be opened.
    config.browser = "true";
    ServiceConfig::setCurrent(config);
    ZTTrovelUpdateChecker::cleanup();

    ZTTrovelPreferenceController sheet;
    ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
    // Automatic checks are off in the tests; asking is still answered.
    EXPECT_FALSE(sheet.autoUpdate.on());
    ASSERT_TRUE(sheet.checkNowButton.performClick());
    ASSERT_TRUE(waitFor([this] { return !alerts().empty(); }));
    EXPECT_NE(alerts()[0].informativeText.find('2'), std::string::npos)
        << alerts()[0].messageText << " / " << alerts()[0].informativeText;
    EXPECT_TRUE(sheet.theSheet.shown());
}

// Asked for, a check that finds nothing says why: no address set, a feed nobody answers, a
// feed that is no feed, or the newest version already running.
TEST_F(PreferenceUpdateCheck, CheckNowSaysWhyItFoundNothing) {
    struct Case {
        const char* name;
        std::string feed;  // the address; empty: none set
        std::string served;
        std::string message, detail;
    };
    std::string feed = emulator_.plainBase() + "/downloads/TroveliPhotoVersion.xml";
    for (const auto& row : {
             Case{"no address", "", "", "The update feed could not be read.", "feed_url"},
             // The discard port, which nothing on loopback serves here.
             Case{"nobody answers", "http://127.0.0.1:9/downloads/TroveliPhotoVersion.xml", "",
                  "The update feed could not be read.", "127.0.0.1"},
             Case{"not a feed", feed, "<html>hello</html>", "The update feed could not be read.",
                  ""},
             Case{"up to date", feed,
                  "<?xml version=\"1.0\"?><TrovelForiPhoto><Version major=\"0\">"
                  "<title>Trovel</title></Version></TrovelForiPhoto>",
                  "is the newest version", ""},
         }) {
        SCOPED_TRACE(row.name);
        if (!row.served.empty()) {
            ASSERT_TRUE(emulator_.setFeed(row.served));
        }
        ServiceConfig config = ServiceConfig::current();
        config.feedUrl = row.feed;
        ServiceConfig::setCurrent(config);
        ZTTrovelUpdateChecker::cleanup();
        size_t before = alerts().size();
        ZTTrovelPreferenceController sheet;
        ASSERT_TRUE(sheet.showPreferenceSheetForAccount(nullptr));
        ASSERT_TRUE(sheet.checkNowButton.performClick());
        ASSERT_TRUE(waitFor([&] { return alerts().size() > before; }));
        const auto& alert = alerts().back();
        EXPECT_NE(alert.messageText.find(row.message), std::string::npos) << alert.messageText;
        EXPECT_NE(alert.informativeText.find(row.detail), std::string::npos)
            << alert.informativeText;
        // Every failure gives its reason; the newest version needs none.
        EXPECT_EQ(alert.informativeText.empty(), row.name == std::string("up to date"))
            << alert.informativeText;
        sheet.theSheet.endSheet(0);
    }
}

}  // namespace
}  // namespace trovel
