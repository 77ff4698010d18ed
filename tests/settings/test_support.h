// Test support: a private HOME with its own XDG folders, so no test touches the user's files;
// file helpers; a table of calls that must fail a consistency check.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace trovel::testing {

// The environment belongs to the whole process, so an instance saves the values it replaces and
// its destructor puts them back. Instances alive together must be destroyed in reverse order of
// creation, or the wrong values return.
class TempHome {
public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "trovel-home-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so root_ is taken from pattern
        // only after the call.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        set("HOME", root_);
        set("XDG_CONFIG_HOME", root_ / "config");
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_CACHE_HOME", root_ / "cache");
    }
    ~TempHome() {
        // Backwards, so that a name saved twice ends with its oldest value.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path data() const { return root_ / "data"; }

private:
    void set(const char* name, const std::filesystem::path& value) {
        // setenv may invalidate the pointer, so the old value is copied into saved_ first; nullopt
        // marks a name that was unset rather than empty.
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files in the folder whose names begin with the prefix.
inline std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder,
                                                            const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    // With ec, a missing folder gives an empty result instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    return found;
}

// One call that must throw ConsistencyError with exactly this text.
struct ConsistencyCase {
    const char* name;
    std::function<void()> call;
    const char* text;
};

// Failures here are non-fatal, so later cases still run, and the trace names the failing one. An
// exception of another type is not caught and ends the loop.
inline void expectConsistencyErrors(const std::vector<ConsistencyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no ConsistencyError";
        } catch (const ConsistencyError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

}  // namespace trovel::testing
