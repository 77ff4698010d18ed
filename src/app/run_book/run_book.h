// The run book: one owner of a run's bookkeeping. It hears what the upload engine tells the
// coordinator, holds one state per photo of the run, writes the run journal and the ledger
// from it, runs the closing check (a gather step, the listing, an apply step), and gives the
// counts, the notice and the exit status, all from that one state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/smugmug_image.h"
#include "app/closing_check.h"
#include "app/upload_ledger.h"
#include "upload/error_store.h"
#include "upload/image_object.h"
#include "upload/upload_outcome.h"

namespace trovel {

// Where a photo of the run stands.
enum class PhotoState {
    Planned,      // to be sent, not yet started
    Sending,      // its body is going to the service
    Stored,       // the service holds the copy sent, under the image id and key it answered
    Updated,      // no file sent; the copy's details were changed
    Skipped,      // the service holds exactly this copy already
    Failed,       // nothing new is held for it; the reason says why
    NotSent,      // the run ended (a cancel) before the photo was sent
    Unconfirmed,  // its body may have reached the service, which did not say: the next run
                  // looks it up before sending it
};
const char* describe(PhotoState state);

// What the run book knows of one photo.
struct BookPhoto {
    std::shared_ptr<ZTSmugMugImageObject> record;
    int64_t position = 0;  // its place in the run (and the journal)
    uint64_t galleryId = 0;
    PhotoState state = PhotoState::Planned;
    uint64_t imageId = 0;
    std::string imageKey{};
    std::string reason{};
    AttemptResult last = AttemptResult::NotSent;
    uint64_t previousImageId = 0;  // a replacement's id before the run
    std::string sourceMd5{};       // the source file's checksum, read as it was handed over
    bool bodySent = false;         // an attempt sent (part of) its file
    bool recorded = true;          // its ledger row was written (or none was due)
};

// The run's photos counted by state.
struct RunTally {
    int64_t total = 0, stored = 0, updated = 0, skipped = 0, failed = 0, notSent = 0,
            unconfirmed = 0, pending = 0;
    // Photos the service accepted whose ledger row could not be written.
    int64_t unrecorded = 0;
};

// The closing check's work, gathered on the main thread: the photos to compare and the
// galleries to list, each once.
struct CheckWork {
    std::vector<size_t> photos;  // the book's indices
    std::vector<CheckedPhoto> checked;
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records;
    std::vector<uint64_t> galleries;
};

// What tells a photo's own copy from others (findOwnCopy): the galleries' ids before the run,
// and the copies known to be other photos'.
struct CopyFacts {
    std::function<std::optional<std::set<uint64_t>>(uint64_t gallery)> galleryBefore;
    std::function<std::set<uint64_t>(const std::string& source)> otherCopies;
};

// Lists a gallery's images; nothing when the service cannot say.
using GalleryLister = std::function<std::optional<std::vector<SmugMugImageEntry>>(uint64_t)>;

// What the listing found, for the apply step.
struct CheckFindings {
    std::vector<CheckResult> results;
    std::set<uint64_t> unlisted;  // galleries that could not be listed
};

// The listing step, off the main thread: each gallery listed at most kListTries times in all,
// whatever the number of photos; a failed photo's checksum is read from its record.
CheckFindings runCheck(CheckWork& work, const GalleryLister& list);
inline constexpr int kListTries = 2;

class RunBook {
public:
    // Main thread. A run of the records marked for export, to their galleries (the current
    // gallery for one that names none). With a ledger and an account, the journal is begun
    // (or the resumed run taken over) and each photo an earlier run may have left on the
    // service is marked for a look-up before it is sent.
    // unrecordedFile keeps, outside the database, the photos whose row could not be written
    // (the database full, locked or gone): the next run looks them up before sending them.
    void begin(std::optional<std::string> account, std::shared_ptr<UploadLedger> ledger,
               const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
               uint64_t currentGallery, std::optional<int64_t> resumeRun,
               std::filesystem::path unrecordedFile = {});

    // The host's export thread: the photo is handed to the upload engine.
    // Returns what the photo is made from now (its source checksum and render).
    std::string handedOver(const ZTSmugMugImageObject& record);
    // Main thread: the engine's calls.
    void willSend(const ZTSmugMugImageObject& record);
    // The service accepted the photo's file: its ledger row, now. False for a photo that is
    // not of this run.
    bool accepted(ZTSmugMugImageObject& record);
    void finished(const ZTSmugMugImageObject& record, AttemptResult last, std::string reason);

    // Main thread: the closing check's gather step (photos stored, and failed ones whose body
    // went), then its apply step, which moves states, corrects the records, the ledger, the
    // journal and the error list.
    CheckWork gatherCheck(const CopyFacts& facts) const;
    void applyCheck(const CheckWork& work, const CheckFindings& findings,
                    ZTTrovelErrorStore* errors);

    // Main thread: the run is over. A photo whose lost answer no look-up settled is
    // unconfirmed; one never sent is not sent; the journal's run ends.
    void end(bool cancelled, ZTTrovelErrorStore* errors);

    RunTally tally() const;
    // Whether the closing check listed every gallery the run touched.
    bool verified() const;
    // The summary notice: its title and text ("Uploaded 3 images, 1 not sent").
    std::string noticeTitle(bool cancelled) const;
    std::string noticeText(bool cancelled) const;
    // 130 after a cancel; 1 when a photo failed, is unconfirmed or could not be recorded; else 0.
    int exitStatus(bool cancelled) const;
    // The sentence for uploads the ledger could not record, or nothing.
    std::optional<std::string> unrecordedNotice() const;
    std::vector<BookPhoto> photos() const;
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> inState(PhotoState state) const;
    // What the error list's "Try These Again" sends, in the run's order: every photo that
    // failed, and every one left unconfirmed (the next run looks those up before sending, so
    // none goes up twice). Not those a cancel kept from being sent: the user stopped them.
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> toTryAgain() const;
    std::optional<BookPhoto> photo(const ZTSmugMugImageObject& record) const;

private:
    BookPhoto* find(const ZTSmugMugImageObject& record);
    void setState(BookPhoto& photo, PhotoState state);
    void journal(const BookPhoto& photo);
    void writeRow(BookPhoto& photo);
    // The unrecorded photos kept from earlier runs, and written back at the end.
    struct Unrecorded {
        std::string account, source;
        uint64_t galleryId = 0;
        bool operator<(const Unrecorded& o) const {
            return std::tie(account, source, galleryId) <
                   std::tie(o.account, o.source, o.galleryId);
        }
    };
    std::set<Unrecorded> readUnrecorded() const;
    void writeUnrecorded();

    mutable std::mutex mutex_;
    std::vector<BookPhoto> photos_;
    std::map<const ZTSmugMugImageObject*, size_t> index_;
    std::optional<std::string> account_;
    std::shared_ptr<UploadLedger> ledger_;
    int64_t runId_ = 0;
    std::filesystem::path unrecordedFile_;
    bool checked_ = false;
    bool verified_ = false;
    std::set<uint64_t> unlisted_;  // the galleries the closing check could not list
    bool unrecordedKept_ = true;   // the note for the next run was written (or none was due)
};

// The journal's state of a photo's state; a failure is worth another try only as shouldRetry
// says of its last attempt.
JournalState journalStateFor(PhotoState state, AttemptResult last);

}  // namespace trovel
