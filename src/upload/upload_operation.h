// One photo's way from the exported file to the service: the choice between upload,
// replacement, skip and caption-only update, recompression, retries, and the outcome.
#pragma once

#include <atomic>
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
    // The outcome; read once the operation has finished.
    bool didExport() const { return didExport_; }
    bool didSkip() const { return didSkip_; }
    bool exportSucceeded() const { return exportSucceeded_; }
    const std::optional<Error>& error() const { return error_; }
    int64_t retryCount() const { return retryCount_; }

    // The upload request's report of an attempt's end, on this operation's thread.
    void uploadComplete(const ZTSmugmugResponse& response) override;
    void updateFailed(const Error& error) override;

    // The steps of main(), each on the operation's thread unless said otherwise.
    bool performUpload();
    bool resizeImage();
    void updateCaption(ZTSmugMugImage& image);
    // On the main thread: counts the outcome, lists a failure, remembers keywords, posts the
    // notice.
    void handleImageUploadComplete();
    // Hands a progress text to the helper on the main thread and waits for it.
    void updateProgress(const std::string& text);

protected:
    void main() override;

private:
    uint64_t fileSizeLimit() const;
    // The record's size in bytes, from the data held or else from the file (which stays on disk).
    void noteDataSize();
    void setCurrentRequest(ZTSmugMugUploadRequest* request);
    void postNotice(const std::string& title, const char* kind);

    std::shared_ptr<ZTSmugMugImageObject> imageDetails_;
    std::shared_ptr<ZTTrovelUploadManager> uploadManager_;
    std::weak_ptr<ZTTrovelUploadHelper> helper_;
    std::string versionName_;
    std::filesystem::path iconPath_;  // the thumbnail the notices show
    std::vector<std::string> keywords_;

    bool didExport_ = false;
    bool didSkip_ = false;
    bool exportSucceeded_ = false;
    std::optional<Error> error_;
    bool retry_ = true;
    int64_t retryCount_ = 0;
    std::atomic<bool> cancelled_{false};
    bool replacing_ = false;

    std::mutex requestMutex_;
    ZTSmugMugUploadRequest* currentRequest_ = nullptr;
};

}  // namespace trovel
