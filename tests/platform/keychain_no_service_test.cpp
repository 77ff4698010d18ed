// The Secret Service keychain where nothing serves org.freedesktop.secrets: every call fails
// with the error that says how to start one, and nothing is written anywhere instead. Run
// through tests/scripts/with-keyring --without-daemon (a private bus, no keyring, a temporary
// HOME); each case runs in its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/keychain.h"

namespace trovel {
namespace {

void expectNoService(const Error& error) {
    EXPECT_EQ(error.domain, kKeychainErrorDomain);
    EXPECT_EQ(error.code, kKeychainNoServiceError) << error.description();
    EXPECT_EQ(error.localizedDescription(), kNoSecretServiceText);
}

std::size_t filesUnder(const std::filesystem::path& root) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) ++n;
    return n;
}

void checkEveryCallFails() {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    std::size_t before = filesUnder(home);
    SecretServiceKeychain keychain;
    const std::string service = "TrovelForiPhoto::OAuth::alice";
    struct Row {
        const char* name;
        std::function<bool(Error*)> call;
    };
    const Row rows[] = {
        {"find", [&](Error* e) { return keychain.find(service, std::nullopt, e).has_value(); }},
        {"add", [&](Error* e) { return keychain.add(service, "alice", "secret", e); }},
        {"modify", [&](Error* e) { return keychain.modify(service, "alice", "secret", e); }},
        {"store",
         [&](Error* e) {
             return keychain.store({service, "alice", "secret", {}}, e);
         }},
        {"remove", [&](Error* e) { return keychain.remove(service, std::nullopt, e); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Error error;
        EXPECT_FALSE(row.call(&error));
        expectNoService(error);
    }
    EXPECT_EQ(filesUnder(home), before);
}

TEST(KeychainWithoutSecretService, ABusWithoutAKeyringFailsClearly) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run through tests/scripts/with-keyring --without-daemon";
    checkEveryCallFails();
}

TEST(KeychainWithoutSecretService, NoSessionBusAtAllFailsClearly) {
    auto dead = std::filesystem::temp_directory_path() / "trovel-no-bus-here";
    std::string address = "unix:path=" + dead.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    checkEveryCallFails();
}

}  // namespace
}  // namespace trovel
