// The session against the real emulator over HTTP and HTTPS: the whole authorisation with a
// browser command that approves, the token kept in the keychain and found again, the access
// check, and every list and create call.
#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/http.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "support/emulator_process.h"
#include "support/emulator_session_fixture.h"

namespace trovel {
namespace {

// Drives a session from authorisation to gallery creation, using the emulator and the authorise()
// helper that the fixture supplies. Each step feeds the next: authorisation yields the token,
// storeAccessToken() saves it, and a second session built by init() picks it up from the
// preferences and keychain. The refusal cases read their outcome from the Error slot or from
// oauthError(). The service configuration and preferences are reached through static accessors, so
// a change made through them is not tied to one session object.
TEST_F(SessionAgainstEmulator, AuthorisesStoresTheTokenAndConnectsAgain) {
    auto session = authorise();
    ASSERT_TRUE(session->isLoggedIn());
    EXPECT_EQ(session->userName(), "Demo User");
    auto account = session->accountDetails();
    EXPECT_EQ(account->nickName(), "demo");
    EXPECT_GT(account->fileSizeLimit(), 0u);
    Error error;
    // The save has to come before the second init() below, because that session is handed no token
    // or name and can only find what was stored here.
    ASSERT_TRUE(session->storeAccessToken(&error)) << error.description();

    // A later run finds the account in the preferences and the secret in the keychain.
    int logins = 0;
    // Registered after authorise(), so a login announced by the first session is not counted and
    // the expected total of 1 belongs to connect() alone.
    auto token = NotificationCenter::defaultCenter().addObserver(
        LoginNotification, nullptr, [&](const Notification&) { ++logins; });
    auto again = ZTSmugmugSession::init();
    // The name is already known before connect() runs, so init() by itself restores the account.
    EXPECT_EQ(again->userName(), "Demo User");
    ASSERT_TRUE(again->connect(&error)) << error.description();
    EXPECT_EQ(logins, 1);
    // The first session still holds its token in memory, which gives a reference for the secret
    // that the second one had to read back.
    EXPECT_EQ(again->accessToken()->secret, session->accessToken()->secret);
    NotificationCenter::defaultCenter().removeObserver(token);

    // A revoked token is refused with 36: the account is forgotten.
    ASSERT_TRUE(emulator_.revoke(again->accessToken()->key));
    // Revoking happens on the emulator's side, so the session learns of it only when it asks.
    EXPECT_FALSE(again->checkAccess(&error));
    EXPECT_TRUE(error.is(TrovelErrorDomain, kTrovelErrorCheckAccess));
    EXPECT_FALSE(again->userName());
    // The stored name reads back as an empty string, so the refusal clears the saved account as
    // well as the session's own copy.
    EXPECT_EQ(ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey), "");
}

TEST_F(SessionAgainstEmulator, AnUnapprovedRequestTokenGetsNoAccessToken) {
    // Starts from the current configuration so that only the browser command changes and the other
    // settings stay in force.
    ServiceConfig config = ServiceConfig::current();
    // The command exits at once with success, so launching it works and the flow fails later, at
    // the access token.
    config.browser = "/bin/true";  // a browser in which the user never approves
    ServiceConfig::setCurrent(config);
    auto session =
        ZTSmugmugSession::initWithConsumer({emulator_.consumerKey(), emulator_.consumerSecret()});
    session->beginAuthentication();
    ASSERT_TRUE(session->requestToken());
    // The outcome is not returned here; the checks below read it from oauthError() and
    // accessToken().
    session->requestAccessToken();
    ASSERT_TRUE(session->oauthError());
    EXPECT_TRUE(session->oauthError().is(TrovelErrorDomain, kTrovelErrorAccessToken));
    EXPECT_FALSE(session->accessToken());
    EXPECT_TRUE(session->requestToken()) << "the request token stays, so the step may be retried";

    // With a consumer the emulator does not accept, the flow already fails while asking for a
    // request token, which gives a different error code from the unapproved case above.
    auto stranger = ZTSmugmugSession::initWithConsumer({"00000000000000000000000000000000", "0"});
    stranger->beginAuthentication();
    ASSERT_TRUE(stranger->oauthError());
    EXPECT_TRUE(stranger->oauthError().is(TrovelErrorDomain, kTrovelErrorRequestToken));
}

TEST_F(SessionAgainstEmulator, ListsAndCreatesTheGalleryStructure) {
    auto session = authorise();
    readGalleries(session);
    Error error;
    auto themes = ZTSmugMugTheme::themesForSession(session, &error);
    ASSERT_TRUE(themes) << error.description();
    EXPECT_FALSE(themes->empty());
    auto templates = ZTSmugMugAlbumTemplate::albumTemplatesForSession(session, &error);
    ASSERT_TRUE(templates) << error.description();
    auto groups = ZTSmugMugShareGroup::sharegroupsForSession(session, &error);
    ASSERT_TRUE(groups) << error.description();
    // The first entry is the "None" placeholder, so a size of 2 means at least one group came from
    // the service.
    ASSERT_GE(groups->size(), 2u);
    EXPECT_EQ((*groups)[0]->name(), "None");
    auto travel = session->categoryForID(10);
    ASSERT_TRUE(travel);
    auto perCategory = ZTSmugMugCategory::subCategoriesForSession(session, 10, &error);
    ASSERT_TRUE(perCategory) << error.description();

    // The creates run from the outside in: the subcategory needs the new category's id, and the
    // gallery needs both ids.
    auto category =
        ZTSmugMugCategory::createCategoryForSession(session, "Made by test", nullptr, &error);
    ASSERT_TRUE(category) << error.description();
    auto sub = ZTSmugMugSubCategory::createSubcategoryForSession(
        session, "Sub by test", category->categoryId(), nullptr, &error);
    ASSERT_TRUE(sub) << error.description();
    // The ampersand in the title and the space in the password must be escaped on the way out; an
    // unescaped "&" would end the title after "Gallery ".
    auto album = ZTSmugMugAlbum::createAlbumForSession(session, "Gallery & friends",
                                                       {{"CategoryID", category->categoryId()},
                                                        {"SubCategoryID", sub->subCategoryId()},
                                                        {"Public", "false"},
                                                        {"Password", "s3cret pass"}},
                                                       &error);
    ASSERT_TRUE(album) << error.description();
    auto sharegroup = ZTSmugMugShareGroup::createSharegroupForSession(
        session, "Share by test", {{"Description", "d"}}, &error);
    ASSERT_TRUE(sharegroup) << error.description();
    EXPECT_TRUE(sharegroup->addAlbumToSharegroup(*album, session, &error)) << error.description();

    // The emulator holds what was made, where it was put.
    auto state = emulator_.state();
    // The flag is needed because a gallery that is missing from the state would run no check
    // inside the loops, and the test would pass.
    bool found = false;
    for (const auto& account : state["accounts"])
        for (const auto& g : account["galleries"])
            if (g["Title"] == "Gallery & friends") {
                found = true;
                EXPECT_EQ(g["CategoryID"], category->categoryId());
            }
    // On failure the state is printed, cut to its first 2000 characters to keep the log readable.
    EXPECT_TRUE(found) << state.dump().substr(0, 2000);

    // A refused create carries the service's code 51 and message: a missing title.
    EXPECT_FALSE(ZTSmugMugAlbum::createAlbumForSession(session, "", nullptr, &error));
    EXPECT_TRUE(error.is(TrovelErrorDomain, kTrovelErrorCreateGallery)) << error.description();
}

}  // namespace
}  // namespace trovel
