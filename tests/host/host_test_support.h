// Shared helpers of the host tests: a temporary folder with its own cache home, and reading
// files back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/local_files_host.h"
#include "host/metadata.h"

namespace trovel::host::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A plain sample of a size (GCC 12 warns about designated initializers that leave members out).
inline SamplePhoto sized(int width, int height, uint32_t seed = 1) {
    SamplePhoto s;
    s.width = width;
    s.height = height;
    s.seed = seed;
    return s;
}

// Host options with render threads, render-ahead and the progress display's interval set.
inline HostOptions hostOptions(
    unsigned threads, bool renderAhead = true,
    std::chrono::milliseconds interval = std::chrono::milliseconds(100)) {
    HostOptions o;
    o.renderThreads = threads;
    o.renderAhead = renderAhead;
    o.progressInterval = interval;
    return o;
}

// A fresh folder per test, with XDG_CACHE_HOME pointed into it.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trovel-host-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        cache = dir / "cache";
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A sample photo in the folder; the test fails when it cannot be written.
    fs::path sample(const std::string& name, const SamplePhoto& photo = {}) {
        fs::path path = dir / name;
        Error error;
        EXPECT_TRUE(writeSamplePhoto(path, photo, &error)) << error.description();
        return path;
    }

    fs::path dir;
    fs::path cache;
};

}  // namespace trovel::host::testing
