// The command line's terminal: alerts as printed lines (or a numbered question), a progress
// bar of bytes and photos, and reading a password without echo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/export_protocols.h"
#include "platform/ui/alert_presenter.h"

namespace trovel::cli {

// Prints alerts on stderr. With an interactive terminal a choice between several buttons is
// asked for; otherwise the first button is taken. Remembers the last alert for the caller.
class TerminalAlertPresenter : public AlertPresenter {
public:
    void present(const Alert& alert, Completion completion) override;
    std::optional<Alert> lastAlert;
};

// One line, redrawn in place on a terminal: photos done of all, the current photo's bytes.
class ProgressBar {
public:
    explicit ProgressBar(int64_t photos);
    void update(const ExportProgress& progress, int64_t photosDone);
    void finish();

private:
    int64_t photos_;
    bool tty_;
    std::string lastLine_;
};

std::optional<std::string> readPassword(const std::string& prompt);
bool stdinIsTerminal();

}  // namespace trovel::cli
