// Desktop notices through the freedesktop notification service (libnotify over D-Bus).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/error.h"

namespace trovel {

inline constexpr const char* kNotifyErrorDomain = "org.trovel.notify";

// Error codes of kNotifyErrorDomain; the description carries D-Bus' own message.
enum NotifyErrorCode : long {
    kNoNotificationServer = 1,  // nobody answers for org.freedesktop.Notifications
};

struct DesktopNotice {
    std::string title;
    std::string text;
    // A picture shown with the notice (a photo's thumbnail); empty: none.
    std::filesystem::path image;
    // The program's own kind of notice ("Image Exported"), sent as the hint "x-trovel-kind";
    // servers that do not know the hint ignore it. Empty: none.
    std::string kind;
    // A freedesktop category such as "transfer.complete" or "transfer.error"; empty: none.
    std::string category;
};

struct NotificationServerInfo {
    std::string name;
    std::string vendor;
    std::string version;
    std::string specVersion;
};

// Posts notices on the session bus. Notices are neither sticky nor urgent and carry no
// actions. Calls may come from any thread; they are made one at a time.
class DesktopNotifier {
public:
    explicit DesktopNotifier(std::string applicationName = kTrovelApplicationName);
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    const std::string& applicationName() const { return applicationName_; }

    // Whether a notification server answers now (it may come and go with the desktop).
    bool isAvailable();
    // Who serves the notices; nothing when nobody answers.
    std::optional<NotificationServerInfo> serverInfo(Error* error = nullptr);

    // Shows one notice. False with kNoNotificationServer when no server answers; the caller
    // decides how else to tell the user.
    bool post(const DesktopNotice& notice, Error* error = nullptr);

private:
    std::string applicationName_;
    std::mutex mutex_;
};

}  // namespace trovel
