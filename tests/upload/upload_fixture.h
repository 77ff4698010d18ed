// Upload runs against the real emulator: an authorised session with its galleries, photo files
// in a private HOME, a helper that records what the coordinator would hear, and the notices
// that no notification server took (the tests run on a private bus without one).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "platform/crypto.h"
#include "platform/log_capture.h"
#include "platform/main_queue.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"
#include "support/emulator_session_fixture.h"
#include "upload/fake_host.h"
#include "upload/notice_delegate.h"
#include "upload/upload_manager.h"

namespace trovel {

inline constexpr uint64_t kBirthdayGallery = 2001;  // "My Birthday 2008" in the emulator's accounts

// What the coordinator would hear, with a check that every call came on the main thread.
class RecordingHelper : public ZTTrovelUploadHelper {
public:
    struct Progress {
        std::string text;
        int64_t index;
    };
    void updateMetaDataForImage(ZTSmugMugImageObject& record) override {
        note();
        metadataUpdates.push_back(record.versionName());
    }
    void uploadComplete() override {
        note();
        ++completions;
        if (manager) countsAtCompletion = manager->uploadCount();
    }
    void updateProgress(const std::string& message, int64_t imageIndex) override {
        note();
        progress.push_back({message, imageIndex});
    }
    bool sawProgress(const std::string& text) const {
        for (const auto& p : progress)
            if (p.text == text) return true;
        return false;
    }

    std::shared_ptr<ZTTrovelUploadManager> manager;
    std::vector<std::string> metadataUpdates;
    std::vector<Progress> progress;
    int completions = 0;
    int64_t countsAtCompletion = -1;
    int offMainThread = 0;

private:
    void note() {
        if (!MainQueue::main().isMainThread()) ++offMainThread;
    }
};

class UploadAgainstEmulator : public SessionAgainstEmulator {
protected:
    explicit UploadAgainstEmulator(const nlohmann::json& fixture = nullptr)
        : SessionAgainstEmulator(fixture) {}

    void SetUp() override {
        SessionAgainstEmulator::SetUp();
        ZTTrovelKeywordStore::cleanup();
        ZTTrovelNoticeDelegate::cleanup();
        ZTTrovelNoticeDelegate::setFallbackSink([this](const FallbackNotice& notice) {
            std::lock_guard lock(noticeMutex_);
            notices_.push_back(notice);
        });
        session_ = authorise();
        ASSERT_TRUE(session_);
        Error error;
        auto albums = ZTSmugMugAlbum::albumsForSession(session_, &error);
        ASSERT_TRUE(albums) << error.description();
        session_->setAlbums(*albums);
        ASSERT_TRUE(emulator_.clearRequestLog());
    }
    void TearDown() override {
        ZTTrovelNoticeDelegate::setFallbackSink(nullptr);
        ZTTrovelNoticeDelegate::cleanup();
        ZTTrovelKeywordStore::cleanup();
        SessionAgainstEmulator::TearDown();
    }

    static RunLoopMainQueue& mainLoop() {
        return dynamic_cast<RunLoopMainQueue&>(MainQueue::main());
    }
    static std::shared_ptr<ZTTrovelPreferences> prefs() {
        return ZTTrovelPreferences::sharedDefaults();
    }

    // A file of that many bytes that is no picture (the emulator stores any bytes).
    std::filesystem::path writeFile(const std::string& name, size_t bytes) {
        std::string data(bytes, '\0');
        std::mt19937 random(static_cast<unsigned>(bytes));
        for (auto& c : data) c = static_cast<char>(random());
        return writeFile(name, data);
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& data) {
        auto path = home_.root() / "export" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    std::shared_ptr<ZTSmugMugImageObject> record(const std::filesystem::path& file,
                                                 testing::FakePhoto photo = {}, int64_t index = 0) {
        if (photo.title.empty()) photo.title = file.stem().string();
        host_.photos = {photo};
        auto r = ZTSmugMugImageObject::initWithImageProtocol(host_, 0);
        r->setOriginalIndex(index);
        r->smugMugImage()->setFileName(file.string());
        r->smugMugImage()->setAlbumId(kBirthdayGallery);
        return r;
    }

    // Hands the records over as the host would, and runs the main loop until the helper hears
    // the end of the run.
    std::shared_ptr<ZTTrovelUploadManager> run(
        const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records, int64_t total = -1) {
        auto manager = ZTTrovelUploadManager::initWithTotalNumberOfImages(
            total < 0 ? static_cast<int64_t>(records.size()) : total, session_);
        helper_ = std::make_shared<RecordingHelper>();
        helper_->manager = manager;
        manager->setHelper(helper_);
        for (const auto& r : records) manager->uploadImage(r);
        EXPECT_TRUE(waitForCompletion()) << "the run did not end";
        return manager;
    }
    bool waitForCompletion() {
        return mainLoop().runUntil([&] { return helper_->completions > 0; },
                                   std::chrono::seconds(90));
    }
    // Lets late main-thread work run, so a second completion would be seen.
    void drainMainLoop() {
        mainLoop().runUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    std::vector<nlohmann::json> logEntries(const std::string& target) {
        std::vector<nlohmann::json> out;
        nlohmann::json log = emulator_.requestLog();
        for (const auto& e : log["entries"])
            if (e.value("target", "") == target) out.push_back(e);
        return out;
    }
    // The images the emulator holds in a gallery, in upload order.
    nlohmann::json storedImages(uint64_t gallery = kBirthdayGallery) {
        nlohmann::json state = emulator_.state();
        for (const auto& g : state["accounts"][0]["galleries"])
            if (g["id"] == gallery) return g["images"];
        return nlohmann::json::array();
    }
    nlohmann::json storedImage(uint64_t id) {
        nlohmann::json images = storedImages();
        for (const auto& img : images)
            if (img["id"] == id) return img;
        return nullptr;
    }
    std::vector<FallbackNotice> notices() {
        std::lock_guard lock(noticeMutex_);
        return notices_;
    }
    void clearNotices() {
        std::lock_guard lock(noticeMutex_);
        notices_.clear();
    }

    static std::string fileMd5(const std::filesystem::path& path) {
        return *crypto::md5HexOfFile(path);
    }

    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<RecordingHelper> helper_ = std::make_shared<RecordingHelper>();
    testing::FakeHost host_;
    test::LogCapture log_;

private:
    std::mutex noticeMutex_;
    std::vector<FallbackNotice> notices_;
};

}  // namespace trovel
