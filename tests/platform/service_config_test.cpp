// Program settings: environment over service.json over defaults, and the address rules.
#include "platform/service_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace trovel {
namespace {

class ServiceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("trovel-config-" + std::to_string(::getpid()));
        // The inner folder has to exist beforehand, because the stream in writeFile() creates the
        // file but not its folder.
        std::filesystem::create_directories(dir_ / "trovel");
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // The environment takes precedence over the file, so a variable set in the developer's
        // shell would otherwise override what a test writes.
        for (const char* v : {"TROVEL_API_BASE", "TROVEL_SECURE_API_BASE", "TROVEL_UPLOAD_BASE",
                              "TROVEL_OAUTH_BASE", "TROVEL_FEED_URL", "TROVEL_KEYCHAIN",
                              "TROVEL_CONSUMER_KEY", "TROVEL_UPLOAD_SILENCE"})
            unsetenv(v);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        // Variables belong to the whole process, not to the fixture, so one left set would leak
        // into later tests.
        unsetenv("TROVEL_API_BASE");
        unsetenv("TROVEL_KEYCHAIN");
        unsetenv("TROVEL_UPLOAD_SILENCE");
    }
    void writeFile(const std::string& text) {
        // Opening the stream truncates the file, so each call replaces the previous settings. The
        // temporary closes at the end of the statement, so the text is on disk before load() is
        // called.
        std::ofstream(dir_ / "trovel" / "service.json") << text;
    }
    std::filesystem::path dir_;
};

TEST_F(ServiceConfigTest, DefaultsAreTheSecureServiceAddresses) {
    // No service.json has been written at this point, so a missing file is not an error and the
    // defaults apply.
    auto config = ServiceConfig::load();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->apiBase, "https://api.smugmug.com");
    EXPECT_EQ(config->secureApiBase, "https://secure.smugmug.com");
    EXPECT_EQ(config->uploadBase, "https://upload.smugmug.com");
    EXPECT_EQ(config->oauthBase, "https://api.smugmug.com");
    EXPECT_EQ(config->feedUrl, "");
    EXPECT_EQ(config->keychain, "secret-service");
    EXPECT_EQ(config->browser, "xdg-open");
    EXPECT_EQ(config->uploadSilenceLimit, std::chrono::seconds(120));
}

TEST_F(ServiceConfigTest, EnvironmentOverridesFileOverridesDefault) {
    writeFile(
        R"({"api_base": "http://127.0.0.1:8080/", "upload_base": "http://localhost:9", "consumer_key": "k"})");
    setenv("TROVEL_API_BASE", "https://api.example.org", 1);
    auto config = ServiceConfig::load();
    ASSERT_TRUE(config);
    // One value per level: this address comes from the environment although the file has one too,
    // the upload address and consumer key come from the file, and the secure address falls back to
    // its default.
    EXPECT_EQ(config->apiBase, "https://api.example.org");
    // Plain http is accepted here because the host is the local machine.
    EXPECT_EQ(config->uploadBase, "http://localhost:9");
    EXPECT_EQ(config->consumerKey, "k");
    EXPECT_EQ(config->secureApiBase, "https://secure.smugmug.com");

    // The upload's silence limit, in seconds with a fraction.
    writeFile(R"({"upload_silence": "30"})");
    EXPECT_EQ(ServiceConfig::load()->uploadSilenceLimit, std::chrono::seconds(30));
    setenv("TROVEL_UPLOAD_SILENCE", "1.5", 1);
    // The environment wins again over the 30 in the file, and the fraction survives: 1.5 seconds
    // is 1500 milliseconds.
    EXPECT_EQ(ServiceConfig::load()->uploadSilenceLimit, std::chrono::milliseconds(1500));
}

TEST_F(ServiceConfigTest, RefusesBadValuesWithAClearReason) {
    struct Row {
        const char* file;
        // A fragment of the message the user should see. Matching only a part leaves the rest of
        // the wording free to change.
        const char* mentions;
    };
    // A private network address is not loopback, so plain http is refused for it too. For the
    // silence limit, "0" is a number but below the range, while "12s" is refused as a whole
    // instead of being read as 12.
    const Row rows[] = {
        {R"({"api_base": "http://api.smugmug.com"})", "plain http"},
        {R"({"secure_api_base": "http://192.168.1.5:80"})", "loopback"},
        {R"({"upload_base": "ftp://127.0.0.1"})", "must use https"},
        {R"({"oauth_base": "https://api.smugmug.com/services"})", "without a path"},
        {R"({"api_base": "not a url"})", "not an address"},
        {R"({"keychain": "plaintext"})", "not a keychain backend"},
        {R"({"upload_silence": "soon"})", "not a number of seconds"},
        {R"({"upload_silence": "0"})", "from 0.1 to 86400"},
        {R"({"upload_silence": "12s"})", "not a number of seconds"},
        {R"({"feed_url": "http://updates.example.com/downloads/TroveliPhotoVersion.xml"})",
         "https"},
        {R"({"api_base": 5})", "must be a string"},
        {"{broken", "not valid JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        writeFile(row.file);
        Error error;
        // One bad value makes the whole load fail; it does not fall back to the default, which
        // could hide a typing mistake.
        EXPECT_FALSE(ServiceConfig::load(&error));
        EXPECT_EQ(error.domain, kConfigErrorDomain);
        EXPECT_NE(error.localizedDescription().find(row.mentions), std::string::npos)
            << error.localizedDescription();
    }
}

TEST(ServiceConfigAddresses, LoopbackHosts) {
    // Any address that starts with 127 counts as loopback, not just 127.0.0.1.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(isLoopbackHost(host));
    }
    // The name must match as a whole: "localhost.example.com" only begins like the local name and
    // can point anywhere.
    for (const char* host :
         {"128.0.0.1", "10.0.0.1", "::2", "localhost.example.com", "example.com", ""}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(isLoopbackHost(host));
    }
    // An IPv6 host stands in brackets in an address, and these must come off before the loopback
    // check. Passing nullptr for the error is allowed when the reason is not wanted.
    EXPECT_TRUE(validateBaseUrl("http://[::1]:8080", nullptr));
    // The host is loopback, so it is the user name in front of it that gets this address refused.
    EXPECT_FALSE(validateBaseUrl("http://user@127.0.0.1", nullptr));
}

}  // namespace
}  // namespace trovel
