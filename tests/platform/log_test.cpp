// Logging set-up: a good file is used, a missing or broken one falls back to stderr at info.
#include "platform/log.h"

#include <gtest/gtest.h>
#include <log4cplus/spi/factory.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace trovel {
namespace {

// Runs the logging in a child process (set-up happens once per process) and returns what it
// wrote to stderr and to the log file named in the configuration.
std::string logInChild(const std::string& properties, void (*before)() = nullptr) {
    // The process id keeps test programs running at the same time apart. It is taken before the
    // fork, so parent and child agree on the directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("trovel-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto config = dir / "log4cplus.properties";
    auto err = dir / "stderr.txt";
    // Empty properties stand for a missing file, so a leftover one is removed too.
    if (properties.empty())
        std::filesystem::remove(config);
    else
        std::ofstream(config) << properties;
    // The parent does no logging of its own, so each child starts with logging not yet set up.
    pid_t pid = fork();
    if (pid == 0) {
        // The variable, the redirected stderr and the hook must all be in place before the first
        // log call below.
        setenv("TROVEL_LOG_CONFIG", config.c_str(), 1);
        FILE* f = std::freopen(err.c_str(), "w", stderr);
        (void)f;
        if (before) before();
        TROVEL_LOG_DEBUG("debug %d", 1);
        TROVEL_LOG_INFO("info %@", "two");
        TROVEL_LOG_WARN("warn %0.2f", 3.0);
        std::fflush(stderr);
        // Leaves without running the exit handlers and static destructors inherited from the test
        // program. _exit does not flush stdio either, hence the fflush before it.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string text = slurp(err);
    // The marker separates the log file's text from stderr, so a test can tell where a line went.
    if (std::filesystem::exists(dir / "out.log")) text += "FILE:" + slurp(dir / "out.log");
    std::filesystem::remove_all(dir);
    return text;
}

TEST(Log, MissingOrBrokenConfigurationLogsToStderrAtInfo) {
    // The empty string gives the missing file, the other a file that exists but configures no
    // logger.
    for (const std::string& properties :
         {std::string(), std::string("this is = not a log4cplus file\n")}) {
        SCOPED_TRACE(properties);
        std::string out = logInChild(properties);
        EXPECT_EQ(out.find("debug 1"), std::string::npos);
        EXPECT_NE(out.find("INFO  [log_test.cpp:"), std::string::npos) << out;
        EXPECT_NE(out.find("info two"), std::string::npos) << out;
        EXPECT_NE(out.find("warn 3.00"), std::string::npos) << out;
    }
}

TEST(Log, ConfiguredFileTakesLevelAndTagsFromIt) {
    // Must be the same path that logInChild builds, since it looks for out.log there and deletes
    // the directory afterwards.
    auto dir =
        std::filesystem::temp_directory_path() / ("trovel-log-" + std::to_string(::getpid()));
    std::string out = logInChild(
        "log4cplus.rootLogger=DEBUG, F\n"
        "log4cplus.appender.F=log4cplus::FileAppender\n"
        "log4cplus.appender.F.File=" +
        (dir / "out.log").string() +
        "\n"
        "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.F.layout.ConversionPattern=%p|%b|%M|%m%n\n");
    // The pattern %p|%b|%M|%m gives level, file name without its path, function and message, so
    // the first call in the child becomes DEBUG|log_test.cpp|logInChild|debug 1.
    EXPECT_NE(out.find("FILE:DEBUG|log_test.cpp|logInChild|debug 1"), std::string::npos) << out;
    EXPECT_NE(out.find("WARN|log_test.cpp|logInChild|warn 3.00"), std::string::npos) << out;
}

// An appender whose making throws what log4cplus does not catch itself, so the configuration
// throws as a whole.
struct Refusal {};
// Makes no appender: createObject throws a type not derived from std::exception. The registry
// finds the factory by the name it returns, which must equal the type given in the test's
// properties.
class ThrowingAppenderFactory : public log4cplus::spi::AppenderFactory {
public:
    log4cplus::SharedAppenderPtr createObject(const log4cplus::helpers::Properties&) override {
        throw Refusal{};
    }
    const log4cplus::tstring& getTypeName() const override {
        static const log4cplus::tstring name = LOG4CPLUS_TEXT("test::Throwing");
        return name;
    }
};

TEST(Log, AConfigurationThatThrowsIsSaidAndTheFallbackTakesOver) {
    std::string out = logInChild(
        "log4cplus.rootLogger=DEBUG, T\n"
        "log4cplus.appender.T=test::Throwing\n",
        [] {
            // Registered in the child only, so the parent's registry stays as it was. The lambda
            // captures nothing because logInChild takes a plain function pointer.
            log4cplus::spi::getAppenderFactoryRegistry().put(
                std::make_unique<ThrowingAppenderFactory>());
        });
    EXPECT_NE(out.find("WARN  [log.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find("Unexpected exception configuring logging"), std::string::npos) << out;
    EXPECT_NE(out.find("info two"), std::string::npos) << out;
    EXPECT_EQ(out.find("debug 1"), std::string::npos) << "the fallback's level, not the file's";
}

}  // namespace
}  // namespace trovel
