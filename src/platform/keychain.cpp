// The keychain's common rules (length limit, duplicates, modify-or-add), backend choice and
// the in-memory backend.
#include "platform/keychain.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/service_config.h"

namespace trovel {

const char* const kNoSecretServiceText = TROVEL_N_(
    "No Secret Service is running (start gnome-keyring-daemon or KeePassXC's Secret "
    "Service, or set TROVEL_KEYCHAIN=memory)");

namespace {

Error keychainError(KeychainErrorCode code, const std::string& text) {
    return Error::make(kKeychainErrorDomain, code, text);
}

// The length counts bytes, not characters: 1023 bytes pass and 1024 are refused. The writing
// methods call this before their put(), so a password that is too long leaves the stored item as
// it was.
bool checkPassword(const KeychainItem& item, Error* error) {
    if (item.password.size() <= kKeychainMaxPasswordLength) return true;
    setError(error, keychainError(kKeychainPasswordTooLongError,
                                  format("The password for %@ is longer than %d bytes",
                                         item.service, kKeychainMaxPasswordLength)));
    return false;
}

// Works on its own copy, so the caller's item keeps its empty label. With service "mail" and
// account "ann" the label becomes "Trovel: ann (mail)"; a label already set is kept.
KeychainItem withLabel(KeychainItem item) {
    if (item.label.empty()) item.label = Keychain::defaultLabel(item.service, item.account);
    return item;
}

}  // namespace

std::string Keychain::defaultLabel(const std::string& service, const std::string& account) {
    return "Trovel: " + account + " (" + service + ")";
}

std::optional<KeychainItem> Keychain::find(const std::string& service,
                                           const std::optional<std::string>& account,
                                           Error* error) {
    require(!service.empty(), "Service must not be nil");
    auto items = lookup(service, account, error);
    // A failed lookup and an empty one both give nullopt here; only the error filled in by
    // lookup() tells them apart.
    if (!items || items->empty()) return std::nullopt;
    // lookup() puts the item changed last at the front, so taking the first one is what picks the
    // newest among several accounts.
    KeychainItem item = std::move(items->front());
    if (item.password.size() > kKeychainMaxPasswordLength)
        item.password.resize(kKeychainMaxPasswordLength);
    return item;
}

bool Keychain::add(const KeychainItem& item, Error* error) {
    require(!item.service.empty(), "Service must not be nil");
    if (!checkPassword(item, error)) return false;
    // Matches on service and account together, so a second account under the same service is no
    // duplicate.
    auto existing = lookup(item.service, item.account, error);
    if (!existing) return false;
    if (!existing->empty()) {
        setError(error, keychainError(kKeychainDuplicateItemError,
                                      format("A keychain item for %@ and %@ already exists",
                                             item.service, item.account)));
        return false;
    }
    return put(withLabel(item), error);
}

bool Keychain::add(const std::string& service, const std::string& account,
                   const std::string& password, Error* error) {
    return add(KeychainItem{service, account, password, {}}, error);
}

bool Keychain::modify(const KeychainItem& item, Error* error) {
    require(!item.service.empty(), "Service must not be nil");
    if (!checkPassword(item, error)) return false;
    // Searches by service alone because the account name itself may be changing. If "mail" is
    // stored for "ann" and the new item names "bob", this finds ann's item, put() writes bob's,
    // and the loop below then erases ann's.
    auto existing = lookup(item.service, std::nullopt, error);
    if (!existing) return false;
    if (existing->empty()) {
        setError(error, keychainError(kKeychainItemNotFoundError,
                                      format("No keychain item for %@", item.service)));
        return false;
    }
    // Write the new item before dropping any under another account name, so a failure
    // midway leaves the old secret rather than none.
    if (!put(withLabel(item), error)) return false;
    for (const auto& old : *existing) {
        // put() has just overwritten the item with this account, so erasing it here would delete
        // the new password.
        if (old.account == item.account) continue;
        // Tests whether erase() gave an answer, not its count: an old item that is already gone
        // counts as 0 removed and does not stop the loop.
        if (!erase(old.service, old.account, error)) return false;
    }
    return true;
}

bool Keychain::modify(const std::string& service, const std::string& account,
                      const std::string& password, Error* error) {
    return modify(KeychainItem{service, account, password, {}}, error);
}

// Any account under the service counts as existing, so storing "bob" where only "ann" is held
// replaces ann's item instead of adding a second one.
bool Keychain::store(const KeychainItem& item, Error* error) {
    require(!item.service.empty(), "Service must not be nil");
    auto existing = lookup(item.service, std::nullopt, error);
    if (!existing) return false;
    return existing->empty() ? add(item, error) : modify(item, error);
}

bool Keychain::remove(const std::string& service, const std::optional<std::string>& account,
                      Error* error) {
    require(!service.empty(), "Service must not be nil");
    auto removed = erase(service, account, error);
    // No value means the backend failed and has its own error; a count of 0 means that nothing
    // matched, which is reported below as not found.
    if (!removed) return false;
    if (*removed == 0) {
        setError(error, keychainError(kKeychainItemNotFoundError,
                                      format("No keychain item for %@", service)));
        return false;
    }
    return true;
}

// Each call builds a new object, so two "memory" keychains made here share no items. Callers that
// need the shared one go through current().
std::shared_ptr<Keychain> Keychain::make(const std::string& backend, Error* error) {
    if (backend == "secret-service") return std::make_shared<SecretServiceKeychain>();
    if (backend == "memory") return std::make_shared<MemoryKeychain>();
    setError(error, keychainError(kKeychainUnknownBackendError,
                                  format("'%@' is not a keychain backend (use secret-service or "
                                         "memory)",
                                         backend)));
    return nullptr;
}

std::shared_ptr<Keychain> Keychain::current(Error* error) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Keychain>> made;
    const std::string backend = ServiceConfig::current().keychain;
    // Held while the backend is made as well, so two threads asking at once get the same object.
    std::lock_guard lock(mutex);
    // Creates a null entry for a name not seen before. When make() fails the entry stays null, so
    // the next call tries again and reports the error again.
    auto& slot = made[backend];
    if (!slot) {
        slot = make(backend, error);
        if (slot) TROVEL_LOG_DEBUG("Keychain backend %@", backend);
    }
    return slot;
}

// Items are keyed by the pair of service and account, which allows one entry per pair. The mutex
// guards both the map and the clock.
struct MemoryKeychain::Store {
    struct Entry {
        KeychainItem item;
        std::uint64_t changed = 0;
    };
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Entry> items;
    // A counter, not a time: each put() takes the next number, so no two entries tie and the order
    // of changes is exact.
    std::uint64_t clock = 0;
};

MemoryKeychain::MemoryKeychain() : store_(std::make_unique<Store>()) {}
MemoryKeychain::~MemoryKeychain() = default;

std::optional<std::vector<KeychainItem>> MemoryKeychain::lookup(
    const std::string& service, const std::optional<std::string>& account, Error*) {
    std::lock_guard lock(store_->mutex);
    // These pointers lead into the map and hold only while the lock does, so the items are copied
    // out before returning.
    std::vector<const Store::Entry*> found;
    for (const auto& [key, entry] : store_->items)
        if (key.first == service && (!account || key.second == *account)) found.push_back(&entry);
    std::sort(found.begin(), found.end(),
              [](const Store::Entry* a, const Store::Entry* b) { return a->changed > b->changed; });
    std::vector<KeychainItem> items;
    items.reserve(found.size());
    for (const auto* entry : found) items.push_back(entry->item);
    return items;
}

bool MemoryKeychain::put(const KeychainItem& item, Error*) {
    std::lock_guard lock(store_->mutex);
    // Replaces the whole entry, label included, and its new number moves it to the front of later
    // lookups.
    store_->items[{item.service, item.account}] = Store::Entry{item, ++store_->clock};
    return true;
}

std::optional<std::size_t> MemoryKeychain::erase(const std::string& service,
                                                 const std::optional<std::string>& account,
                                                 Error*) {
    std::lock_guard lock(store_->mutex);
    return std::erase_if(store_->items, [&](const auto& pair) {
        return pair.first.first == service && (!account || pair.first.second == *account);
    });
}

}  // namespace trovel
