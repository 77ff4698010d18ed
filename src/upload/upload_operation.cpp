// One photo's upload job, from the decision to the outcome on the main thread.
#include "upload/upload_operation.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <system_error>

#include "api/service_wait.h"
#include "api/smugmug_objects.h"
#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/http.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"
#include "upload/copy_identity.h"
#include "upload/made_from.h"
#include "upload/notice_delegate.h"
#include "upload/upload_manager.h"
#include "upload/upload_request.h"

namespace trovel {

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

double megabytes(int64_t bytes) {
    return static_cast<double>(bytes) / kBytesPerMegabyte;
}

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
    cancelledSignal_.notify_all();
}

bool ZTTrovelUploadOperation::waitOutRateLimit() {
    // As the API calls do: a few waits of at most two minutes each; past that the 429 stands.
    constexpr int kMaxWaits = 3;
    constexpr long kLongestWaitSeconds = 120;
    long wait = askedWait_;
    askedWait_ = -1;
    if (wait < 0 || wait > kLongestWaitSeconds || ratedWaits_ >= kMaxWaits || cancelled_)
        return false;
    ++ratedWaits_;
    TROVEL_LOG_WARN("SmugMug asks to wait %ld s", wait);
    announceWait(wait);
    std::unique_lock lock(requestMutex_);
    bool stopped = cancelledSignal_.wait_for(lock, std::chrono::seconds(wait),
                                             [this] { return cancelled_.load(); });
    return !stopped;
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
    // The waits the service asks of this photo's API calls are the photo's to show.
    ListenForServiceWaits waits([this](long seconds) { announceWait(seconds); });
    lastAttempt_ = AttemptResult::NotSent;
    detailsOk_ = false;
    detailsFailed_ = false;
    unanswered_ = false;
    foundEarlier_ = false;
    acceptedSum_.reset();
    try {
        auto image = record.smugMugImage();
        require(image != nullptr, "Image must not be nil");
        facts_ = UploadFacts{.hasServiceId = image->imageId() != 0,
                             .replaceExisting = record.replaceExisting(),
                             .updateMethod = record.updateMethodOnReplace()};
        if (isMetadataOnly(facts_)) {
            decision_ = UploadDecision::MetadataOnly;
            detailsOk_ = updateCaption(*image);
        } else {
            // Whether it is a skip needs the checksum of what would be sent, known only after
            // any recompression; performUpload settles it.
            decision_ = decideUpload(facts_);
            uint64_t limit = fileSizeLimit();
            if (!cancelled_) {
                noteDataSize();
                bool fits =
                    record.isMovie() || static_cast<uint64_t>(record.imageDataSize()) <= limit;
                if (!fits) fits = resizeImage();
                if (fits) lastAttempt_ = performUpload();
            }
            bool onService =
                lastAttempt_ == AttemptResult::Accepted || decision_ == UploadDecision::Skip;
            // A replacement whose details the service then refuses is not what was asked for.
            if (onService && updatesDetailsAfterUpload(facts_) && !cancelled_) {
                detailsFailed_ = !updateCaption(*image);
                detailsOk_ = !detailsFailed_;
            }
        }
    } catch (const std::exception& e) {
        // The photo ends as failed and still reports completion below, so the run can end.
        TROVEL_LOG_WARN("Exception while uploading image %@", record.imageTitle());
        TROVEL_LOG_DEBUG("The exception: %@", e.what());
    }
    MainQueue::main().sync([this] { handleImageUploadComplete(); });
}

bool ZTTrovelUploadOperation::sameChecksumAsServiceCopy() {
    ZTSmugMugImageObject& record = *imageDetails_;
    // The plan decides with the same comparison, before anything is rendered.
    return record.replaceExisting() &&
           sameAsServiceCopy(record.madeFrom(), record.serviceCopyMadeFrom());
}

AttemptResult ZTTrovelUploadOperation::performUpload() {
    ZTSmugMugImageObject& record = *imageDetails_;
    ZTTrovelUploadManager& manager = *uploadManager_;
    auto image = record.smugMugImage();
    require(image != nullptr, "Image must not be nil");
    auto album = manager.session() ? manager.session()->albumForID(image->albumId()) : nullptr;
    require(album != nullptr, "Destination must not be nil");
    AttemptResult lastTry = AttemptResult::NotSent;
    for (;;) {
        AttemptResult result = AttemptResult::NotSent;
        TROVEL_LOG_INFO("Uploading %@", record.imageTitle());
        if (retryCount_ > 0) TROVEL_LOG_WARN("Retrying %@", record.imageTitle());
        try {
            if (retryCount_ == 0) {
                if (facts_.hasServiceId && record.originalAlbumId() == 0 &&
                    !destinationHolds(*album)) {
                    // A copy known by its key alone, and not in this gallery: a new image here.
                    TROVEL_LOG_INFO("%@ has no copy in %@; sending it as new", record.imageTitle(),
                                    album->title());
                    image->setImageId(0);
                    image->setKey("");
                    image->setUrl("");
                    record.setCurrentMD5Sum(std::nullopt);
                    record.setReplaceExisting(false);
                    record.setMayBeOnService(true);
                    facts_.hasServiceId = false;
                    facts_.replaceExisting = false;
                }
                facts_.sameChecksum = sameChecksumAsServiceCopy();
                decision_ = decideUpload(facts_);
                if (decision_ == UploadDecision::Skip && !stillOnService(*album)) {
                    // The copy this photo was uploaded as is gone from the gallery (deleted
                    // on the website) or is no longer that very copy: it is sent as new.
                    TROVEL_LOG_WARN("%@ is no longer on SmugMug as uploaded; sending it again",
                                    record.imageTitle());
                    image->setImageId(0);
                    image->setKey("");
                    image->setUrl("");
                    record.setCurrentMD5Sum(std::nullopt);
                    facts_.hasServiceId = false;
                    facts_.sameChecksum = false;
                    decision_ = decideUpload(facts_);
                }
            }
            if (decision_ == UploadDecision::Skip) {
                TROVEL_LOG_INFO("Skipping unchanged image %@", record.imageTitle());
                updateProgress(format(localized("Skipping %d of %d, %@ is unchanged"),
                                      record.originalIndex() + 1, manager.totalNumberOfImages(),
                                      versionName_));
                ++retryCount_;
                return AttemptResult::NotSent;
            }
            // The body of the last attempt may have reached the service though its answer
            // did not; an earlier run may have sent the photo. Never twice, and never blind.
            bool mayBeThere = retryCount_ > 0 ? lastTry == AttemptResult::TransportFailed
                                              : record.mayBeOnService();
            if (mayBeThere) {
                LookUp found = lookUpOwnCopy(*album);
                if (found == LookUp::Found) {
                    // Before this run sent anything: the copy an earlier run left.
                    foundEarlier_ = retryCount_ == 0;
                    return AttemptResult::Accepted;
                }
                if (found == LookUp::Unknown) {
                    const std::string text = TROVEL_N_(
                        "SmugMug may hold this photo; the next run checks before sending it");
                    error_ = makeTrovelError(kTrovelErrorUpload, text, localized(text));
                    return AttemptResult::Unconfirmed;
                }
            }
            // What the gallery held before this run sent anything there is no copy of this.
            uploadManager_->noteGalleryBefore(*album);
            // A new image beyond the album's limit would be refused after its whole body.
            bool newImage = decision_ != UploadDecision::Replace;
            if (newImage && !uploadManager_->takeRoomIn(
                                album->albumId(), manager.session()->dialect().albumImageLimit())) {
                error_ = makeTrovelError(
                    kTrovelErrorUpload,
                    format(localized("The gallery %@ holds %lu photos, the most SmugMug allows "
                                     "in one gallery; %@ was not sent"),
                           album->title(), manager.session()->dialect().albumImageLimit(),
                           versionName_));
                return AttemptResult::Refused;
            }
            result = sendOnce(album->title());
            // What a found copy or a later answer says does not change that this send was met
            // with silence; an answer of any kind to a later send does.
            unanswered_ = result == AttemptResult::TransportFailed &&
                          error_.is(kTransportErrorDomain, http::kTimedOut);
            if (newImage && result != AttemptResult::Accepted)
                uploadManager_->giveBackRoomIn(album->albumId());
            // The gallery's list has changed, or may have.
            uploadManager_->forgetGalleryImages(album->albumId());
        } catch (const ConsistencyError& e) {
            // The data cannot be read ("Data must not be nil"): sending again cannot help.
            TROVEL_LOG_WARN("Exception while uploading image %@", record.imageTitle());
            TROVEL_LOG_DEBUG("The exception: %@", e.what());
            result = AttemptResult::Unreadable;
        } catch (const std::exception& e) {
            // The attempt ends unsent, and no other follows: only transport failures are retried.
            TROVEL_LOG_WARN("Exception while uploading image %@", record.imageTitle());
            TROVEL_LOG_DEBUG("The exception: %@", e.what());
            result = AttemptResult::NotSent;
        }
        ++retryCount_;
        TROVEL_LOG_DEBUG("Attempt %d for %@: %@", retryCount_, record.imageTitle(),
                         describe(result));
        // A 429 is no transport failure: the body was turned away, so no look-up is needed.
        if (result == AttemptResult::HttpError && waitOutRateLimit()) {
            error_ = {};
            lastTry = result;
            continue;
        }
        if (!shouldRetry(result, retryCount_, retry_, cancelled_)) return result;
        lastTry = result;
    }
}

bool ZTTrovelUploadOperation::destinationHolds(const ZTSmugMugAlbum& album) {
    ZTSmugMugImage& image = *imageDetails_->smugMugImage();
    Error error;
    auto images = uploadManager_->galleryImages(album, &error);
    if (!images) {
        TROVEL_LOG_WARN("Cannot look %@ up in its gallery: %@", imageDetails_->imageTitle(), error);
        return false;
    }
    // The key without a v2 serial: the same string in both dialects.
    auto stem = [](const std::string& key) { return key.substr(0, key.rfind('-')); };
    for (const auto& e : *images) {
        bool same = e.imageId == image.imageId() ||
                    (!image.key().empty() && !e.key.empty() && stem(e.key) == stem(image.key()));
        if (!same) continue;
        // Known by the key another dialect recorded: the gallery names it as this one does
        // (1.3.0's own number, v2's serial), which a replacement and a details update need.
        image.setImageId(e.imageId);
        image.setKey(e.key);
        if (!e.url.empty()) image.setUrl(e.url);
        return true;
    }
    return false;
}

bool ZTTrovelUploadOperation::stillOnService(const ZTSmugMugAlbum& album) {
    ZTSmugMugImageObject& record = *imageDetails_;
    const ZTSmugMugImage& image = *record.smugMugImage();
    Error error;
    auto images = uploadManager_->galleryImages(album, &error);
    if (!images) {
        // Not known either way: skipped as it would have been.
        TROVEL_LOG_WARN("Cannot look %@ up in its gallery: %@", record.imageTitle(), error);
        return true;
    }
    const auto& sum = record.currentMD5Sum();
    for (const auto& entry : *images) {
        // Without an id (a skip by checksum alone) any copy with these bytes will do.
        bool same = image.imageId() != 0 ? entry.imageId == image.imageId() : true;
        if (same && sum && entry.md5Sum == *sum) return true;
    }
    return false;
}

ZTTrovelUploadOperation::LookUp ZTTrovelUploadOperation::lookUpOwnCopy(
    const ZTSmugMugAlbum& album) {
    ZTSmugMugImageObject& record = *imageDetails_;
    ZTSmugMugImage& image = *record.smugMugImage();
    constexpr int kLookUpTries = 3;
    std::optional<std::vector<SmugMugImageEntry>> images;
    for (int i = 0; i < kLookUpTries && !images && !cancelled_; ++i) {
        Error error;
        images = ZTSmugMugImage::imagesForAlbum(album.albumId(), album.key(),
                                                uploadManager_->session(), &error);
        if (!images)
            TROVEL_LOG_WARN("Cannot look %@ up in its gallery: %@", record.imageTitle(), error);
    }
    if (!images) return LookUp::Unknown;
    CopyIdentity identity;
    identity.md5 = image.md5Sum();
    identity.fileName = ZTSmugMugUploadRequest::headerFileName(
        record, ZTTrovelPreferences::sharedDefaults()->filenameFormat());
    identity.replacedId = decision_ == UploadDecision::Replace ? image.imageId() : 0;
    // A photo an earlier run may have sent was perhaps there before this run began.
    if (retryCount_ > 0 || !record.mayBeOnService())
        identity.before = uploadManager_->galleryBefore(album.albumId());
    identity.others = uploadManager_->otherPhotosCopies(record.imageUID());
    const SmugMugImageEntry* found = findOwnCopy(*images, identity);
    if (!found) return LookUp::Absent;
    TROVEL_LOG_WARN("%@ is on SmugMug already (image %lu); not sending it again",
                    record.imageTitle(), found->imageId);
    image.setImageId(found->imageId);
    image.setKey(found->key);
    image.setUrl(found->url);
    acceptedSum_ = identity.md5;
    error_ = {};
    return LookUp::Found;
}

AttemptResult ZTTrovelUploadOperation::sendOnce(const std::string& galleryTitle) {
    ZTSmugMugImageObject& record = *imageDetails_;
    ZTTrovelUploadManager& manager = *uploadManager_;
    ZTSmugMugImage& image = *record.smugMugImage();
    TROVEL_LOG_INFO("Current sum %@ new sum %@", record.currentMD5Sum(), image.md5Sum());
    noteDataSize();
    updateProgress(format(localized("Uploading %d of %d (%0.2f Mb), %@ to %@ on SmugMug"),
                          record.originalIndex() + 1, manager.totalNumberOfImages(),
                          megabytes(record.imageDataSize()), versionName_, galleryTitle));
    attemptEnd_ = AttemptResult::NotSent;
    // A file gone or unreadable since it was read for its checksum fails for good: sending
    // again would fail the same way.
    if (!image.hasImageData() && !std::ifstream(image.fileName(), std::ios::binary)) {
        error_ = makeTrovelError(kTrovelErrorUpload,
                                 format(localized("The file %@ cannot be read"), versionName_));
        return AttemptResult::Unreadable;
    }
    {
        auto helper = helper_;
        auto details = imageDetails_;
        MainQueue::main().sync([helper, details] {
            if (auto h = helper.lock()) h->willSendImage(*details);
        });
    }
    ZTSmugMugUploadRequest request(manager.session(), this);
    {
        // A cancel from the main thread reaches the request only while it exists.
        struct Current {
            ZTTrovelUploadOperation* self;
            ~Current() { self->setCurrentRequest(nullptr); }
        } current{this};
        setCurrentRequest(&request);
        if (!cancelled_)
            request.uploadImageRequest(record, decision_ == UploadDecision::Replace, nullptr);
    }
    // An abandoned exchange reports nothing.
    if (attemptEnd_ == AttemptResult::NotSent) return AttemptResult::Cancelled;
    askedWait_ = -1;
    if (const auto& head = request.urlResponse(); head && head->status == 429) {
        if (auto value = head->header("Retry-After")) {
            char* end = nullptr;
            long seconds = std::strtol(value->c_str(), &end, 10);
            if (end != value->c_str() && *end == '\0' && seconds >= 0) askedWait_ = seconds;
        }
    }
    // The request tells a failed transfer from an HTTP error status only by this flag.
    if (attemptEnd_ == AttemptResult::HttpError && request.uploadFailed())
        return AttemptResult::TransportFailed;
    return attemptEnd_;
}

void ZTTrovelUploadOperation::uploadComplete(const ZTSmugmugResponse& response) {
    TROVEL_LOG_INFO("uploadComplete %@", response);
    ZTSmugMugImage& image = *imageDetails_->smugMugImage();
    // The service may hold the data, but nothing says so: neither the id of a new copy nor the
    // checksum of a replaced one is taken from this exchange.
    auto noValidAnswer = [&] {
        TROVEL_LOG_WARN("No valid answer to the upload of %@", imageDetails_->imageTitle());
        const std::string text = TROVEL_N_("no valid answer from SmugMug");
        error_ = makeTrovelError(kTrovelErrorUpload, text, localized(text));
        attemptEnd_ = AttemptResult::NoValidAnswer;
    };
    try {
        if (!response.responseData().is_object()) return noValidAnswer();
        if (response.isOk()) {
            nlohmann::json entry = response.objectForKey("Image");
            if (!entry.is_object()) entry = nlohmann::json::object();
            uint64_t id = readServiceId(entry.value("id", nlohmann::json()));
            if (id == 0) return noValidAnswer();
            image.setImageId(id);
            auto text = [&](const char* key) {
                auto it = entry.find(key);
                return it != entry.end() && it->is_string() ? it->get<std::string>()
                                                            : std::string();
            };
            image.setKey(text("Key"));
            image.setUrl(text("URL"));
            TROVEL_LOG_DEBUG("Image %@", image);
            acceptedSum_ = image.md5Sum();  // of the data just sent, recompressed or not
            attemptEnd_ = AttemptResult::Accepted;
            error_ = {};
            return;
        }
        TROVEL_LOG_WARN("Image upload failed %@", response);
        // The service's word on this attempt replaces whatever an earlier attempt left.
        error_ = Error::make(TrovelErrorDomain, kTrovelErrorUpload, response.message());
        attemptEnd_ = AttemptResult::Refused;
    } catch (const std::exception&) {
        // An answer that cannot be read is no answer: the service may still hold the photo.
        TROVEL_LOG_WARN("Exception uploading image");
        noValidAnswer();
    }
}

void ZTTrovelUploadOperation::updateFailed(const Error& error) {
    error_ = error ? error
                   : makeTrovelError(kTrovelErrorRequestFailed,
                                     format(localized("Image upload failed for %@"), versionName_));
    TROVEL_LOG_WARN("Upload failed for %@", imageDetails_->imageTitle());
    // An HTTP error status, unless the request reports a failed transfer (sendOnce asks it).
    attemptEnd_ = AttemptResult::HttpError;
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

bool ZTTrovelUploadOperation::updateCaption(ZTSmugMugImage& image) {
    ZTSmugMugImageObject& record = *imageDetails_;
    if (cancelled_ || image.imageId() == 0) return false;
    try {
        TROVEL_LOG_INFO("Updating caption/keywords %@", record.imageTitle());
        updateProgress(localized("Updating caption and keywords"));
        Error error;
        if (ZTSmugMugImage::updateImage(image, record.keywordString(), uploadManager_->session(),
                                        &error))
            return true;
        TROVEL_LOG_WARN("Caption update failed when replacing image %@", record.imageTitle());
        if (error) error_ = error;
    } catch (const std::exception&) {
        // False: the details were not updated, and the photo's outcome says so.
        TROVEL_LOG_WARN("Exception updating caption %@", record.imageTitle());
    }
    return false;
}

void ZTTrovelUploadOperation::updateProgress(const std::string& text) {
    int64_t index = imageDetails_->originalIndex();
    auto helper = helper_;
    MainQueue::main().sync([helper, text, index] {
        if (auto h = helper.lock()) h->updateProgress(text, index);
    });
}

void ZTTrovelUploadOperation::announceWait(long seconds) {
    int64_t index = imageDetails_->originalIndex();
    auto helper = helper_;
    std::string text = format(localized("SmugMug asks to wait %ld s"), seconds);
    MainQueue::main().sync([helper, seconds, text, index] {
        if (auto h = helper.lock()) h->serviceAsksToWait(seconds, text, index);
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
        PhotoOutcome outcome = photoOutcome(decision_, lastAttempt_, detailsOk_, cancelled_);
        if (detailsFailed_ && serviceAcceptedFile(outcome)) {
            // The service holds the new file all the same: its row is written, then the photo
            // fails with the service's reason.
            if (acceptedSum_) record.setCurrentMD5Sum(acceptedSum_);
            record.setOutcome(outcome);
            manager.noteCopy(record.imageUID(), record.smugMugImage()->imageId());
            if (auto h = helper_.lock()) h->updateMetaDataForImage(record);
            outcome = PhotoOutcome::Failed;
            if (!error_)
                error_ = makeTrovelError(kTrovelErrorUpload,
                                         std::string(TROVEL_N_("The details were not updated")));
        }
        if (foundEarlier_ && serviceAcceptedFile(outcome)) {
            // This run sent nothing: the service holds the copy an earlier run left. Its row is
            // written; the photo counts as what this run did to it.
            if (acceptedSum_) record.setCurrentMD5Sum(acceptedSum_);
            record.setOutcome(outcome);
            manager.noteCopy(record.imageUID(), record.smugMugImage()->imageId());
            if (auto h = helper_.lock()) h->updateMetaDataForImage(record);
            outcome = PhotoOutcome::Skipped;
        }
        if (outcome == PhotoOutcome::Skipped && detailsFailed_) {
            outcome = PhotoOutcome::Failed;
            if (!error_)
                error_ = makeTrovelError(kTrovelErrorUpload,
                                         std::string(TROVEL_N_("The details were not updated")));
        } else if (outcome == PhotoOutcome::Skipped && detailsOk_) {
            // The file was left alone and its details were changed: updated, not skipped.
            outcome = PhotoOutcome::MetadataUpdated;
        }
        TROVEL_LOG_INFO("Outcome of %@: %@ (%@, last attempt %@)", record.imageTitle(),
                        describe(outcome), describe(decision_), describe(lastAttempt_));
        // What the service holds now: the history reads it from here.
        if (serviceAcceptedFile(outcome) && acceptedSum_) record.setCurrentMD5Sum(acceptedSum_);
        record.setOutcome(outcome);
        std::string text;
        switch (outcome) {
            case PhotoOutcome::Uploaded:
            case PhotoOutcome::Replaced:
                manager.noteCopy(record.imageUID(), record.smugMugImage()->imageId());
                if (auto h = helper_.lock()) h->updateMetaDataForImage(record);
                text = format(localized("Upload succeeded, %d of %d"), manager.uploadCount(),
                              manager.totalNumberOfImages());
                break;
            case PhotoOutcome::Skipped:
                manager.incrementSkipCount();
                text =
                    format(localized("Skipping %d of %d, %@ is unchanged"),
                           record.originalIndex() + 1, manager.totalNumberOfImages(), versionName_);
                break;
            case PhotoOutcome::MetadataUpdated:
                break;  // the notice's title stays empty
            case PhotoOutcome::Failed: {
                manager.incrementErrorCount();
                Error error = error_
                                  ? error_
                                  : makeTrovelError(kTrovelErrorRequestFailed,
                                                    std::string(TROVEL_N_("Image upload failed")));
                manager.addError(ZTTrovelError::initWithError(error, imageDetails_));
                postNotice(localized("Upload failed"), NoticeImageExportFailed);
                break;
            }
            case PhotoOutcome::Cancelled:
            case PhotoOutcome::Pending:
                manager.incrementCancelCount();
                break;
        }
        if (isSuccess(outcome) || outcome == PhotoOutcome::Skipped) {
            TROVEL_LOG_INFO("About to update keywords %@", nlohmann::json(keywords_));
            ZTTrovelKeywordStore::sharedKeywordStore()->addKeywords(keywords_);
            if (!ZTTrovelPreferences::sharedDefaults()->showErrorsOnly())
                postNotice(text, NoticeImageExported);
        }
        // Before the helper hears of the photo, so it hears of a stop that this photo made.
        manager.photoEnded(unanswered_ && !cancelled_);
        if (auto h = helper_.lock()) h->imageDidFinish(record, lastAttempt_);
    } catch (const std::exception&) {
        // The photo's data is still let go below: a run of large photos must not hold them all.
        TROVEL_LOG_WARN("Unexpected exception completing upload");
    }
    if (const auto& image = record.smugMugImage()) image->setImageData(nullptr);
}

}  // namespace trovel
