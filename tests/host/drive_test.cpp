// The host driving an exporter: the export button, performExport on a thread of the host's
// own, the progress display reading the exporter's record under its lock, cancel, and the
// host destroyed while an export runs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "host/local_files_host.h"
#include "host_test_support.h"
#include "platform/format.h"
#include "platform/image.h"

namespace trovel::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::HostTest;

// Writes every photo through the host, as the exporter's file loop does, and keeps its
// progress record under a recursive lock.
class ScriptedExporter : public HostedExporter {
public:
    ScriptedExporter(LocalFilesHost& host, fs::path folder)
        : host_(host), folder_(std::move(folder)) {}

    std::string getDestinationPath() override { return folder_.string(); }
    // Called with the chosen folder; it hands control back to the host, whose startExport leads to
    // performExport on another thread.
    void startExport(const std::string& path) override {
        startedWith = path;
        host_.startExport();
    }
    // Runs on the host's thread. A photo that fails is counted and the loop goes on, so
    // currentItem still reaches the total.
    void performExport(const std::string& path) override {
        ImageExportOptions options;
        options.quality = 1;
        options.width = options.height = 300;
        options.metadata = 3;
        uint32_t count = host_.imageCount();
        for (uint32_t i = 0; i < count; ++i) {
            fs::path dest = fs::path(path) / format("out%d.jpg", i);
            if (!host_.exportImageAtIndex(i, dest.string(), options)) ++failures;
            update([&](ExportProgress& p) {
                p.currentItem = i + 1;
                p.totalItems = count;
                p.message = "Exporting";
            });
            std::this_thread::sleep_for(30ms);  // time for the display to see each step
            // With cancelAfter = 2 this is met at i = 1, after out0.jpg and out1.jpg are written.
            // It returns without setting shouldStop, so the two endings stay distinguishable.
            if (cancelAfter && i + 1 == *cancelAfter) {
                update([](ExportProgress& p) { p.shouldCancel = true; });
                return;
            }
        }
        // Set after the last photo, as the sign that the export is finished.
        update([](ExportProgress& p) {
            p.message.clear();
            p.shouldStop = true;
        });
    }
    // Counts callers that do not hold the lock. With nobody holding it, owner_ is the empty id,
    // which matches no running thread.
    ExportProgress* progress() override {
        if (owner_.load() != std::this_thread::get_id()) ++unlockedReads;
        return &record_;
    }
    // The mutex comes first, because depth_ is a plain int guarded by it. Only the outermost lock
    // records the owner; a nested one just raises the depth.
    void lockProgress() override {
        lock_.lock();
        if (depth_++ == 0) owner_ = std::this_thread::get_id();
    }
    // The owner is cleared before the mutex is released; the other way round, this could wipe out
    // the id the next holder had just stored.
    void unlockProgress() override {
        if (--depth_ == 0) owner_ = std::thread::id();
        lock_.unlock();
    }

    std::string startedWith;
    // Number of photos after which the export cancels itself; empty means it runs to the end. Set
    // before the export starts.
    std::optional<uint32_t> cancelAfter;
    std::atomic<int> failures{0};
    std::atomic<int> unlockedReads{0};

private:
    // Changes the record under the same lock the display uses, so several fields set in one call
    // are seen together.
    template <typename Change>
    void update(Change change) {
        lockProgress();
        change(record_);
        unlockProgress();
    }

    LocalFilesHost& host_;
    fs::path folder_;
    std::recursive_mutex lock_;
    int depth_ = 0;
    // Atomic because progress() compares it even when the caller has not taken the lock.
    std::atomic<std::thread::id> owner_{};
    ExportProgress record_;
};

class HostDrive : public HostTest {
protected:
    // Writes d0.jpg, d1.jpg and so on at 800 by 600, with seeds starting at 1.
    std::vector<fs::path> photos(int count) {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i)
            files.push_back(sample(format("d%d.jpg", i),
                                   testing::sized(800, 600, static_cast<uint32_t>(i + 1))));
        return files;
    }
    fs::path outFolder() {
        fs::path out = dir / "out";
        fs::create_directory(out);
        return out;
    }
    // Copies of the record in the order they were observed. The mutex guards them because the test
    // reads the list that the observer fills.
    struct Seen {
        std::mutex mutex;
        std::vector<ExportProgress> states;
    };
    static void observe(LocalFilesHost& host, Seen& seen) {
        host.setProgressObserver([&seen](const ExportProgress& p) {
            std::lock_guard lock(seen.mutex);
            seen.states.push_back(p);
        });
    }
};

// Follows one whole run: the click asks the exporter for its folder, startExport comes back to the
// host, and performExport writes five photos while the observer collects states.
TEST_F(HostDrive, ExportButtonRunsTheExportAndTheDisplayFollowsIt) {
    auto files = photos(5);
    fs::path out = outFolder();
    LocalFilesHost host(files, testing::hostOptions(0, true, 5ms));
    ScriptedExporter exporter(host, out);
    host.setExporter(&exporter);
    Seen seen;
    observe(host, seen);

    host.clickExport();
    // Waits for the exporter's work first, then for the display, which may need another look at
    // the record to see the final state.
    host.waitForExport();
    ASSERT_TRUE(host.waitForProgressEnd(10s));
    EXPECT_EQ(exporter.startedWith, out.string());
    EXPECT_EQ(exporter.failures, 0);
    EXPECT_EQ(exporter.unlockedReads, 0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto info = Image::readInfo(out / format("out%d.jpg", i));
        ASSERT_TRUE(info);
        // 800 by 600 fitted into a 300 by 300 box is 300 wide.
        EXPECT_EQ(info->width, 300);
    }
    std::lock_guard lock(seen.mutex);
    ASSERT_GE(seen.states.size(), 3u);
    EXPECT_TRUE(seen.states.back().shouldStop);
    uint64_t previous = 0;
    bool sawMiddle = false;
    for (const auto& state : seen.states) {
        // The count may repeat between two looks, but it must not go back.
        EXPECT_GE(state.currentItem, previous);
        previous = state.currentItem;
        // States 1 to 4 were seen during the run. At 0 the total and message may not be set yet,
        // and at 5 the message may already be cleared.
        if (state.currentItem > 0 && state.currentItem < 5) {
            sawMiddle = true;
            EXPECT_EQ(state.totalItems, 5u);
            EXPECT_EQ(state.message, "Exporting");
        }
    }
    EXPECT_TRUE(sawMiddle);
}

TEST_F(HostDrive, ACancelledExportEndsTheDisplay) {
    auto files = photos(4);
    LocalFilesHost host(files, testing::hostOptions(0, true, 5ms));
    ScriptedExporter exporter(host, outFolder());
    exporter.cancelAfter = 2;
    host.setExporter(&exporter);
    Seen seen;
    observe(host, seen);
    host.startExport();
    host.waitForExport();
    ASSERT_TRUE(host.waitForProgressEnd(10s));
    std::lock_guard lock(seen.mutex);
    ASSERT_FALSE(seen.states.empty());
    EXPECT_TRUE(seen.states.back().shouldCancel);
    // A cancel ends the display by itself, without shouldStop.
    EXPECT_FALSE(seen.states.back().shouldStop);
    // out2.jpg would be the third photo, past the cancel after two.
    EXPECT_FALSE(fs::exists(dir / "out" / "out2.jpg"));
}

// Both ways of starting are harmless without an exporter, and the wait runs into its 50 ms limit
// because no display ever ended.
TEST_F(HostDrive, WithoutAnExporterNothingStarts) {
    LocalFilesHost host(photos(1));
    host.clickExport();
    host.startExport();
    EXPECT_FALSE(host.waitForProgressEnd(50ms));
}

TEST_F(HostDrive, DestroyedWhileTheExportRuns) {
    auto files = photos(6);
    fs::path out = outFolder();
    {
        auto host = std::make_unique<LocalFilesHost>(files, testing::hostOptions(3));
        ScriptedExporter exporter(*host, out);
        host->setExporter(&exporter);
        host->startExport();
        // Shorter than the exporter's 30 ms pause after each photo, so the six photos cannot be
        // finished when the host goes.
        std::this_thread::sleep_for(20ms);
        // An explicit reset is needed: exporter is declared after host, so at the end of the block
        // it would be destroyed first, while performExport was still using it.
        host.reset();  // waits for performExport, whose photos still render
        EXPECT_EQ(exporter.failures, 0);
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // All six files are there, including those exported while the destructor was waiting.
        EXPECT_TRUE(Image::readInfo(out / format("out%d.jpg", i)));
    }
}

}  // namespace
}  // namespace trovel::host
