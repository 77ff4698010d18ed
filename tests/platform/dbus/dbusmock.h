// Talks to a python-dbusmock mock on the private test bus: its recorded calls and plain calls.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace trovel::test {

using Variant = std::shared_ptr<GVariant>;

inline Variant adopt(GVariant* v) {
    return Variant(v, [](GVariant* p) {
        if (p) g_variant_unref(p);
    });
}

// The private bus the wrapper script started (it serves as session and system bus alike).
inline GDBusConnection* testBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no test bus: " << (error ? error->message : "?");
        if (error) g_error_free(error);
    }
    return bus;
}

// Calls a method and returns its reply tuple, or null with a test failure.
inline Variant callOnTestBus(const char* name, const char* path, const char* interface,
                             const char* method, GVariant* parameters, const char* replyType) {
    GDBusConnection* bus = testBus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << method << " failed: " << (error ? error->message : "?");
        if (error) g_error_free(error);
    }
    return adopt(reply);
}

struct MockCall {
    std::string method;
    std::vector<Variant> args;  // unboxed
};

// What the mock object at path recorded (methods added with AddMethod, which templates use).
inline std::vector<MockCall> mockCalls(const char* name, const char* path) {
    std::vector<MockCall> calls;
    Variant reply =
        callOnTestBus(name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, "(a(tsav))");
    if (!reply) return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(tsav))", &iter);
    guint64 when = 0;
    const char* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(iter, "(t&sav)", &when, &method, &args)) {
        MockCall call{method, {}};
        GVariant* arg = nullptr;
        while (g_variant_iter_loop(args, "v", &arg)) call.args.push_back(adopt(g_variant_ref(arg)));
        calls.push_back(std::move(call));
    }
    g_variant_iter_free(iter);
    return calls;
}

inline void clearMockCalls(const char* name, const char* path) {
    callOnTestBus(name, path, "org.freedesktop.DBus.Mock", "ClearCalls", nullptr, "()");
}

inline std::string str(const Variant& v) {
    return g_variant_get_string(v.get(), nullptr);
}

// The notification server's name and object, as the notification_daemon template serves them.
inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// The hint of that name in a Notify call's a{sv}: a string as it is, anything else printed;
// "(none)" when absent.
inline std::string notifyHint(const MockCall& call, const char* key) {
    GVariant* value = g_variant_lookup_value(call.args.at(6).get(), key, nullptr);
    if (!value) return "(none)";
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        text = g_variant_get_string(value, nullptr);
    } else {
        gchar* printed = g_variant_print(value, TRUE);
        text = printed;
        g_free(printed);
    }
    g_variant_unref(value);
    return text;
}

// One inhibitor lock as logind lists it: what, who, why, mode.
struct InhibitorLock {
    std::string what, who, why, mode;
    bool operator==(const InhibitorLock&) const = default;
};

// The locks the logind template holds now.
inline std::vector<InhibitorLock> logindLocks() {
    std::vector<InhibitorLock> locks;
    Variant reply =
        callOnTestBus("org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, "(a(ssssuu))");
    if (!reply) return locks;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(ssssuu))", &iter);
    const char *what, *who, *why, *mode;
    guint32 uid, pid;
    while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
        locks.push_back({what, who, why, mode});
    g_variant_iter_free(iter);
    return locks;
}

}  // namespace trovel::test
