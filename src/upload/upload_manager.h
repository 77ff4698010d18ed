// One export run's uploads: the queue that sends the photos one at a time in the order they
// were handed over, the run's counters and its list of failures.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/smugmug_image.h"
#include "api/smugmug_session.h"
#include "platform/operation_queue.h"
#include "upload/error_store.h"
#include "upload/image_object.h"
#include "upload/upload_helper.h"

namespace trovel {

class ZTTrovelUploadOperation;

class ZTTrovelUploadManager : public std::enable_shared_from_this<ZTTrovelUploadManager> {
public:
    static std::shared_ptr<ZTTrovelUploadManager> initWithTotalNumberOfImages(
        int64_t totalNumberOfImages, std::shared_ptr<ZTSmugmugSession> session);
    ZTTrovelUploadManager(int64_t totalNumberOfImages, std::shared_ptr<ZTSmugmugSession> session);
    ~ZTTrovelUploadManager();
    ZTTrovelUploadManager(const ZTTrovelUploadManager&) = delete;
    ZTTrovelUploadManager& operator=(const ZTTrovelUploadManager&) = delete;

    // Not owned: the coordinator owns the manager.
    void setHelper(std::weak_ptr<ZTTrovelUploadHelper> helper);
    std::weak_ptr<ZTTrovelUploadHelper> helper() const;

    // Queues the photo and returns at once; called on the host's export thread.
    void uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record);
    void addError(std::shared_ptr<ZTTrovelError> error);
    // A photo that never reached the queue (the host could not write it): listed as failed
    // with the error and counted as dealt with, so the run still completes.
    void imageFailed(const std::shared_ptr<ZTSmugMugImageObject>& record, const Error& error);
    // Stops the photo under way and makes every photo still queued end without uploading.
    void cancel();

    // A photo's upload ended, main thread: unanswered when its last attempt at sending ended
    // on the time limit (silence, or the overall limit) with no answer. After
    // kUnansweredPhotosToStop such photos in a row the service is taken to have stopped
    // answering: the run stops as a cancel stops it, the rest never sent, and
    // stoppedAnswering() says so. Another photo in between starts the count again.
    void photoEnded(bool unanswered);
    bool stoppedAnswering() const { return stoppedAnswering_; }
    static constexpr int kUnansweredPhotosToStop = 2;

    // The counters change on the main thread only. Every photo dealt with counts in
    // uploadCount, and in at most one of the error, skip and cancel counts (its record's
    // outcome says which); the rest were uploaded, replaced or had their details updated.
    void incrementUploadCount() { ++uploadCount_; }
    void incrementErrorCount() { ++errorCount_; }
    void incrementSkipCount() { ++skipCount_; }
    // A photo the cancel stopped before the service accepted it: neither sent nor failed.
    void incrementCancelCount() { ++cancelCount_; }
    int64_t successCount() const { return uploadCount_ - errorCount_ - skipCount_ - cancelCount_; }
    // A photo counted as one outcome turned out to be another (the closing check): the counts
    // move with it. Main thread.
    void reclassify(PhotoOutcome from, PhotoOutcome to);

    int64_t totalNumberOfImages() const { return totalNumberOfImages_; }
    int64_t uploadCount() const { return uploadCount_; }
    int64_t errorCount() const { return errorCount_; }
    int64_t skipCount() const { return skipCount_; }
    int64_t cancelCount() const { return cancelCount_; }
    bool cancelled() const { return cancelled_; }
    const std::shared_ptr<ZTSmugmugSession>& session() const { return session_; }
    const std::shared_ptr<ZTTrovelErrorStore>& errorList() const { return errorList_; }

    // The gallery's images as the service lists them, for the checks that a photo about to be
    // skipped is still there: fetched once a run for each gallery, dropped when a photo is
    // sent to it. Nothing when the service cannot say. Any thread.
    std::optional<std::vector<SmugMugImageEntry>> galleryImages(const ZTSmugMugAlbum& album,
                                                                Error* error = nullptr);
    void forgetGalleryImages(uint64_t albumId);

    // The gallery's image ids before the run's first upload there, so that a look-up never
    // takes a copy that was there already for this photo's: listed once a run for each
    // gallery (noteGalleryBefore, before its first upload); nothing when it could not be.
    void noteGalleryBefore(const ZTSmugMugAlbum& album);
    std::optional<std::set<uint64_t>> galleryBefore(uint64_t albumId) const;
    // Takes a place for one new image in the gallery: false when what it held before the run
    // and what the run has added or is adding fill the limit (0: none). Without a listing
    // from before, the service's own refusal is the limit. Any thread.
    bool takeRoomIn(uint64_t albumId, uint64_t limit);
    // Gives back a place taken for an image that did not go up.
    void giveBackRoomIn(uint64_t albumId);
    // The copies known to be which photo's (the ledger's rows, and what this run stored): a
    // look-up never takes another photo's copy for this one. Any thread.
    void noteCopy(const std::string& source, uint64_t imageId);
    std::set<uint64_t> otherPhotosCopies(const std::string& source) const;

private:
    // Tells the helper, once, when every photo is dealt with or the run was cancelled and
    // nothing of it is left under way.
    void reportCompletionIfDone();
    void operationEnded(const ZTTrovelUploadOperation* operation);

    const int64_t totalNumberOfImages_;
    std::atomic<int64_t> uploadCount_{0};
    mutable std::mutex galleryImagesMutex_;
    std::map<uint64_t, std::vector<SmugMugImageEntry>> galleryImages_;
    std::map<uint64_t, std::optional<std::set<uint64_t>>> galleryBefore_;
    std::multimap<uint64_t, std::string> knownCopies_;  // image id, source
    std::map<uint64_t, uint64_t> addedTo_;              // new images of this run, by gallery
    std::atomic<int64_t> errorCount_{0};
    std::atomic<int64_t> skipCount_{0};
    std::atomic<int64_t> cancelCount_{0};
    std::atomic<bool> cancelled_{false};
    int unansweredInARow_ = 0;  // main thread
    std::atomic<bool> stoppedAnswering_{false};
    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<ZTTrovelErrorStore> errorList_;

    mutable std::mutex mutex_;  // guards helper_, operations_, pending_, completionReported_
    std::weak_ptr<ZTTrovelUploadHelper> helper_;
    // The operations not yet ended; a finished one is dropped, since it holds this manager.
    std::vector<std::shared_ptr<ZTTrovelUploadOperation>> operations_;
    int64_t pending_ = 0;
    bool completionReported_ = false;

    // Checksums are worked out here as photos arrive, so a photo's turn on the upload queue
    // starts sending at once instead of reading the whole file first.
    OperationQueue checksumQueue_{"ChecksumQueue", 1};
    OperationQueue uploadQueue_{"UploadQueue", 1};
};

}  // namespace trovel
