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

}  // namespace
}  // namespace trovel
