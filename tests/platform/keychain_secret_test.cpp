// The Secret Service keychain against a real GNOME Keyring on a private session bus (run
// through tests/scripts/with-keyring): the keychain contract, and items as other clients of
// the keyring see them.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/keychain.h"
#include "platform/keychain_contract.h"

namespace trovel::test {
// Runs the shared keychain contract against the "secret-service" backend, then checks stored items
// from outside the class under test. The three tests below cross the boundary in different ways:
// one stores through the keychain and reads with plain libsecret calls, one stores with libsecret
// and reads through the keychain, and one stores and reads through two separate keychain objects.
// They use different service names, so an item left in the keyring by one is not found by another.
INSTANTIATE_TEST_SUITE_P(SecretService, KeychainContract, ::testing::Values("secret-service"));
}  // namespace trovel::test

namespace trovel {
namespace {

// Items with this service attribute, searched without our schema, as a password manager does.
std::vector<SecretItem*> searchAsAnotherClient(const std::string& service) {
    GError* error = nullptr;
    // The table has no destroy functions, so it only borrows its keys and values. The service
    // string must outlive it, which holds because the table is released before this function
    // returns.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    // SECRET_SEARCH_ALL asks for every match instead of the first one, so a duplicate would show
    // in the count. SECRET_SEARCH_LOAD_SECRETS fetches the secrets too, which
    // secret_item_get_secret needs later.
    GList* found = secret_service_search_sync(
        nullptr, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    std::vector<SecretItem*> items;
    for (GList* node = found; node; node = node->next)
        items.push_back(static_cast<SecretItem*>(node->data));
    // Frees only the list nodes. The references to the items pass to the returned vector, and the
    // caller must unref each one.
    g_list_free(found);
    return items;
}

TEST(SecretServiceKeychain, ItemsCarryOurSchemaAttributesAndARecognisableLabel) {
    SecretServiceKeychain keychain;
    Error error;
    ASSERT_TRUE(keychain.add(
        {"TrovelForiPhoto::OAuth::alice", "alice", "s3cret", "Trovel: SmugMug account alice"},
        &error))
        << error.description();
    auto items = searchAsAnotherClient("TrovelForiPhoto::OAuth::alice");
    // An assertion that ends the test, because front() on an empty vector would be undefined.
    ASSERT_EQ(items.size(), 1u);
    SecretItem* item = items.front();
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, "Trovel: SmugMug account alice");
    g_free(label);
    GHashTable* attributes = secret_item_get_attributes(item);
    // libsecret keeps the schema's name as an ordinary attribute called xdg:schema, so it can be
    // read without the schema itself.
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema")),
                 "org.trovel.Password");
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "account")), "alice");
    g_hash_table_unref(attributes);
    SecretValue* value = secret_item_get_secret(item);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(secret_value_get_text(value), "s3cret");
    secret_value_unref(value);
    for (auto* i : items) g_object_unref(i);
}

TEST(SecretServiceKeychain, ALongerPasswordWrittenElsewhereIsReadCutToTheLimit) {
    // Uses the schema name that the test above finds on the keychain's own items, so that find()
    // matches an item stored without the class. The null entry ends the attribute list.
    static const SecretSchema schema = {"org.trovel.Password",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    std::string longPassword(2000, 'p');
    // Marks the last character inside the limit. With nothing but p's, a cut that kept the end of
    // the password instead of its start would look the same.
    longPassword[kKeychainMaxPasswordLength - 1] = 'L';
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(
        &schema, SECRET_COLLECTION_DEFAULT, "written elsewhere", longPassword.c_str(), nullptr,
        &error, "service", "TrovelForiPhoto::OAuth::erin", "account", "erin", nullptr))
        << (error ? error->message : "");
    SecretServiceKeychain keychain;
    auto item = keychain.find("TrovelForiPhoto::OAuth::erin");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->password, longPassword.substr(0, kKeychainMaxPasswordLength));
    EXPECT_EQ(item->account, "erin");
}

TEST(SecretServiceKeychain, ItemsOutliveTheObjectThatStoredThem) {
    {
        // The inner scope destroys the writer before the reader exists, so the password can't come
        // from state held in the object.
        SecretServiceKeychain writer;
        ASSERT_TRUE(writer.add("TrovelForiPhoto::OAuth::frank", "frank", "kept"));
    }
    SecretServiceKeychain reader;
    auto item = reader.find("TrovelForiPhoto::OAuth::frank");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->password, "kept");
}

}  // namespace
}  // namespace trovel
