// Desktop notices: the notification server when there is one, the log and the front end's
// sink when there is not.
#include "upload/notice_delegate.h"

#include <mutex>

#include "platform/application.h"
#include "platform/log.h"

namespace trovel {

// Sends each notice to the desktop's notification server, or to the log and an installed sink when
// no server takes it. Whether a server answers is asked once, when an instance is made, and a post
// that fails later falls back for that notice alone. The shared instance and the sink have
// separate mutexes and lifetimes, so dropping the instance leaves the sink in place.
const char* const NoticeImageExported = "Image Exported";
const char* const NoticeImageTooLarge = "Image Too Large";
const char* const NoticeImageExportFailed = "Image Export Failed";
const char* const NoticeImageExportComplete = "Image Export Complete";

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<ZTTrovelNoticeDelegate> g_instance;

std::mutex g_sinkMutex;
NoticeSink g_sink;

// The freedesktop category that lets a server group and style the notice.
std::string categoryForKind(const std::string& kind) {
    if (kind == NoticeImageExportFailed || kind == NoticeImageTooLarge) return "transfer.error";
    if (kind == NoticeImageExported || kind == NoticeImageExportComplete)
        return "transfer.complete";
    // Any other kind gets an empty category.
    return {};
}

}  // namespace

std::shared_ptr<ZTTrovelNoticeDelegate> ZTTrovelNoticeDelegate::defaultInstance() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<ZTTrovelNoticeDelegate>();
    return g_instance;
}

void ZTTrovelNoticeDelegate::cleanup() {
    std::lock_guard lock(g_instanceMutex);
    // Drops only the shared reference; a caller still holding the old instance can go on using it.
    g_instance.reset();
}

void ZTTrovelNoticeDelegate::setFallbackSink(NoticeSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

ZTTrovelNoticeDelegate::ZTTrovelNoticeDelegate() : notifier_(kTrovelApplicationName) {
    usesServer_ = notifier_.isAvailable();
    if (usesServer_) {
        // The server learns our kinds from each notice's hint; the registration is what we
        // would announce, kept in the log for whoever configures the server.
        registrationDictionary();
    } else {
        TROVEL_LOG_INFO("No desktop notification server answers; notices go to the log");
    }
}

std::vector<std::string> ZTTrovelNoticeDelegate::allNotificationKinds() {
    return {NoticeImageExported, NoticeImageTooLarge, NoticeImageExportFailed,
            NoticeImageExportComplete};
}

nlohmann::json ZTTrovelNoticeDelegate::registrationDictionary() const {
    nlohmann::json kinds = allNotificationKinds();
    nlohmann::json registration = {{"AllNotifications", kinds}, {"DefaultNotifications", kinds}};
    TROVEL_LOG_INFO("Notice registration %@", registration);
    return registration;
}

void ZTTrovelNoticeDelegate::postNoticeNotification(const std::string& title,
                                                    const std::string& description,
                                                    const std::filesystem::path& iconPath,
                                                    const std::string& notificationName) {
    if (usesServer_) {
        DesktopNotice notice{title, description, iconPath, notificationName,
                             categoryForKind(notificationName)};
        Error error;
        // A failure falls through to the fallback. usesServer_ stays true, so the next notice
        // tries the server again.
        if (notifier_.post(notice, &error)) return;
        TROVEL_LOG_WARN("Desktop notice not shown: %@", error.localizedDescription());
    }
    postToFallback({notificationName, title, description});
}

void ZTTrovelNoticeDelegate::postToFallback(const FallbackNotice& notice) {
    TROVEL_LOG_INFO("Notice %@: %@ %@", notice.kind, notice.title, notice.text);
    NoticeSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        // Copied so that the sink runs outside the lock: it may then call setFallbackSink itself
        // without deadlock. In return, a sink replaced at this moment can still receive this one
        // notice.
        sink = g_sink;
    }
    // Calling an empty std::function would throw, so with no sink installed the log line is all
    // that remains.
    if (sink) sink(notice);
}

}  // namespace trovel
