// A session test against the real emulator: a private HOME, the emulator on free ports, the
// program settings pointed at it, and a browser command that approves in the emulator.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "api/smugmug_session.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "support/emulator_process.h"

namespace trovel {

class SessionAgainstEmulator : public ::testing::Test {
protected:
    // The emulator serves its demo account, or the accounts of the fixture given.
    explicit SessionAgainstEmulator(const nlohmann::json& fixture = nullptr)
        : emulator_({}, fixture) {}

    // The keychain the test runs with: "memory", or another named by TROVEL_TEST_KEYCHAIN.
    static std::string keychainBackend() {
        const char* backend = std::getenv("TROVEL_TEST_KEYCHAIN");
        return backend && *backend ? backend : "memory";
    }
    void SetUp() override {
        ASSERT_TRUE(emulator_.running()) << emulator_.error();
        ZTTrovelPreferences::cleanup();
        approved_ = home_.root() / "approved.txt";
        setenv("TROVEL_APPROVED_FILE", approved_.c_str(), 1);
        ServiceConfig config;
        config.apiBase = config.oauthBase = config.uploadBase = emulator_.plainBase();
        config.secureApiBase = emulator_.secureBase();
        config.caFile = emulator_.caFile();
        config.consumerKey = emulator_.consumerKey();
        config.consumerSecret = emulator_.consumerSecret();
        config.keychain = keychainBackend();
        config.browser = std::string(TROVEL_SOURCE_DIR) + "/tests/scripts/approving-browser";
        ServiceConfig::setCurrent(config);
    }
    void TearDown() override {
        unsetenv("TROVEL_APPROVED_FILE");
        ZTTrovelPreferences::cleanup();
    }
    bool waitForApproval() {
        for (int i = 0; i < 200; ++i) {
            if (std::ifstream(approved_).peek() != EOF) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Runs the three steps of a new account's login, as the login does.
    std::shared_ptr<ZTSmugmugSession> authorise() {
        auto session = ZTSmugmugSession::initWithConsumer(
            {emulator_.consumerKey(), emulator_.consumerSecret()});
        session->beginAuthentication();
        EXPECT_FALSE(session->oauthError()) << session->oauthError().description();
        EXPECT_TRUE(session->requestToken());
        EXPECT_TRUE(waitForApproval()) << "the browser command did not approve";
        session->requestAccessToken();
        EXPECT_FALSE(session->oauthError());
        EXPECT_TRUE(session->accessToken());
        Error error;
        EXPECT_TRUE(session->checkAccess(&error)) << error.description();
        return session;
    }

    // The gallery structure as the coordinator reads it: subcategories, categories, galleries.
    void readGalleries(const std::shared_ptr<ZTSmugmugSession>& session) {
        Error error;
        auto subs = ZTSmugMugSubCategory::subCategoriesForSession(session, &error);
        ASSERT_TRUE(subs) << error.description();
        session->setSubCategories(*subs);
        auto categories = ZTSmugMugCategory::categoriesForSession(session, &error);
        ASSERT_TRUE(categories) << error.description();
        session->setCategories(*categories);
        auto albums = ZTSmugMugAlbum::albumsForSession(session, &error);
        ASSERT_TRUE(albums) << error.description();
        session->setAlbums(*albums);
    }

    testing::TempHome home_;
    testing::EmulatorProcess emulator_;
    std::filesystem::path approved_;
};

}  // namespace trovel
