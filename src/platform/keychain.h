// The user's keychain: generic-password items found by service name, behind one interface with
// a Secret Service backend (the desktop's keyring) and an in-memory one (this process only).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace trovel {

inline constexpr const char* kKeychainErrorDomain = "org.trovel.keychain";

enum KeychainErrorCode : long {
    kKeychainNoServiceError = 1,  // no Secret Service answers on the session bus
    kKeychainItemNotFoundError = 2,
    kKeychainDuplicateItemError = 3,
    kKeychainPasswordTooLongError = 4,
    kKeychainFailedError = 5,  // the keyring answered with an error
    kKeychainUnknownBackendError = 6,
};

// Longest password an item holds; longer ones are refused when stored, so a read never cuts
// one short. Items written by other programs are read back cut to this length.
inline constexpr std::size_t kKeychainMaxPasswordLength = 1023;

// The text of the kKeychainNoServiceError error.
extern const char* const kNoSecretServiceText;

struct KeychainItem {
    std::string service;
    std::string account;
    std::string password;
    // What the desktop's password manager shows; empty: "Trovel: <account> (<service>)".
    std::string label;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // The item with this service name (and account name, when given). When several match,
    // the one changed last. Nothing and no error when there is none; nothing with an error
    // when the keychain could not be read.
    std::optional<KeychainItem> find(const std::string& service,
                                     const std::optional<std::string>& account = std::nullopt,
                                     Error* error = nullptr);
    // Adds an item; fails with kKeychainDuplicateItemError when one with the same service and
    // account name exists.
    bool add(const KeychainItem& item, Error* error = nullptr);
    bool add(const std::string& service, const std::string& account, const std::string& password,
             Error* error = nullptr);
    // Gives the item found by the service name this account name and password (and label);
    // fails with kKeychainItemNotFoundError when there is none.
    bool modify(const KeychainItem& item, Error* error = nullptr);
    bool modify(const std::string& service, const std::string& account, const std::string& password,
                Error* error = nullptr);
    // Modifies the item with this service name, or adds one when there is none.
    bool store(const KeychainItem& item, Error* error = nullptr);
    // Removes the items with this service name (and account name, when given); fails with
    // kKeychainItemNotFoundError when there is none.
    bool remove(const std::string& service,
                const std::optional<std::string>& account = std::nullopt, Error* error = nullptr);

    virtual std::string backendName() const = 0;

    // The backend the program's `keychain` setting names, made once per backend and shared.
    static std::shared_ptr<Keychain> current(Error* error = nullptr);
    // A backend by name: "secret-service" or "memory".
    static std::shared_ptr<Keychain> make(const std::string& backend, Error* error = nullptr);

    static std::string defaultLabel(const std::string& service, const std::string& account);

protected:
    // The backends' primitives. lookup() answers every item with the service name (and
    // account, when given), last changed first. put() creates or overwrites the item with the
    // item's service and account. erase() removes the matching items and says how many.
    virtual std::optional<std::vector<KeychainItem>> lookup(
        const std::string& service, const std::optional<std::string>& account, Error* error) = 0;
    virtual bool put(const KeychainItem& item, Error* error) = 0;
    virtual std::optional<std::size_t> erase(const std::string& service,
                                             const std::optional<std::string>& account,
                                             Error* error) = 0;
};

// Kept in this process only: for the demo and the tests.
class MemoryKeychain : public Keychain {
public:
    MemoryKeychain();
    ~MemoryKeychain() override;
    std::string backendName() const override { return "memory"; }

protected:
    std::optional<std::vector<KeychainItem>> lookup(const std::string& service,
                                                    const std::optional<std::string>& account,
                                                    Error* error) override;
    bool put(const KeychainItem& item, Error* error) override;
    std::optional<std::size_t> erase(const std::string& service,
                                     const std::optional<std::string>& account,
                                     Error* error) override;

private:
    struct Store;
    std::unique_ptr<Store> store_;
};

// The desktop's keyring over the Secret Service D-Bus interface (libsecret). Items carry the
// schema "org.trovel.Password" with the attributes "service" and "account".
class SecretServiceKeychain : public Keychain {
public:
    static constexpr const char* kSchemaName = "org.trovel.Password";

    std::string backendName() const override { return "secret-service"; }

protected:
    std::optional<std::vector<KeychainItem>> lookup(const std::string& service,
                                                    const std::optional<std::string>& account,
                                                    Error* error) override;
    bool put(const KeychainItem& item, Error* error) override;
    std::optional<std::size_t> erase(const std::string& service,
                                     const std::optional<std::string>& account,
                                     Error* error) override;
};

}  // namespace trovel
