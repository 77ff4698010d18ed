// ZTTrovelUpdateChecker: fetches the update feed, compares its version with ours and offers a
// newer one through the installed alert presenter (open the download page, later, or skip).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/operation_queue.h"
#include "platform/ui/alert_presenter.h"
#include "updates/update_feed.h"

namespace trovel {

enum class UpdateCheckOutcome {
    NoFeedAddress,    // the feed_url setting is empty: nothing fetched
    TransportFailed,  // no HTTP answer (error: the transport's)
    HttpFailed,       // an answer other than 2xx (kUpdateFeedHttpStatusError)
    FeedUnreadable,   // not a feed we read (kUpdateErrorDomain)
    NoVersion,        // a feed without a "Version" element
    UpToDate,         // the announced version is not newer than ours
    Skipped,          // newer, but the user chose to skip that version
    UpdateOffered,    // newer: the alert has been handed to the main queue
    Failed,           // an unexpected failure, logged as "Unexpected Exception "
};

std::string describe(UpdateCheckOutcome outcome);

struct UpdateCheckResult {
    UpdateCheckOutcome outcome = UpdateCheckOutcome::NoFeedAddress;
    Error error;                 // for TransportFailed, HttpFailed, FeedUnreadable
    std::string currentVersion;  // ours
    std::string versionString;   // the announced one, when there is one
    std::optional<std::string> details;
    std::optional<std::string> url;
};

// The buttons of the update alert, in their positions.
enum UpdateAlertButton : int {
    kShowDetailsButton = 0,    // default
    kRemindMeLaterButton = 1,  // alternate
    kSkipVersionButton = 2,    // other
};

// Failures are logged and show nothing: an update check runs unasked each time the pane is
// shown, and an offline user should not meet an error alert for it every time.
class ZTTrovelUpdateChecker : public std::enable_shared_from_this<ZTTrovelUpdateChecker> {
public:
    // The shared checker, made on first call, running our own version. cleanup() drops it; the
    // next call makes a new one. A check already under way finishes with the old one.
    static std::shared_ptr<ZTTrovelUpdateChecker> sharedUpdateChecker();
    static void cleanup();

    // A checker that takes the running version to be currentVersion (tests run others).
    explicit ZTTrovelUpdateChecker(std::string currentVersion);
    ZTTrovelUpdateChecker(const ZTTrovelUpdateChecker&) = delete;
    ZTTrovelUpdateChecker& operator=(const ZTTrovelUpdateChecker&) = delete;

    // Starts a check on the checker's worker queue and returns at once; the alert, if any,
    // comes on the main queue. The checker must be owned by a shared_ptr.
    void checkForUpdates();
    // As checkForUpdates, then done(result) on the main queue, whatever the outcome: a check the
    // user asked for can say why it found nothing.
    void checkForUpdates(std::function<void(const UpdateCheckResult&)> done);
    // One check on the calling thread: waits for the feed (up to 60 seconds), then, when a
    // newer version is not skipped, queues the alert on the main queue. Never throws.
    UpdateCheckResult checkNow();

    const std::string& currentVersion() const { return currentVersion_; }
    bool isBeta() const { return currentVersion_.find('b') != std::string::npos; }

    // Set by each check from the preference, or true when we run a beta.
    bool wantBetaVersions() const;
    void setWantBetaVersions(bool value);
    // The download page of the last feed read.
    std::optional<std::string> url() const;
    void setUrl(std::optional<std::string> url);

    // The alert of an offered update, as it is shown.
    static Alert updateAlert(const std::string& currentVersion, const std::string& versionString);

private:
    UpdateCheckResult check();
    void processResponse(const std::string& data, UpdateCheckResult& result);
    void notifyUpdate(UpdateCheckResult& result);
    static void present(const UpdateCheckResult& result);
    static void answer(int button, const UpdateCheckResult& result);

    const std::string currentVersion_;
    mutable std::mutex mutex_;
    bool wantBetaVersions_ = false;
    std::optional<std::string> url_;
    OperationQueue queue_{"UpdateCheckQueue", 1};
};

// Opens a download address in the browser when it is an http or https one; anything else a
// feed names (file:, javascript:, a program's own scheme) is refused and logged.
bool openDownloadPage(const std::optional<std::string>& url, Error* error = nullptr);

}  // namespace trovel
