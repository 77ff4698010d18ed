// Talks to a python-dbusmock mock on the private test bus: its recorded calls and plain calls.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace trovel::test {

using Variant = std::shared_ptr<GVariant>;

inline Variant adopt(GVariant* v) { return Variant(v, [](GVariant* p) { if (p) g_variant_unref(p); }); }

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
inline Variant callOnTestBus(const char* name, const char* path, const char* interface, const char* method,
                             GVariant* parameters, const char* replyType) {
    GDBusConnection* bus = testBus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, &error);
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
    Variant reply = callOnTestBus(name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, "(a(tsav))");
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

inline std::string str(const Variant& v) { return g_variant_get_string(v.get(), nullptr); }

}  // namespace trovel::test
