// Puts the process under a Latin-1 locale for a test, as a user's setlocale(LC_ALL, "") may:
// one the system has, or one made with localedef into a private folder (LOCPATH).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace trovel::testing {

class Latin1Locale {
public:
    Latin1Locale();
    ~Latin1Locale();
    Latin1Locale(const Latin1Locale&) = delete;
    Latin1Locale& operator=(const Latin1Locale&) = delete;

    // True when the locale is in force and classifies 0xE9 ("é" in Latin-1) as a letter.
    bool active() const { return active_; }
    // The name it was selected by (for LC_ALL of a child process).
    const std::string& name() const { return name_; }
    // Why no such locale could be had.
    const std::string& why() const { return why_; }

private:
    bool tryNames();

    bool active_ = false;
    std::string name_;
    std::string why_;
    std::string savedLocale_;
    std::optional<std::string> savedLocpath_;
    std::filesystem::path madeDir_;
};

}  // namespace trovel::testing
