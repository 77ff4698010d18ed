// The behaviour every keychain backend owes, as one parameterised suite: a test file
// instantiates it with its backend's name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/keychain.h"
#include "platform/log_capture.h"

namespace trovel::test {

// The test parameter is the backend's name, which SetUp passes to Keychain::make. The cases go
// through the Keychain interface alone, so a new backend needs no cases of its own to be held to
// them.
class KeychainContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        Error error;
        keychain = Keychain::make(GetParam(), &error);
        // A fatal failure in SetUp keeps the test body from running, so the cases can use the
        // pointer without checking it.
        ASSERT_NE(keychain, nullptr) << error.description();
        service = serviceFor("alice");
    }

    // Service names of this test alone, so that the cases also hold when they share one
    // keyring (the binary run by hand).
    static std::string serviceFor(const std::string& user) {
        // The name ends in the running test's name, so this may be called only while a test is
        // running, SetUp included. Different users give different services within one test.
        return "TrovelForiPhoto::OAuth::" + user + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static void expectError(const Error& error, long code) {
        EXPECT_EQ(error.domain, kKeychainErrorDomain);
        EXPECT_EQ(error.code, code) << error.description();
    }

    std::shared_ptr<Keychain> keychain;
    std::string service;
};

TEST_P(KeychainContract, AMissingItemIsNothingWithoutAnError) {
    Error error;
    EXPECT_FALSE(keychain->find(service, std::nullopt, &error));
    // Absence and failure both return nothing; the error is what tells them apart, so it must stay
    // unset here.
    EXPECT_FALSE(error) << error.description();
}

TEST_P(KeychainContract, AddedItemsAreFoundByServiceAndAccount) {
    Error error;
    ASSERT_TRUE(keychain->add(service, "alice", "token-secret", &error)) << error.description();
    // Without an account the lookup matches on the service alone.
    auto item = keychain->find(service, std::nullopt, &error);
    ASSERT_TRUE(item) << error.description();
    EXPECT_EQ(item->service, service);
    EXPECT_EQ(item->account, "alice");
    EXPECT_EQ(item->password, "token-secret");
    // An item added without a label gets the default one, while the item for bob below keeps the
    // label it was given.
    EXPECT_EQ(item->label, Keychain::defaultLabel(service, "alice"));
    EXPECT_TRUE(keychain->find(service, std::string("alice")));
    EXPECT_FALSE(keychain->find(service, std::string("bob")));
    // Lookups match the whole service name, not a prefix of it.
    EXPECT_FALSE(keychain->find(service.substr(0, service.size() - 1)));
    EXPECT_FALSE(keychain->find(service + "x"));

    ASSERT_TRUE(keychain->add(
        KeychainItem{serviceFor("bob"), "bob", "other", "Trovel: SmugMug account bob"}));
    auto bob = keychain->find(serviceFor("bob"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->label, "Trovel: SmugMug account bob");
    // Adding an item for another service must leave the first one unchanged.
    EXPECT_EQ(keychain->find(service)->password, "token-secret");
}

TEST_P(KeychainContract, AddingTheSameServiceAndAccountTwiceIsRefused) {
    ASSERT_TRUE(keychain->add(service, "alice", "first"));
    Error error;
    // Service and account together identify an item. The refused call must not overwrite the
    // password, so a caller who wants to replace it has to use modify or store.
    EXPECT_FALSE(keychain->add(service, "alice", "second", &error));
    expectError(error, kKeychainDuplicateItemError);
    EXPECT_EQ(keychain->find(service)->password, "first");
}

TEST_P(KeychainContract, ModifyChangesTheItemFoundByService) {
    Error error;
    // Modify does not create an item: with nothing stored under the service it fails.
    EXPECT_FALSE(keychain->modify(service, "alice", "secret", &error));
    expectError(error, kKeychainItemNotFoundError);

    ASSERT_TRUE(keychain->add(service, "alice", "old"));
    ASSERT_TRUE(keychain->modify(service, "alice", "new", &error)) << error.description();
    EXPECT_EQ(keychain->find(service)->password, "new");

    // A new account name replaces the old item rather than adding a second one.
    ASSERT_TRUE(keychain->modify(service, "alice2", "newer", &error)) << error.description();
    auto item = keychain->find(service);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->account, "alice2");
    EXPECT_EQ(item->password, "newer");
    EXPECT_FALSE(keychain->find(service, std::string("alice")));
}

TEST_P(KeychainContract, StoreAddsOrModifies) {
    Error error;
    // The first call finds nothing and adds; the second finds the item and changes it, where add
    // would report a duplicate.
    ASSERT_TRUE(keychain->store({service, "alice", "one", {}}, &error)) << error.description();
    ASSERT_TRUE(keychain->store({service, "alice", "two", {}}, &error)) << error.description();
    EXPECT_EQ(keychain->find(service)->password, "two");
    ASSERT_TRUE(keychain->remove(service, std::string("alice")));
    EXPECT_FALSE(keychain->find(service));
}

TEST_P(KeychainContract, RemoveDeletesEveryMatchingItem) {
    Error error;
    // Unlike find, removing something that is not there is an error.
    EXPECT_FALSE(keychain->remove(service, std::nullopt, &error));
    expectError(error, kKeychainItemNotFoundError);

    ASSERT_TRUE(keychain->add(service, "alice", "a"));
    // Two accounts may share a service, since only the pair must be unique.
    ASSERT_TRUE(keychain->add(service, "alias", "b"));
    ASSERT_TRUE(keychain->add(serviceFor("carol"), "carol", "c"));
    // With an account given, just that item goes and its neighbour under the same service stays.
    ASSERT_TRUE(keychain->remove(service, std::string("alias"), &error)) << error.description();
    EXPECT_EQ(keychain->find(service)->account, "alice");
    ASSERT_TRUE(keychain->remove(service, std::nullopt, &error)) << error.description();
    EXPECT_FALSE(keychain->find(service));
    // Removing without an account must stop at the one service.
    EXPECT_EQ(keychain->find(serviceFor("carol"))->password, "c");
}

TEST_P(KeychainContract, PasswordsRoundTripUpToTheLimit) {
    struct Row {
        const char* name;
        std::string password;
        bool accepted;
    };
    std::string everyByte;
    // Starts at 1 to leave out the zero byte. The 255 bytes are not valid UTF-8 as a whole, so a
    // backend must store them as raw bytes and not as text.
    for (int i = 1; i < 256; ++i) everyByte += static_cast<char>(i);
    const Row rows[] = {
        {"empty", "", true},
        {"text", "b7a3e8f0c2d94e61a5f0c3b2e1d4a697", true},
        {"UTF-8", "p\xc3\xa4ss \xe2\x82\xac", true},
        {"every non-zero byte", everyByte, true},
        {"exactly the limit", std::string(kKeychainMaxPasswordLength, 'x'), true},
        {"one byte over", std::string(kKeychainMaxPasswordLength + 1, 'x'), false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A service name for each row, or the second add would be refused as a duplicate.
        std::string name = service + std::to_string(n++);
        Error error;
        EXPECT_EQ(keychain->add(name, "alice", row.password, &error), row.accepted)
            << error.description();
        if (!row.accepted) {
            expectError(error, kKeychainPasswordTooLongError);
            // A refused password must not leave a partial or shortened item behind.
            EXPECT_FALSE(keychain->find(name));
            // Modifying to a too-long password keeps the old one.
            ASSERT_TRUE(keychain->add(name, "alice", "kept"));
            // A fresh error, because the one above already holds the code expected here.
            Error modifyError;
            EXPECT_FALSE(keychain->modify(name, "alice", row.password, &modifyError));
            expectError(modifyError, kKeychainPasswordTooLongError);
            EXPECT_EQ(keychain->find(name)->password, "kept");
            continue;
        }
        auto item = keychain->find(name, std::nullopt, &error);
        ASSERT_TRUE(item) << error.description();
        EXPECT_EQ(item->password, row.password);
    }
}

TEST_P(KeychainContract, PasswordsNeverReachTheLog) {
    // Set up before the first call so that it covers every operation below.
    LogCapture log;
    // The later passwords are this text with a digit added, so one search at the end finds any of
    // them.
    const std::string secret = "do-not-log-7f3e9a";
    ASSERT_TRUE(keychain->add(service, "alice", secret));
    ASSERT_TRUE(keychain->find(service));
    ASSERT_TRUE(keychain->modify(service, "alice", secret + "2"));
    ASSERT_TRUE(keychain->store({service, "alice", secret + "3", {}}));
    Error error;
    // A duplicate, so this add is refused. Its result is ignored: the point is that the error path
    // must not write the password to the log either.
    keychain->add(service, "alice", secret, &error);
    ASSERT_TRUE(keychain->remove(service));
    EXPECT_FALSE(log.contains(secret));
}

TEST_P(KeychainContract, AnEmptyServiceNameIsAProgrammingError) {
    // An empty service name is the caller's mistake, so it throws instead of filling in an Error
    // that could be overlooked.
    EXPECT_THROW(keychain->find(""), ConsistencyError);
    EXPECT_THROW(keychain->add("", "alice", "x"), ConsistencyError);
    EXPECT_THROW(keychain->remove(""), ConsistencyError);
}

}  // namespace trovel::test
