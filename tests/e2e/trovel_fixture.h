// A fixture that runs the trovel program against the emulator: the program settings pointed at
// it, a private HOME (the keyring wrapper gives the tokens a real GNOME Keyring), the login
// through the approving browser, sample photos, and a look at the emulator's galleries.
#pragma once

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

namespace trovel::testing {

struct RunResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurpFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class TrovelProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_.running()) << emulator_.error();
        // The texts compared are English, whatever language the developer reads.
        setenv("LANGUAGE", "en", 1);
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

    // The command line of trovel with the arguments, each quoted.
    static std::string commandLine(const std::vector<std::string>& args) {
        std::string command = shellQuote(TROVEL_CLI_PATH);
        for (const auto& a : args) command += " " + shellQuote(a);
        return command;
    }

    // Runs trovel to its end (at most a minute: a hang shows as status 124 with what it
    // printed), stdin from the shell command input, in the folder cwd when one is given.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "true",
                  const std::filesystem::path& cwd = {}) {
        auto out = home_.root() / "out.txt", err = home_.root() / "err.txt";
        std::string command = "(" + input + ") | " +
                              (cwd.empty() ? std::string() : "cd " + shellQuote(cwd) + " && ") +
                              "timeout -k 5 60 " + commandLine(args) + " >" +
                              shellQuote(out.string()) + " 2>" + shellQuote(err.string());
        int raw = std::system(command.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurpFile(out);
        r.err = slurpFile(err);
        return r;
    }

    // Starts trovel in the background (output discarded); the caller signals and reaps it.
    pid_t start(const std::vector<std::string>& args) {
        std::string command = "exec " + commandLine(args) + " </dev/null >" +
                              shellQuote((home_.root() / "bg-out.txt").string()) + " 2>&1";
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            _exit(127);
        }
        return pid;
    }

    void login() {
        // Enter is pressed once the browser (a script) has approved the access.
        std::string wait = "i=0; while [ ! -s " + shellQuote(approved_.string()) +
                           " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo";
        RunResult r = run({"login"}, wait);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    std::filesystem::path photo(const std::string& name, uint32_t seed) {
        host::SamplePhoto sample;
        sample.seed = seed;
        sample.width = 800;
        sample.height = 600;
        sample.title = name;
        sample.keywords = {"e2e"};
        auto path = home_.root() / "photos" / (name + ".jpg");
        std::filesystem::create_directories(path.parent_path());
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path;
    }

    uint64_t createGallery(const std::string& title) {
        RunResult r = run({"create-gallery", title, "--category", "Travel", "--public"});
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

    size_t imagesIn(uint64_t id) {
        nlohmann::json g = gallery(id);
        return g.is_object() && g["images"].is_array() ? g["images"].size() : 0;
    }

    // Waits until the gallery holds at least n images; false after the time-out.
    bool waitForImages(uint64_t id, size_t n, std::chrono::seconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (imagesIn(id) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    TempHome home_;
    EmulatorProcess emulator_;
    std::filesystem::path approved_;
};

}  // namespace trovel::testing
