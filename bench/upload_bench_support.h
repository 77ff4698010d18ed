// Set-up shared by the upload benchmarks: a private HOME, the real emulator on loopback with
// its data in a known folder, an authorised session with its galleries, and upload runs
// through the upload manager, timed from the first photo handed over to the end of the run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "platform/main_queue.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "support/emulator_process.h"
#include "upload/fake_host.h"
#include "upload/upload_manager.h"

namespace trovel::bench {

namespace fs = std::filesystem;

inline constexpr uint64_t kGallery = 2001;

class PrivateHome {
public:
    PrivateHome() {
        std::string pattern = (fs::temp_directory_path() / "trovel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Hears the end of a run.
struct EndOfRun : ZTTrovelUploadHelper {
    bool done = false;
    void updateMetaDataForImage(ZTSmugMugImageObject&) override {}
    void uploadComplete() override { done = true; }
    void updateProgress(const std::string&, int64_t) override {}
};

// Writes a file of that size with bytes that do not compress, without holding it in memory.
inline void writeNoise(const fs::path& path, uint64_t size, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t written = 0; written < size;) {
        for (auto& v : block) v = random();
        uint64_t n = std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

class UploadBench {
public:
    UploadBench() : emulator_({"--data-dir", (home_.root() / "emulator").string()}) {
        if (!emulator_.running()) throw std::runtime_error("emulator: " + emulator_.error());
        ServiceConfig config;
        config.apiBase = config.oauthBase = config.uploadBase = emulator_.plainBase();
        config.secureApiBase = emulator_.secureBase();
        config.caFile = emulator_.caFile();
        config.consumerKey = emulator_.consumerKey();
        config.consumerSecret = emulator_.consumerSecret();
        config.keychain = "memory";
        config.browser = "true";  // the approval goes through the emulator's control address
        ServiceConfig::setCurrent(config);
        // Notices would go to whatever desktop runs the benchmark.
        ZTTrovelPreferences::sharedDefaults()->setBool(true, "TrovelErrorsOnlyKey");

        session_ = ZTSmugmugSession::initWithConsumer(
            {emulator_.consumerKey(), emulator_.consumerSecret()});
        session_->beginAuthentication();
        if (!session_->requestToken() || !emulator_.approve(session_->requestToken()->key))
            throw std::runtime_error("no request token approved");
        session_->requestAccessToken();
        Error error;
        if (!session_->checkAccess(&error))
            throw std::runtime_error("access check: " + error.description());
        auto albums = ZTSmugMugAlbum::albumsForSession(session_, &error);
        if (!albums) throw std::runtime_error("galleries: " + error.description());
        session_->setAlbums(*albums);
    }

    const fs::path& home() const { return home_.root(); }
    testing::EmulatorProcess& emulator() { return emulator_; }
    const std::shared_ptr<ZTSmugmugSession>& session() const { return session_; }

    std::shared_ptr<ZTSmugMugImageObject> record(const fs::path& file, int64_t index, bool movie) {
        host_.photos = {{.title = file.stem().string(), .isMovie = movie}};
        auto r = ZTSmugMugImageObject::initWithImageProtocol(host_, 0);
        r->setOriginalIndex(index);
        r->smugMugImage()->setFileName(file.string());
        r->smugMugImage()->setAlbumId(kGallery);
        return r;
    }

    // Uploads the files through one manager; the seconds from the first hand-over to the end,
    // or a negative number when a photo failed (unless requireSuccess is false: the caller
    // checks what arrived itself).
    double runManager(const std::vector<fs::path>& files, bool movie = false,
                      bool requireSuccess = true) {
        std::vector<std::shared_ptr<ZTSmugMugImageObject>> records;
        for (size_t i = 0; i < files.size(); ++i)
            records.push_back(record(files[i], static_cast<int64_t>(i), movie));
        auto helper = std::make_shared<EndOfRun>();
        auto start = std::chrono::steady_clock::now();
        auto manager = ZTTrovelUploadManager::initWithTotalNumberOfImages(
            static_cast<int64_t>(files.size()), session_);
        manager->setHelper(helper);
        for (const auto& r : records) manager->uploadImage(r);
        auto& loop = dynamic_cast<RunLoopMainQueue&>(MainQueue::main());
        loop.runUntil([&] { return helper->done; }, std::chrono::hours(1));
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bool succeeded = manager->successCount() == static_cast<int64_t>(files.size());
        return succeeded || !requireSuccess ? seconds : -1.0;
    }

    // Frees the emulator's disk between runs (it keeps every upload).
    void dropStoredImages() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home_.root() / "emulator" / "images", ec))
            fs::remove(entry.path(), ec);
    }

private:
    PrivateHome home_;
    testing::EmulatorProcess emulator_;
    std::shared_ptr<ZTSmugmugSession> session_;
    testing::FakeHost host_;
};

}  // namespace trovel::bench
