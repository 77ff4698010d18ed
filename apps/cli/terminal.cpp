// Terminal alerts, the progress bar and the password prompt.
#include "terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/format.h"

namespace trovel::cli {

bool stdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

void TerminalAlertPresenter::present(const Alert& alert, Completion completion) {
    lastAlert = alert;
    std::cerr << alert.messageText;
    if (!alert.informativeText.empty()) std::cerr << "\n  " << alert.informativeText;
    std::cerr << "\n";
    int choice = alert.buttonTitles.empty() ? kNoButton : 0;
    if (alert.buttonTitles.size() > 1 && stdinIsTerminal()) {
        for (size_t i = 0; i < alert.buttonTitles.size(); ++i)
            std::cerr << "  " << (i + 1) << ") " << alert.buttonTitles[i] << "\n";
        std::cerr << "Choose 1-" << alert.buttonTitles.size() << " [1]: " << std::flush;
        std::string line;
        if (std::getline(std::cin, line) && !line.empty()) {
            try {
                int n = std::stoi(line);
                if (n >= 1 && n <= static_cast<int>(alert.buttonTitles.size())) choice = n - 1;
            } catch (const std::exception&) {
            }
        }
    }
    completion(choice);
}

ProgressBar::ProgressBar(int64_t photos) : photos_(photos), tty_(::isatty(STDERR_FILENO) == 1) {}

void ProgressBar::update(const ExportProgress& progress, int64_t photosDone) {
    double fraction =
        progress.totalItems ? static_cast<double>(progress.currentItem) / progress.totalItems : 0.0;
    if (fraction > 1) fraction = 1;
    int filled = static_cast<int>(fraction * 24);
    std::string bar(filled, '#');
    bar.resize(24, '-');
    std::string line = format(
        "[%@] photo %ld/%ld %3d%% %@", bar, static_cast<long>(std::min(photosDone + 1, photos_)),
        static_cast<long>(photos_), static_cast<int>(fraction * 100), progress.message);
    if (line == lastLine_) return;
    lastLine_ = line;
    if (tty_)
        std::fprintf(stderr, "\r%-100.100s", line.c_str());
    else if (fraction >= 1.0 || progress.currentItem == 0)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (tty_ && !lastLine_.empty()) std::fprintf(stderr, "\n");
}

std::optional<std::string> readPassword(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
    if (!ok) return std::nullopt;
    return line;
}

}  // namespace trovel::cli
