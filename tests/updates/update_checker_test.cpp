// The update check end to end: a real feed server on loopback, the program's own run loop as
// the main queue, a scripted alert presenter, preferences in a private HOME and a small script
// standing in for the browser.
#include "updates/update_checker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/loopback_server.h"
#include "platform/browser.h"
#include "platform/log_capture.h"
#include "platform/main_queue.h"
#include "platform/service_config.h"
#include "platform/version.h"
#include "settings/preferences.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shows nothing: records each alert and whether it came on the main thread, and answers with
// the next scripted button.
class ScriptedPresenter : public AlertPresenter {
public:
    // Calls completion before returning and with the mutex held, so a completion must not call
    // count() or present(), which would lock it again. When the script has run out, the alert is
    // answered as closed without a button.
    void present(const Alert& alert, Completion completion) override {
        std::lock_guard lock(mutex);
        alerts.push_back(alert);
        onMainThread.push_back(MainQueue::main().isMainThread());
        int button = answers.empty() ? kNoButton : answers.front();
        if (!answers.empty()) answers.pop_front();
        completion(button);
    }
    std::size_t count() const {
        std::lock_guard lock(mutex);
        return alerts.size();
    }

    // Public, like the lists, for the tests to read. They do so without locking, after
    // waitForAlerts has run the queue on their own thread.
    mutable std::mutex mutex;
    std::vector<Alert> alerts;
    std::vector<bool> onMainThread;
    // One button per alert, taken from the front. Tests fill it before they start a check.
    std::deque<int> answers;
};

// Both arguments go into the XML as they are, so a caller must escape them: an & in the address is
// written as &amp;. The default address is the one the first test expects back from url().
std::string feedFor(const std::string& versionAttributes,
                    const std::string& url = "https://trovel.example.com/download") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrovelForiPhoto><Version " +
           versionAttributes +
           "><title>Trovel</title><description><![CDATA[Notes]]></description><download url=\"" +
           url + "\"/></Version></TrovelForiPhoto>\n";
}

// Each test gets its own home folder, feed server, main queue and presenter. A check fetches from
// the server and posts its alert to the queue, which delivers only while the test thread runs it;
// hence waits go through runUntil and not through sleeping.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home member is in place by now, so preferences loaded after this call come from the
        // private folder.
        ZTTrovelPreferences::cleanup();
        // install returns what was there before, which TearDown puts back.
        previousQueue = MainQueue::install(mainQueue);
        // gtest calls SetUp and the test body on the same thread, so the thread that runs the
        // queue counts as the main one.
        mainQueue->designateMainThread(std::this_thread::get_id());
        previousPresenter = AlertPresenter::install(presenter);

        // Appends each address it is given to a file, one line per launch.
        script = home.root() / "browser";
        // The temporary stream is closed at the end of the statement, so the script is complete
        // before anything can run it. It writes "opened" into its own folder, the home root, where
        // opened() looks.
        std::ofstream(script)
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n";
        // The script needs the execute bit, which a newly written file doesn't have.
        fs::permissions(script, fs::perms::owner_all);
        config.browser = script.string();
        config.feedUrl = server.base() + "/downloads/TroveliPhotoVersion.xml";
        // A test that changes config afterwards must call setCurrent again, as those with another
        // feedUrl do.
        ServiceConfig::setCurrent(config);
    }
    // Undoes SetUp, so that the process-wide queue, presenter, configuration and preferences don't
    // carry over into the next test.
    void TearDown() override {
        AlertPresenter::install(previousPresenter);
        MainQueue::install(previousQueue);
        ServiceConfig::reset();
        ZTTrovelPreferences::cleanup();
    }

    void serve(int status, std::string body) {
        // The server's handler reads both values on another thread; the lock keeps a status from
        // being paired with an older body.
        std::lock_guard lock(feedMutex);
        feedStatus = status;
        feedBody = std::move(body);
    }

    // Runs the main queue until the presenter has seen this many alerts (or a while passes).
    bool waitForAlerts(std::size_t n) {
        return mainQueue->runUntil([&] { return presenter->count() >= n; }, 10s);
    }

    // The browser script runs as a separate process, so its file is polled for up to 30 s (3000
    // tries of 10 ms). Counting newlines leaves out a line that is only half written. After the
    // last try it returns whatever is there, and the caller's comparison shows the difference.
    std::string opened(std::size_t lines) {
        auto file = home.root() / "opened";
        for (int i = 0; i < 3000; ++i) {
            std::string text = testing::readBytes(file);
            if (std::count(text.begin(), text.end(), '\n') >= static_cast<long>(lines)) return text;
            std::this_thread::sleep_for(10ms);
        }
        return testing::readBytes(file);
    }

    std::shared_ptr<ZTTrovelPreferences> prefs() { return ZTTrovelPreferences::sharedDefaults(); }

    testing::TempHome home;
    std::shared_ptr<RunLoopMainQueue> mainQueue = std::make_shared<RunLoopMainQueue>();
    std::shared_ptr<MainQueue> previousQueue;
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<AlertPresenter> previousPresenter;
    fs::path script;
    ServiceConfig config;

    // Guards feedStatus and feedBody.
    std::mutex feedMutex;
    int feedStatus = 200;
    std::string feedBody;
    // Declared last, so it is built after the mutex and the values its handler uses, and destroyed
    // before them.
    testing::LoopbackServer server{[this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(feedMutex);
        res.status = feedStatus;
        res.set_content(feedBody, "text/xml");
    }};
};

TEST_F(UpdateCheckerTest, ANewerVersionIsOfferedOnTheMainQueueWithTheFixedTexts) {
    serve(200, feedFor(R"(major="1" minor="4" build="3")"));
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4.2");
    presenter->answers = {kRemindMeLaterButton};
    // Only starts the check; the alert arrives while waitForAlerts runs the queue.
    checker->checkForUpdates();
    ASSERT_TRUE(waitForAlerts(1));

    const Alert& alert = presenter->alerts[0];
    EXPECT_EQ(alert.messageText, "Update Available");
    EXPECT_EQ(alert.informativeText,
              "There is an update available, running 1.4.2, new version 1.4.3");
    EXPECT_EQ(alert.buttonTitles,
              (std::vector<std::string>{"Show Details", "Remind me later", "Skip Version"}));
    EXPECT_TRUE(presenter->onMainThread[0]);
    EXPECT_EQ(checker->url(), "https://trovel.example.com/download");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/downloads/TroveliPhotoVersion.xml");
    // The agent says 1.4 although this checker was made for 1.4.2, so it doesn't follow the
    // version passed to the constructor.
    EXPECT_EQ(requests[0].header("User-Agent"), "TrovelForiPhoto/1.4");

    // "Remind me later" keeps nothing: the next check offers the same version again.
    EXPECT_EQ(prefs()->lastSkipVersion(), std::nullopt);
    // The first alert used up its scripted button, so the second needs one of its own.
    presenter->answers = {kRemindMeLaterButton};
    // checkNow gives its outcome directly, but the alert still goes through the main queue and has
    // to be waited for.
    EXPECT_EQ(checker->checkNow().outcome, UpdateCheckOutcome::UpdateOffered);
    ASSERT_TRUE(waitForAlerts(2));
    // The script creates this file on its first launch, so its absence means the browser was never
    // started.
    EXPECT_FALSE(fs::exists(home.root() / "opened"));
}

TEST_F(UpdateCheckerTest, TheFetchRunsOffTheMainThreadAndTheCallReturnsAtOnce) {
    // The server holds its answer until the test lets it go: were the fetch on the calling
    // thread, checkForUpdates would not come back while it waits.
    std::mutex gate;
    // These locals are captured by reference in the handler. The server is declared after them and
    // so is destroyed first.
    std::condition_variable opened;
    bool release = false;
    // Set on the server's thread and read on this one.
    std::atomic<bool> asked{false};
    testing::LoopbackServer slow([&](const httplib::Request&, httplib::Response& res) {
        asked = true;
        std::unique_lock lock(gate);
        // The limit matters if an assertion ends the test early: release is then never set, and
        // the handler must still finish for the server to shut down.
        opened.wait_for(lock, 10s, [&] { return release; });
        res.set_content(feedFor(R"(major="2")"), "text/xml");
    });
    config.feedUrl = slow.base() + "/downloads/TroveliPhotoVersion.xml";
    ServiceConfig::setCurrent(config);

    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4");
    checker->checkForUpdates();
    // Runs the queue while waiting, so an alert shown too early would be delivered and caught by
    // the count below.
    ASSERT_TRUE(mainQueue->runUntil([&] { return asked.load(); }, 10s));
    EXPECT_EQ(presenter->count(), 0u);
    {
        // Changing the flag under the mutex keeps the handler from missing the wake-up between
        // testing it and going to sleep.
        std::lock_guard lock(gate);
        release = true;
    }
    opened.notify_all();
    ASSERT_TRUE(waitForAlerts(1));
    // The feed gives major="2" alone; the parts left out count as 0, which makes 2.0.0.
    EXPECT_EQ(presenter->alerts[0].informativeText,
              "There is an update available, running 1.4, new version 2.0.0");
    EXPECT_TRUE(presenter->onMainThread[0]);
}

TEST_F(UpdateCheckerTest, ASkippedVersionIsNotOfferedAgainButALaterOneIs) {
    serve(200, feedFor(R"(major="1" minor="4" build="3")"));
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4.2");
    presenter->answers = {kSkipVersionButton};
    EXPECT_EQ(checker->checkNow().outcome, UpdateCheckOutcome::UpdateOffered);
    ASSERT_TRUE(waitForAlerts(1));
    // Needs no further wait: the presenter calls completion inside present, on this thread, before
    // waitForAlerts returns.
    EXPECT_EQ(prefs()->lastSkipVersion(), "1.4.3");

    // The skip outlives the checker and the preferences object: it is on disk.
    checker = std::make_shared<ZTTrovelUpdateChecker>("1.4.2");
    // Drops the loaded preferences, so the check below must read the skipped version from disk.
    ZTTrovelPreferences::cleanup();
    auto result = checker->checkNow();
    EXPECT_EQ(result.outcome, UpdateCheckOutcome::Skipped);
    EXPECT_EQ(result.versionString, "1.4.3");
    // The condition is never true, so the queue runs for the full 50 ms and an unwanted alert
    // would have shown up by then.
    mainQueue->runUntil([] { return false; }, 50ms);
    EXPECT_EQ(presenter->count(), 1u);

    serve(200, feedFor(R"(major="1" minor="4" build="4")"));
    presenter->answers = {kRemindMeLaterButton};
    EXPECT_EQ(checker->checkNow().outcome, UpdateCheckOutcome::UpdateOffered);
    ASSERT_TRUE(waitForAlerts(2));
    EXPECT_EQ(presenter->alerts[1].informativeText,
              "There is an update available, running 1.4.2, new version 1.4.4");
    // "Remind me later" for 1.4.4 leaves the older skip of 1.4.3 as it was.
    EXPECT_EQ(prefs()->lastSkipVersion(), "1.4.3");
}

// All rows announce the same newer version and press "Show Details", so only the address decides
// whether the browser starts.
TEST_F(UpdateCheckerTest, ShowDetailsOpensOnlyAnHttpOrHttpsDownloadAddress) {
    struct Row {
        const char* url;      // as written in the feed
        const char* opensAs;  // what the browser gets, or null when nothing may open
    };
    // Four addresses must open nothing and two must open. In the last row &amp; is how XML writes
    // &, so the browser must get a plain &.
    const Row rows[] = {
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"trovel-helper://run", nullptr},
        {"", nullptr},
        {"https://trovel.example.com/downloads/Trovel-1.4.3.zip",
         "https://trovel.example.com/downloads/Trovel-1.4.3.zip"},
        {"http://trovel.example.com/notes?a=1&amp;b=2", "http://trovel.example.com/notes?a=1&b=2"},
    };
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4.2");
    std::string expected;
    std::size_t shown = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // A new capture for each row, so the count of exactly one warning belongs to this row
        // alone.
        test::LogCapture log;
        serve(200, feedFor(R"(major="1" minor="4" build="3")", row.url));
        presenter->answers = {kShowDetailsButton};
        EXPECT_EQ(checker->checkNow().outcome, UpdateCheckOutcome::UpdateOffered);
        // The presenter keeps its alerts across rows, so the number waited for goes up by one each
        // time.
        ASSERT_TRUE(waitForAlerts(++shown));
        EXPECT_TRUE(log.contains("Show details"));
        if (row.opensAs) {
            // expected collects one line for each address that may open, in the script's own
            // format.
            expected += std::string(row.opensAs) + "\n";
        } else if (*row.url) {
            // Only a refused address that isn't empty is checked for the warning.
            EXPECT_EQ(log.warnings("Not opening the download address"), 1);
        }
    }
    // Every launch appends a line; only the two web addresses ever reached the browser. The
    // launches run side by side, so their lines may come in either order.
    auto sortedLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Waits until two lines are there, then compares the whole text, so an extra launch already
    // recorded makes it fail.
    EXPECT_EQ(sortedLines(opened(2)), sortedLines(expected));
}

// A version without a download element is still offered; its address is simply missing, and "Show
// Details" then has nothing to open.
TEST_F(UpdateCheckerTest, AFeedWithoutDownloadOpensNothing) {
    serve(200, "<feed><Version major=\"3\"/></feed>");
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4");
    presenter->answers = {kShowDetailsButton};
    auto result = checker->checkNow();
    EXPECT_EQ(result.outcome, UpdateCheckOutcome::UpdateOffered);
    EXPECT_EQ(result.url, std::nullopt);
    ASSERT_TRUE(waitForAlerts(1));

    Error error;
    // A missing address and one that isn't a web address are refused with the same error.
    EXPECT_FALSE(openDownloadPage(std::nullopt, &error));
    EXPECT_TRUE(error.is(kBrowserErrorDomain, kBrowserAddressRefusedError));
    EXPECT_FALSE(openDownloadPage("file:///etc/passwd", &error));
    EXPECT_TRUE(error.is(kBrowserErrorDomain, kBrowserAddressRefusedError));
    // Gives a browser started by mistake time to write its file before the check that there is
    // none.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(home.root() / "opened"));
}

// Each row pairs a running version and the beta preference with a feed. Parts left out count as 0,
// so 1.4b2 is compared with 1.4.0. With equal numbers a release is newer than its beta: running
// 1.4.2b3, both 1.4.2b4 and 1.4.2 are offered, while 1.4.2b3 is not.
TEST_F(UpdateCheckerTest, BetasAreOfferedToThoseWhoWantThemOrRunOne) {
    struct Row {
        const char* name;
        const char* running;
        bool wantBetas;
        std::string feed;
        UpdateCheckOutcome outcome;
        // The version read from the feed, expected even when the outcome is UpToDate.
        const char* versionString;
    };
    // Shows that the order of entries counts. With betas wanted the first entry is accepted and
    // gives 1.4.3b1, though 1.5 follows it; with betas not wanted the search goes on to 1.5.0. A
    // beta entry that stands alone is offered as 1.4.3 in the row before these.
    const std::string betaThenRelease =
        "<feed><Version major=\"1\" minor=\"4\" build=\"3\" beta=\"1\"/><Version major=\"1\" "
        "minor=\"5\"/></feed>";
    const Row rows[] = {
        {"a release newer than ours", "1.4.2", false, feedFor(R"(major="1" minor="4" build="3")"),
         UpdateCheckOutcome::UpdateOffered, "1.4.3"},
        {"a beta entry, betas not wanted, is offered as its release", "1.4.2", false,
         feedFor(R"(major="1" minor="4" build="3" beta="1")"), UpdateCheckOutcome::UpdateOffered,
         "1.4.3"},
        {"betas wanted: an accepted beta entry hides the release after it", "1.4.2", true,
         betaThenRelease, UpdateCheckOutcome::UpdateOffered, "1.4.3b1"},
        {"betas not wanted: the release after the beta entry counts", "1.4.2", false,
         betaThenRelease, UpdateCheckOutcome::UpdateOffered, "1.5.0"},
        {"betas wanted: a beta of our own numbers", "1.4.2", true,
         feedFor(R"(major="1" minor="4" build="2" beta="5")"), UpdateCheckOutcome::UpdateOffered,
         "1.4.2b5"},
        {"betas not wanted: our own numbers are not newer", "1.4.2", false,
         feedFor(R"(major="1" minor="4" build="2" beta="5")"), UpdateCheckOutcome::UpToDate,
         "1.4.2"},
        {"a beta of ours accepts betas with the preference off", "1.4.2b3", false,
         feedFor(R"(major="1" minor="4" build="2" beta="4")"), UpdateCheckOutcome::UpdateOffered,
         "1.4.2b4"},
        {"a beta of ours: its release is newer", "1.4.2b3", false,
         feedFor(R"(major="1" minor="4" build="2")"), UpdateCheckOutcome::UpdateOffered, "1.4.2"},
        {"a beta of ours: the same beta is not", "1.4.2b3", false,
         feedFor(R"(major="1" minor="4" build="2" beta="3")"), UpdateCheckOutcome::UpToDate,
         "1.4.2b3"},
        {"two-part beta of ours against a release of build 0", "1.4b2", false,
         feedFor(R"(major="1" minor="4")"), UpdateCheckOutcome::UpdateOffered, "1.4.0"},
        {"an older release", "1.5", false, feedFor(R"(major="1" minor="4" build="9")"),
         UpdateCheckOutcome::UpToDate, "1.4.9"},
        {"our own version, announced", kTrovelShortVersionString, false,
         feedFor(R"(major="1" minor="4")"), UpdateCheckOutcome::UpToDate, "1.4.0"},
    };
    // Counts only the rows that offer an update, since the others must add no alert.
    std::size_t shown = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written for every row, so a preference set by an earlier row doesn't leak into this one.
        ASSERT_TRUE(prefs()->setBool(row.wantBetas, kTrovelWantBetasKey));
        serve(200, row.feed);
        // The running version is fixed when a checker is made, so each row needs its own.
        auto checker = std::make_shared<ZTTrovelUpdateChecker>(row.running);
        presenter->answers = {kRemindMeLaterButton};
        auto result = checker->checkNow();
        EXPECT_EQ(describe(result.outcome), describe(row.outcome));
        EXPECT_EQ(result.versionString, row.versionString);
        // Running a beta counts as wanting betas, even with the preference off.
        EXPECT_EQ(checker->wantBetaVersions(), row.wantBetas || checker->isBeta());
        if (row.outcome == UpdateCheckOutcome::UpdateOffered) {
            ASSERT_TRUE(waitForAlerts(++shown));
            EXPECT_EQ(presenter->alerts.back().informativeText,
                      std::string("There is an update available, running ") + row.running +
                          ", new version " + row.versionString);
        }
    }
    // Leaves time for a stray alert from a row that is up to date; the total must still match the
    // offers.
    mainQueue->runUntil([] { return false; }, 50ms);
    EXPECT_EQ(presenter->count(), shown);
}

TEST_F(UpdateCheckerTest, FailuresAreLoggedAndShowNothing) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        UpdateCheckOutcome outcome;
        const char* domain;
        long code;
        const char* logged;
    };
    // Announces major 9, far above the running 1.4, so a check that wrongly accepted this text
    // would offer an update.
    const std::string good = feedFor(R"(major="9")");
    // The 500 row carries a valid feed, so the status must decide before the body counts. The
    // truncated row stops before the download element and leaves its tags unclosed. In the huge
    // row the title alone is kMaxUpdateFeedBytes long, so the tags around it push the body over
    // the limit. A feed without a Version is not an error: its domain is empty and its code 0.
    const Row rows[] = {
        {"not found", 404, "<html><body>Not found</body></html>", UpdateCheckOutcome::HttpFailed,
         kUpdateErrorDomain, kUpdateFeedHttpStatusError, "answered with HTTP status 404"},
        {"server error, even with a feed as its body", 500, good, UpdateCheckOutcome::HttpFailed,
         kUpdateErrorDomain, kUpdateFeedHttpStatusError, "answered with HTTP status 500"},
        {"an empty answer", 200, "", UpdateCheckOutcome::FeedUnreadable, kUpdateErrorDomain,
         kUpdateFeedMalformedError, "not well-formed"},
        {"a truncated feed", 200, good.substr(0, good.find("<download")),
         UpdateCheckOutcome::FeedUnreadable, kUpdateErrorDomain, kUpdateFeedMalformedError,
         "not well-formed"},
        {"a feed with an entity", 200,
         "<!DOCTYPE f [<!ENTITY v \"9\">]><f><Version major=\"&v;\"/></f>",
         UpdateCheckOutcome::FeedUnreadable, kUpdateErrorDomain, kUpdateFeedDoctypeError,
         "document type"},
        {"a huge feed", 200, "<f><title>" + std::string(kMaxUpdateFeedBytes, 't') + "</title></f>",
         UpdateCheckOutcome::FeedUnreadable, kUpdateErrorDomain, kUpdateFeedTooLargeError,
         "more than a feed"},
        {"a feed without a Version", 200, "<f><download url=\"https://example.com/\"/></f>",
         UpdateCheckOutcome::NoVersion, "", 0, "announces no version"},
    };
    // One checker serves all rows, so each failure must leave it able to run the next check.
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        serve(row.status, row.body);
        auto result = checker->checkNow();
        EXPECT_EQ(describe(result.outcome), describe(row.outcome));
        EXPECT_EQ(result.error.domain, row.domain);
        EXPECT_EQ(result.error.code, row.code) << result.error.description();
        EXPECT_TRUE(log.contains(row.logged));
    }
    // This test never runs the queue, so an alert posted by mistake would still be pending;
    // looking at the presenter alone would miss it.
    EXPECT_EQ(mainQueue->pendingCount(), 0u);
    EXPECT_EQ(presenter->count(), 0u);
}

TEST_F(UpdateCheckerTest, NoServerAndNoAddressAreLoggedAndShowNothing) {
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4");
    {
        // A port nothing listens on: bound, then released.
        int port;
        {
            // Lives just long enough to learn a free port; the end of the block closes it, and
            // connecting there is then refused.
            testing::LoopbackServer gone([](const httplib::Request&, httplib::Response&) {});
            port = gone.port();
        }
        config.feedUrl =
            "http://127.0.0.1:" + std::to_string(port) + "/downloads/TroveliPhotoVersion.xml";
        ServiceConfig::setCurrent(config);
        test::LogCapture log;
        auto result = checker->checkNow();
        EXPECT_EQ(describe(result.outcome), describe(UpdateCheckOutcome::TransportFailed));
        EXPECT_EQ(result.error.domain, kTransportErrorDomain);
        // The transport error keeps libcurl's own number as its code.
        EXPECT_EQ(result.error.code, 7);  // CURLE_COULDNT_CONNECT
        EXPECT_EQ(log.warnings("Unexpected error getting current version details"), 1);
    }
    {
        config.feedUrl.clear();
        ServiceConfig::setCurrent(config);
        test::LogCapture log;
        // Taken first, so the comparison below shows that the check sent the fixture's server no
        // request.
        auto before = server.requests().size();
        EXPECT_EQ(describe(checker->checkNow().outcome),
                  describe(UpdateCheckOutcome::NoFeedAddress));
        EXPECT_TRUE(log.contains("No update feed address is set"));
        EXPECT_EQ(server.requests().size(), before);
    }
    // As the queue isn't run here, both the pending work and the shown alerts have to be looked
    // at.
    EXPECT_EQ(mainQueue->pendingCount(), 0u);
    EXPECT_EQ(presenter->count(), 0u);
}

TEST_F(UpdateCheckerTest, AnAlertClosedWithoutAButtonOrWithNoPresenterChangesNothing) {
    serve(200, feedFor(R"(major="1" minor="4" build="3")"));
    auto checker = std::make_shared<ZTTrovelUpdateChecker>("1.4.2");
    // Scripts the closed alert openly; an empty list would have the same effect.
    presenter->answers = {AlertPresenter::kNoButton};
    checker->checkNow();
    ASSERT_TRUE(waitForAlerts(1));

    // From here on no presenter is installed. TearDown puts the earlier one back.
    AlertPresenter::install(nullptr);
    test::LogCapture log;
    // The outcome comes from the feed, so it is UpdateOffered even when nobody can show the alert.
    EXPECT_EQ(checker->checkNow().outcome, UpdateCheckOutcome::UpdateOffered);
    // With no presenter there is no alert to count, so the log message is the sign that the queue
    // handled it.
    ASSERT_TRUE(mainQueue->runUntil([&] { return log.contains("No alert presenter"); }, 10s));
    // Neither the closed alert nor the one that was never shown may store a skipped version.
    EXPECT_EQ(prefs()->lastSkipVersion(), std::nullopt);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(home.root() / "opened"));
}

TEST_F(UpdateCheckerTest, TheSharedCheckerRunsOurVersionUntilCleanup) {
    auto shared = ZTTrovelUpdateChecker::sharedUpdateChecker();
    // Two calls give the same object as long as no cleanup comes between them.
    EXPECT_EQ(shared, ZTTrovelUpdateChecker::sharedUpdateChecker());
    EXPECT_EQ(shared->currentVersion(), kTrovelShortVersionString);
    EXPECT_FALSE(shared->isBeta());

    // A check under way keeps the dropped checker alive until it has shown its alert.
    serve(200, feedFor(R"(major="1" minor="5")"));
    presenter->answers = {kRemindMeLaterButton};
    shared->checkForUpdates();
    // Watches the checker without keeping it alive. With shared reset and the common instance
    // cleaned up, only the running check can still hold it.
    std::weak_ptr<ZTTrovelUpdateChecker> dropped = shared;
    shared.reset();
    ZTTrovelUpdateChecker::cleanup();
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(presenter->alerts[0].informativeText,
              "There is an update available, running 1.4, new version 1.5.0");
    // Once the alert is answered the check must let go of the checker. The queue keeps running
    // meanwhile, as the last reference may sit in work still queued there.
    EXPECT_TRUE(mainQueue->runUntil([&] { return dropped.expired(); }, 10s));
    // After a cleanup the next call must make a new shared checker, which the last line drops
    // again so that no later test inherits it.
    EXPECT_NE(ZTTrovelUpdateChecker::sharedUpdateChecker(), nullptr);
    ZTTrovelUpdateChecker::cleanup();
}

}  // namespace
}  // namespace trovel
