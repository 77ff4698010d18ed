// Logging set-up: a good file is used, a missing or broken one falls back to stderr at info.
#include "platform/log.h"

#include <gtest/gtest.h>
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
std::string logInChild(const std::string& properties) {
    auto dir =
        std::filesystem::temp_directory_path() / ("trovel-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto config = dir / "log4cplus.properties";
    auto err = dir / "stderr.txt";
    if (properties.empty())
        std::filesystem::remove(config);
    else
        std::ofstream(config) << properties;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TROVEL_LOG_CONFIG", config.c_str(), 1);
        FILE* f = std::freopen(err.c_str(), "w", stderr);
        (void)f;
        TROVEL_LOG_DEBUG("debug %d", 1);
        TROVEL_LOG_INFO("info %@", "two");
        TROVEL_LOG_WARN("warn %0.2f", 3.0);
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string text = slurp(err);
    if (std::filesystem::exists(dir / "out.log")) text += "FILE:" + slurp(dir / "out.log");
    std::filesystem::remove_all(dir);
    return text;
}

TEST(Log, MissingOrBrokenConfigurationLogsToStderrAtInfo) {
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
    EXPECT_NE(out.find("FILE:DEBUG|log_test.cpp|logInChild|debug 1"), std::string::npos) << out;
    EXPECT_NE(out.find("WARN|log_test.cpp|logInChild|warn 3.00"), std::string::npos) << out;
}

}  // namespace
}  // namespace trovel
