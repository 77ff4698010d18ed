// The run book's states, journal and ledger writes, closing check and summary.
#include "app/run_book/run_book.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/ledger_records.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "upload/made_from.h"

namespace trovel {

namespace {

constexpr const char* kCheckErrorDomain = "org.trovel.check";

// An answer that never came: the body may be on the service.
bool lostAnswer(AttemptResult last) {
    return last == AttemptResult::TransportFailed || last == AttemptResult::NoValidAnswer ||
           last == AttemptResult::Unconfirmed;
}

std::string unconfirmedText() {
    return localized("SmugMug may hold this photo; the next run checks before sending it");
}

std::string stoppedText() {
    return localized("SmugMug stopped answering");
}

void listFailure(ZTTrovelErrorStore* errors, const BookPhoto& photo, long code,
                 const std::string& text) {
    if (!errors) return;
    errors->removeErrorsFor(photo.record.get());
    errors->addError(
        ZTTrovelError::initWithError(Error::make(kCheckErrorDomain, code, text), photo.record));
}

}  // namespace

const char* describe(PhotoState state) {
    switch (state) {
        case PhotoState::Planned:
            return "planned";
        case PhotoState::Sending:
            return "sending";
        case PhotoState::Stored:
            return "stored";
        case PhotoState::Updated:
            return "updated";
        case PhotoState::Skipped:
            return "skipped";
        case PhotoState::Failed:
            return "failed";
        case PhotoState::NotSent:
            return "not sent";
        case PhotoState::Unconfirmed:
            return "unconfirmed";
    }
    return "?";
}

namespace {

// The ledger's rule for two names of one gallery: by key when both are known, else by number.
bool namesSameGallery(const LedgerEntry& row, uint64_t galleryId, const std::string& galleryKey) {
    if (!row.albumKey.empty() && !galleryKey.empty()) return row.albumKey == galleryKey;
    return row.albumId == galleryId;
}

}  // namespace

JournalState journalStateFor(PhotoState state, AttemptResult last) {
    switch (state) {
        case PhotoState::Planned:
        case PhotoState::NotSent:
            return JournalState::Pending;
        case PhotoState::Sending:
            return JournalState::Sending;
        case PhotoState::Stored:
        case PhotoState::Updated:
        case PhotoState::Skipped:
            return JournalState::Done;
        case PhotoState::Unconfirmed:
            return JournalState::Unconfirmed;
        case PhotoState::Failed:
            // Asked as of a first attempt: is this ending one that another try may mend?
            return shouldRetry(last, 0, true, false) ? JournalState::Retry : JournalState::Final;
    }
    return JournalState::Sending;
}

void RunBook::begin(std::optional<std::string> account, std::shared_ptr<UploadLedger> ledger,
                    const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                    uint64_t currentGallery, std::optional<int64_t> resumeRun,
                    std::filesystem::path unrecordedFile, const GalleryKeys& galleryKey) {
    std::lock_guard lock(mutex_);
    unrecordedFile_ = std::move(unrecordedFile);
    photos_.clear();
    index_.clear();
    account_ = std::move(account);
    ledger_ = std::move(ledger);
    runId_ = 0;
    checked_ = verified_ = stopped_ = false;
    unlisted_.clear();
    rows_.clear();
    // Read once for the run, on the main thread: the export thread's hand-over then needs no
    // database.
    std::multimap<std::string, const LedgerEntry*> rowOf;
    if (ledger_ && account_) {
        rows_ = ledger_->entries(*account_);
        for (const auto& row : rows_) rowOf.emplace(row.source, &row);
    }
    for (const auto& record : records) {
        if (!record->shouldExport() || !record->smugMugImage()) continue;
        BookPhoto p;
        p.record = record;
        p.position = static_cast<int64_t>(photos_.size());
        p.galleryId = record->smugMugImage()->albumId();
        p.followsExport = p.galleryId == 0;
        if (p.galleryId == 0) p.galleryId = currentGallery;
        if (galleryKey) p.galleryKey = galleryKey(p.galleryId);
        // The row of this photo in the gallery it goes to: a copy in another gallery is not
        // what this upload replaces or skips by.
        for (auto [it, end] = rowOf.equal_range(record->imageUID()); it != end; ++it)
            if (namesSameGallery(*it->second, p.galleryId, p.galleryKey)) p.row = *it->second;
        index_[record.get()] = photos_.size();
        photos_.push_back(std::move(p));
    }
    if (account_) {
        for (const auto& u : readUnrecorded())
            for (auto& p : photos_)
                if (u.account == *account_ && u.source == p.record->imageUID() &&
                    u.galleryId == p.galleryId)
                    p.record->setMayBeOnService(true);
    }
    if (!ledger_) {
        // Nothing says what the service holds: each photo is looked up in its gallery before
        // it is sent, so one sent before is not sent again.
        for (auto& p : photos_) p.record->setMayBeOnService(true);
    }
    if (!ledger_ || !account_) return;
    RunJournal& journal = ledger_->journal();
    // Whatever this run's options: a photo an earlier run left being sent, or unconfirmed,
    // is looked up before it is sent.
    std::set<std::pair<std::string, uint64_t>> lookUp;
    for (const auto& p : journal.mayBeOnService(*account_)) lookUp.emplace(p.source, p.albumId);
    for (auto& p : photos_)
        if (lookUp.count({p.record->imageUID(), p.galleryId})) p.record->setMayBeOnService(true);
    if (resumeRun) {
        auto run = journal.run(*resumeRun);
        if (run && journal.resumeRun(*resumeRun)) {
            runId_ = *resumeRun;
            std::map<std::string, int64_t> positions;
            for (const auto& p : run->photos) positions[p.source] = p.position;
            for (auto& p : photos_) {
                auto it = positions.find(p.record->imageUID());
                p.position = it != positions.end() ? it->second : -1;
            }
            return;
        }
    }
    std::vector<JournalPhoto> rows;
    for (const auto& p : photos_)
        rows.push_back({.position = p.position,
                        .source = p.record->imageUID(),
                        .albumId = p.galleryId,
                        .replaceExisting = p.record->replaceExisting(),
                        .updateMethod = p.record->updateMethodOnReplace()});
    if (auto id = journal.beginRun(*account_, rows)) runId_ = *id;
}

BookPhoto* RunBook::find(const ZTSmugMugImageObject& record) {
    auto it = index_.find(&record);
    return it != index_.end() ? &photos_[it->second] : nullptr;
}

void RunBook::handedOver(ZTSmugMugImageObject& record) {
    // Taken by the host as it rendered, or read here, on the export thread, so the main
    // thread's write of the row stays cheap.
    std::optional<std::string> sum = record.sourceMD5Sum();
    if (sum->empty()) sum = crypto::md5HexOfFile(record.imageUID());
    std::string made = sum ? madeFrom(*sum, renderOf(record)) : std::string();
    uint64_t previous = record.smugMugImage() ? record.smugMugImage()->imageId() : 0;
    std::string serviceCopy;
    {
        std::lock_guard lock(mutex_);
        if (BookPhoto* p = find(record)) {
            p->sourceMd5 = made;
            p->previousImageId = previous;
            if (p->row)
                serviceCopy = serviceCopyMadeFrom(p->row->sourceMd5, p->row->md5, record.isMovie());
        }
    }
    record.setMadeFrom(std::move(made), std::move(serviceCopy));
}

void RunBook::followExportGalleryAgain() {
    std::lock_guard lock(mutex_);
    for (auto& p : photos_)
        if (std::exchange(p.followsExport, false)) p.record->smugMugImage()->setAlbumId(0);
}

std::vector<LedgerEntry> RunBook::ledgerRows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

void RunBook::journal(const BookPhoto& photo) {
    if (runId_ == 0 || !ledger_ || photo.position < 0) return;
    // A copy the ledger could not record is a question for the next run, which looks it up.
    JournalState state =
        photo.recorded ? journalStateFor(photo.state, photo.last) : JournalState::Unconfirmed;
    ledger_->journal().setPhotoState(runId_, photo.position, state);
    // What an earlier run left of this photo is settled by this one.
    if ((state == JournalState::Done || state == JournalState::Final) && account_)
        ledger_->journal().settle(*account_, runId_, photo.record->imageUID(), photo.galleryId,
                                  state);
}

void RunBook::setState(BookPhoto& photo, PhotoState state) {
    photo.state = state;
    journal(photo);
}

void RunBook::writeRow(BookPhoto& photo) {
    if (!account_) return;
    auto entry = ledgerEntryFor(*account_, *photo.record, photo.galleryKey);
    if (!entry) return;
    entry->sourceMd5 = photo.sourceMd5;
    photo.recorded = ledger_ && ledger_->record(*entry);
}

void RunBook::willSend(const ZTSmugMugImageObject& record) {
    std::lock_guard lock(mutex_);
    if (BookPhoto* p = find(record)) {
        p->bodySent = true;
        setState(*p, PhotoState::Sending);
    }
}

bool RunBook::accepted(ZTSmugMugImageObject& record) {
    std::lock_guard lock(mutex_);
    BookPhoto* p = find(record);
    if (!p) return false;
    p->imageId = record.smugMugImage()->imageId();
    p->imageKey = record.smugMugImage()->key();
    p->last = AttemptResult::Accepted;
    // Written now, photo by photo: a run killed half-way still knows what the service holds.
    writeRow(*p);
    setState(*p, PhotoState::Stored);
    return true;
}

void RunBook::finished(const ZTSmugMugImageObject& record, AttemptResult last, std::string reason) {
    std::lock_guard lock(mutex_);
    BookPhoto* p = find(record);
    if (!p) return;
    p->last = last;
    p->reason = std::move(reason);
    switch (record.outcome()) {
        case PhotoOutcome::Uploaded:
        case PhotoOutcome::Replaced:
            p->imageId = record.smugMugImage()->imageId();
            p->imageKey = record.smugMugImage()->key();
            setState(*p, PhotoState::Stored);
            break;
        case PhotoOutcome::Skipped:
            setState(*p, PhotoState::Skipped);
            break;
        case PhotoOutcome::MetadataUpdated:
            setState(*p, PhotoState::Updated);
            break;
        case PhotoOutcome::Failed:
            setState(*p, last == AttemptResult::Unconfirmed ? PhotoState::Unconfirmed
                                                            : PhotoState::Failed);
            break;
        case PhotoOutcome::Cancelled:
        case PhotoOutcome::Pending:
            // A body that went may be on the service: neither sent nor not.
            if (p->bodySent) {
                p->reason = unconfirmedText();
                setState(*p, PhotoState::Unconfirmed);
            } else {
                if (stopped_) p->reason = stoppedText();
                setState(*p, PhotoState::NotSent);
            }
            break;
    }
}

void RunBook::stoppedAnswering() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

bool RunBook::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

CheckWork RunBook::gatherCheck(const CopyFacts& facts) const {
    std::lock_guard lock(mutex_);
    CheckWork work;
    std::set<uint64_t> galleries;
    for (size_t i = 0; i < photos_.size(); ++i) {
        const BookPhoto& p = photos_[i];
        bool stored = p.state == PhotoState::Stored;
        // A failure before any file went (too large, unreadable, a details-only update) left
        // nothing on the service to find.
        // (One whose file was accepted and whose details then failed is known: not looked for.)
        bool mayBeThere = (p.state == PhotoState::Failed || p.state == PhotoState::Unconfirmed) &&
                          p.bodySent && p.last != AttemptResult::Accepted;
        if (!stored && !mayBeThere) continue;
        CheckedPhoto c;
        c.reported = stored ? p.record->outcome() : PhotoOutcome::Failed;
        c.galleryId = p.galleryId;
        c.imageId = p.record->smugMugImage()->imageId();
        // Only a replacement may be found under the id it had: a second copy is a new image.
        c.previousImageId = stored || p.record->replaceExisting() ? p.previousImageId : 0;
        c.fileName = serviceFileName(*p.record);
        if (stored) {
            c.sentMd5 = p.record->currentMD5Sum().value_or("");
        } else {
            if (facts.galleryBefore && !p.record->mayBeOnService())
                c.before = facts.galleryBefore(p.galleryId);
            if (facts.otherCopies) c.others = facts.otherCopies(p.record->imageUID());
        }
        work.photos.push_back(i);
        work.checked.push_back(std::move(c));
        work.records.push_back(p.record);
        if (galleries.insert(p.galleryId).second) work.galleries.push_back(p.galleryId);
    }
    return work;
}

CheckFindings runCheck(CheckWork& work, const GalleryLister& list) {
    CheckFindings findings;
    for (size_t i = 0; i < work.checked.size(); ++i) {
        if (work.checked[i].reported != PhotoOutcome::Failed) continue;
        try {
            // Of what would have been sent: kept on the record, else the file.
            work.checked[i].sentMd5 = work.records[i]->smugMugImage()->md5Sum();
        } catch (const std::exception&) {
            // Nothing was readable, so nothing was sent.
        }
    }
    std::map<uint64_t, std::vector<SmugMugImageEntry>> galleries;
    for (uint64_t g : work.galleries) {
        std::optional<std::vector<SmugMugImageEntry>> images;
        for (int i = 0; i < kListTries && !images; ++i) images = list(g);
        if (images)
            galleries[g] = std::move(*images);
        else
            findings.unlisted.insert(g);
    }
    findings.results = closingCheck(work.checked, galleries);
    return findings;
}

bool checkWhatTheServiceHolds(RunBook& book, const std::shared_ptr<ZTTrovelUploadManager>& manager,
                              std::shared_ptr<ZTSmugmugSession> session, OperationQueue& queue,
                              const std::function<void(std::function<void()>)>& onMain,
                              const std::function<void()>& done) {
    CopyFacts facts;
    if (manager) {
        facts.galleryBefore = [manager](uint64_t g) { return manager->galleryBefore(g); };
        facts.otherCopies = [manager](const std::string& s) {
            return manager->otherPhotosCopies(s);
        };
    }
    auto work = std::make_shared<CheckWork>(book.gatherCheck(facts));
    if (work->photos.empty()) {
        return false;
    }
    auto s = std::move(session);
    // A cancel tidies the queue up: a check it stops before it starts still ends the run.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto check = std::make_shared<BlockOperation>([&book, manager, s, work, onMain, done, ran] {
        *ran = true;
        auto findings = std::make_shared<CheckFindings>(
            runCheck(*work, [&s](uint64_t g) -> std::optional<std::vector<SmugMugImageEntry>> {
                auto album = s->albumForID(g);
                Error error;
                auto images = album ? ZTSmugMugImage::imagesForAlbum(g, album->key(), s, &error)
                                    : std::nullopt;
                if (!images)
                    TROVEL_LOG_WARN("The closing check could not list gallery %lu: %@", g, error);
                return images;
            }));
        onMain([&book, manager, work, findings, done] {
            try {
                book.applyCheck(*work, *findings, manager ? manager->errorList().get() : nullptr);
            } catch (const std::exception& e) {
                // Whatever the results did to the records, the run must end: done below.
                TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
            }
            done();
        });
    });
    check->setCompletionBlock([onMain, done, ran] {
        if (!*ran) onMain(done);
    });
    queue.addOperation(check);
    return true;
}

void RunBook::applyCheck(const CheckWork& work, const CheckFindings& findings,
                         ZTTrovelErrorStore* errors) {
    std::lock_guard lock(mutex_);
    checked_ = true;
    verified_ = findings.unlisted.empty();
    unlisted_ = findings.unlisted;
    for (size_t k = 0; k < work.photos.size() && k < findings.results.size(); ++k) {
        BookPhoto& p = photos_[work.photos[k]];
        const CheckedPhoto& checked = work.checked[k];
        const CheckResult& result = findings.results[k];
        ZTSmugMugImageObject& record = *p.record;
        auto image = record.smugMugImage();
        switch (result.verdict) {
            case CheckVerdict::NotHeld:
            case CheckVerdict::ReplacedKept: {
                std::string text =
                    result.verdict == CheckVerdict::NotHeld
                        ? localized("SmugMug does not hold the uploaded copy")
                        : localized("SmugMug kept the replaced copy beside the new one");
                TROVEL_LOG_WARN("Closing check: %@: %@", record.imageTitle(), text);
                record.setOutcome(PhotoOutcome::Failed);
                p.reason = text;
                listFailure(errors, p, 1, text);
                // What the service lost is worth sending again.
                p.last = AttemptResult::TransportFailed;
                setState(p, PhotoState::Failed);
                if (result.verdict == CheckVerdict::ReplacedKept)
                    break;  // the new copy's row stays
                // The row says what the service holds now: the copy it kept, or none.
                if (result.held) {
                    record.setCurrentMD5Sum(result.held->md5Sum);
                    if (ledger_ && account_)
                        if (auto row = ledger_->find(*account_, record.imageUID(),
                                                     {p.galleryId, p.galleryKey})) {
                            row->md5 = result.held->md5Sum;
                            row->sourceMd5.clear();
                            ledger_->record(*row);
                        }
                } else {
                    record.setCurrentMD5Sum(std::nullopt);
                    image->setImageId(0);
                    image->setKey({});
                    image->setUrl({});
                    if (ledger_ && account_)
                        ledger_->forget(*account_, record.imageUID(), {p.galleryId, p.galleryKey});
                }
                break;
            }
            case CheckVerdict::FoundOnService: {
                if (!result.held) break;
                PhotoOutcome now = result.held->imageId == checked.previousImageId
                                       ? PhotoOutcome::Replaced
                                       : PhotoOutcome::Uploaded;
                TROVEL_LOG_WARN("Closing check: %@ is on SmugMug after all", record.imageTitle());
                image->setImageId(result.held->imageId);
                image->setKey(result.held->key);
                image->setUrl(result.held->url);
                record.setCurrentMD5Sum(checked.sentMd5);
                record.setOutcome(now);
                if (errors) errors->removeErrorsFor(&record);
                p.imageId = result.held->imageId;
                p.imageKey = result.held->key;
                p.reason.clear();
                p.last = AttemptResult::Accepted;
                writeRow(p);
                setState(p, PhotoState::Stored);
                break;
            }
            case CheckVerdict::Absent:
                if (p.state == PhotoState::Unconfirmed &&
                    record.outcome() == PhotoOutcome::Cancelled) {
                    // Stopped on its way and not there: the cancel kept it from being sent.
                    if (errors) errors->removeErrorsFor(&record);
                    p.reason.clear();
                    setState(p, PhotoState::NotSent);
                } else if (p.state == PhotoState::Unconfirmed) {
                    // Looked up at last: not there, so the next run sends it as usual.
                    p.reason = localized("SmugMug did not store this photo");
                    listFailure(errors, p, 2, p.reason);
                    p.last = AttemptResult::TransportFailed;
                    setState(p, PhotoState::Failed);
                }
                break;
            case CheckVerdict::NotChecked:
                // A lost answer whose gallery could not be listed stays a question.
                if (p.state == PhotoState::Failed && lostAnswer(p.last) &&
                    findings.unlisted.count(p.galleryId)) {
                    p.reason = unconfirmedText();
                    listFailure(errors, p, 3, p.reason);
                    setState(p, PhotoState::Unconfirmed);
                }
                break;
            case CheckVerdict::Confirmed:
                break;
        }
    }
}

void RunBook::end(bool cancelled, ZTTrovelErrorStore* errors) {
    std::lock_guard lock(mutex_);
    bool remaining = false;
    for (auto& p : photos_) {
        if (p.state == PhotoState::Planned || p.state == PhotoState::Sending) {
            if (p.bodySent) {
                p.reason = unconfirmedText();
                setState(p, PhotoState::Unconfirmed);
            } else {
                if (stopped_) p.reason = stoppedText();
                setState(p, PhotoState::NotSent);
            }
        }
        // No check settled a lost answer (none ran, or it was cancelled): a question still.
        if (!checked_ && p.state == PhotoState::Failed && p.bodySent && lostAnswer(p.last)) {
            p.reason = unconfirmedText();
            setState(p, PhotoState::Unconfirmed);
        }
        if (p.state == PhotoState::Unconfirmed && errors &&
            errors->errorsFor(p.record.get()).empty())
            errors->addError(ZTTrovelError::initWithError(
                Error::make(kCheckErrorDomain, 3, p.reason), p.record));
        JournalState j = journalStateFor(p.state, p.last);
        if (cancelled && p.state == PhotoState::Stored &&
            (!checked_ || unlisted_.count(p.galleryId))) {
            // Stopped before anyone looked: the answer said stored, the gallery did not. The
            // resume (or the next run) looks it up before sending it, and it ends held.
            j = JournalState::Unconfirmed;
            if (runId_ != 0 && ledger_ && p.position >= 0)
                ledger_->journal().setPhotoState(runId_, p.position, j);
        }
        // A stopped run is resumed with its failures; a run that ran to its end is over.
        remaining =
            remaining || (j != JournalState::Done && (cancelled || j != JournalState::Final));
        // The record now carries the copy the service holds: the window's next export treats
        // the photo as any other (a new copy when asked for one), not as a question to look up.
        if (j == JournalState::Done && p.recorded) p.record->setMayBeOnService(false);
    }
    writeUnrecorded();
    if (runId_ != 0 && ledger_)
        ledger_->journal().endRun(runId_, remaining ? "interrupted" : "finished");
    runId_ = 0;
}

std::set<RunBook::Unrecorded> RunBook::readUnrecorded() const {
    std::set<Unrecorded> out;
    if (unrecordedFile_.empty()) return out;
    std::ifstream in(unrecordedFile_);
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object()) continue;  // a line cut short by a crash
        out.insert(
            {j.value("account", ""), j.value("source", ""), j.value("gallery", uint64_t{0})});
    }
    return out;
}

void RunBook::writeUnrecorded() {
    if (unrecordedFile_.empty() || !account_) return;
    std::set<Unrecorded> all = readUnrecorded();
    for (const auto& p : photos_) {
        Unrecorded u{*account_, p.record->imageUID(), p.galleryId};
        bool settled =
            p.recorded && (p.state == PhotoState::Stored || p.state == PhotoState::Skipped ||
                           p.state == PhotoState::Updated);
        if (!p.recorded)
            all.insert(u);
        else if (settled)
            all.erase(u);
    }
    std::error_code ec;
    if (all.empty()) {
        std::filesystem::remove(unrecordedFile_, ec);
        return;
    }
    std::filesystem::path next = unrecordedFile_.string() + ".new";
    bool written = false;
    {
        std::ofstream out(next, std::ios::trunc);
        // The source paths are the user's own business, like the ledger's rows.
        std::filesystem::permissions(
            next, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        for (const auto& u : all)
            out << nlohmann::json{{"account", u.account},
                                  {"source", u.source},
                                  {"gallery", u.galleryId}}
                       .dump()
                << "\n";
        out.close();
        written = !out.fail();
    }
    // A note cut short (a full disk) must not take the place of the whole one kept before.
    if (written) std::filesystem::rename(next, unrecordedFile_, ec);
    unrecordedKept_ = written && !ec;
    if (!unrecordedKept_) {
        std::error_code ignored;
        std::filesystem::remove(next, ignored);
        TROVEL_LOG_WARN("Cannot keep the unrecorded uploads in %@: %@", unrecordedFile_.string(),
                        ec ? ec.message() : std::string("the file could not be written"));
    }
}

RunTally RunBook::tally() const {
    std::lock_guard lock(mutex_);
    RunTally t;
    t.total = static_cast<int64_t>(photos_.size());
    for (const auto& p : photos_) {
        switch (p.state) {
            case PhotoState::Planned:
            case PhotoState::Sending:
                ++t.pending;
                break;
            case PhotoState::Stored:
                ++t.stored;
                break;
            case PhotoState::Updated:
                ++t.updated;
                break;
            case PhotoState::Skipped:
                ++t.skipped;
                break;
            case PhotoState::Failed:
                ++t.failed;
                break;
            case PhotoState::NotSent:
                ++t.notSent;
                break;
            case PhotoState::Unconfirmed:
                ++t.unconfirmed;
                break;
        }
        if (!p.recorded) ++t.unrecorded;
    }
    return t;
}

bool RunBook::verified() const {
    std::lock_guard lock(mutex_);
    return verified_;
}

std::string RunBook::noticeTitle(bool cancelled) const {
    // A cancelled run is no complete one, nor is one the service stopped.
    if (cancelled) return localized("Upload cancelled");
    return stopped() ? stoppedText() : localized("Upload is complete");
}

std::string RunBook::noticeText() const {
    RunTally t = tally();
    // The same counts as the summary: an update sent no file, so it is no upload.
    int64_t success = t.stored;
    std::string text = success == 1 ? localized("Uploaded 1 image")
                                    : format(localized("Uploaded %d images"), success);
    if (t.updated > 0) text += format(localized(", %ld updated"), static_cast<long>(t.updated));
    // What the service may hold and what it surely does not, as the command line counts them.
    if (t.unconfirmed > 0)
        text += format(localized(", %ld unconfirmed"), static_cast<long>(t.unconfirmed));
    if (t.notSent > 0) text += format(localized(", %ld not sent"), static_cast<long>(t.notSent));
    return text;
}

std::string RunBook::progressCount(bool cancelled) const {
    RunTally t = tally();
    if (!cancelled) {
        int64_t current = std::min(t.total - t.pending + 1, t.total);
        return format(localized("photo %d of %d"), current, t.total);
    }
    // A photo whose body went counts as the service may hold it, never as not sent.
    std::vector<std::string> parts;
    parts.push_back(format(localized("%ld uploaded"), static_cast<long>(t.stored)));
    if (t.updated > 0)
        parts.push_back(format(localized("%ld updated"), static_cast<long>(t.updated)));
    if (t.skipped > 0)
        parts.push_back(format(localized("%ld skipped"), static_cast<long>(t.skipped)));
    if (t.failed > 0) parts.push_back(format(localized("%ld failed"), static_cast<long>(t.failed)));
    if (t.unconfirmed > 0)
        parts.push_back(format(localized("%ld unconfirmed"), static_cast<long>(t.unconfirmed)));
    if (t.notSent > 0)
        parts.push_back(format(localized("%ld not sent"), static_cast<long>(t.notSent)));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " \u00b7 ") + part;
    return text;
}

int RunBook::exitStatus(bool cancelled) const {
    if (cancelled) return 130;
    RunTally t = tally();
    return t.failed > 0 || t.unconfirmed > 0 || t.notSent > 0 || t.unrecorded > 0 ? 1 : 0;
}

std::optional<std::string> RunBook::unrecordedNotice() const {
    int64_t n = tally().unrecorded;
    if (n == 0) return std::nullopt;
    // Only the note the next run reads makes it look them up.
    if (!unrecordedKept_)
        return n == 1 ? localized(
                            "1 upload could not be recorded, nor noted for the next run: it "
                            "may be sent again")
                      : format(localized("%ld uploads could not be recorded, nor noted for the "
                                         "next run: they may be sent again"),
                               static_cast<long>(n));
    return n == 1 ? localized("1 upload could not be recorded; the next run checks it on SmugMug")
                  : format(localized("%ld uploads could not be recorded; the next run checks them "
                                     "on SmugMug"),
                           static_cast<long>(n));
}

std::vector<BookPhoto> RunBook::photos() const {
    std::lock_guard lock(mutex_);
    return photos_;
}

std::vector<std::shared_ptr<ZTSmugMugImageObject>> RunBook::inState(PhotoState state) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> out;
    for (const auto& p : photos_)
        if (p.state == state) out.push_back(p.record);
    return out;
}

std::vector<std::shared_ptr<ZTSmugMugImageObject>> RunBook::toTryAgain() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> out;
    for (const auto& p : photos_)
        if (p.state == PhotoState::Failed || p.state == PhotoState::Unconfirmed)
            out.push_back(p.record);
    return out;
}

std::optional<BookPhoto> RunBook::photo(const ZTSmugMugImageObject& record) const {
    std::lock_guard lock(mutex_);
    auto it = index_.find(&record);
    if (it == index_.end()) return std::nullopt;
    return photos_[it->second];
}

}  // namespace trovel
