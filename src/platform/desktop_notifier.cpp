// Desktop notices over libnotify: one process-wide initialisation, one call per notice.
#include "platform/desktop_notifier.h"

#include <libnotify/notify.h>

#include "platform/format.h"
#include "platform/log.h"

namespace trovel {

namespace {

// libnotify keeps one application name per process; every notice also carries its own name
// (set on each notification), so the first notifier's name only matters for libnotify itself.
bool startLibnotify(const std::string& applicationName) {
    // call_once lets notifiers on several threads race here: one runs notify_init and the others
    // wait until started is set. The outcome is kept for the life of the process, so after a
    // failed start later calls return false without trying again.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [&] { started = notify_init(applicationName.c_str()); });
    return started;
}

// Each failure in serverInfo and post is reported under this one code; only the detail text tells
// them apart.
Error noServer(const std::string& detail) {
    return Error::make(kNotifyErrorDomain, kNoNotificationServer,
                       format("No desktop notification server answers: %@", detail));
}

// Owns one reference and drops it on every return path. It must not be copied, since each copy
// would release the same reference.
struct GObjectRef {
    gpointer object;
    ~GObjectRef() {
        if (object) g_object_unref(object);
    }
};

}  // namespace

DesktopNotifier::DesktopNotifier(std::string applicationName)
    : applicationName_(std::move(applicationName)) {}

// Asks the server anew on each call, so the answer follows a server that starts or stops later, at
// the cost of a D-Bus round trip.
bool DesktopNotifier::isAvailable() {
    return serverInfo().has_value();
}

std::optional<NotificationServerInfo> DesktopNotifier::serverInfo(Error* error) {
    std::lock_guard lock(mutex_);
    if (!startLibnotify(applicationName_)) {
        setError(error, noServer("libnotify could not start"));
        return std::nullopt;
    }
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec = nullptr;
    if (!notify_get_server_info(&name, &vendor, &version, &spec)) {
        setError(error, noServer("GetServerInformation failed on the session bus"));
        return std::nullopt;
    }
    // A missing field becomes empty text instead of a null pointer. The four strings are ours to
    // release, which is done only once info has been built from them.
    NotificationServerInfo info{name ? name : "", vendor ? vendor : "", version ? version : "",
                                spec ? spec : ""};
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec);
    return info;
}

bool DesktopNotifier::post(const DesktopNotice& notice, Error* error) {
    std::lock_guard lock(mutex_);
    if (!startLibnotify(applicationName_)) {
        setError(error, noServer("libnotify could not start"));
        return false;
    }
    // No icon is passed here; a picture travels as a hint further down.
    GObjectRef notification{
        notify_notification_new(notice.title.c_str(), notice.text.c_str(), nullptr)};
    auto* n = static_cast<NotifyNotification*>(notification.object);
    notify_notification_set_app_name(n, applicationName_.c_str());
    notify_notification_set_urgency(n, NOTIFY_URGENCY_NORMAL);
    notify_notification_set_timeout(n, NOTIFY_EXPIRES_DEFAULT);
    if (!notice.category.empty()) notify_notification_set_category(n, notice.category.c_str());
    if (!notice.kind.empty())
        notify_notification_set_hint_string(n, "x-trovel-kind", notice.kind.c_str());
    if (!notice.image.empty()) {
        // The hint wants a URI; a relative path would mean nothing to the server's process.
        std::error_code ec;
        auto absolute = std::filesystem::absolute(notice.image, ec);
        gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
        if (uri)
            notify_notification_set_hint_string(n, "image-path", uri);
        else
            TROVEL_LOG_DEBUG("No URI for notice image %@", notice.image.string());
        g_free(uri);
    }
    GError* failure = nullptr;
    // The lock is still held during this D-Bus call, so another post on this notifier waits for
    // the server's answer.
    if (!notify_notification_show(n, &failure)) {
        // The message belongs to failure, so the error has to be made before failure is freed.
        setError(error, noServer(failure ? failure->message : "unknown D-Bus failure"));
        if (failure) g_error_free(failure);
        return false;
    }
    return true;
}

}  // namespace trovel
