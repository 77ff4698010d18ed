// The trovel program against a real emulator, for end-to-end tests: the environment that
// points it there, a run with its output and exit status (or one in the background), the login
// through the browser stand-in, sample photos, the emulator's galleries, state and log, the
// preference file and the upload ledger.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/service_dialect.h"
#include "host/metadata.h"
#include "platform/property_list.h"
#include "settings/test_support.h"
#include "support/emulator_process.h"

namespace trovel::e2e {

struct Result {
    bool exited = false;  // ended by itself, not by a signal or the time-out
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One shell word. (Appending, not "literal" + string: GCC 12 warns -Wrestrict on the latter.)
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) c == '\'' ? out.append("'\\''") : out.append(1, c);
    return out.append("'");
}

class CliFixture : public ::testing::Test {
protected:
    // The emulator serves the demo account, or the accounts of a fixture.
    explicit CliFixture(const nlohmann::json& fixture = nullptr) : emulator_({}, fixture) {}

    void SetUp() override {
        ASSERT_TRUE(emulator_.running()) << emulator_.error();
        // The texts compared are English, whatever language the developer reads.
        setenv("LANGUAGE", "en", 1);
        pointAll(emulator_.plainBase(), emulator_.secureBase());
        setenv("TROVEL_CA_FILE", emulator_.caFile().c_str(), 1);
        setenv("TROVEL_CONSUMER_KEY", emulator_.consumerKey().c_str(), 1);
        setenv("TROVEL_CONSUMER_SECRET", emulator_.consumerSecret().c_str(), 1);
        setenv("TROVEL_KEYCHAIN", "secret-service", 1);
        setenv("TROVEL_BROWSER",
               (std::string(TROVEL_SOURCE_DIR) + "/tests/scripts/approving-browser").c_str(), 1);
        approved_ = home_.root() / "approved";
        setenv("TROVEL_APPROVED_FILE", approved_.c_str(), 1);
        std::filesystem::create_directories(home_.root() / "runtime");
        setenv("XDG_RUNTIME_DIR", (home_.root() / "runtime").c_str(), 1);
        setenv("XDG_STATE_HOME", (home_.root() / "state").c_str(), 1);
        unsetenv("TROVEL_FEED_URL");
    }

    // Sends every kind of request to the given bases (another server than the emulator).
    static void pointAll(const std::string& plain, const std::string& secure) {
        setenv("TROVEL_API_BASE", plain.c_str(), 1);
        setenv("TROVEL_OAUTH_BASE", plain.c_str(), 1);
        setenv("TROVEL_UPLOAD_BASE", plain.c_str(), 1);
        setenv("TROVEL_SECURE_API_BASE", secure.c_str(), 1);
    }

    // The command line that runs trovel with the arguments, each quoted, in the folder.
    std::string commandFor(const std::vector<std::string>& args,
                           const std::filesystem::path& folder = {}) {
        std::string command;
        if (!folder.empty()) command.append("cd ").append(quote(folder.string())).append(" && ");
        command.append("exec ").append(quote(TROVEL_CLI_PATH));
        for (const auto& a : args) command.append(" ").append(quote(a));
        return command;
    }

    // Runs trovel, stdin from the shell command; neither stdin nor stdout is a terminal.
    Result run(const std::vector<std::string>& args, const std::string& input = "true",
               const std::filesystem::path& folder = {}) {
        auto out = home_.root() / "out.txt", err = home_.root() / "err.txt";
        // A hang shows as a failure with what trovel printed, not as a test time-out.
        std::string command = "(";
        command.append(input).append(") | timeout -k 5 60 sh -c ");
        command.append(quote(commandFor(args, folder)));
        command.append(" >").append(quote(out.string()));
        command.append(" 2>").append(quote(err.string()));
        int raw = std::system(command.c_str());
        Result r;
        r.exited = WIFEXITED(raw) && WEXITSTATUS(raw) != 124 && WEXITSTATUS(raw) != 137;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // Starts trovel in the background, stdin empty, stdout and stderr into the file out; the
    // caller signals and reaps it.
    pid_t start(const std::vector<std::string>& args, const std::filesystem::path& out) {
        std::string command = commandFor(args);
        command.append(" </dev/null >").append(quote(out.string())).append(" 2>&1");
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            _exit(127);
        }
        return pid;
    }

    // Reaps a background run; false (and the run killed) when it did not end in time.
    static bool reap(pid_t pid, int* raw, std::chrono::seconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, raw, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, raw, 0);
        return false;
    }

    void login(const std::string& greeting = "Logged in as Demo User") {
        // Enter is pressed once the browser (a script) has approved the access.
        std::filesystem::remove(approved_);
        std::string wait = "i=0; while [ ! -s ";
        wait.append(quote(approved_.string()))
            .append(" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo");
        Result r = run({"login"}, wait);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find(greeting), std::string::npos) << r.out;
    }

    // A sample photo at photos/<fileName>.jpg; another seed is another picture at the same
    // path, as an edit in a photo application would leave it.
    std::filesystem::path photo(const std::string& fileName, uint32_t seed,
                                const std::string& title = {}) {
        host::SamplePhoto sample;
        sample.seed = seed;
        sample.width = 800;
        sample.height = 600;
        sample.title = title.empty() ? fileName : title;
        sample.keywords = {"e2e"};
        sample.latitude = -41.3;
        sample.longitude = 174.8;
        auto path = home_.root() / "photos" / fileName;
        path += ".jpg";
        std::filesystem::create_directories(path.parent_path());
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path;
    }

    // A public gallery, in the category when one is named; its id.
    uint64_t createGallery(const std::string& title, const std::string& category = {}) {
        std::vector<std::string> args = {"create-gallery", title, "--public"};
        if (!category.empty()) args.insert(args.end(), {"--category", category});
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("\\[([0-9]+)\\]"))) << r.out;
        return m.empty() ? 0 : std::stoull(m[1]);
    }

    // The gallery trovel names by that id: the service's own number in 1.3.0, the number
    // trovel gives its key in v2.
    nlohmann::json gallery(uint64_t id) {
        nlohmann::json state = emulator_.state();
        for (const auto& account : state["accounts"])
            for (const auto& g : account["galleries"])
                if (g.value("id", uint64_t{0}) == id || numberForKey(g.value("Key", "")) == id)
                    return g;
        return nullptr;
    }

    nlohmann::json images(uint64_t galleryId) {
        nlohmann::json g = gallery(galleryId);
        return g.is_object() ? g["images"] : nlohmann::json::array();
    }

    size_t imagesIn(uint64_t galleryId) {
        nlohmann::json held = images(galleryId);
        return held.is_array() ? held.size() : 0;
    }

    // Waits until the gallery holds at least n images; false after the time-out.
    bool waitForImages(uint64_t galleryId, size_t n, std::chrono::seconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (imagesIn(galleryId) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    size_t calls(const std::string& method) {
        nlohmann::json log = emulator_.requestLog();
        return log["by_method"].is_object() ? log["by_method"].value(method, size_t{0}) : 0;
    }
    // The request log's entries for one target ("upload", an API method), oldest first.
    std::vector<nlohmann::json> entries(const std::string& target) {
        std::vector<nlohmann::json> out;
        nlohmann::json log = emulator_.requestLog();
        for (const auto& e : log["entries"])
            if (e.value("target", "") == target) out.push_back(e);
        return out;
    }

    std::filesystem::path preferenceFile() const {
        return home_.config() / "trovel" / "org.trovel.TrovelForLinux.plist";
    }
    nlohmann::json preferences() const {
        return plist::readFile(preferenceFile()).value_or(nlohmann::json());
    }
    void writePreferences(const nlohmann::json& all) {
        ASSERT_TRUE(plist::writeFile(preferenceFile(), all));
    }
    // The account logged in: the one the runs record under.
    std::string account() const {
        nlohmann::json all = preferences();
        auto name = all.is_object() ? all.find("TrovelSmugMugUserName") : all.end();
        return name != all.end() && name->is_string() ? name->get<std::string>() : std::string();
    }
    std::filesystem::path keywordFile() const {
        return home_.data() / "Trovel" / "Trovel.keywords";
    }
    std::filesystem::path ledgerFile() const { return home_.data() / "Trovel" / "Uploads.sqlite"; }
    // The first `through` uploads go through; every later one is stored and its answer held
    // back, so a run can be stopped at a known point.
    void holdUploadAnswersAfter(int through) {
        ASSERT_GE(emulator_.injectFault(
                      {{"kind", "delay"}, {"match", "upload"}, {"ms", 1}, {"count", through}}),
                  0);
        ASSERT_GE(emulator_.injectFault({{"kind", "stall"},
                                         {"match", "upload"},
                                         {"after", true},
                                         {"ms", 60000},
                                         {"count", -1}}),
                  0);
    }

    testing::TempHome home_;
    testing::EmulatorProcess emulator_;
    std::filesystem::path approved_;
};

// A fixture whose tests run once in each dialect of the service ("1.3.0", "v2"), chosen as a
// user chooses it, with trovel prefs set.
class DialectFixture : public CliFixture, public ::testing::WithParamInterface<const char*> {
public:
    static std::string dialectName(const ::testing::TestParamInfo<const char*>& info) {
        return std::string(info.param) == "v2" ? "V2" : "V130";
    }

protected:
    explicit DialectFixture(const nlohmann::json& fixture = nullptr) : CliFixture(fixture) {}
    void SetUp() override {
        CliFixture::SetUp();
        Result set = run({"prefs", "set", "TrovelServiceAPI", GetParam()});
        ASSERT_EQ(set.status, 0) << set.out << set.err;
    }
    bool v2() const { return std::string(GetParam()) == "v2"; }
    // The number trovel names a gallery of the emulator's state by.
    uint64_t galleryNumber(uint64_t id, const std::string& key) const {
        return v2() ? numberForKey(key) : id;
    }
    // The number trovel (and its ledger) keeps for an image of the emulator's state.
    uint64_t imageNumber(const nlohmann::json& image) const {
        return v2() ? numberForKey(image.value("Key", "")) : image.value("id", uint64_t{0});
    }
};

// The "N uploaded, N skipped, N failed" line of trovel upload, or -1s when it is missing.
struct UploadSummary {
    long uploaded = -1, skipped = -1, failed = -1;
    bool verified = false, cancelled = false;
};
inline UploadSummary uploadSummary(const std::string& out) {
    UploadSummary s;
    std::smatch m;
    if (std::regex_search(out, m,
                          std::regex("([0-9]+) uploaded, ([0-9]+) skipped, ([0-9]+) failed"))) {
        s.uploaded = std::stol(m[1]);
        s.skipped = std::stol(m[2]);
        s.failed = std::stol(m[3]);
        s.verified = out.find("verified", static_cast<size_t>(m.position(0))) != std::string::npos;
        s.cancelled =
            out.find("(cancelled)", static_cast<size_t>(m.position(0))) != std::string::npos;
    }
    return s;
}

}  // namespace trovel::e2e
