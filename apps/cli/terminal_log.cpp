// The log lines the command line shows on the terminal, escaped like everything else it
// prints: a file name or a service text in a warning cannot send the terminal a command.
#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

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

void wrapConsoleAppenders(log4cplus::Logger logger) {
    for (auto& appender : logger.getAllAppenders()) {
        if (!dynamic_cast<log4cplus::ConsoleAppender*>(appender.get())) continue;
        logger.removeAppender(appender);
        logger.addAppender(log4cplus::SharedAppenderPtr(new EscapingAppender(appender)));
    }
}

}  // namespace

void escapeTerminalLog() {
    log::initialize();
    wrapConsoleAppenders(log4cplus::Logger::getRoot());
    wrapConsoleAppenders(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("trovel")));
}

}  // namespace trovel::cli
