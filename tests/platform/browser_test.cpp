// Opening addresses in the browser, with a small script standing in for the browser: which
// addresses go out, that the script gets the address as its one untouched argument, and that
// no child is left a zombie.
#include "platform/browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/service_config.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("trovel-browser-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        script = dir / "browser";
        // Records how many arguments it got, then each one on a line, into a file named after
        // the run; the rename makes the file appear only when complete.
        std::ofstream(script)
            << "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/opened\"\n"
               "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; "
               "done; } > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n";
        fs::permissions(script, fs::perms::owner_all);
        ServiceConfig config;
        config.browser = script.string();
        ServiceConfig::setCurrent(config);
    }
    void TearDown() override {
        ServiceConfig::reset();
        fs::remove_all(dir);
    }

    // The recorded arguments, once the script has run (or empty after a while).
    std::string waitForRecord() {
        auto file = dir / "opened";
        for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
    fs::path script;
};

// Our child processes in any state: a running one counts, so does a zombie; only a child that
// has been waited for is gone.
int childProcesses() {
    int children = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == ::getpid()) ++children;
    }
    return children;
}

TEST_F(BrowserTest, HttpAddressesReachTheBrowserAsOneUntouchedArgument) {
    const char* urls[] = {
        "https://secure.smugmug.com/services/oauth/authorize.mg?oauth_token=abc&Access=Full"
        "&Permissions=Add",
        "http://127.0.0.1:8080/gallery/1_AbC#x",
        "HTTPS://Example.COM/",
        // Shell syntax stays text: nothing runs a shell.
        "https://example.com/$(touch${IFS}pwned)`touch${IFS}pwned2`;touch${IFS}pwned3|x'\"",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        fs::remove(dir / "opened");
        Error error;
        ASSERT_TRUE(openUrlInBrowser(url, &error)) << error.description();
        EXPECT_EQ(waitForRecord(), std::string("1\n") + url + "\n");
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists("pwned3"));
}

TEST_F(BrowserTest, OtherAddressesAreRefusedAndNothingStarts) {
    const char* urls[] = {
        "",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://example.com/",
        "mailto:someone@example.com",
        "https:example.com",
        "https://",
        "https:///path",
        "-https://example.com",
        " https://example.com",
        "https://example.com/a b",
        "https://example.com/\n--new-window",
        "xhttps://example.com",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        Error error;
        EXPECT_FALSE(openUrlInBrowser(url, &error));
        EXPECT_EQ(error.domain, kBrowserErrorDomain);
        EXPECT_EQ(error.code, kBrowserAddressRefusedError);
        EXPECT_FALSE(isBrowsableUrl(url));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(dir / "opened"));
}

TEST_F(BrowserTest, AMissingBrowserCommandIsAClearError) {
    ServiceConfig config;
    config.browser = (dir / "no-such-browser").string();
    ServiceConfig::setCurrent(config);
    Error error;
    EXPECT_FALSE(openUrlInBrowser("https://example.com/", &error));
    EXPECT_EQ(error.domain, kBrowserErrorDomain);
    EXPECT_EQ(error.code, kBrowserLaunchFailedError);
    EXPECT_NE(error.localizedDescription().find("no-such-browser"), std::string::npos);
}

TEST_F(BrowserTest, EndedBrowsersAreReaped) {
    // A browser that fails is reaped as well as one that succeeds.
    std::ofstream(dir / "failing") << "#!/bin/sh\nexit 3\n";
    fs::permissions(dir / "failing", fs::perms::owner_all);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(openUrlInBrowser("https://example.com/"));
    ServiceConfig config;
    config.browser = (dir / "failing").string();
    ServiceConfig::setCurrent(config);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(openUrlInBrowser("https://example.com/"));
    // Each child ends at once; an unreaped one would stay behind as a zombie for good.
    int children = -1;
    for (int i = 0; i < 500 && children != 0; ++i) {
        std::this_thread::sleep_for(10ms);
        children = childProcesses();
    }
    EXPECT_EQ(children, 0);
}

}  // namespace
}  // namespace trovel
