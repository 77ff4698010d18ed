// The trovel program against the emulator, for the end-to-end tests: a private HOME, the
// program's settings pointed at a fresh emulator, a login through the browser stand-in, and
// galleries and their images read back from the emulator's state.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "settings/test_support.h"
#include "support/emulator_process.h"

namespace trovel::e2e {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class TrovelRun : public ::testing::Test {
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
               (fs::path(TROVEL_SOURCE_DIR) / "tests/scripts/approving-browser").c_str(), 1);
        approved_ = home_.root() / "approved";
        setenv("TROVEL_APPROVED_FILE", approved_.c_str(), 1);
        fs::create_directories(home_.root() / "runtime");
        setenv("XDG_RUNTIME_DIR", (home_.root() / "runtime").c_str(), 1);
    }

    Result run(const std::vector<std::string>& args, const std::string& input = "true") {
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "literal" + string.
        std::string command = "(";
        command += input;
        command += ") | timeout -k 5 60 ";
        command += quote(TROVEL_CLI_PATH);
        for (const auto& a : args) {
            command += ' ';
            command += quote(a);
        }
        fs::path out = home_.root() / "out.txt", err = home_.root() / "err.txt";
        command += " >";
        command += quote(out.string());
        command += " 2>";
        command += quote(err.string());
        int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    void login() {
        std::string wait = "i=0; while [ ! -s ";
        wait += quote(approved_.string());
        wait += " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; echo";
        Result r = run({"login"}, wait);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    uint64_t createGallery(const std::string& title) {
        Result r = run({"create-gallery", title, "--category", "Travel"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("\\[([0-9]+)\\]"))) << r.out;
        return m.empty() ? 0 : std::stoull(m[1]);
    }

    nlohmann::json images(uint64_t id) {
        nlohmann::json state = emulator_.state();
        for (const auto& account : state["accounts"])
            for (const auto& g : account["galleries"])
                if (g.value("id", uint64_t{0}) == id) return g["images"];
        return nullptr;
    }

    testing::TempHome home_;
    testing::EmulatorProcess emulator_;
    fs::path approved_;
};

}  // namespace trovel::e2e
