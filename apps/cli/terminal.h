// The command line's terminal: alerts as printed lines (or a numbered question), a progress
// bar of bytes and photos, notices that no desktop server shows, reading a password without
// echo, and the escaping of text from outside before it reaches the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/export_protocols.h"
#include "platform/ui/alert_presenter.h"

namespace trovel::cli {

// Text that came from outside (file names, captions, gallery and account names, the service's
// and the update feed's texts) as it may reach the terminal: control characters (C0, DEL, C1)
// and bytes that are not UTF-8 become visible escapes (\n, \t, \r, \x1b, \u009b), so a name
// can neither break a line nor send the terminal a command. Every printer of the command line
// passes such text through this.
std::string printable(std::string_view text);
// The same for a text of several lines: each line escaped, the line breaks kept.
std::string printableLines(std::string_view text);

// The columns a printable() text takes on a terminal: a wide East Asian character two, a
// combining mark none, anything else one, whatever locale trovel runs in. For lining up
// columns of names, which count neither in bytes nor in code points.
size_t displayWidth(std::string_view text);
// The longest start of text that takes at most columns, cut between characters, and the
// columns it takes.
std::pair<std::string_view, size_t> fitColumns(std::string_view text, size_t columns);

// Prints alerts on stderr. With an interactive terminal a choice between several buttons is
// asked for; without one (cron, a script) nothing is chosen: the alert is printed and answered
// with kNoButton, so nothing is opened or changed on nobody's word. A single button is
// taken. Remembers the last alert for the caller.
class TerminalAlertPresenter : public AlertPresenter {
public:
    void present(const Alert& alert, Completion completion) override;
    std::optional<Alert> lastAlert;
};

// The run's progress. On a terminal one line, redrawn in place as it changes; elsewhere (a log,
// a pipe) one line per photo, when it is done. The bar and the photo number are the run's and
// never go back; what a photo said is not shown for the next one (a photo that is skipped is
// not "waiting for confirmation"), and a line without a message ends at its percentage.
class ProgressBar {
public:
    explicit ProgressBar(int64_t photos);
    void update(const ExportProgress& progress, int64_t photosDone);
    void finish();

private:
    std::string lineFor(int64_t photo, double fraction, const std::string& message) const;

    int64_t photos_;
    bool tty_;
    std::string lastLine_;
    double fraction_ = 0;           // of the whole run, as last shown
    int64_t done_ = 0;              // photos done, as last seen
    std::string message_;           // the message shown for the photo under way
    std::string staleMessage_;      // the last photo's message, until the next one says its own
    std::string lastPhotoMessage_;  // what the run said last once its last photo was done
    bool lastPrinted_ = false;
};

// Where the log lines go. By default to the log file (logFilePath()), so that a failure is told
// in its one "trovel:" line alone; with --verbose to the terminal, escaped like everything else
// it prints (a file name or a service text in a warning cannot send the terminal a command).
void routeTerminalLog(bool verbose);
// $XDG_STATE_HOME/trovel/trovel.log (else ~/.local/state/trovel/trovel.log).
std::string logFilePath();

// Prints a desktop notice that no server showed, as a line on stderr.
void printNotice(const std::string& title, const std::string& text);

std::optional<std::string> readPassword(const std::string& prompt);
bool stdinIsTerminal();
// Whether someone can answer: standard input and output are both terminals.
bool isInteractive();

}  // namespace trovel::cli
