// The Secret Service backend of the keychain, over libsecret's asynchronous calls driven to
// completion on a main context of our own.
#include <libsecret/secret.h>

#include <mutex>

#include "platform/format.h"
#include "platform/keychain.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        SecretServiceKeychain::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// libsecret's own synchronous calls spin a private main context and drop it on return; the
// D-Bus proxies they create later hand their clean-up to that dead context, and it is never
// run. So we start the asynchronous calls on one long-lived context, run it until the answer
// is in, and flush it before letting go, so that clean-up runs too. One call at a time, since
// the context is driven by whichever thread is calling.
std::mutex g_mutex;

GMainContext* context() {
    static GMainContext* c = g_main_context_new();
    return c;
}

// Makes our context the calling thread's default for libsecret's calls, for one call.
class ContextScope {
public:
    ContextScope() { g_main_context_push_thread_default(context()); }
    ~ContextScope() {
        while (g_main_context_iteration(context(), FALSE)) {
        }
        g_main_context_pop_thread_default(context());
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

struct Pending {
    GAsyncResult* result = nullptr;
    ~Pending() {
        if (result) g_object_unref(result);
    }
    static void done(GObject*, GAsyncResult* result, gpointer data) {
        static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
    }
    // Runs the context until the call started with done() as its callback has answered.
    GAsyncResult* wait() {
        while (!result) g_main_context_iteration(context(), TRUE);
        return result;
    }
};

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error) g_error_free(error);
    }
};

// Points into the strings it is given, which must outlive it.
struct AttributeTable {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    AttributeTable(const std::string& service, const std::string* account) {
        g_hash_table_insert(table, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        if (account)
            g_hash_table_insert(table, const_cast<char*>("account"),
                                const_cast<char*>(account->c_str()));
    }
    ~AttributeTable() { g_hash_table_unref(table); }
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;
};

// Whether the failure means nobody serves org.freedesktop.secrets (or there is no bus at all),
// as opposed to a keyring that answered with an error.
bool isNoService(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
                return true;
            default:
                return false;
        }
    }
    // Connecting to the session bus itself failed (no address, nothing listening).
    return error->domain == G_IO_ERROR;
}

Error translate(const GError* error, const char* what) {
    if (isNoService(error)) {
        TROVEL_LOG_WARN("Keychain %@: no Secret Service: %@", what, error->message);
        return Error::make(kKeychainErrorDomain, kKeychainNoServiceError,
                           localized(kNoSecretServiceText));
    }
    TROVEL_LOG_WARN("Keychain %@ failed: %@", what, error->message);
    return Error::make(kKeychainErrorDomain, kKeychainFailedError,
                       format("The keychain could not %@ the item: %@", what, error->message));
}

std::string attribute(GHashTable* attributes, const char* name) {
    auto value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    return value ? value : "";
}

}  // namespace

std::optional<std::vector<KeychainItem>> SecretServiceKeychain::lookup(
    const std::string& service, const std::optional<std::string>& account, Error* error) {
    std::lock_guard lock(g_mutex);
    ContextScope scope;
    AttributeTable attributes(service, account ? &*account : nullptr);
    GErrorHolder failure;
    Pending search;
    secret_password_searchv(
        schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &Pending::done, &search);
    GList* found = secret_password_search_finish(search.wait(), &failure.error);
    if (failure.error) {
        setError(error, translate(failure.error, "read"));
        return std::nullopt;
    }
    struct Found {
        KeychainItem item;
        guint64 modified;
    };
    std::vector<Found> list;
    for (GList* node = found; node; node = node->next) {
        auto retrievable = static_cast<SecretRetrievable*>(node->data);
        GHashTable* itemAttributes = secret_retrievable_get_attributes(retrievable);
        Found entry{
            {attribute(itemAttributes, "service"), attribute(itemAttributes, "account"), {}, {}},
            secret_retrievable_get_modified(retrievable)};
        g_hash_table_unref(itemAttributes);
        gchar* label = secret_retrievable_get_label(retrievable);
        if (label) entry.item.label = label;
        g_free(label);
        Pending retrieve;
        secret_retrievable_retrieve_secret(retrievable, nullptr, &Pending::done, &retrieve);
        SecretValue* value =
            secret_retrievable_retrieve_secret_finish(retrievable, retrieve.wait(), &failure.error);
        if (failure.error) {
            g_list_free_full(found, g_object_unref);
            setError(error, translate(failure.error, "read"));
            return std::nullopt;
        }
        if (value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            entry.item.password.assign(bytes, length);
            secret_value_unref(value);
        }
        list.push_back(std::move(entry));
    }
    g_list_free_full(found, g_object_unref);
    std::stable_sort(list.begin(), list.end(),
                     [](const Found& a, const Found& b) { return a.modified > b.modified; });
    std::vector<KeychainItem> items;
    items.reserve(list.size());
    for (auto& entry : list) items.push_back(std::move(entry.item));
    return items;
}

bool SecretServiceKeychain::put(const KeychainItem& item, Error* error) {
    std::lock_guard lock(g_mutex);
    ContextScope scope;
    AttributeTable attributes(item.service, &item.account);
    SecretValue* value = secret_value_new(item.password.data(),
                                          static_cast<gssize>(item.password.size()), "text/plain");
    GErrorHolder failure;
    Pending store;
    secret_password_storev_binary(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  item.label.c_str(), value, nullptr, &Pending::done, &store);
    gboolean stored = secret_password_store_finish(store.wait(), &failure.error);
    secret_value_unref(value);
    if (!stored || failure.error) {
        if (failure.error) {
            setError(error, translate(failure.error, "store"));
        } else {
            setError(error, Error::make(kKeychainErrorDomain, kKeychainFailedError,
                                        "The keychain could not store the item"));
        }
        return false;
    }
    TROVEL_LOG_DEBUG("Keychain item stored for %@", item.service);
    return true;
}

std::optional<std::size_t> SecretServiceKeychain::erase(const std::string& service,
                                                        const std::optional<std::string>& account,
                                                        Error* error) {
    // Counted first, since the clear call only says whether anything went.
    auto existing = lookup(service, account, error);
    if (!existing) return std::nullopt;
    if (existing->empty()) return 0;
    std::lock_guard lock(g_mutex);
    ContextScope scope;
    AttributeTable attributes(service, account ? &*account : nullptr);
    GErrorHolder failure;
    Pending clear;
    secret_password_clearv(schema(), attributes.table, nullptr, &Pending::done, &clear);
    secret_password_clear_finish(clear.wait(), &failure.error);
    if (failure.error) {
        setError(error, translate(failure.error, "remove"));
        return std::nullopt;
    }
    return existing->size();
}

}  // namespace trovel
