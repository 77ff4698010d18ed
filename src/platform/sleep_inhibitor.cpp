// The sleep inhibitor over GIO's D-Bus client: logind's Manager.Inhibit returns the lock as a
// file descriptor.
#include "platform/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "platform/log.h"

namespace trovel {

namespace {

constexpr int kCallTimeoutMs = 5000;

std::string takeMessage(GError* error) {
    std::string text = error ? error->message : "unknown D-Bus failure";
    if (error) g_error_free(error);
    return text;
}

// A connection of our own rather than GIO's shared system-bus singleton: the lock lives in the
// descriptor, not in the connection, so the connection is closed as soon as the call is done
// and nothing stays connected to the system bus between exports.
GDBusConnection* connectSystemBus(std::string* failure) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
        *failure = takeMessage(error);
        return nullptr;
    }
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
    if (!bus) *failure = takeMessage(error);
    return bus;
}

}  // namespace

SleepInhibitor SleepInhibitor::acquire(const std::string& who, const std::string& why) {
    std::string failure;
    GDBusConnection* bus = connectSystemBus(&failure);
    if (!bus) {
        TROVEL_LOG_INFO("No sleep inhibitor, the system bus is not reachable: %@", failure);
        return {};
    }
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "idle:sleep", who.c_str(), why.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr,
        &error);
    int fd = -1;
    if (!reply) {
        failure = takeMessage(error);
    } else {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        // g_unix_fd_list_get hands out a duplicate; the list closes its own copy when freed.
        fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fd < 0) failure = fds ? takeMessage(error) : "the reply carried no descriptor";
        g_variant_unref(reply);
    }
    if (fds) g_object_unref(fds);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (fd < 0) {
        TROVEL_LOG_INFO("No sleep inhibitor from logind: %@", failure);
        return {};
    }
    TROVEL_LOG_DEBUG("Holding a logind idle:sleep inhibitor for %@", who);
    return SleepInhibitor(fd);
}

SleepInhibitor::~SleepInhibitor() {
    release();
}

SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SleepInhibitor::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace trovel
