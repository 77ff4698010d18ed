// Test support for the sheets against the real emulator: the emulator and a private HOME, our
// own main loop with a presenter that records alerts, and waiting for a sheet's calls.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "platform/notification_center.h"
#include "support/emulator_session_fixture.h"

namespace trovel::testing {

class SheetsAgainstEmulator : public SessionAgainstEmulator {
protected:
    explicit SheetsAgainstEmulator(const nlohmann::json& fixture)
        : SessionAgainstEmulator(fixture) {}

    void SetUp() override {
        SessionAgainstEmulator::SetUp();
        if (HasFatalFailure()) return;
        env_ = std::make_unique<CoordinatorEnvironment>(home_);
    }
    void TearDown() override {
        for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
        if (env_) env_->drain();
        env_.reset();
        SessionAgainstEmulator::TearDown();
    }

    // Runs the main loop until the predicate holds; false after the time-out.
    bool waitFor(const std::function<bool()>& predicate) {
        return env_->runUntil(predicate, std::chrono::seconds(30));
    }
    // Counts the notifications of this name from now on.
    std::shared_ptr<std::vector<Notification>> record(const std::string& name) {
        auto seen = std::make_shared<std::vector<Notification>>();
        tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [seen](const Notification& n) { seen->push_back(n); }));
        return seen;
    }
    // How many request tokens the browser stand-in has approved so far.
    size_t approvals() {
        std::ifstream in(approved_);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    bool waitForApprovals(size_t count) {
        return waitFor([&] { return approvals() >= count; });
    }
    const std::vector<Alert>& alerts() { return env_->presenter->alerts; }
    // How many calls of this API method the emulator has answered.
    int callsOf(const std::string& method) {
        auto log = emulator_.requestLog();
        return log["by_method"].value(method, 0);
    }

    std::unique_ptr<CoordinatorEnvironment> env_;
    std::vector<ObserverToken> tokens_;
};

}  // namespace trovel::testing
