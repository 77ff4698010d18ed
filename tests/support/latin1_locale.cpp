// Finding or making a Latin-1 locale for the tests that must not depend on one.
#include "support/latin1_locale.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <clocale>

namespace trovel::testing {

namespace {
// Tried in this order. The locale made by localedef carries the first name, so a second pass finds
// it at once.
const char* const kNames[] = {"fr_FR.ISO-8859-1", "de_DE.ISO-8859-1", "en_US.ISO-8859-1",
                              "fr_FR.iso88591",   "de_DE.iso88591",   "en_US.iso88591"};
}  // namespace

// Needs savedLocale_ to be set: a name may be selected and still fail the letter test, and the
// saved locale is then put back.
bool Latin1Locale::tryNames() {
    for (const char* name : kNames) {
        // setlocale succeeding is not enough; the locale must also treat the byte 0xE9 as a
        // letter.
        if (std::setlocale(LC_ALL, name) && std::isalnum(0xE9)) {
            name_ = name;
            return true;
        }
    }
    std::setlocale(LC_ALL, savedLocale_.c_str());
    return false;
}

Latin1Locale::Latin1Locale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied at once, since later setlocale calls may overwrite the string they return.
    savedLocale_ = current ? current : "C";
    // Stays empty when the variable was unset, so the destructor can tell unset from set to an
    // empty value.
    if (const char* locpath = getenv("LOCPATH")) savedLocpath_ = locpath;
    if (tryNames()) {
        active_ = true;
        return;
    }
    // None installed: make one from the system's locale sources.
    madeDir_ =
        std::filesystem::temp_directory_path() / ("trovel-locale-" + std::to_string(::getpid()));
    // madeDir_ is set from here on, so the destructor removes the folder even when localedef
    // fails.
    std::filesystem::create_directories(madeDir_);
    const std::string command = "localedef -i fr_FR -f ISO-8859-1 " +
                                (madeDir_ / "fr_FR.ISO-8859-1").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why_ =
            "no Latin-1 locale is installed and localedef could not make one "
            "(the package 'locales' provides its sources)";
        return;
    }
    // Set only once the locale exists, and before the second tryNames, because glibc looks up
    // LOCPATH when setlocale is called.
    setenv("LOCPATH", madeDir_.c_str(), 1);
    if (tryNames()) {
        active_ = true;
        return;
    }
    why_ = "localedef made a Latin-1 locale, but it could not be selected";
}

Latin1Locale::~Latin1Locale() {
    // The old locale and LOCPATH come back before the folder goes.
    std::setlocale(LC_ALL, savedLocale_.c_str());
    if (savedLocpath_)
        setenv("LOCPATH", savedLocpath_->c_str(), 1);
    else
        unsetenv("LOCPATH");
    if (!madeDir_.empty()) {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(madeDir_, ec);
    }
}

}  // namespace trovel::testing
