// The update check: fetch on the checker's worker queue, the alert and its answer on the main
// queue.
#include "updates/update_checker.h"

#include <chrono>
#include <exception>

#include "platform/browser.h"
#include "platform/exception_barrier.h"
#include "platform/format.h"
#include "platform/http.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/service_config.h"
#include "platform/version.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

// Carries an update check from the feed request to the user's answer. checkNow() runs one on the
// calling thread and checkForUpdates() puts it on the checker's own queue; in both cases check()
// fetches, processResponse() parses and compares, and notifyUpdate() decides whether an alert goes
// to the main queue. One UpdateCheckResult is filled along the way, and the stage that ends the
// check sets its outcome. From the alert on, the static functions work on copies of that result,
// so they need no living checker.
std::mutex g_sharedMutex;
// Null until the first sharedUpdateChecker() and again after cleanup(); read and written only
// under g_sharedMutex.
std::shared_ptr<ZTTrovelUpdateChecker> g_shared;

}  // namespace

std::string describe(UpdateCheckOutcome outcome) {
    // There is no default label, so a compiler that checks enum switches can point at an outcome
    // added without a text.
    switch (outcome) {
        case UpdateCheckOutcome::NoFeedAddress:
            return TROVEL_N_("no feed address");
        case UpdateCheckOutcome::TransportFailed:
            return TROVEL_N_("transport failed");
        case UpdateCheckOutcome::HttpFailed:
            return TROVEL_N_("HTTP failure");
        case UpdateCheckOutcome::FeedUnreadable:
            return TROVEL_N_("feed unreadable");
        case UpdateCheckOutcome::NoVersion:
            return TROVEL_N_("no version in the feed");
        case UpdateCheckOutcome::UpToDate:
            return TROVEL_N_("up to date");
        case UpdateCheckOutcome::Skipped:
            return TROVEL_N_("skipped version");
        case UpdateCheckOutcome::UpdateOffered:
            return TROVEL_N_("update offered");
        case UpdateCheckOutcome::Failed:
            return TROVEL_N_("failed");
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return TROVEL_N_("unknown");
}

std::shared_ptr<ZTTrovelUpdateChecker> ZTTrovelUpdateChecker::sharedUpdateChecker() {
    std::lock_guard lock(g_sharedMutex);
    // Tested and made under one lock, so two first callers get the same checker. make_shared also
    // sets up the ownership that shared_from_this() relies on.
    if (!g_shared) g_shared = std::make_shared<ZTTrovelUpdateChecker>(kTrovelShortVersionString);
    return g_shared;
}

void ZTTrovelUpdateChecker::cleanup() {
    // Declared before the inner block so that it outlives the lock taken there.
    std::shared_ptr<ZTTrovelUpdateChecker> dropped;
    {
        std::lock_guard lock(g_sharedMutex);
        dropped.swap(g_shared);
    }
    // Released outside the lock: the last reference may wait for a check under way.
}

ZTTrovelUpdateChecker::ZTTrovelUpdateChecker(std::string currentVersion)
    : currentVersion_(std::move(currentVersion)) {}

bool ZTTrovelUpdateChecker::wantBetaVersions() const {
    std::lock_guard lock(mutex_);
    return wantBetaVersions_;
}

void ZTTrovelUpdateChecker::setWantBetaVersions(bool value) {
    std::lock_guard lock(mutex_);
    wantBetaVersions_ = value;
}

std::optional<std::string> ZTTrovelUpdateChecker::url() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock; a check on another thread may replace url_ right
    // afterwards.
    return url_;
}

void ZTTrovelUpdateChecker::setUrl(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}

void ZTTrovelUpdateChecker::checkForUpdates() {
    // The operation keeps the checker alive, so cleanup() during a check is safe.
    queue_.addOperationWithBlock([self = shared_from_this()] { self->checkNow(); });
}

void ZTTrovelUpdateChecker::checkForUpdates(std::function<void(const UpdateCheckResult&)> done) {
    queue_.addOperationWithBlock([self = shared_from_this(), done = std::move(done)] {
        UpdateCheckResult result = self->checkNow();
        // Copies both, because this operation and its locals may be gone when the main queue gets
        // to the block. An offered update's alert was queued earlier, inside checkNow().
        MainQueue::main().async([result, done] {
            if (done) done(result);
        });
    });
}

UpdateCheckResult ZTTrovelUpdateChecker::checkNow() {
    try {
        return check();
    } catch (const std::exception& e) {
        // Called directly too (check-update): the caller gets a failed result, not an exception.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
    } catch (...) {
        TROVEL_LOG_WARN("Unexpected Exception %@", "(not a std::exception)");
    }
    // Whatever check() had filled in is lost with the exception, so a new result is built. The
    // outcome must be set explicitly, since a fresh result says NoFeedAddress.
    UpdateCheckResult failed;
    failed.outcome = UpdateCheckOutcome::Failed;
    failed.currentVersion = currentVersion_;
    return failed;
}

UpdateCheckResult ZTTrovelUpdateChecker::check() {
    UpdateCheckResult result;
    result.currentVersion = currentVersion_;
    // Forgets the page of the previous check first, so that after a failed fetch or an unreadable
    // feed url() is empty instead of naming an old address.
    setUrl(std::nullopt);
    // Must come before processResponse(), which reads the flag back for the parser. Running
    // "1.4b1" accepts betas even with the preference off; running "1.4.2" follows the preference.
    setWantBetaVersions(ZTTrovelPreferences::sharedDefaults()->wantBetaUpdates() || isBeta());

    const std::string feedUrl = ServiceConfig::current().feedUrl;
    if (feedUrl.empty()) {
        TROVEL_LOG_INFO("No update feed address is set (feed_url); not checking for updates");
        result.outcome = UpdateCheckOutcome::NoFeedAddress;
        return result;
    }

    http::Request request;
    request.url = feedUrl;
    request.headers.push_back({"User-Agent", kTrovelUserAgentText});
    http::applyExchangeLimits(request, http::ExchangeKind::UpdateFeed);
    // Blocks until the transport is done, and has it write its error straight into the result the
    // caller will get.
    auto response = http::threadTransport().perform(request, &result.error);
    if (!response) {
        TROVEL_LOG_WARN("Unexpected error getting current version details: %@",
                        result.error.localizedDescription());
        result.outcome = UpdateCheckOutcome::TransportFailed;
        return result;
    }
    // Both ends belong to the accepted range: 200 and 299 pass, while a 304 or 404 arriving here
    // ends the check before its body is looked at.
    if (response->status < 200 || response->status > 299) {
        // The address passes through http::redactUrl() because this text is both logged and
        // returned to the caller.
        result.error =
            Error::make(kUpdateErrorDomain, kUpdateFeedHttpStatusError,
                        format(localized("The update feed %@ answered with HTTP status %ld"),
                               http::redactUrl(feedUrl), response->status));
        TROVEL_LOG_WARN("%@", result.error.localizedDescription());
        result.outcome = UpdateCheckOutcome::HttpFailed;
        return result;
    }
    // Tested after the status, so an oversized error page counts as HttpFailed. parseUpdateFeed()
    // reports the same error code when the text it is given exceeds its own limit.
    if (response->bodyTooLarge) {
        result.error = Error::make(
            kUpdateErrorDomain, kUpdateFeedTooLargeError,
            format(localized("The update feed %@ is larger than %lu bytes"),
                   http::redactUrl(feedUrl), static_cast<unsigned long>(request.maxResponseBytes)));
        TROVEL_LOG_WARN("%@", result.error.localizedDescription());
        result.outcome = UpdateCheckOutcome::FeedUnreadable;
        return result;
    }
    processResponse(response->body, result);
    return result;
}

void ZTTrovelUpdateChecker::processResponse(const std::string& data, UpdateCheckResult& result) {
    TROVEL_LOG_DEBUG("processResponse");
    auto feed = parseUpdateFeed(data, wantBetaVersions(), &result.error);
    if (!feed) {
        TROVEL_LOG_WARN("%@", result.error.localizedDescription());
        result.outcome = UpdateCheckOutcome::FeedUnreadable;
        return;
    }
    // Stored before the version is looked at, so a feed without a version, or with one that is not
    // newer, still leaves its download page in url() and in the result.
    setUrl(feed->url);
    result.details = feed->details;
    result.url = feed->url;
    if (!feed->versionString) {
        TROVEL_LOG_INFO("The update feed announces no version");
        result.outcome = UpdateCheckOutcome::NoVersion;
        return;
    }
    result.versionString = *feed->versionString;

    const VersionNumber running = parseVersionText(currentVersion_);
    if (running.isBeta)
        TROVEL_LOG_DEBUG("Current version is a beta %@ %@", currentVersion_, running.beta);
    // The feed reader fills the numbers but leaves isBeta false here; an announced beta shows only
    // in its beta number.
    const VersionNumber& announced = feed->announced;
    TROVEL_LOG_DEBUG("Version major %d %d, minor %d %d, build %d %d beta %d %d", running.major,
                     announced.major, running.minor, announced.minor, running.build,
                     announced.build, running.beta, announced.beta);
    // Running 1.4.2b3 and announced 1.4.2 have equal numbers, but a release beats a running beta,
    // so the update goes on to notifyUpdate(). Running 1.4.2 and announced 1.4.2 stops here as
    // UpToDate.
    if (!isNewerVersion(running, announced)) {
        result.outcome = UpdateCheckOutcome::UpToDate;
        return;
    }
    notifyUpdate(result);
}

void ZTTrovelUpdateChecker::notifyUpdate(UpdateCheckResult& result) {
    TROVEL_LOG_INFO("There is an update available, running %@, new version %@ (%@)",
                    result.currentVersion, result.versionString, result.details);
    // Compares whole texts, so skipping "1.4.2b3" hides neither "1.4.2b4" nor "1.4.2".
    if (ZTTrovelPreferences::sharedDefaults()->lastSkipVersion() == result.versionString) {
        result.outcome = UpdateCheckOutcome::Skipped;
        return;
    }
    // Set before the lambda copies the result. It says that the alert was queued, not that it was
    // seen: present() may still find no presenter.
    result.outcome = UpdateCheckOutcome::UpdateOffered;
    MainQueue::main().async([result] { present(result); });
}

Alert ZTTrovelUpdateChecker::updateAlert(const std::string& currentVersion,
                                         const std::string& versionString) {
    Alert alert;
    alert.messageText = localized("Update Available");
    alert.informativeText =
        format(localized("There is an update available, running %@, new version %@"),
               currentVersion, versionString);
    // The order must match UpdateAlertButton, because answer() receives only the position: 0 opens
    // the page, 1 does nothing, 2 skips. Moving a title here without its enumerator would attach
    // it to another action.
    alert.buttonTitles = {localized("Show Details"), localized("Remind me later"),
                          localized("Skip Version")};
    return alert;
}

void ZTTrovelUpdateChecker::present(const UpdateCheckResult& result) {
    auto presenter = AlertPresenter::installed();
    if (!presenter) {
        TROVEL_LOG_WARN("No alert presenter is installed; update %@ not shown",
                        result.versionString);
        return;
    }
    // The handler holds its own copy of the result, as the button may be pressed after present()
    // has returned and its reference has ended.
    presenter->present(updateAlert(result.currentVersion, result.versionString),
                       [result](int button) { runGuarded([&] { answer(button, result); }); });
}

void ZTTrovelUpdateChecker::answer(int button, const UpdateCheckResult& result) {
    if (button == kShowDetailsButton) {
        TROVEL_LOG_INFO("Show details");
        // Passes no error pointer, so a refused or failed opening is reported in the log alone.
        openDownloadPage(result.url);
    } else if (button == kSkipVersionButton) {
        TROVEL_LOG_INFO("Skip this version");
        // Saves the same text that notifyUpdate() compares at the next check.
        ZTTrovelPreferences::sharedDefaults()->setLastSkipVersion(result.versionString);
    }
    // "Remind me later" or a closed alert: the next check offers the same version again.
}

bool openDownloadPage(const std::optional<std::string>& url, Error* error) {
    // A feed without a download address gives no value, and one with url="" gives an empty string;
    // both end here.
    if (!url || url->empty()) {
        TROVEL_LOG_INFO("The update feed names no download address; nothing to open");
        setError(error, Error::make(kBrowserErrorDomain, kBrowserAddressRefusedError,
                                    localized("The update feed names no download address")));
        return false;
    }
    std::string why;
    // Has to precede the launch, since the address is whatever the feed says and
    // openUrlInBrowser() would otherwise get it untested.
    if (!isBrowsableUrl(*url, &why)) {
        TROVEL_LOG_WARN("Not opening the download address %@: %@", *url, why);
        setError(error,
                 Error::make(kBrowserErrorDomain, kBrowserAddressRefusedError,
                             format(localized("Not opening the download address: %@"), why)));
        return false;
    }
    Error launch;
    if (!openUrlInBrowser(*url, &launch)) {
        TROVEL_LOG_WARN("Could not open the download address: %@", launch.localizedDescription());
        // Moved out only after the log line above has read its description.
        setError(error, std::move(launch));
        return false;
    }
    return true;
}

}  // namespace trovel
