// Where the command line's log lines go: the log file, or (--verbose) the terminal, escaped
// like everything else it prints.
#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/log.h"
#include "terminal.h"

namespace trovel::cli {
namespace {

// Hands each event to the console appender it replaces with its message escaped, so that
// the configured layout, level and filters stay as they were.
class EscapingAppender : public log4cplus::Appender {
public:
    explicit EscapingAppender(log4cplus::SharedAppenderPtr inner) : inner_(std::move(inner)) {
        setName(inner_->getName());
    }
    ~EscapingAppender() override { destructorImpl(); }
    void close() override { inner_->close(); }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        log4cplus::spi::InternalLoggingEvent escaped(
            event.getLoggerName(), event.getLogLevel(),
            LOG4CPLUS_STRING_TO_TSTRING(printable(LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()))),
            event.getFile().c_str(), event.getLine(), event.getFunction().c_str());
        inner_->doAppend(escaped);
    }

private:
    log4cplus::SharedAppenderPtr inner_;
};

// Puts each console appender of the logger behind the escaping one, or (for the file) replaces
// it with an appender to the log file.
void routeConsoleAppenders(log4cplus::Logger logger, bool verbose) {
    for (auto& appender : logger.getAllAppenders()) {
        if (!dynamic_cast<log4cplus::ConsoleAppender*>(appender.get())) continue;
        logger.removeAppender(appender);
        if (verbose) {
            logger.addAppender(log4cplus::SharedAppenderPtr(new EscapingAppender(appender)));
            continue;
        }
        std::error_code ec;
        std::filesystem::path file = logFilePath();
        std::filesystem::create_directories(file.parent_path(), ec);
        log4cplus::SharedAppenderPtr toFile(new log4cplus::RollingFileAppender(
            LOG4CPLUS_STRING_TO_TSTRING(file.string()), 1024L * 1024, 1, true, true));
        toFile->setName(appender->getName());
        toFile->setLayout(std::make_unique<log4cplus::PatternLayout>(
            LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S} [%i] %-5p %m%n")));
        logger.addAppender(toFile);
    }
}

}  // namespace

std::string logFilePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base =
        state && *state ? std::filesystem::path(state)
                        : std::filesystem::path(home ? home : "/tmp") / ".local" / "state";
    return (base / "trovel" / "trovel.log").string();
}

void routeTerminalLog(bool verbose) {
    log::initialize();
    routeConsoleAppenders(log4cplus::Logger::getRoot(), verbose);
    routeConsoleAppenders(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("trovel")), verbose);
}

}  // namespace trovel::cli
