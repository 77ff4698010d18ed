// The command line's drive of the coordinator.
#include "coordinator_run.h"

#include <iostream>

#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/paths.h"
#include "platform/service_config.h"

namespace trovel::cli {

void requireServiceConfig(bool needConsumer) {
    Error error;
    auto config = ServiceConfig::load(&error);
    if (!config) throw CliError(error.localizedDescription(), 2);
    if (needConsumer && (config->consumerKey.empty() || config->consumerSecret.empty()))
        throw CliError(
            format(localized("no OAuth consumer is set: set TROVEL_CONSUMER_KEY and "
                             "TROVEL_CONSUMER_SECRET (or \"consumer_key\" and "
                             "\"consumer_secret\" in %@) to the pair SmugMug issued you"),
                   (paths::configHome() / "trovel" / "service.json").string()),
            2);
    ServiceConfig::setCurrent(*config);
}

CoordinatorRun::CoordinatorRun(ExportImageProtocol* host)
    : loop_(std::make_shared<RunLoopMainQueue>()),
      alerts_(std::make_shared<TerminalAlertPresenter>()) {
    loop_->designateMainThread(std::this_thread::get_id());
    previousLoop_ = MainQueue::install(loop_);
    previousAlerts_ = AlertPresenter::install(alerts_);
    controller_ = ZTTroveliPhotoController::initWithExportImageObj(host);
    if (!controller_) throw CliError(localized("the exporter could not start; see the log"));
    // 'trovel check-update' asks for updates; other commands do not leave a check running.
    controller_->checksForUpdatesOnActivation = false;
}

CoordinatorRun::~CoordinatorRun() {
    controller_->viewWillBeDeactivated();
    // Work still queued for the main thread runs before the loop goes away.
    loop_->runUntil([this] { return loop_->pendingCount() == 0; }, std::chrono::seconds(5));
    controller_.reset();
    AlertPresenter::install(previousAlerts_);
    MainQueue::install(previousLoop_);
}

bool CoordinatorRun::runUntil(const std::function<bool()>& predicate,
                              std::chrono::milliseconds timeout) {
    return loop_->runUntil(predicate, timeout);
}

void CoordinatorRun::loginAndLoad() {
    auto& c = *controller_;
    // The handlers may still run from queued work after this returns: they share their state.
    auto loginNeededFlag = std::make_shared<bool>(false);
    bool& loginNeeded = *loginNeededFlag;
    c.sheetRegistry.addAction(
        sheets::login,
        [loginNeededFlag](const std::shared_ptr<ZTSmugmugSession>&) { *loginNeededFlag = true; });
    auto counts = std::make_shared<std::pair<bool, int>>(false, 0);  // started, finished loads
    int& loads = counts->second;
    int token = c.albumLoadingProgress.addObserver([counts, &c] {
        if (c.albumLoadingProgress.running())
            counts->first = true;
        else if (counts->first)
            ++counts->second;
    });
    c.viewWillBeActivated();
    // Opening the pane opened the upload ledger: what the user must hear of it, in one line.
    if (auto notice = c.ledgerNotice()) std::cerr << "trovel: " << printable(*notice) << "\n";
    // The pane logs in by itself when automatic login is on; the command line always does.
    runUntil([&] { return c.loginProgress.running() || c.session()->isLoggedIn() || loginNeeded; },
             std::chrono::seconds(1));
    if (!c.loginProgress.running() && !c.session()->isLoggedIn()) {
        if (!c.session()->canConnect())
            throw CliError(localized("no account is logged in: run 'trovel login' first"));
        loginNeeded = false;
        c.doLogin();
    }
    bool done = runUntil(
        [&] {
            return loads > 0 || alerts_->lastAlert.has_value() ||
                   (!c.loginProgress.running() && !c.session()->isLoggedIn() && loginNeeded);
        },
        std::chrono::seconds(120));
    c.albumLoadingProgress.removeObserver(token);
    if (alerts_->lastAlert) {
        std::string text = alerts_->lastAlert->messageText;
        if (!alerts_->lastAlert->informativeText.empty())
            text += " (" + alerts_->lastAlert->informativeText + ")";
        throw CliError(format(localized("%@; check the service address and your network, or run "
                                        "'trovel login' again"),
                              text));
    }
    if (!c.session()->isLoggedIn())
        throw CliError(format(localized("account %@ could not log in: run 'trovel login' again"),
                              c.session()->userName()));
    if (!done) throw CliError(localized("the service did not answer in time; try again later"));
}

}  // namespace trovel::cli
