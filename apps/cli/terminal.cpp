// Terminal alerts, the progress bar, printed notices, the password prompt and escaping.
#include "terminal.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel::cli {

namespace {

// The length of the UTF-8 sequence that starts text at i, or 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a cut end).
size_t utf8Length(std::string_view text, size_t i, uint32_t& codePoint) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Columns of a code point where no UTF-8 locale can be had: combining marks and zero-width
// characters none, the East Asian wide and fullwidth blocks (and emoji) two.
int fallbackColumns(uint32_t c) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range kNone[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
                                      {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
                                      {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}};
    static constexpr Range kTwo[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                     {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                     {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                     {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                     {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (const Range& r : kNone)
        if (c >= r.first && c <= r.last) return 0;
    for (const Range& r : kTwo)
        if (c >= r.first && c <= r.last) return 2;
    return 1;
}

}  // namespace

std::pair<std::string_view, size_t> fitColumns(std::string_view text, size_t columns) {
    // wcwidth answers by the thread's character type: the user's locale may be "C" or Latin-1,
    // so the count is made in C.UTF-8, which glibc always has, for this thread only.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t previous = utf8 ? uselocale(utf8) : nullptr;
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t codePoint = 0;
        size_t length = utf8Length(text, i, codePoint);
        size_t width = 1;  // printable() leaves no stray byte; one would show as one column
        if (length == 0) {
            length = 1;
        } else {
            int w = utf8 ? wcwidth(static_cast<wchar_t>(codePoint)) : fallbackColumns(codePoint);
            width = w < 0 ? 1 : static_cast<size_t>(w);
        }
        // A combining mark takes no column and so stays with its letter.
        if (used + width > columns) break;
        used += width;
        i += length;
    }
    if (utf8) uselocale(previous);
    return {text.substr(0, i), used};
}

size_t displayWidth(std::string_view text) {
    return fitColumns(text, std::numeric_limits<size_t>::max()).second;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        size_t length = utf8Length(text, i, codePoint);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            ++i;
            continue;
        }
        if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(codePoint));
            out += escape;
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
            out += escape;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string printableLines(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out += printable(text.substr(start));
            break;
        }
        out += printable(text.substr(start, end - start));
        out += '\n';
        start = end + 1;
    }
    return out;
}

bool stdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool isInteractive() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

void printNotice(const std::string& title, const std::string& text) {
    std::string line = title.empty()  ? printable(text)
                       : text.empty() ? printable(title)
                                      : printable(title) + ": " + printable(text);
    // On a terminal the progress bar is redrawn in place: the notice takes its line first.
    bool tty = ::isatty(STDERR_FILENO) == 1;
    std::fprintf(stderr, "%s%s\n", tty ? "\r\x1b[K" : "", line.c_str());
    std::fflush(stderr);
}

void TerminalAlertPresenter::present(const Alert& alert, Completion completion) {
    lastAlert = alert;
    std::cerr << printable(alert.messageText);
    if (!alert.informativeText.empty()) std::cerr << "\n  " << printable(alert.informativeText);
    std::cerr << "\n";
    int choice = alert.buttonTitles.empty() ? kNoButton : 0;
    if (alert.buttonTitles.size() > 1 && !isInteractive()) {
        // Nobody can answer: no button is taken on their behalf.
        std::cerr << "  " << localized("(no terminal to answer; nothing chosen)") << "\n";
        choice = kNoButton;
    } else if (alert.buttonTitles.size() > 1) {
        for (size_t i = 0; i < alert.buttonTitles.size(); ++i)
            std::cerr << "  " << (i + 1) << ") " << printable(alert.buttonTitles[i]) << "\n";
        std::cerr << format(localized("Choose 1-%lu [1]: "), alert.buttonTitles.size())
                  << std::flush;
        std::string line;
        if (std::getline(std::cin, line) && !line.empty()) {
            try {
                int n = std::stoi(line);
                if (n >= 1 && n <= static_cast<int>(alert.buttonTitles.size())) choice = n - 1;
            } catch (const std::exception&) {
                // Not a number: the first button, as for an empty answer.
            }
        }
    }
    completion(choice);
}

ProgressBar::ProgressBar(int64_t photos) : photos_(photos), tty_(::isatty(STDERR_FILENO) == 1) {}

std::string ProgressBar::lineFor(int64_t photo, double fraction, const std::string& message) const {
    std::string bar(static_cast<size_t>(fraction * 24), '#');
    bar.resize(24, '-');
    std::string line = format(localized("[%@] photo %ld/%ld %3d%%"), bar, static_cast<long>(photo),
                              static_cast<long>(photos_), static_cast<int>(fraction * 100));
    if (!message.empty()) line += " " + printable(message);
    return line;
}

void ProgressBar::update(const ExportProgress& progress, int64_t photosDone) {
    double within = progress.totalItems ? static_cast<double>(progress.currentItem) /
                                              static_cast<double>(progress.totalItems)
                                        : 0.0;
    within = std::clamp(within, 0.0, 1.0);
    photosDone = std::clamp<int64_t>(photosDone, done_, photos_);
    if (photosDone > done_) {
        // The photos done since the last look: off a terminal, a line for each. The last
        // photo's waits for finish(): what the run says after it (the caption update, "Upload
        // complete") is about that photo.
        if (!tty_)
            for (int64_t photo = done_ + 1; photo <= std::min(photosDone, photos_ - 1); ++photo)
                std::fprintf(
                    stderr, "%s\n",
                    lineFor(photo, static_cast<double>(photo) / static_cast<double>(photos_),
                            photo == photosDone ? message_ : std::string())
                        .c_str());
        if (photosDone == photos_) {
            lastPhotoMessage_ = message_.empty() ? progress.message : message_;
        } else {
            staleMessage_ = message_.empty() ? progress.message : message_;
            message_.clear();
        }
        done_ = photosDone;
    }
    if (!progress.message.empty() && progress.message != staleMessage_) {
        message_ = progress.message;
        if (done_ == photos_) lastPhotoMessage_ = message_;
        staleMessage_.clear();
    }
    double fraction = photos_ > 0 ? (static_cast<double>(done_) + (done_ < photos_ ? within : 0)) /
                                        static_cast<double>(photos_)
                                  : within;
    fraction_ = std::max(fraction_, std::min(fraction, 1.0));
    std::string line = lineFor(std::min(done_ + 1, photos_), fraction_, message_);
    if (line == lastLine_) return;
    lastLine_ = line;
    // A wait the service asked for holds the run where it is: off a terminal it gets a line of
    // its own, or a log of the run would show nothing for its length.
    if (!tty_ && progress.waitSeconds > 0) std::fprintf(stderr, "%s\n", line.c_str());
    if (tty_) {
        // One line that the next overwrites: longer than the terminal it would wrap, and the
        // carriage return would go back to its last part only. Cut between characters, never
        // inside one, and the rest of the old line erased.
        winsize size{};
        size_t columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1
                             ? size.ws_col - 1u
                             : 79u;
        std::string_view shown = fitColumns(line, columns).first;
        std::fprintf(stderr, "\r%.*s\x1b[K", static_cast<int>(shown.size()), shown.data());
    }
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (tty_ && !lastLine_.empty()) std::fprintf(stderr, "\n");
    if (!tty_ && done_ == photos_ && photos_ > 0 && !lastPrinted_) {
        lastPrinted_ = true;
        std::fprintf(stderr, "%s\n", lineFor(photos_, 1.0, lastPhotoMessage_).c_str());
    }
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
