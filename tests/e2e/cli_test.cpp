// trovel, the program, against the emulator: login, galleries, creation, uploads with a
// failure listed, re-exports that skip or update, a deleted gallery, cancel by signal, and the
// one-line errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "host/metadata.h"
#include "settings/test_support.h"
#include "support/emulator_process.h"

namespace trovel {
namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_.running()) << emulator_.error();
        setenv("TROVEL_API_BASE", emulator_.plainBase().c_str(), 1);
        setenv("TROVEL_OAUTH_BASE", emulator_.plainBase().c_str(), 1);
        setenv("TROVEL_UPLOAD_BASE", emulator_.plainBase().c_str(), 1);
        setenv("TROVEL_SECURE_API_BASE", emulator_.secureBase().c_str(), 1);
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
    }

    // Runs trovel with the arguments (each quoted), stdin from the given shell command.
    Result run(const std::vector<std::string>& args, const std::string& input = "true") {
        // A hang shows as a failure with what trovel printed, not as a test time-out.
        std::string command = "(" + input + ") | timeout -k 5 60 " + quote(TROVEL_CLI_PATH);
        for (const auto& a : args) command += " " + quote(a);
        auto out = home_.root() / "out.txt", err = home_.root() / "err.txt";
        command += " >" + quote(out.string()) + " 2>" + quote(err.string());
        int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    void login() {
        // Enter is pressed once the browser (a script) has approved the access.
        std::string wait = "i=0; while [ ! -s " + quote(approved_.string()) +
                           " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo";
        Result r = run({"login"}, wait);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find("Logged in as Demo User"), std::string::npos) << r.out;
    }

    std::filesystem::path photo(const std::string& name, uint32_t seed) {
        host::SamplePhoto sample;
        sample.seed = seed;
        sample.width = 800;
        sample.height = 600;
        sample.title = name;
        sample.keywords = {"e2e"};
        sample.latitude = -41.3;
        sample.longitude = 174.8;
        auto path = home_.root() / "photos" / (name + ".jpg");
        std::filesystem::create_directories(path.parent_path());
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path;
    }

    uint64_t createGallery(const std::string& title) {
        Result r = run({"create-gallery", title, "--category", "Travel", "--public"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("\\[([0-9]+)\\]"))) << r.out;
        return m.empty() ? 0 : std::stoull(m[1]);
    }

    nlohmann::json gallery(uint64_t id) {
        nlohmann::json state = emulator_.state();
        for (const auto& account : state["accounts"])
            for (const auto& g : account["galleries"])
                if (g.value("id", uint64_t{0}) == id) return g;
        return nullptr;
    }

    size_t calls(const std::string& method) {
        nlohmann::json log = emulator_.requestLog();
        return log["by_method"].is_object() ? log["by_method"].value(method, size_t{0}) : 0;
    }

    testing::TempHome home_;
    testing::EmulatorProcess emulator_;
    std::filesystem::path approved_;
};

TEST_F(Cli, LoginGalleriesCreateAndUploadWithAFailureListed) {
    login();
    Result accounts = run({"accounts"});
    EXPECT_NE(accounts.out.find("* Demo User"), std::string::npos) << accounts.out;

    Result galleries = run({"galleries"});
    ASSERT_EQ(galleries.status, 0) << galleries.err;
    EXPECT_NE(galleries.out.find("Travel"), std::string::npos) << galleries.out;
    EXPECT_NE(galleries.out.find("  Europe"), std::string::npos) << galleries.out;

    uint64_t id = createGallery("E2E & friends");
    ASSERT_NE(id, 0u);
    Result listed = run({"galleries", "--list"});
    EXPECT_NE(listed.out.find("E2E & friends  [" + std::to_string(id) + "]"), std::string::npos)
        << listed.out;

    auto a = photo("Alpha", 1), b = photo("Bravo", 2), c = photo("Charlie", 3);
    // The first upload meets an HTTP 500, which is not retried; the others go through.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    Result up = run({"upload", a, b, c, "--gallery", "Travel > E2E & friends"});
    EXPECT_EQ(up.status, 1) << up.out << up.err;
    EXPECT_NE(up.out.find("2 uploaded, 0 skipped, 1 failed"), std::string::npos)
        << up.out << up.err;
    EXPECT_NE(up.out.find("failed: Alpha: SmugMug request to upload an image failed."),
              std::string::npos)
        << up.out;
    auto g = gallery(id);
    ASSERT_TRUE(g.is_object());
    ASSERT_EQ(g["images"].size(), 2u);
    EXPECT_EQ(g["images"][0]["Caption"], "Bravo");
    EXPECT_EQ(g["images"][1]["Caption"], "Charlie");
    EXPECT_EQ(g["images"][0]["Keywords"], "e2e");
}

TEST_F(Cli, ReExportsSkipUnchangedPhotosAndUpdateDetails) {
    login();
    uint64_t id = createGallery("Again");
    auto a = photo("Alpha", 7);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(id)}).status, 0);
    ASSERT_EQ(gallery(id)["images"].size(), 1u);

    Result skip = run({"upload", a, "--gallery", std::to_string(id), "--replace"});
    EXPECT_EQ(skip.status, 0) << skip.out << skip.err;
    EXPECT_NE(skip.out.find("0 uploaded, 1 skipped, 0 failed"), std::string::npos)
        << skip.out << skip.err;
    EXPECT_EQ(gallery(id)["images"].size(), 1u);
    // Without the flag the preference decides.
    ASSERT_EQ(run({"prefs", "set", "TrovelReplaceExisting", "true"}).status, 0);
    Result byPreference = run({"upload", a, "--gallery", std::to_string(id)});
    EXPECT_NE(byPreference.out.find("0 uploaded, 1 skipped, 0 failed"), std::string::npos)
        << byPreference.out;

    size_t before = calls("smugmug.images.changeSettings");
    Result update =
        run({"upload", a, "--gallery", std::to_string(id), "--replace", "--update-method", "2"});
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    EXPECT_EQ(gallery(id)["images"].size(), 1u) << "an update sends no file";
    EXPECT_EQ(calls("smugmug.images.changeSettings"), before + 1);
}

TEST_F(Cli, ADeletedGalleryTurnsAReExportIntoANewUpload) {
    login();
    uint64_t first = createGallery("Soon gone");
    uint64_t second = createGallery("Still here");
    auto a = photo("Alpha", 9);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(first)}).status, 0);
    ASSERT_TRUE(emulator_.deleteGallery(first));
    Result again = run({"upload", a, "--gallery", std::to_string(second), "--replace"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("1 uploaded"), std::string::npos) << again.out;
    EXPECT_EQ(gallery(second)["images"].size(), 1u);
}

TEST_F(Cli, CtrlCCancelsTheRunAndRemovesItsFiles) {
    login();
    uint64_t id = createGallery("Slow");
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 4; ++i) args.push_back(photo("P" + std::to_string(i), 20 + i));
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // Every upload's answer is held back, so the run is surely under way when the signal comes.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "delay"}, {"match", "upload"}, {"ms", 3000}, {"count", -1}}),
              0);

    std::string command = quote(TROVEL_CLI_PATH);
    for (const auto& a : args) command += " " + quote(a);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command + " </dev/null >/dev/null 2>&1").c_str(),
              nullptr);
        _exit(127);
    }
    auto folder = home_.root() / "cache" / "trovel" / ("TrovelForiPhoto-" + std::to_string(pid));
    for (int i = 0; i < 200 && !std::filesystem::exists(folder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int raw = 0;
    auto start = std::chrono::steady_clock::now();
    waitpid(pid, &raw, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(raw)) << "trovel must end by itself, not by the signal";
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the temporary files are removed";
    EXPECT_LT(gallery(id)["images"].size(), 4u);
}

TEST_F(Cli, MistakesGetOneClearLineAndAnExitStatus) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Row before[] = {
        {"not logged in", {"galleries"}, 1, "run 'trovel login' first"},
        {"unknown flag", {"upload", "x.jpg", "--frobnicate"}, 109, "frobnicate"},
        {"missing file", {"upload", "/nonexistent/x.jpg"}, 2, "none of the files"},
    };
    for (const Row& row : before) {
        SCOPED_TRACE(row.name);
        Result r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.err + r.out).find(row.says), std::string::npos) << r.err;
    }
    login();
    auto a = photo("Alpha", 30);
    Result unknown = run({"upload", a, "--gallery", "No > Such > Gallery"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no gallery 'No > Such > Gallery'"), std::string::npos)
        << unknown.err;
    EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;

    setenv("TROVEL_API_BASE", "http://127.0.0.1:1", 1);
    setenv("TROVEL_SECURE_API_BASE", "http://127.0.0.1:1", 1);
    Result offline = run({"galleries"});
    EXPECT_NE(offline.status, 0);
    EXPECT_NE(offline.err.find("trovel: "), std::string::npos) << offline.err;
    setenv("TROVEL_API_BASE", "http://example.com", 1);
    Result refused = run({"galleries"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("plain http"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace trovel
