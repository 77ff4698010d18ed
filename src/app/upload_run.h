// One export run as the coordinator keeps it: the run's upload manager, the photos accepted
// for export, whether a run is under way, and the one cancel flag that the export loop, the
// login and the upload side all read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/smugmug_session.h"
#include "platform/error.h"
#include "upload/image_object.h"
#include "upload/upload_helper.h"
#include "upload/upload_manager.h"

namespace trovel {

// What a run's photos came to, read from its manager.
struct UploadRunCounts {
    int64_t total = 0;      // photos the run was started for
    int64_t handled = 0;    // dealt with, whatever the outcome
    int64_t succeeded = 0;  // the manager's successCount: uploaded, replaced or updated
    int64_t skipped = 0;
    int64_t failed = 0;
};

// Every member may be called from any thread unless it says otherwise.
class UploadRun {
public:
    // Starts a run of count photos: a new manager (the previous run's is dropped), the cancel
    // flag cleared, the run marked under way. Main thread.
    void begin(int64_t count, std::shared_ptr<ZTSmugmugSession> session,
               std::weak_ptr<ZTTrovelUploadHelper> helper);
    // Hands a written photo to the manager; the host's export thread.
    void uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record);
    // A photo that never reached the upload side (the host could not write it): listed as
    // failed with its reason and counted as dealt with, so the run still completes.
    void imageFailed(const std::shared_ptr<ZTSmugMugImageObject>& record, const Error& error);
    // Sets the cancel flag and stops the manager's uploads.
    void cancel();

    bool isCancelled() const { return cancelled_; }
    // Whether the upload side stopped the run: the service stopped answering.
    bool stoppedAnswering() const;
    void setCancelled(bool cancelled) { cancelled_ = cancelled; }
    bool exporting() const { return exporting_; }
    void setExporting(bool exporting) { exporting_ = exporting; }
    // Photos accepted for export over the coordinator's life.
    int32_t exportCount() const { return exportCount_; }
    void noteExported() { ++exportCount_; }
    void setExportCount(int32_t count) { exportCount_ = count; }

    std::shared_ptr<ZTTrovelUploadManager> manager() const;
    UploadRunCounts counts() const;

private:
    mutable std::mutex mutex_;  // guards manager_
    std::shared_ptr<ZTTrovelUploadManager> manager_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> exporting_{false};
    std::atomic<int32_t> exportCount_{0};
};

}  // namespace trovel
