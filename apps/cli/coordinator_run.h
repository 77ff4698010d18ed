// Drives the coordinator from the command line: a main loop on this thread, the controller
// over a host, and the waits for login and for the gallery lists.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/iphoto_controller.h"
#include "platform/main_queue.h"
#include "terminal.h"

namespace trovel::cli {

// A failure the command reports in one line, with its exit status.
class CliError : public std::runtime_error {
public:
    CliError(const std::string& text, int status = 1) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class CoordinatorRun {
public:
    explicit CoordinatorRun(ExportImageProtocol* host);
    ~CoordinatorRun();
    CoordinatorRun(const CoordinatorRun&) = delete;
    CoordinatorRun& operator=(const CoordinatorRun&) = delete;

    // Shows the pane (records built, observers on), logs the current account in with its
    // stored token and waits until its galleries are loaded. Throws CliError on failure.
    void loginAndLoad();
    // Runs the main loop until the predicate holds; false on time-out.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

    ZTTroveliPhotoController& controller() { return *controller_; }
    TerminalAlertPresenter& alerts() { return *alerts_; }

private:
    std::shared_ptr<RunLoopMainQueue> loop_;
    std::shared_ptr<MainQueue> previousLoop_;
    std::shared_ptr<TerminalAlertPresenter> alerts_;
    std::shared_ptr<AlertPresenter> previousAlerts_;
    std::shared_ptr<ZTTroveliPhotoController> controller_;
};

// The program settings, checked; throws CliError naming what is wrong.
void requireServiceConfig(bool needConsumer = true);

}  // namespace trovel::cli
