// Collects the program's log lines in a test, so a test can check what was logged and that a
// secret never was.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace trovel::test {

// Attaches an appender to the "trovel" logger for as long as the object lives and keeps a copy of
// each event's level and text. The logging side writes to the list and the queries read it under
// one mutex, so a test may check lines while other threads still log. Lines logged before
// construction are not seen.
class LogCapture {
public:
    struct Line {
        log4cplus::LogLevel level;
        std::string text;
    };

    LogCapture() : appender_(new Collector(this)) {
        // Logging is set up before the appender is attached, so it joins a logger that is already
        // configured.
        log::initialize();
        log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("trovel")).addAppender(appender_);
    }
    ~LogCapture() {
        // The logger holds its own reference to the appender, which points back here. Without this
        // step later log calls would write into a destroyed object.
        log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("trovel")).removeAppender(appender_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // How many warn-level lines contain the text.
    int warnings(const std::string& text) const { return count(log4cplus::WARN_LOG_LEVEL, text); }
    // The level must match exactly, so an error line is not counted as a warning. A line that
    // holds the text twice counts once.
    int count(log4cplus::LogLevel level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& line : lines_)
            if (line.level == level && line.text.find(text) != std::string::npos) ++n;
        return n;
    }
    // Whether any line of any level contains the text.
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }

private:
    class Collector : public log4cplus::Appender {
    public:
        explicit Collector(LogCapture* owner) : owner_(owner) {}
        // log4cplus needs this call in the most derived destructor, because it calls the virtual
        // close().
        ~Collector() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            std::lock_guard lock(owner_->mutex_);
            owner_->lines_.push_back({event.getLogLevel(), event.getMessage()});
        }

    private:
        LogCapture* owner_;
    };

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    log4cplus::SharedAppenderPtr appender_;
};

}  // namespace trovel::test
