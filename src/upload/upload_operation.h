// One photo's way from the exported file to the service: the choice between upload,
// replacement, skip and caption-only update, recompression, retries, and the outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/request_method_helper.h"
#include "platform/operation_queue.h"
#include "upload/image_object.h"
#include "upload/upload_helper.h"
#include "upload/upload_outcome.h"

namespace trovel {

class ZTTrovelUploadManager;
class ZTSmugMugUploadRequest;

class ZTTrovelUploadOperation : public Operation, public ZTTrovelUploadResponseDelegate {
public:
    static std::shared_ptr<ZTTrovelUploadOperation> initForImage(
        std::shared_ptr<ZTSmugMugImageObject> record,
        std::shared_ptr<ZTTrovelUploadManager> manager);
    ZTTrovelUploadOperation(std::shared_ptr<ZTSmugMugImageObject> record,
                            std::shared_ptr<ZTTrovelUploadManager> manager);

    // Only sets the flag (and stops a transfer under way): the operation still runs, so a
    // photo that never started counts as processed.
    void cancel() override;
    bool cancelled() const { return cancelled_; }

    void setHelper(std::weak_ptr<ZTTrovelUploadHelper> helper) { helper_ = std::move(helper); }
    const std::shared_ptr<ZTSmugMugImageObject>& imageDetails() const { return imageDetails_; }
    bool retry() const { return retry_; }
    void setRetry(bool retry) { retry_ = retry; }
    // What was decided, how the last attempt ended, and the failure to list; read once the
    // operation has finished. The photo's outcome is on its record (outcome()).
    UploadDecision decision() const { return decision_; }
    AttemptResult lastAttempt() const { return lastAttempt_; }
    const Error& error() const { return error_; }
    // Attempts at sending the file (a skip counts as one, as it always has).
    int64_t retryCount() const { return retryCount_; }

    // The upload request's report of an attempt's end, on this operation's thread.
    void uploadComplete(const ZTSmugmugResponse& response) override;
    void updateFailed(const Error& error) override;

    // The steps of main(), each on the operation's thread unless said otherwise.
    // The attempts at sending the file under the decision (NewUpload or Replace); the last
    // attempt's result.
    AttemptResult performUpload();
    bool resizeImage();
    // Caption, keywords and position to the service; whether the service took them.
    bool updateCaption(ZTSmugMugImage& image);
    // On the main thread: the photo's outcome onto its record, the counts, a failure listed,
    // keywords remembered, the notice.
    void handleImageUploadComplete();
    // Hands a progress text to the helper on the main thread and waits for it.
    void updateProgress(const std::string& text);
    // Hands the helper a wait SmugMug asked for, the same way: the upload's own 429 or one an
    // API call under this operation was told.
    void announceWait(long seconds);

protected:
    void main() override;

private:
    uint64_t fileSizeLimit() const;
    // The record's size in bytes, from the data held or else from the file (which stays on disk).
    void noteDataSize();
    void setCurrentRequest(ZTSmugMugUploadRequest* request);
    // The skip test's fact: what would be sent is made from what the service's copy was.
    bool sameChecksumAsServiceCopy();
    // Whether the gallery holds this photo's copy (findOwnCopy): an upload whose answer was
    // lost. Takes its id when it does. Unknown when the gallery could not be listed, after a
    // few tries.
    enum class LookUp { Found, Absent, Unknown };
    LookUp lookUpOwnCopy(const ZTSmugMugAlbum& album);
    // Whether the gallery holds the image the record names, by its number or its key; the
    // record then names it as the gallery's listing does (false when it cannot be listed).
    bool destinationHolds(const ZTSmugMugAlbum& album);
    // Whether the gallery still holds the very copy a skip relies on.
    bool stillOnService(const ZTSmugMugAlbum& album);
    // One attempt at sending the file; how it ended.
    AttemptResult sendOnce(const std::string& galleryTitle);
    // After an attempt the service answered with 429 and a wait it names: the wait, shown
    // in the progress, then true (the photo is sent again); false when there is none to wait
    // out, it is too long, the waits are used up, or the run is cancelled meanwhile.
    bool waitOutRateLimit();
    void postNotice(const std::string& title, const char* kind);

    std::shared_ptr<ZTSmugMugImageObject> imageDetails_;
    std::shared_ptr<ZTTrovelUploadManager> uploadManager_;
    std::weak_ptr<ZTTrovelUploadHelper> helper_;
    std::string versionName_;
    std::filesystem::path iconPath_;  // the thumbnail the notices show
    std::vector<std::string> keywords_;

    UploadFacts facts_;
    UploadDecision decision_ = UploadDecision::NewUpload;
    AttemptResult lastAttempt_ = AttemptResult::NotSent;
    bool detailsOk_ = false;
    bool detailsFailed_ = false;  // the details after a replacement were refused
    bool unanswered_ = false;     // the last send ended on the time limit, unanswered
    bool foundEarlier_ = false;   // a look-up before the first send found the photo's copy
    // Set by the request's callbacks for the attempt under way.
    AttemptResult attemptEnd_ = AttemptResult::NotSent;
    // The checksum of the data the service accepted.
    std::optional<std::string> acceptedSum_;
    Error error_;
    bool retry_ = true;
    int64_t retryCount_ = 0;
    std::atomic<bool> cancelled_{false};

    std::mutex requestMutex_;
    ZTSmugMugUploadRequest* currentRequest_ = nullptr;
    // The wait the last answer asked for (429 with Retry-After), in seconds; -1: none.
    long askedWait_ = -1;
    int ratedWaits_ = 0;
    std::condition_variable cancelledSignal_;  // wakes a wait when the run is cancelled
};

}  // namespace trovel
