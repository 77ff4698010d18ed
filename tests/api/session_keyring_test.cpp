// A new account's token kept in a real GNOME Keyring (on a private bus) and found again by the
// next session.
#include "platform/keychain.h"
#include "support/emulator_session_fixture.h"

namespace trovel {
namespace {

TEST_F(SessionAgainstEmulator, TheTokenLivesInTheDesktopKeyring) {
    ASSERT_EQ(keychainBackend(), "secret-service");
    auto session = authorise();
    Error error;
    ASSERT_TRUE(session->storeAccessToken(&error)) << error.description();

    auto item = Keychain::current()->find(ZTSmugmugSession::keychainServiceName("Demo User"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->account, "Demo User");
    EXPECT_EQ(item->password, session->accessToken()->secret);
    EXPECT_EQ(item->label, "Trovel: SmugMug account Demo User");
    // Only the token key is in the preferences; the secret is not in any file of the HOME.
    EXPECT_EQ(ZTTrovelPreferences::sharedDefaults()->connectionKey(), session->accessToken()->key);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
        if (!entry.is_regular_file() || entry.path().string().find("keyrings") != std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(session->accessToken()->secret), std::string::npos) << entry.path();
    }

    auto again = ZTSmugmugSession::init();
    ASSERT_TRUE(again->connect(&error)) << error.description();
    EXPECT_TRUE(again->isLoggedIn());
}

}  // namespace
}  // namespace trovel
