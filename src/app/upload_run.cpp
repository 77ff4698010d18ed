// The coordinator's export run.
#include "app/upload_run.h"

namespace trovel {

void UploadRun::begin(int64_t count, std::shared_ptr<ZTSmugmugSession> session,
                      std::weak_ptr<ZTTrovelUploadHelper> helper) {
    auto manager = ZTTrovelUploadManager::initWithTotalNumberOfImages(count, std::move(session));
    // Set while the manager is still local, so no other thread can get hold of one without its
    // helper.
    manager->setHelper(std::move(helper));
    {
        std::lock_guard lock(mutex_);
        manager_ = std::move(manager);
    }
    cancelled_ = false;
    exporting_ = true;
}

void UploadRun::uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record) {
    // Before the first begin there is no manager, and the photo is dropped without an error.
    if (auto m = manager()) {
        m->uploadImage(record);
    }
}

void UploadRun::imageFailed(const std::shared_ptr<ZTSmugMugImageObject>& record,
                            const Error& error) {
    if (auto m = manager()) {
        m->imageFailed(record, error);
    }
}

void UploadRun::cancel() {
    // Raised before the manager is looked up, so loops polling isCancelled see it even when no run
    // has begun.
    cancelled_ = true;
    if (auto m = manager()) {
        m->cancel();
    }
}

bool UploadRun::stoppedAnswering() const {
    auto m = manager();
    return m && m->stoppedAnswering();
}

std::shared_ptr<ZTTrovelUploadManager> UploadRun::manager() const {
    // The lock covers only the pointer copy; the caller's reference keeps that manager alive even
    // if begin replaces it meanwhile.
    std::lock_guard lock(mutex_);
    return manager_;
}

UploadRunCounts UploadRun::counts() const {
    UploadRunCounts counts;
    // Held once for all five numbers, so they never mix two runs.
    auto m = manager();
    if (!m) {
        return counts;
    }
    counts.total = m->totalNumberOfImages();
    counts.handled = m->uploadCount();
    counts.succeeded = m->successCount();
    counts.skipped = m->skipCount();
    counts.failed = m->errorCount();
    return counts;
}

}  // namespace trovel
