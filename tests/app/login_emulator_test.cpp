// Login and list loading against the emulator: the gallery menu fills, the remembered gallery
// is chosen only while it exists, and photos whose earlier gallery is gone become new uploads.
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "support/emulator_session_fixture.h"

namespace trovel {
namespace {

// Logs a session in against the emulator and checks what the controller does with the lists that
// come back. The fixture hands an already authorised session to a controller; completeLoginAndLoad
// then reports the login and waits until the gallery menu is usable or an alert appears. The list
// tests set the remembered gallery, the current gallery or the photo records before that call and
// read the controller after it, because loading is the step that acts on them. The last test swaps
// in an unconnected session instead and drives doLogin through two refused answers.
const nlohmann::json kAccount = {
    {"accounts",
     {{{"id", 1001},
       {"NickName", "tester"},
       {"categories", {{{"id", 3}, {"Name", "Family"}}, {{"id", 4}, {"Name", "Travel"}}}},
       {"subcategories", {{{"id", 5}, {"Name", "Holidays"}, {"CategoryID", 3}}}},
       {"galleries",
        {{{"id", 2001}, {"Title", "Birthday"}, {"CategoryID", 3}, {"SubCategoryID", 5}},
         {{"id", 2002}, {"Title", "Rome"}, {"CategoryID", 4}},
         {{"id", 2003}, {"Title", "Paris"}, {"CategoryID", 4}}}}}}}};

class LoginAgainstEmulator : public SessionAgainstEmulator {
protected:
    LoginAgainstEmulator() : SessionAgainstEmulator(kAccount) {}

    void SetUp() override {
        SessionAgainstEmulator::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // lines below would run on a fixture that is not ready.
        if (HasFatalFailure()) return;
        env_ = std::make_unique<testing::CoordinatorEnvironment>(home_);
        controller_ = std::make_shared<testing::TestController>(&host_);
        auto session = authorise();
        // Both assertions guard what follows: the user name is dereferenced for the preference,
        // and the controller is meant to receive a session that is logged in.
        ASSERT_TRUE(session->isLoggedIn());
        ASSERT_TRUE(session->userName());
        prefs()->setObject(*session->userName(), kTrovelSmugMugUserNameKey);
        controller_->setSession(session);
    }
    // Undoes SetUp in an order that matters: pending work is drained while the controller is still
    // held, the temporary directory is removed while the controller can still name it, and the
    // environment goes after the controller. The null checks cover a SetUp that returned early.
    void TearDown() override {
        if (env_) env_->drain();
        if (controller_) std::filesystem::remove_all(controller_->tempDirectoryPath());
        controller_.reset();
        env_.reset();
        SessionAgainstEmulator::TearDown();
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }

    // What a login completed by the session's notification sets off, up to the loaded menu.
    void completeLoginAndLoad() {
        controller_->loginComplete();
        // An alert ends the wait too, so a failed load is reported with its own message instead of
        // as a wait that came to nothing. An enabled picker is not enough by itself; the progress
        // indicator must have stopped as well.
        bool loaded = env_->runUntil([this] {
            return (controller_->albumPicker.enabled() &&
                    !controller_->albumLoadingProgress.running()) ||
                   !env_->presenter->alerts.empty();
        });
        // Checked before the wait's result, which is true in the alert case too. The message after
        // the assertion is evaluated only when it fails, so alerts[0] exists whenever it is read.
        ASSERT_TRUE(env_->presenter->alerts.empty()) << env_->presenter->alerts[0].messageText;
        ASSERT_TRUE(loaded);
    }
    const std::vector<ui::MenuItem>& items() { return controller_->albumPicker.menu().items(); }
    // Describes one level only; the tests call it again on a submenu to look deeper.
    static std::vector<std::string> titles(const std::vector<ui::MenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.separator ? "-" : item.title);
        return out;
    }

    std::unique_ptr<testing::CoordinatorEnvironment> env_;
    // The controller is built with this object's address, so it has to outlive the controller;
    // TearDown drops the fixture's reference while the host still exists.
    testing::JpegHost host_;
    std::shared_ptr<testing::TestController> controller_;
};

TEST_F(LoginAgainstEmulator, LoadedListsFillTheMenuAndChooseTheRememberedGallery) {
    prefs()->setLastGalleryID(2002);
    completeLoginAndLoad();
    EXPECT_EQ(controller_->session()->albums().size(), 3u);
    // The remembered id 2002 is Rome in category 4, so the title item reads "Travel > Rome"; the
    // two categories follow it.
    ASSERT_EQ(titles(items()), (std::vector<std::string>{"Travel > Rome", "Family", "Travel"}));
    ASSERT_EQ(titles(items()[1].submenu), std::vector<std::string>{"Holidays"});
    // Birthday has SubCategoryID 5, which puts it one level deeper than the galleries of Travel:
    // Family, then Holidays, then Birthday.
    EXPECT_EQ(titles(items()[1].submenu[0].submenu), std::vector<std::string>{"Birthday"});
    // The account lists Rome before Paris, so this order comes from sorting and not from the
    // answer.
    EXPECT_EQ(titles(items()[2].submenu), (std::vector<std::string>{"Paris", "Rome"}));
    ASSERT_NE(controller_->currentAlbum(), nullptr);
    EXPECT_EQ(controller_->currentAlbum()->albumId(), 2002u);
    EXPECT_TRUE(controller_->createGalleryButton.enabled());
}

TEST_F(LoginAgainstEmulator, RememberedGalleryThatIsGoneChangesNothing) {
    struct Case {
        const char* name;
        bool chosenBefore;
    };
    for (const Case& c : {Case{"nothing chosen", false}, Case{"a gallery chosen", true}}) {
        SCOPED_TRACE(c.name);
        auto before = c.chosenBefore ? ZTSmugMugAlbum::initWithTitle("Paris", "k", 2003) : nullptr;
        controller_->setCurrentAlbum(before);
        // No gallery in kAccount has the id 9999, so the lookup after loading finds nothing to
        // choose.
        ASSERT_TRUE(prefs()->setLastGalleryID(9999));
        completeLoginAndLoad();
        // Shared pointers compare by address: the very object set before must still be there, not
        // an equal gallery 2003 taken from the loaded list. In the first case both sides are null.
        EXPECT_EQ(controller_->currentAlbum(), before);
        EXPECT_EQ(items()[0].title, "Select Gallery");
        EXPECT_EQ(prefs()->lastGalleryID(), 9999);
    }
}

TEST_F(LoginAgainstEmulator, PhotoWhoseGalleryIsGoneBecomesANewUpload) {
    for (const char* name : {"gone.jpg", "kept.jpg"})
        host_.photos.push_back({.title = name, .size = {40, 30}});
    controller_->loadRecords(host_);
    struct Earlier {
        uint64_t imageId, albumId;
    };
    // Gallery 9999 is not in the account and 2002 is Rome. The two records get the same replace
    // flag and checksum below, so the missing gallery is what has to make their outcomes differ.
    const Earlier earlier[] = {{555, 9999}, {556, 2002}};
    for (int64_t i = 0; i < 2; ++i) {
        auto record = controller_->imageDetailsForIndex(i);
        record->smugMugImage()->setImageId(earlier[i].imageId);
        record->smugMugImage()->setAlbumId(earlier[i].albumId);
        record->setReplaceExisting(true);
        record->setCurrentMD5Sum("0123456789abcdef0123456789abcdef");
        record->setOriginalAlbumId(earlier[i].albumId);
    }
    completeLoginAndLoad();

    auto gone = controller_->imageDetailsForIndex(0);
    // Every trace of the earlier upload has to go together; a leftover image id or checksum would
    // still tie the photo to an image in a gallery that no longer exists.
    EXPECT_FALSE(gone->replaceExisting());
    EXPECT_EQ(gone->smugMugImage()->imageId(), 0u);
    EXPECT_EQ(gone->smugMugImage()->albumId(), 0u);
    EXPECT_EQ(gone->currentMD5Sum(), std::nullopt);
    EXPECT_EQ(gone->originalAlbumId(), 0u);
    auto kept = controller_->imageDetailsForIndex(1);
    EXPECT_TRUE(kept->replaceExisting());
    EXPECT_EQ(kept->smugMugImage()->imageId(), 556u);
    EXPECT_EQ(kept->smugMugImage()->albumId(), 2002u);
    EXPECT_EQ(kept->originalAlbumId(), 2002u);

    // Exported now, the first goes into the current gallery, the second where it was.
    controller_->setCurrentAlbum(controller_->session()->albumForID(2003));
    controller_->performExport();
    EXPECT_EQ(gone->smugMugImage()->albumId(), 2003u);
    EXPECT_EQ(kept->smugMugImage()->albumId(), 2002u);
}

TEST_F(LoginAgainstEmulator, WhenSmugMugSays1_3_0IsGoneTheWindowOffersV2AndLogsInThere) {
    Error error;
    // Stored before the session is replaced, because the new session starts without this login's
    // token and has to connect from what was remembered.
    ASSERT_TRUE(controller_->session()->storeAccessToken(&error)) << error.description();
    // The window starting again: the account remembered, not yet connected.
    controller_->setSession(ZTSmugmugSession::init());
    int loginSheets = 0;
    controller_->sheetRegistry.addAction(sheets::login,
                                         [&](std::shared_ptr<ZTSmugmugSession>) { ++loginSheets; });
    controller_->offersServiceSwitch = true;
    controller_->startObserving();
    // Each fault is good for one request, so there is one for each doLogin below, and both 410 and
    // 404 have to count as the service being gone.
    for (int status : {410, 404})
        ASSERT_GE(emulator_.injectFault({{"kind", "status"},
                                         {"match", "smugmug.auth.checkAccessToken"},
                                         {"status", status},
                                         {"count", 1}}),
                  0);
    // The first answer is refused: the alert answered "Not Now" (its second button) leaves
    // the account in 1.3.0, with no login sheet speaking it again.
    env_->presenter->answers = {1};
    controller_->doLogin();
    ASSERT_TRUE(env_->runUntil([&] {
        return !controller_->loginProgress.running() && controller_->loginButton.enabled();
    }));
    ASSERT_EQ(env_->presenter->alerts.size(), 1u);
    const Alert& alert = env_->presenter->alerts[0];
    EXPECT_EQ(alert.messageText,
              "SmugMug no longer answers API 1.3.0, which Trovel is set to speak.");
    EXPECT_EQ(alert.buttonTitles, (std::vector<std::string>{"Switch to v2", "Not Now"}));
    EXPECT_EQ(controller_->session()->serviceAPI(), ServiceAPI::V130);
    // Declining writes nothing: the preference stays unset instead of being fixed to the old API.
    EXPECT_EQ(prefs()->stringForKey(kTrovelServiceAPIKey), std::nullopt);
    EXPECT_EQ(loginSheets, 0);

    // The second: the switch sets the preference and logs in again, now in v2.
    controller_->doLogin();
    // Waits for the login itself, since the work goes on past the refusal: alert, switch, then a
    // second login. A controller that stopped after the alert would enable the button without
    // being logged in.
    ASSERT_TRUE(env_->runUntil([&] {
        return controller_->session()->isLoggedIn() && controller_->loginButton.enabled();
    }));
    EXPECT_EQ(env_->presenter->alerts.size(), 2u);
    EXPECT_EQ(prefs()->stringForKey(kTrovelServiceAPIKey), std::optional<std::string>("v2"));
    EXPECT_EQ(controller_->session()->serviceAPI(), ServiceAPI::V2);
    EXPECT_EQ(loginSheets, 0);
    // The emulator's own log shows that v2 was really asked; the default of 0 turns a method that
    // was never called into a failed expectation.
    EXPECT_GE(emulator_.requestLog()["by_method"].value("v2!authuser", 0), 1);
}

}  // namespace
}  // namespace trovel
