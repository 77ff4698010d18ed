// One photo's upload job, from the decision to the outcome on the main thread.
#include "upload/upload_operation.h"

#include <limits>
#include <system_error>

#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"
#include "upload/notice_delegate.h"
#include "upload/upload_manager.h"
#include "upload/upload_request.h"

namespace trovel {

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

double megabytes(int64_t bytes) {
    return static_cast<double>(bytes) / kBytesPerMegabyte;
}

// The update method that sends no file, only caption, keywords and position.
constexpr int32_t kUpdateMetadataOnly = 2;
constexpr int32_t kUpdateNothing = 0;
constexpr int64_t kLastRetry = 2;

}  // namespace

std::shared_ptr<ZTTrovelUploadOperation> ZTTrovelUploadOperation::initForImage(
    std::shared_ptr<ZTSmugMugImageObject> record, std::shared_ptr<ZTTrovelUploadManager> manager) {
    return std::make_shared<ZTTrovelUploadOperation>(std::move(record), std::move(manager));
}

ZTTrovelUploadOperation::ZTTrovelUploadOperation(std::shared_ptr<ZTSmugMugImageObject> record,
                                                 std::shared_ptr<ZTTrovelUploadManager> manager)
    : imageDetails_(std::move(record)), uploadManager_(std::move(manager)) {
    require(imageDetails_ != nullptr, "Image must not be nil");
    versionName_ = imageDetails_->versionName();
    iconPath_ = imageDetails_->imageRepresentation();
    keywords_ = imageDetails_->imageKeywords();
}

void ZTTrovelUploadOperation::cancel() {
    cancelled_ = true;
    std::lock_guard lock(requestMutex_);
    if (currentRequest_) currentRequest_->cancel();
}

void ZTTrovelUploadOperation::setCurrentRequest(ZTSmugMugUploadRequest* request) {
    std::lock_guard lock(requestMutex_);
    currentRequest_ = request;
    // A cancel that came between the last check and now still stops this request.
    if (request && cancelled_) request->cancel();
}

uint64_t ZTTrovelUploadOperation::fileSizeLimit() const {
    auto account =
        uploadManager_->session() ? uploadManager_->session()->accountDetails() : nullptr;
    if (!account) {
        TROVEL_LOG_WARN("No account details; the size limit is left to the service");
        return std::numeric_limits<uint64_t>::max();
    }
    return account->fileSizeLimit();
}

void ZTTrovelUploadOperation::noteDataSize() {
    ZTSmugMugImageObject& record = *imageDetails_;
    if (record.imageDataSize() != 0) return;
    ZTSmugMugImage& image = *record.smugMugImage();
    if (image.hasImageData()) {
        auto data = image.imageData();
        record.setImageDataSize(data ? static_cast<int64_t>(data->size()) : 0);
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(image.fileName(), ec);
    record.setImageDataSize(ec ? 0 : static_cast<int64_t>(size));
}

void ZTTrovelUploadOperation::main() {
    ZTSmugMugImageObject& record = *imageDetails_;
    exportSucceeded_ = true;
    replacing_ = false;
    try {
        auto image = record.smugMugImage();
        require(image != nullptr, "Image must not be nil");
        if (image->imageId() != 0 && record.replaceExisting() &&
            record.updateMethodOnReplace() == kUpdateMetadataOnly) {
            replacing_ = true;
        } else {
            uint64_t limit = fileSizeLimit();
            if (image->imageId() != 0) replacing_ = true;
            if (!cancelled_) {
                noteDataSize();
                if (record.isMovie() || static_cast<uint64_t>(record.imageDataSize()) <= limit) {
                    exportSucceeded_ = performUpload();
                } else {
                    exportSucceeded_ = resizeImage();
                    if (exportSucceeded_) exportSucceeded_ = performUpload();
                }
            }
        }
        if (exportSucceeded_ && replacing_) updateCaption(*image);
    } catch (const std::exception& e) {
        TROVEL_LOG_WARN("Exception while uploading image %@", record.imageTitle());
        TROVEL_LOG_DEBUG("The exception: %@", e.what());
        exportSucceeded_ = false;
    }
    MainQueue::main().sync([this] { handleImageUploadComplete(); });
}

bool ZTTrovelUploadOperation::performUpload() {
    ZTSmugMugImageObject& record = *imageDetails_;
    ZTTrovelUploadManager& manager = *uploadManager_;
    bool ok = true;
    for (;;) {
        bool skipped = false;
        try {
            auto image = record.smugMugImage();
            require(image != nullptr, "Image must not be nil");
            auto album =
                manager.session() ? manager.session()->albumForID(image->albumId()) : nullptr;
            require(album != nullptr, "Destination must not be nil");
            TROVEL_LOG_INFO("Uploading %@", record.imageTitle());
            if (retryCount_ > 0) TROVEL_LOG_WARN("Retrying %@", record.imageTitle());
            if (record.replaceExisting() && record.currentMD5Sum() &&
                image->md5Sum() == *record.currentMD5Sum()) {
                didSkip_ = true;
                TROVEL_LOG_INFO("Skipping unchanged image %@", record.imageTitle());
                updateProgress(format(localized("Skipping %d of %d, %@ is unchanged"),
                                      record.originalIndex() + 1, manager.totalNumberOfImages(),
                                      versionName_));
                ++retryCount_;
                ok = true;
                skipped = true;
            } else {
                TROVEL_LOG_INFO("Current sum %@ new sum %@", record.currentMD5Sum(),
                                image->md5Sum());
                noteDataSize();
                updateProgress(
                    format(localized("Uploading %d of %d (%0.2f Mb), %@ to %@ on SmugMug"),
                           record.originalIndex() + 1, manager.totalNumberOfImages(),
                           megabytes(record.imageDataSize()), versionName_, album->title()));
                ZTSmugMugUploadRequest request(manager.session(), this);
                {
                    // A cancel from the main thread reaches the request only while it exists.
                    struct Current {
                        ZTTrovelUploadOperation* self;
                        ~Current() { self->setCurrentRequest(nullptr); }
                    } current{this};
                    setCurrentRequest(&request);
                    if (!cancelled_)
                        request.uploadImageRequest(record, record.replaceExisting(), nullptr);
                }
                ok = !request.uploadFailed();
            }
        } catch (const std::exception& e) {
            TROVEL_LOG_WARN("Exception while uploading image %@", record.imageTitle());
            TROVEL_LOG_DEBUG("The exception: %@", e.what());
        }
        if (skipped) break;
        ++retryCount_;
        if (ok) break;
        if (retry_ && retryCount_ <= kLastRetry && !cancelled_) continue;
        ok = false;
        break;
    }
    // A refusal of this attempt fails the photo even when it carries the id of an earlier
    // upload: that id says nothing about this one.
    const auto& image = record.smugMugImage();
    return ok && (didExport_ || didSkip_) && image && image->imageId() != 0;
}

void ZTTrovelUploadOperation::uploadComplete(const ZTSmugmugResponse& response) {
    TROVEL_LOG_INFO("uploadComplete %@", response);
    ZTSmugMugImage& image = *imageDetails_->smugMugImage();
    try {
        if (!response.responseData().is_object()) {
            // No readable answer: the outcome rests on the image id alone.
            didExport_ = true;
            error_.reset();
            return;
        }
        if (response.isOk()) {
            nlohmann::json entry = response.objectForKey("Image");
            if (!entry.is_object()) entry = nlohmann::json::object();
            int32_t id = jsonToInt32(entry.value("id", nlohmann::json()));
            image.setImageId(id > 0 ? static_cast<uint64_t>(id) : 0);
            auto text = [&](const char* key) {
                auto it = entry.find(key);
                return it != entry.end() && it->is_string() ? it->get<std::string>()
                                                            : std::string();
            };
            image.setKey(text("Key"));
            image.setUrl(text("URL"));
            TROVEL_LOG_DEBUG("Image %@", image);
            didExport_ = true;
            error_.reset();
            return;
        }
        TROVEL_LOG_WARN("Image upload failed %@", response);
        // The service's word on this attempt replaces whatever an earlier attempt left.
        error_ = Error::make(TrovelErrorDomain, kTrovelErrorUpload, response.message());
        didExport_ = false;
    } catch (const std::exception&) {
        TROVEL_LOG_WARN("Exception uploading image");
        didExport_ = true;
        error_.reset();
    }
}

void ZTTrovelUploadOperation::updateFailed(const Error& error) {
    error_ = error.domain.empty()
                 ? makeTrovelError(kTrovelErrorRequestFailed,
                                   format(localized("Image upload failed for %@"), versionName_))
                 : error;
    TROVEL_LOG_WARN("Upload failed for %@", imageDetails_->imageTitle());
    didExport_ = false;
}

bool ZTTrovelUploadOperation::resizeImage() {
    ZTSmugMugImageObject& record = *imageDetails_;
    ZTSmugMugImage& image = *record.smugMugImage();
    TROVEL_LOG_INFO("Resizing image %@", record.imageTitle());
    uint64_t limit = fileSizeLimit();
    uint64_t size = static_cast<uint64_t>(record.imageDataSize());
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    float factorMax = prefs->maxCompressionFactor();

    if (prefs->shouldResizeLargeImages()) {
        Error error;
        std::optional<Image> bitmap;
        if (image.hasImageData()) {
            auto data = image.imageData();
            if (data) bitmap = Image::decodeData(*data, &error);
        } else if (!image.fileName().empty()) {
            bitmap = Image::decodeFile(image.fileName(), &error);
        }
        if (!bitmap) {
            TROVEL_LOG_WARN("Cannot decode %@ for recompression: %@", record.imageTitle(),
                            error.localizedDescription());
        } else if (size > limit) {
            auto fit = bitmap->fitUnderLimit(limit, factorMax, {}, &error);
            if (!fit) {
                TROVEL_LOG_WARN("Recompression of %@ failed: %@", record.imageTitle(),
                                error.localizedDescription());
            } else {
                for (const FitAttempt& attempt : fit->attempts)
                    TROVEL_LOG_INFO("New data length: %d at factor %f", attempt.size,
                                    attempt.factor);
                if (fit->data) {
                    image.setImageData(std::make_shared<const std::string>(std::move(*fit->data)));
                    return true;
                }
            }
        } else {
            return true;
        }
    }

    updateProgress(format(localized("Image %@ (%0.2f Mb) is too large for export"), versionName_,
                          megabytes(record.imageDataSize())));
    ZTTrovelNoticeDelegate::defaultInstance()->postNoticeNotification(
        localized("Image is too large for export"), versionName_, iconPath_, NoticeImageTooLarge);
    error_ = makeTrovelError(kTrovelErrorImageTooLarge,
                             format(localized("Image is too large for export (%0.2f Mb)"),
                                    megabytes(record.imageDataSize())));
    return false;
}

void ZTTrovelUploadOperation::updateCaption(ZTSmugMugImage& image) {
    ZTSmugMugImageObject& record = *imageDetails_;
    if (cancelled_ || !record.replaceExisting() ||
        record.updateMethodOnReplace() == kUpdateNothing || image.imageId() == 0)
        return;
    try {
        TROVEL_LOG_INFO("Updating caption/keywords %@", record.imageTitle());
        updateProgress(localized("Updating caption and keywords"));
        Error error;
        if (!ZTSmugMugImage::updateImage(image, record.keywordString(), uploadManager_->session(),
                                         &error)) {
            TROVEL_LOG_WARN("Caption update failed when replacing image %@", record.imageTitle());
            if (!error.domain.empty()) error_ = error;
        }
    } catch (const std::exception&) {
        TROVEL_LOG_WARN("Exception updating caption %@", record.imageTitle());
    }
}

void ZTTrovelUploadOperation::updateProgress(const std::string& text) {
    int64_t index = imageDetails_->originalIndex();
    auto helper = helper_;
    MainQueue::main().sync([helper, text, index] {
        if (auto h = helper.lock()) h->updateProgress(text, index);
    });
}

void ZTTrovelUploadOperation::postNotice(const std::string& title, const char* kind) {
    ZTTrovelNoticeDelegate::defaultInstance()->postNoticeNotification(title, versionName_,
                                                                      iconPath_, kind);
}

void ZTTrovelUploadOperation::handleImageUploadComplete() {
    ZTSmugMugImageObject& record = *imageDetails_;
    ZTTrovelUploadManager& manager = *uploadManager_;
    try {
        manager.incrementUploadCount();
        // What the service accepted counts, even when the cancel came after its answer.
        bool accepted = exportSucceeded_ && didExport_;
        if (exportSucceeded_ && (!cancelled_ || accepted)) {
            std::string text;
            if (didExport_) {
                if (auto h = helper_.lock()) h->updateMetaDataForImage(record);
                text = format(localized("Upload succeeded, %d of %d"), manager.uploadCount(),
                              manager.totalNumberOfImages());
            } else if (didSkip_) {
                manager.incrementSkipCount();
                text =
                    format(localized("Skipping %d of %d, %@ is unchanged"),
                           record.originalIndex() + 1, manager.totalNumberOfImages(), versionName_);
            }
            TROVEL_LOG_INFO("About to update keywords %@", nlohmann::json(keywords_));
            ZTTrovelKeywordStore::sharedKeywordStore()->addKeywords(keywords_);
            if (!ZTTrovelPreferences::sharedDefaults()->showErrorsOnly())
                postNotice(text, NoticeImageExported);
        } else if (!exportSucceeded_ && !cancelled_) {
            manager.incrementErrorCount();
            Error error = error_ ? *error_
                                 : makeTrovelError(kTrovelErrorRequestFailed,
                                                   std::string("Image upload failed"));
            manager.addError(ZTTrovelError::initWithError(error, imageDetails_));
            postNotice(localized("Upload failed"), NoticeImageExportFailed);
        } else {
            manager.incrementCancelCount();
        }
    } catch (const std::exception&) {
        TROVEL_LOG_WARN("Unexpected exception completing upload");
    }
    if (const auto& image = record.smugMugImage()) image->setImageData(nullptr);
}

}  // namespace trovel
