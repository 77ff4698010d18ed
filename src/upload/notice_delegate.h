// The one place that posts the program's desktop notices: over the desktop's notification
// server when one answers, otherwise to the log and to whatever sink the front end installed
// (the command line prints them).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/desktop_notifier.h"

namespace trovel {

// Kinds of notice; the user may enable or disable each in the notification server.
extern const char* const NoticeImageExported;        // "Image Exported"
extern const char* const NoticeImageTooLarge;        // "Image Too Large"
extern const char* const NoticeImageExportFailed;    // "Image Export Failed"
extern const char* const NoticeImageExportComplete;  // "Image Export Complete"

// A notice that no server took.
struct FallbackNotice {
    std::string kind;
    std::string title;
    std::string text;
};
using NoticeSink = std::function<void(const FallbackNotice&)>;

class ZTTrovelNoticeDelegate {
public:
    // The shared instance, made on first call; cleanup() drops it and the next call makes a
    // new one, which asks again whether a server answers.
    static std::shared_ptr<ZTTrovelNoticeDelegate> defaultInstance();
    static void cleanup();

    // Where notices go when no server shows them, besides the log: the command line installs
    // one that prints to the terminal. Kept across cleanup(); an empty function removes it.
    static void setFallbackSink(NoticeSink sink);

    // Posts one notice: title, description, a picture (a photo's thumbnail; empty: none) and
    // the kind. A server that has gone away since start-up sends this notice to the fallback.
    void postNoticeNotification(const std::string& title, const std::string& description,
                                const std::filesystem::path& iconPath,
                                const std::string& notificationName);

    // The registration of the kinds: every kind, and the kinds enabled by default (the same
    // four), under "AllNotifications" and "DefaultNotifications"; logged when asked.
    nlohmann::json registrationDictionary() const;
    static std::vector<std::string> allNotificationKinds();
    const std::string& applicationName() const { return notifier_.applicationName(); }
    // Whether notices go to a server (decided when the instance was made).
    bool usesNotificationServer() const { return usesServer_; }

    ZTTrovelNoticeDelegate();
    ZTTrovelNoticeDelegate(const ZTTrovelNoticeDelegate&) = delete;
    ZTTrovelNoticeDelegate& operator=(const ZTTrovelNoticeDelegate&) = delete;

private:
    void postToFallback(const FallbackNotice& notice);

    DesktopNotifier notifier_;
    bool usesServer_ = false;
};

}  // namespace trovel
