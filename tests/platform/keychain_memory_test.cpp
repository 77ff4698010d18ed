// The in-memory keychain against the keychain contract, and the choice of backend by setting.
#include <gtest/gtest.h>

#include "platform/keychain.h"
#include "platform/keychain_contract.h"
#include "platform/service_config.h"

namespace trovel::test {
INSTANTIATE_TEST_SUITE_P(Memory, KeychainContract, ::testing::Values("memory"));
}  // namespace trovel::test

namespace trovel {
namespace {

TEST(Keychain, TheSettingChoosesTheBackendAndEachIsShared) {
    ServiceConfig config;
    config.keychain = "memory";
    ServiceConfig::setCurrent(config);
    auto memory = Keychain::current();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->backendName(), "memory");
    ASSERT_TRUE(memory->add("TrovelForiPhoto::OAuth::dave", "dave", "s"));
    // Another call answers the same store, so what one part stores another reads.
    EXPECT_EQ(Keychain::current(), memory);
    EXPECT_EQ(Keychain::current()->find("TrovelForiPhoto::OAuth::dave")->password, "s");

    config.keychain = "secret-service";
    ServiceConfig::setCurrent(config);
    auto secret = Keychain::current();
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->backendName(), "secret-service");
    ServiceConfig::reset();
}

TEST(Keychain, AnUnknownBackendIsAnError) {
    Error error;
    EXPECT_EQ(Keychain::make("plain-file", &error), nullptr);
    EXPECT_EQ(error.domain, kKeychainErrorDomain);
    EXPECT_EQ(error.code, kKeychainUnknownBackendError);
    EXPECT_NE(error.localizedDescription().find("plain-file"), std::string::npos);
}

TEST(Keychain, SeparateMemoryKeychainsDoNotShareItems) {
    MemoryKeychain a, b;
    ASSERT_TRUE(a.add("s", "x", "p"));
    EXPECT_FALSE(b.find("s"));
}

}  // namespace
}  // namespace trovel
