// The export run's upload queue, counters and failure list.
#include "upload/upload_manager.h"

#include <algorithm>

#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "upload/upload_operation.h"

namespace trovel {

// Turns a run's photos into queued upload operations and keeps the totals that decide when the run
// is over. Each photo handed to uploadImage either fails at once for want of an album or becomes
// an operation whose completion block leads back to operationEnded. Both routes, and cancel,
// finish in reportCompletionIfDone, which tells the helper once. mutex_ covers the helper and the
// operation bookkeeping, while galleryImagesMutex_ covers what is known of each gallery's
// contents, which the operations consult before sending.
std::shared_ptr<ZTTrovelUploadManager> ZTTrovelUploadManager::initWithTotalNumberOfImages(
    int64_t totalNumberOfImages, std::shared_ptr<ZTSmugmugSession> session) {
    return std::make_shared<ZTTrovelUploadManager>(totalNumberOfImages, std::move(session));
}

ZTTrovelUploadManager::ZTTrovelUploadManager(int64_t totalNumberOfImages,
                                             std::shared_ptr<ZTSmugmugSession> session)
    : totalNumberOfImages_(totalNumberOfImages),
      session_(std::move(session)),
      errorList_(std::make_shared<ZTTrovelErrorStore>()) {
    // A negative total is raised to 0 first: cast to size_t, -1 would become the largest possible
    // size and reserve would throw.
    operations_.reserve(static_cast<size_t>(std::max<int64_t>(totalNumberOfImages, 0)));
}

ZTTrovelUploadManager::~ZTTrovelUploadManager() = default;

void ZTTrovelUploadManager::setHelper(std::weak_ptr<ZTTrovelUploadHelper> helper) {
    std::lock_guard lock(mutex_);
    helper_ = std::move(helper);
}

std::weak_ptr<ZTTrovelUploadHelper> ZTTrovelUploadManager::helper() const {
    std::lock_guard lock(mutex_);
    return helper_;
}

void ZTTrovelUploadManager::uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record) {
    require(record != nullptr, "Image must not be nil");
    record->setOutcome(PhotoOutcome::Pending);
    const auto& image = record->smugMugImage();
    uint64_t albumId = image ? image->albumId() : 0;
    // Without an image the id is 0, and without a session there is no album, so both cases end in
    // the same failure below, before anything is queued.
    auto album = session_ ? session_->albumForID(albumId) : nullptr;
    if (!album) {
        std::string list = "(";
        if (session_)
            for (const auto& a : session_->albums())
                list += (list.size() > 1 ? ", " : "") + a->description();
        list += ")";
        TROVEL_LOG_SYSTEM(log::Level::Error,
                          "The destination album (%lu) was not found, this is bad %@.", albumId,
                          list);
        imageFailed(record,
                    makeTrovelError(
                        kTrovelErrorAlbumNotFound,
                        std::string(TROVEL_N_("The destination album details were not found."))));
        return;
    }

    auto operation = ZTTrovelUploadOperation::initForImage(record, shared_from_this());
    // The operation gets the helper as it stands now, so a later setHelper does not reach photos
    // already queued.
    operation->setHelper(helper());
    std::weak_ptr<ZTTrovelUploadManager> weakSelf = weak_from_this();
    // The raw pointer serves only to find the entry in operations_ and is never dereferenced. A
    // shared_ptr captured here would make the operation own itself through its own completion
    // block.
    const ZTTrovelUploadOperation* key = operation.get();
    operation->setCompletionBlock([weakSelf, key] {
        // The queue's guard would catch this too, but the manager's own warning is the line
        // support looks for when a run did not end.
        try {
            if (auto self = weakSelf.lock()) self->operationEnded(key);
        } catch (const std::exception& e) {
            TROVEL_LOG_WARN("Unexpected expection %@", e.what());
        }
    });
    {
        // The operation is counted before it is queued, or it could end and lower pending_ first.
        // The test of cancelled_ shares this lock with the swap in cancel, so an operation is
        // either in the list cancel takes or cancelled here.
        std::lock_guard lock(mutex_);
        // A photo the host finished writing while the run was being cancelled is counted,
        // never sent.
        if (cancelled_)
            operation->cancel();
        else
            operations_.push_back(operation);
        ++pending_;
    }
    if (image && !image->hasImageData()) {
        checksumQueue_.addOperationWithBlock([image] {
            try {
                image->md5Sum();
            } catch (const std::exception&) {
                // An unreadable file fails its upload attempt, where it is reported.
            }
        });
    }
    uploadQueue_.addOperation(operation);
}

void ZTTrovelUploadManager::operationEnded(const ZTTrovelUploadOperation* operation) {
    {
        std::lock_guard lock(mutex_);
        // Dropping the entry breaks the ownership cycle between manager and operation. After a
        // cancel the list is already empty and nothing matches, which is why pending_ is counted
        // apart from the list's size.
        std::erase_if(operations_, [operation](const auto& o) { return o.get() == operation; });
        --pending_;
    }
    reportCompletionIfDone();
}

void ZTTrovelUploadManager::reportCompletionIfDone() {
    std::weak_ptr<ZTTrovelUploadHelper> helper;
    {
        std::lock_guard lock(mutex_);
        if (completionReported_) return;
        // A cancelled run may never reach its total: if 3 photos were expected and the cancel came
        // after 2 were handed over, the run ends once pending_ is back to 0.
        bool done = uploadCount_ == totalNumberOfImages_ || (cancelled_ && pending_ == 0);
        if (!done) return;
        completionReported_ = true;
        helper = helper_;
    }
    // The helper is called later and outside mutex_, so it may call methods that take that lock,
    // such as helper().
    MainQueue::main().async([helper] {
        if (auto h = helper.lock()) h->uploadComplete();
    });
}

void ZTTrovelUploadManager::imageFailed(const std::shared_ptr<ZTSmugMugImageObject>& record,
                                        const Error& error) {
    errorList_->addError(ZTTrovelError::initWithError(error, record));
    auto self = shared_from_this();
    // Waits for the main thread, where the counters may change. The photo was never queued, so
    // pending_ stays as it is, and the upload count alone can complete the run.
    MainQueue::main().sync([self, record] {
        record->setOutcome(PhotoOutcome::Failed);
        if (auto h = self->helper().lock()) h->imageDidFinish(*record, AttemptResult::NotSent);
        self->incrementUploadCount();
        self->incrementErrorCount();
        self->reportCompletionIfDone();
    });
}

void ZTTrovelUploadManager::reclassify(PhotoOutcome from, PhotoOutcome to) {
    auto counter = [this](PhotoOutcome o) -> std::atomic<int64_t>* {
        switch (o) {
            case PhotoOutcome::Failed:
                return &errorCount_;
            case PhotoOutcome::Skipped:
                return &skipCount_;
            case PhotoOutcome::Cancelled:
                return &cancelCount_;
            default:
                return nullptr;  // the successes are what is left
        }
    };
    // uploadCount_ stays, as the photo is already in it. With 10 dealt with and 2 failed, moving
    // one from Failed to Uploaded leaves 1 error, and successCount goes from 8 to 9.
    if (auto* c = counter(from)) --*c;
    if (auto* c = counter(to)) ++*c;
}

void ZTTrovelUploadManager::addError(std::shared_ptr<ZTTrovelError> error) {
    TROVEL_LOG_INFO("Add error to list %@", error);
    errorList_->addError(std::move(error));
}

void ZTTrovelUploadManager::cancel() {
    cancelled_ = true;
    std::vector<std::shared_ptr<ZTTrovelUploadOperation>> operations;
    {
        std::lock_guard lock(mutex_);
        // Taking the list leaves the lock free while the operations are cancelled, and the local
        // copies keep them alive through the loop.
        operations.swap(operations_);
    }
    for (const auto& operation : operations) operation->cancel();
    checksumQueue_.cancelAllOperations();
    reportCompletionIfDone();
}

void ZTTrovelUploadManager::photoEnded(bool unanswered) {
    // With a limit of 2, unanswered, answered, unanswered leaves the count at 1, and one more
    // unanswered photo stops the run.
    unansweredInARow_ = unanswered ? unansweredInARow_ + 1 : 0;
    if (unansweredInARow_ < kUnansweredPhotosToStop || stoppedAnswering_ || cancelled_) return;
    // Each further photo would wait out the same limits, minutes apiece, for nothing.
    TROVEL_LOG_WARN("%d uploads in a row had no answer: SmugMug stopped answering",
                    unansweredInARow_);
    // Set before cancel, which may report completion, so the helper can already tell this stop
    // from a user's.
    stoppedAnswering_ = true;
    cancel();
}

std::optional<std::vector<SmugMugImageEntry>> ZTTrovelUploadManager::galleryImages(
    const ZTSmugMugAlbum& album, Error* error) {
    {
        std::lock_guard lock(galleryImagesMutex_);
        auto it = galleryImages_.find(album.albumId());
        if (it != galleryImages_.end()) return it->second;
    }
    // Fetched without the lock, so other threads are not held up by the request. A failure is not
    // stored, and the next call asks again.
    auto images = ZTSmugMugImage::imagesForAlbum(album.albumId(), album.key(), session_, error);
    if (!images) return std::nullopt;
    std::lock_guard lock(galleryImagesMutex_);
    galleryImages_[album.albumId()] = *images;
    return images;
}

void ZTTrovelUploadManager::forgetGalleryImages(uint64_t albumId) {
    std::lock_guard lock(galleryImagesMutex_);
    galleryImages_.erase(albumId);
}

void ZTTrovelUploadManager::noteGalleryBefore(const ZTSmugMugAlbum& album) {
    {
        std::lock_guard lock(galleryImagesMutex_);
        if (galleryBefore_.count(album.albumId())) return;
    }
    Error error;
    auto images = ZTSmugMugImage::imagesForAlbum(album.albumId(), album.key(), session_, &error);
    std::optional<std::set<uint64_t>> ids;
    if (images) {
        ids.emplace();
        for (const auto& image : *images) ids->insert(image.imageId);
    } else {
        TROVEL_LOG_WARN("Cannot list gallery %lu before sending to it: %@", album.albumId(), error);
    }
    std::lock_guard lock(galleryImagesMutex_);
    // A failed listing is stored as an empty optional, so it is not tried again: a later listing
    // could include this run's own uploads.
    galleryBefore_.emplace(album.albumId(), std::move(ids));
}

std::optional<std::set<uint64_t>> ZTTrovelUploadManager::galleryBefore(uint64_t albumId) const {
    std::lock_guard lock(galleryImagesMutex_);
    auto it = galleryBefore_.find(albumId);
    return it != galleryBefore_.end() ? it->second : std::nullopt;
}

bool ZTTrovelUploadManager::takeRoomIn(uint64_t albumId, uint64_t limit) {
    std::lock_guard lock(galleryImagesMutex_);
    auto before = galleryBefore_.find(albumId);
    if (limit == 0 || before == galleryBefore_.end() || !before->second) return true;
    uint64_t& added = addedTo_[albumId];
    // With a limit of 100 and 98 images before the run, two calls succeed (98 + 0, 98 + 1) and the
    // third is refused (98 + 2).
    if (before->second->size() + added >= limit) return false;
    ++added;
    return true;
}

void ZTTrovelUploadManager::giveBackRoomIn(uint64_t albumId) {
    std::lock_guard lock(galleryImagesMutex_);
    auto it = addedTo_.find(albumId);
    // takeRoomIn can return true without counting a place, so there may be none to give back. The
    // check keeps the unsigned count from wrapping below 0.
    if (it != addedTo_.end() && it->second > 0) --it->second;
}

void ZTTrovelUploadManager::noteCopy(const std::string& source, uint64_t imageId) {
    if (imageId == 0) return;
    std::lock_guard lock(galleryImagesMutex_);
    // One id may be noted for several sources, but the same pair is kept once.
    for (auto [it, end] = knownCopies_.equal_range(imageId); it != end; ++it)
        if (it->second == source) return;
    knownCopies_.emplace(imageId, source);
}

std::set<uint64_t> ZTTrovelUploadManager::otherPhotosCopies(const std::string& source) const {
    std::lock_guard lock(galleryImagesMutex_);
    std::set<uint64_t> ids;
    for (const auto& [id, owner] : knownCopies_)
        if (owner != source) ids.insert(id);
    return ids;
}

}  // namespace trovel
