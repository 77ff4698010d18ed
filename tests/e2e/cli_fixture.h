// The trovel program run against its own emulator with a private HOME: the environment that
// points it there, a run that captures its output and exit status, login through the approving
// browser script, sample photos, and readers of the emulator's state and log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "host/metadata.h"
#include "settings/test_support.h"
#include "support/emulator_process.h"

namespace trovel::testing {

struct CliResult {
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

class CliAgainstEmulator : public ::testing::Test {
protected:
    explicit CliAgainstEmulator(const nlohmann::json& fixture = nullptr) : emulator_({}, fixture) {}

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

    // The command line of trovel with the arguments, each quoted.
    static std::string commandLine(const std::vector<std::string>& args) {
        std::string command = shellQuote(TROVEL_CLI_PATH);
        for (const auto& a : args) command += " " + shellQuote(a);
        return command;
    }

    // Runs trovel with the arguments, stdin from the given shell command.
    CliResult run(const std::vector<std::string>& args, const std::string& input = "true") {
        // A hang shows as a failure with what trovel printed, not as a test time-out.
        std::string command = "(" + input + ") | timeout -k 5 60 " + commandLine(args);
        auto out = home_.root() / "out.txt", err = home_.root() / "err.txt";
        command += " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string());
        int raw = std::system(command.c_str());
        CliResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurpFile(out);
        r.err = slurpFile(err);
        return r;
    }

    void login(const std::string& greeting = "Logged in as Demo User") {
        // Enter is pressed once the browser (a script) has approved the access.
        std::string wait = "i=0; while [ ! -s " + shellQuote(approved_.string()) +
                           " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo";
        CliResult r = run({"login"}, wait);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find(greeting), std::string::npos) << r.out;
    }

    // A sample photo at photos/<name>.jpg; another seed is another picture at the same path,
    // as an edit in a photo application would leave it.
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

    nlohmann::json gallery(uint64_t id) {
        nlohmann::json state = emulator_.state();
        for (const auto& account : state["accounts"])
            for (const auto& g : account["galleries"])
                if (g.value("id", uint64_t{0}) == id) return g;
        return nullptr;
    }
    nlohmann::json images(uint64_t galleryId) {
        nlohmann::json g = gallery(galleryId);
        return g.is_object() ? g["images"] : nlohmann::json::array();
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

    TempHome home_;
    EmulatorProcess emulator_;
    std::filesystem::path approved_;
};

// The "N uploaded, N skipped, N failed" line of trovel upload, or -1s when it is missing.
struct UploadSummary {
    long uploaded = -1, skipped = -1, failed = -1;
    bool cancelled = false;
};
inline UploadSummary uploadSummary(const std::string& out) {
    UploadSummary s;
    std::smatch m;
    if (std::regex_search(out, m,
                          std::regex("([0-9]+) uploaded, ([0-9]+) skipped, ([0-9]+) failed"))) {
        s.uploaded = std::stol(m[1]);
        s.skipped = std::stol(m[2]);
        s.failed = std::stol(m[3]);
        s.cancelled =
            out.find("(cancelled)", static_cast<size_t>(m.position(0))) != std::string::npos;
    }
    return s;
}

}  // namespace trovel::testing
