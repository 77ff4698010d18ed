// log4cplus set-up and the syslog bridge.
#include "platform/log.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <syslog.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/paths.h"

namespace trovel::log {
namespace {

// Sends log lines through one log4cplus logger, with a separate path to syslog. Whichever entry
// point other than system() is called first triggers the one-time set-up, which tries candidate
// files in order and settles for stderr when no appender results. Set-up code must not call back
// into initialize(), as that would re-enter the same call_once; system() needs no set-up, so it
// can report failures from inside it.
std::once_flag g_once;
std::string g_source;

log4cplus::Logger& logger() {
    static log4cplus::Logger l = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("trovel"));
    return l;
}

log4cplus::LogLevel toLog4cplus(Level level) {
    switch (level) {
        case Level::Debug:
            return log4cplus::DEBUG_LOG_LEVEL;
        case Level::Info:
            return log4cplus::INFO_LOG_LEVEL;
        case Level::Warn:
            return log4cplus::WARN_LOG_LEVEL;
        case Level::Error:
            return log4cplus::ERROR_LOG_LEVEL;
    }
    return log4cplus::INFO_LOG_LEVEL;
}

void configureFallback() {
    auto root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true /*stderr*/));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(
        LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%b:%L %M] %m%n")));
    root.addAppender(appender);
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

// The exception being handled, in words.
std::string currentExceptionText() {
    try {
        // Rethrows the exception in flight to sort it by type, so call this only while one is
        // being handled; otherwise the process terminates.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not a standard exception)";
    }
}

// Checks both loggers, since a file may attach appenders to either; those attached only to other
// loggers do not count.
bool hasAppenders() {
    if (!log4cplus::Logger::getRoot().getAllAppenders().empty()) return true;
    return !logger().getAllAppenders().empty();
}

void doInitialize() {
    // Static, because log4cplus shuts down when its last Initializer is destroyed; a plain local
    // would end logging on return.
    static log4cplus::Initializer initializer;
    std::vector<std::filesystem::path> candidates;
    if (const char* env = std::getenv("TROVEL_LOG_CONFIG"); env && *env)
        candidates.emplace_back(env);
    auto dir = paths::executableDirectory();
    if (!dir.empty()) {
        candidates.push_back(dir / "log4cplus.properties");
        candidates.push_back(dir / ".." / "share" / "trovel" / "log4cplus.properties");
    }
    // What a configuration that threw said: for the operating system's log at once, and for
    // ours once one is set up (write() cannot be called from here).
    std::string failure;
    auto configured = [&failure] {
        // forcedLog skips the logger's level check, so this warning passes even if the file set
        // the level to ERROR.
        if (!failure.empty())
            logger().forcedLog(log4cplus::WARN_LOG_LEVEL, LOG4CPLUS_STRING_TO_TSTRING(failure),
                               __FILE__, __LINE__, "initialize");
    };
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::ifstream probe(path);
        if (!probe) continue;
        try {
            log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_TEXT(path.string()));
        } catch (...) {
            // A file log4cplus cannot read is as good as none: the next one, or stderr.
            failure = "Unexpected exception configuring logging " + currentExceptionText();
            system(failure);
            // doConfigure may have attached appenders before it threw; left in place, they would
            // write alongside those of the next file.
            log4cplus::Logger::getRoot().removeAllAppenders();
            logger().removeAllAppenders();
            continue;
        }
        if (hasAppenders()) {
            g_source = path.string();
            configured();
            return;
        }
        // A file that configured no appender is as good as broken: fall back below.
        log4cplus::Logger::getRoot().removeAllAppenders();
        logger().removeAllAppenders();
        // Later candidates are not tried: if TROVEL_LOG_CONFIG names a file without appenders,
        // stderr is used even when log4cplus.properties sits beside the executable.
        break;
    }
    configureFallback();
    configured();
}

}  // namespace

void initialize() {
    std::call_once(g_once, doInitialize);
}

bool enabled(Level level) {
    initialize();
    return logger().isEnabledFor(toLog4cplus(level));
}

void write(Level level, const char* file, int line, const char* function, const std::string& text) {
    initialize();
    auto ll = toLog4cplus(level);
    if (!logger().isEnabledFor(ll)) return;
    logger().forcedLog(ll, LOG4CPLUS_STRING_TO_TSTRING(text), file, line, function);
}

void system(const std::string& text) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("trovel", LOG_PID, LOG_USER); });
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    syslog(LOG_NOTICE, "%s", text.c_str());
}

std::string configurationSource() {
    initialize();
    // Written only during set-up, which initialize() has completed by now, so no lock is needed.
    return g_source;
}

}  // namespace trovel::log
