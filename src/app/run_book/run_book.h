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
#include "api/smugmug_session.h"
#include "app/closing_check.h"
#include "app/upload_ledger.h"
#include "platform/operation_queue.h"
#include "upload/error_store.h"
#include "upload/image_object.h"
#include "upload/upload_manager.h"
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
    NotSent,      // the run ended (a cancel, a service that stopped answering) before the photo
                  // was sent
    Unconfirmed,  // its body may have reached the service, which did not say: the next run
                  // looks it up before sending it
};
const char* describe(PhotoState state);

// What the run book knows of one photo.
struct BookPhoto {
    std::shared_ptr<ZTSmugMugImageObject> record;
    int64_t position = 0;  // its place in the run (and the journal)
    uint64_t galleryId = 0;
    std::string galleryKey{};  // the gallery's key, which names it in the ledger in both dialects
    PhotoState state = PhotoState::Planned;
    uint64_t imageId = 0;
    std::string imageKey{};
    std::string reason{};
    AttemptResult last = AttemptResult::NotSent;
    uint64_t previousImageId = 0;  // a replacement's id before the run
    std::string sourceMd5{};       // what it is made from, read as it was handed over
    // Its ledger row as the run began: what the service's copy was made from.
    std::optional<LedgerEntry> row{};
    bool bodySent = false;  // an attempt sent (part of) its file
    bool recorded = true;   // its ledger row was written (or none was due)
    // Of no gallery of its own: the upload reads a photo's destination from its record, so
    // the export's gallery is written in for the run; once the run is over it follows the
    // export's gallery again, and a later change of that moves it.
    bool followsExport = false;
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

// A gallery's key by its number, as the session knows it.
using GalleryKeys = std::function<std::string(uint64_t)>;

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
    // galleryKey names each gallery's key, which its ledger rows carry.
    void begin(std::optional<std::string> account, std::shared_ptr<UploadLedger> ledger,
               const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
               uint64_t currentGallery, std::optional<int64_t> resumeRun,
               std::filesystem::path unrecordedFile = {}, const GalleryKeys& galleryKey = {});

    // The host's export thread: the photo is handed to the upload engine. Gives the record
    // what it is made from now (its source checksum and render) and what the service's copy
    // was made from, from the photo's ledger row the book read as the run began.
    void handedOver(ZTSmugMugImageObject& record);
    // The account's ledger rows as the run began (the copies known to be which photo's).
    std::vector<LedgerEntry> ledgerRows() const;
    // Main thread: the engine's calls.
    void willSend(const ZTSmugMugImageObject& record);
    // The service accepted the photo's file: its ledger row, now. False for a photo that is
    // not of this run.
    bool accepted(ZTSmugMugImageObject& record);
    void finished(const ZTSmugMugImageObject& record, AttemptResult last, std::string reason);
    // Main thread: the upload engine stopped the run because the service stopped answering;
    // each photo not sent says so ("SmugMug stopped answering").
    void stoppedAnswering();
    bool stopped() const;

    // Main thread: the closing check's gather step (photos stored, and failed ones whose body
    // went), then its apply step, which moves states, corrects the records, the ledger, the
    // journal and the error list.
    CheckWork gatherCheck(const CopyFacts& facts) const;
    void applyCheck(const CheckWork& work, const CheckFindings& findings,
                    ZTTrovelErrorStore* errors);

    // Main thread: the run is over. A photo whose lost answer no look-up settled is
    // unconfirmed; one never sent is not sent; the journal's run ends.
    void end(bool cancelled, ZTTrovelErrorStore* errors);

    // Main thread, once the run is over (once; the cancel and the end both ask): the photos
    // of no gallery of their own follow the export's gallery again. Where a sent copy lies
    // stays known (originalAlbumId), so the next run replaces or skips it there while the
    // export's gallery is the same.
    void followExportGalleryAgain();

    RunTally tally() const;
    // Whether the closing check listed every gallery the run touched.
    bool verified() const;
    // The summary notice: its title and text ("Uploaded 3 images, 1 unconfirmed, 1 not sent").
    std::string noticeTitle(bool cancelled) const;
    std::string noticeText() const;
    // The progress sheet's count: "photo 3 of 5" while the run goes; after a cancel, what
    // became of the photos so far, as the service holds them ("1 uploaded · 1 unconfirmed ·
    // 2 not sent").
    std::string progressCount(bool cancelled) const;
    // 130 after a cancel; 1 when a photo failed, is unconfirmed, was not sent or could not be
    // recorded; else 0.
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
    std::vector<LedgerEntry> rows_;
    int64_t runId_ = 0;
    std::filesystem::path unrecordedFile_;
    bool checked_ = false;
    bool verified_ = false;
    std::set<uint64_t> unlisted_;  // the galleries the closing check could not list
    bool unrecordedKept_ = true;   // the note for the next run was written (or none was due)
    bool stopped_ = false;
};

// The closing check of a run whose uploads are done: gathers on the main thread, lists the
// galleries through the session on the queue, applies the findings on the main thread (through
// onMain, which keeps the book's owner alive), then calls done there, whatever the check did.
// False, with nothing started, when there is nothing to check.
bool checkWhatTheServiceHolds(RunBook& book, const std::shared_ptr<ZTTrovelUploadManager>& manager,
                              std::shared_ptr<ZTSmugmugSession> session, OperationQueue& queue,
                              const std::function<void(std::function<void()>)>& onMain,
                              const std::function<void()>& done);

// The journal's state of a photo's state; a failure is worth another try only as shouldRetry
// says of its last attempt.
JournalState journalStateFor(PhotoState state, AttemptResult last);

}  // namespace trovel
