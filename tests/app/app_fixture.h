// Test support for the coordinator: a private HOME and runtime folder, our own main loop, a
// presenter that records alerts, a notice sink that records notices, and a photo host whose
// exports are real JPEG files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/iphoto_controller.h"
#include "platform/image.h"
#include "platform/main_queue.h"
#include "platform/ui/alert_presenter.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "upload/fake_host.h"
#include "upload/notice_delegate.h"

namespace trovel::testing {

// Answers each alert with the next of answers (the first button once they run out) and keeps
// what it showed.
class RecordingPresenter : public AlertPresenter {
public:
    std::vector<Alert> alerts;
    std::vector<int> answers;
    void present(const Alert& alert, Completion completion) override {
        alerts.push_back(alert);
        int answer = 0;
        if (!answers.empty()) {
            answer = answers.front();
            answers.erase(answers.begin());
        }
        completion(answer);
    }
};

// A host whose exportImageAtIndex writes the photo's size as a real JPEG; 'JPEG' has the
// extension "jpg".
class JpegHost : public FakeHost {
public:
    std::vector<std::string> written;
    // Called after each file is written, as the user may cancel meanwhile.
    std::function<void(uint32_t)> afterExport;
    // Photos the host cannot render (it answers false), and photos whose render throws, as a
    // setting the host refuses does.
    std::set<uint32_t> failing, throwing;

    std::string getExtensionForImageFormat(uint32_t format) const override {
        return format == 0x4A504547 ? "jpg" : FakeHost::getExtensionForImageFormat(format);
    }
    bool exportImageAtIndex(uint32_t i, const std::string& path,
                            const ImageExportOptions&) override {
        if (failing.count(i)) return false;
        if (throwing.count(i)) throw ConsistencyError("Invalid export quality");
        PixelSize size = photos.at(i).size;
        auto image = Image::plain(static_cast<int>(size.width), static_cast<int>(size.height), 128);
        if (!image) return false;
        auto jpeg = image->encodeJpeg({});
        if (!jpeg) return false;
        writeBytes(path, *jpeg);
        written.push_back(path);
        if (afterExport) afterExport(i);
        return true;
    }
};

// The controller with its records settable, as the host's activation would set them.
class TestController : public ZTTroveliPhotoController {
public:
    using ZTTrovelBase::setImageDetails;
    using ZTTroveliPhotoController::ZTTroveliPhotoController;
    void setExportCount(int32_t count) { run_.setExportCount(count); }

    // One record per photo of the host, as activation makes them.
    void loadRecords(ExportImageProtocol& host) {
        std::vector<std::shared_ptr<ZTSmugMugImageObject>> records;
        for (uint32_t i = 0; i < host.imageCount(); ++i) {
            auto record = ZTSmugMugImageObject::initWithImageProtocol(host, i);
            record->setOriginalIndex(i);
            records.push_back(std::move(record));
        }
        setImageDetails(std::move(records));
    }
};

class CoordinatorEnvironment {
public:
    explicit CoordinatorEnvironment(const TempHome& home)
        : loop_(std::make_shared<RunLoopMainQueue>()),
          presenter(std::make_shared<RecordingPresenter>()) {
        std::filesystem::path runtime = home.root() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const char* old = getenv("XDG_RUNTIME_DIR");
        if (old) savedRuntime_ = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // A session bus nobody listens on: notices take the fallback path the tests read.
        if (const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS")) savedBus_ = bus;
        setenv("DBUS_SESSION_BUS_ADDRESS",
               ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
        ZTTrovelPreferences::cleanup();
        // No update check goes out from a test.
        ZTTrovelPreferences::sharedDefaults()->setObject(false, kTrovelCheckForUpdatesKey);
        loop_->designateMainThread(std::this_thread::get_id());
        previousLoop_ = MainQueue::install(loop_);
        previousPresenter_ = AlertPresenter::install(presenter);
        ZTTrovelNoticeDelegate::setFallbackSink(
            [this](const FallbackNotice& n) { notices.push_back(n); });
    }
    ~CoordinatorEnvironment() {
        loop_->runUntil([this] { return loop_->pendingCount() == 0; }, std::chrono::seconds(5));
        ZTTrovelNoticeDelegate::setFallbackSink(nullptr);
        ZTTrovelNoticeDelegate::cleanup();
        AlertPresenter::install(previousPresenter_);
        MainQueue::install(previousLoop_);
        ZTTrovelPreferences::cleanup();
        if (savedRuntime_)
            setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if (savedBus_)
            setenv("DBUS_SESSION_BUS_ADDRESS", savedBus_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    CoordinatorEnvironment(const CoordinatorEnvironment&) = delete;
    CoordinatorEnvironment& operator=(const CoordinatorEnvironment&) = delete;

    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return loop_->runUntil(predicate, timeout);
    }
    void drain() {
        runUntil([this] { return loop_->pendingCount() == 0; }, std::chrono::seconds(5));
    }

    std::shared_ptr<RunLoopMainQueue> loop_;
    std::shared_ptr<RecordingPresenter> presenter;
    std::vector<FallbackNotice> notices;

private:
    std::optional<std::string> savedRuntime_, savedBus_;
    std::shared_ptr<MainQueue> previousLoop_;
    std::shared_ptr<AlertPresenter> previousPresenter_;
};

}  // namespace trovel::testing
