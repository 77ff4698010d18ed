// Logging through log4cplus at four levels, each line tagged with file, line and function;
// "system log" lines go to syslog as well.
#pragma once

#include <string>
#include <string_view>

#include "platform/format.h"

namespace trovel::log {

enum class Level { Debug, Info, Warn, Error };

// Configures logging once: from TROVEL_LOG_CONFIG, else log4cplus.properties beside the
// executable, else share/trovel/log4cplus.properties next to it. A missing or broken file
// logs to stderr at info level; one whose configuration throws is said in the system log and
// then in ours. Safe to call many times; write() calls it itself.
void initialize();

// Whether a line of this level would be written (saves formatting work for debug lines).
bool enabled(Level level);

void write(Level level, const char* file, int line, const char* function, const std::string& text);

// Writes a line to the operating system's log (syslog, identity "trovel").
void system(const std::string& text);

// Where the configuration was read from, or empty when the fallback is in use.
std::string configurationSource();

}  // namespace trovel::log

#define TROVEL_LOG_AT(level, ...)                                     \
    do {                                                              \
        if (::trovel::log::enabled(level))                            \
            ::trovel::log::write(level, __FILE__, __LINE__, __func__, \
                                 ::trovel::format(__VA_ARGS__));      \
    } while (0)

#define TROVEL_LOG_DEBUG(...) TROVEL_LOG_AT(::trovel::log::Level::Debug, __VA_ARGS__)
#define TROVEL_LOG_INFO(...) TROVEL_LOG_AT(::trovel::log::Level::Info, __VA_ARGS__)
#define TROVEL_LOG_WARN(...) TROVEL_LOG_AT(::trovel::log::Level::Warn, __VA_ARGS__)
#define TROVEL_LOG_ERROR(...) TROVEL_LOG_AT(::trovel::log::Level::Error, __VA_ARGS__)
// A line for the operating system's log as well as ours, at the given level.
#define TROVEL_LOG_SYSTEM(level, ...)                                            \
    do {                                                                         \
        std::string trovel_text_ = ::trovel::format(__VA_ARGS__);                \
        ::trovel::log::write(level, __FILE__, __LINE__, __func__, trovel_text_); \
        ::trovel::log::system(trovel_text_);                                     \
    } while (0)
