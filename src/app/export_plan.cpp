// The export plan's decision and its texts.
#include "app/export_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "api/smugmug_session.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "upload/image_object.h"
#include "upload/made_from.h"
#include "upload/upload_outcome.h"

namespace trovel {

namespace {

// A row with imageId 0 holds no copy, so it never matches. A photo whose galleryId is still 0
// matches a row of whatever gallery: photo 0 against row album 7 gives true, photo 5 against row
// album 7 gives false.
bool sameGallery(const PlanPhoto& photo, const LedgerEntry& row) {
    return row.imageId != 0 && (photo.galleryId == 0 || row.albumId == photo.galleryId);
}

// The window works the plan out again on each edit: a source is read for its checksum once
// while it stays the same file (device, inode, size, time of its last change).
struct SeenChecksum {
    // These five stat fields are the file's identity; a difference in one of them makes the stored
    // checksum stale.
    dev_t device;
    ino_t inode;
    off_t size;
    timespec changed;
    // Not part of the comparison, so sourceChecksum can build a probe with this left empty just to
    // call same().
    std::string md5;
    bool same(const struct stat& s) const {
        return device == s.st_dev && inode == s.st_ino && size == s.st_size &&
               changed.tv_sec == s.st_mtim.tv_sec && changed.tv_nsec == s.st_mtim.tv_nsec;
    }
};

// Guards the map of seenChecksums(): finishPlan may run on another thread while the window asks
// readsFiles().
std::mutex& seenMutex() {
    static std::mutex mutex;
    return mutex;
}

// Keyed by path, so a new read of a changed file overwrites its old entry. The reference is to the
// shared map: hold seenMutex() for as long as it is used.
std::map<std::string, SeenChecksum>& seenChecksums() {
    static std::map<std::string, SeenChecksum> seen;
    return seen;
}

// Looks in memory and does not read the file, which is what lets readsFiles() ask cheaply. The
// checksum is returned as a copy, so it stays valid after the lock is released. A path not seen
// yet and a file changed since both give nullopt.
std::optional<std::string> knownChecksum(const std::filesystem::path& file, const struct stat& st) {
    std::lock_guard lock(seenMutex());
    auto it = seenChecksums().find(file.string());
    if (it != seenChecksums().end() && it->second.same(st)) {
        return it->second.md5;
    }
    return std::nullopt;
}

std::optional<std::string> sourceChecksum(const std::filesystem::path& file, Error* error) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Without a stat there is nothing to compare or store, so the read is tried directly and
        // its own error reaches the caller.
        return crypto::md5HexOfFile(file, error);
    }
    if (auto known = knownChecksum(file, st)) {
        return known;
    }
    // Read with the mutex released, so a long file does not hold up lookups from another thread.
    // Two threads may then read the same file at once; the later store simply replaces the earlier
    // one.
    auto sum = crypto::md5HexOfFile(file, error);
    struct stat after {};
    // Kept only when the file did not change while it was read.
    if (sum && ::stat(file.c_str(), &after) == 0 &&
        SeenChecksum{st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}}.same(after)) {
        std::lock_guard lock(seenMutex());
        seenChecksums()[file.string()] =
            SeenChecksum{st.st_dev, st.st_ino, st.st_size, st.st_mtim, *sum};
    }
    // A checksum of a file that changed during the read is still returned, but not remembered, so
    // the next call reads the file again.
    return sum;
}

// Leaves the result in the photo for planOutcome: md5 when the read worked, readable turned off
// when it failed, which is then planned as Unreadable. A photo that needs no checksum is left as
// it was.
void addChecksum(PlanPhoto& photo, const std::optional<LedgerEntry>& row) {
    if (!planNeedsChecksum(photo, row)) {
        return;
    }
    Error error;
    if (auto sum = sourceChecksum(photo.source, &error)) {
        photo.md5 = *sum;
    } else {
        photo.readable = false;
    }
}

// Whether the file opens for reading: what the upload will do, whoever runs it (access()
// answers for the real user and ignores what else refuses the open).
bool opensForReading(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // A directory also opens with O_RDONLY, so the open alone does not prove there is a file to
    // send.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

// The last condition asks whether the row gives a checksum to compare with. When it gives none,
// reading the source could not change the outcome, and the photo is planned as a replacement
// without it.
bool planNeedsChecksum(const PlanPhoto& photo, const std::optional<LedgerEntry>& row) {
    return photo.readable && row && sameGallery(photo, *row) && photo.replaceExisting &&
           photo.updateMethod != kUpdateMethodMetadataOnly &&
           !serviceCopyMadeFrom(row->sourceMd5, row->md5, photo.isMovie).empty();
}

// The first test that matches decides, so their order is part of the result: details only,
// unreadable, over a limit, same copy, replace, new copy, new. A photo over the limit is therefore
// never planned as a skip, even when its checksum matches. Works from the facts in photo alone and
// touches no file.
PlannedOutcome planOutcome(const PlanPhoto& photo, const std::optional<LedgerEntry>& row,
                           const PlanPreferences& preferences, const AccountLimits& limits) {
    // A copy in another gallery is no copy there: the photo is new where it goes.
    bool held = row && sameGallery(photo, *row) && photo.replaceExisting;
    // Details only sends no file, so neither its size nor whether it reads matters.
    if (held && photo.updateMethod == kUpdateMethodMetadataOnly) {
        return PlannedOutcome::DetailsOnly;
    }
    if (!photo.readable) {
        return PlannedOutcome::Unreadable;
    }
    if (photo.isMovie) {
        // A movie of exactly the limit passes, and so does one of whatever size when the limit is
        // not known.
        if (limits.videoSizeLimit && photo.size > *limits.videoSizeLimit) {
            return PlannedOutcome::MovieTooLarge;
        }
    } else if (limits.fileSizeLimit != 0 && photo.size > limits.fileSizeLimit) {
        // What recompression gives is known only once it is done; a skip cannot follow it
        // here, since the service never accepted a file over the limit.
        return preferences.resizeLargeImages ? PlannedOutcome::Recompress
                                             : PlannedOutcome::TooLarge;
    }
    // A photo is rendered before it is sent: the same source rendered the same way as the
    // accepted upload is the copy the service holds. The upload decides by the same call.
    if (held && photo.md5 &&
        sameAsServiceCopy(madeFrom(*photo.md5, photo.render),
                          serviceCopyMadeFrom(row->sourceMd5, row->md5, photo.isMovie))) {
        // The file stays; a method that sends the details after a file sends them still.
        return photo.updateMethod == kUpdateMethodUploadOnly ? PlannedOutcome::Skip
                                                             : PlannedOutcome::DetailsOnly;
    }
    if (held) {
        // Details only has already returned above, so what is left is sending the file again, with
        // or without the details. A photo whose md5 was not read also ends here.
        return photo.updateMethod == 1 ? PlannedOutcome::ReplaceAgainWithDetails
                                       : PlannedOutcome::ReplaceAgain;
    }
    // Replace not chosen, the gallery holding a copy: the service keeps both.
    if (row && sameGallery(photo, *row)) {
        return PlannedOutcome::NewCopy;
    }
    // Reached with no row, with a row of another gallery, or with a row whose imageId is 0.
    return PlannedOutcome::NewUpload;
}

PlanPhoto planPhotoFor(ZTSmugMugImageObject& record, uint64_t galleryId,
                       const std::optional<LedgerEntry>& row, double exportWidth,
                       double exportHeight, PlanChecksum checksum,
                       const std::optional<RenderSettings>& render) {
    PlanPhoto photo;
    const auto& image = record.smugMugImage();
    photo.source = record.imageUID();
    // The caller's gallery wins, then the record's own; 0 remains when neither is known, and
    // sameGallery then accepts a row of another gallery too.
    photo.galleryId = galleryId != 0 ? galleryId : (image ? image->albumId() : 0);
    photo.isMovie = record.isMovie();
    photo.replaceExisting = record.replaceExisting();
    photo.updateMethod = record.updateMethodOnReplace();
    std::error_code ec;
    std::filesystem::path file = photo.source;
    // The error_code form does not throw: a missing file gives size 0 and readable false, and the
    // photo stays in the plan.
    auto size = std::filesystem::file_size(file, ec);
    photo.readable = !ec && opensForReading(file);
    photo.size = ec ? 0 : size;
    photo.render = renderOf(record, render ? *render : RenderSettings::current());
    PixelSize pixels = record.size();
    if (!photo.isMovie && exportWidth > 0 && exportHeight > 0 && pixels.width > 0 &&
        pixels.height > 0) {
        // The 1.0 keeps a small photo from being counted as enlarged. A 6000x4000 photo in a
        // 3000x3000 box gives min(1, 0.5, 0.75) = 0.5, so a file of 12,000,000 bytes is estimated
        // at 12,000,000 * 0.5 * 0.5 = 3,000,000.
        double ratio = std::min({1.0, exportWidth / pixels.width, exportHeight / pixels.height});
        photo.size = static_cast<uint64_t>(static_cast<double>(photo.size) * ratio * ratio);
    }
    // Has to come after the fields above are filled: planNeedsChecksum looks at the gallery,
    // readable, isMovie, replaceExisting and updateMethod.
    if (checksum == PlanChecksum::Read) {
        addChecksum(photo, row);
    }
    return photo;
}

// Uses the same condition and the same remembered checksums as finishPlan, and stops at the first
// photo that needs a read. A failed stat counts as a read, because sourceChecksum then goes
// straight to the file.
bool PlanDraft::readsFiles() const {
    for (const Item& item : items) {
        if (!planNeedsChecksum(item.photo, item.row)) {
            continue;
        }
        struct stat st {};
        if (::stat(item.photo.source.c_str(), &st) != 0 || !knownChecksum(item.photo.source, st)) {
            return true;
        }
    }
    return false;
}

ExportPlan finishPlan(PlanDraft draft) {
    ExportPlan plan;
    for (PlanDraft::Item& item : draft.items) {
        // Must run before planOutcome, which depends on the md5 and readable it sets.
        addChecksum(item.photo, item.row);
        item.planned.outcome = planOutcome(item.photo, item.row, draft.preferences, draft.limits);
        ++plan.counts[item.planned.outcome];
        // Moved out last, since the count above still needs the outcome.
        plan.photos.push_back(std::move(item.planned));
    }
    return plan;
}

// Without an account the defaults stay: fileSizeLimit 0 and no video limit, so nothing is planned
// as too large.
AccountLimits accountLimitsFor(const ZTSmugMugAccount* account) {
    AccountLimits limits;
    if (!account) {
        return limits;
    }
    limits.fileSizeLimit = account->fileSizeLimit();
    const nlohmann::json& all = account->allValues();
    // The top level is looked at first, then "User"; when both give a limit, the one under "User"
    // stands.
    for (const nlohmann::json* d : {&all, all.contains("User") ? &all["User"] : nullptr}) {
        // A negative number, a fraction or a string is passed over, leaving the limit unknown.
        if (d && d->is_object() && d->contains("VideoSizeLimit") &&
            (*d)["VideoSizeLimit"].is_number_unsigned()) {
            limits.videoSizeLimit = (*d)["VideoSizeLimit"].get<uint64_t>();
        }
    }
    return limits;
}

const char* badgeText(PlannedOutcome outcome) {
    switch (outcome) {
        case PlannedOutcome::NewUpload:
            return TROVEL_N_("new");
        case PlannedOutcome::NewCopy:
            return TROVEL_N_("new copy");
        case PlannedOutcome::ReplaceAgain:
            return TROVEL_N_("replace");
        case PlannedOutcome::ReplaceAgainWithDetails:
            return TROVEL_N_("replace + details");
        case PlannedOutcome::DetailsOnly:
            return TROVEL_N_("details only");
        case PlannedOutcome::Skip:
            return TROVEL_N_("skip");
        case PlannedOutcome::Recompress:
            return TROVEL_N_("recompress");
        case PlannedOutcome::TooLarge:
            return TROVEL_N_("too large");
        case PlannedOutcome::MovieTooLarge:
            return TROVEL_N_("movie too large");
        case PlannedOutcome::Unreadable:
            return TROVEL_N_("cannot be read");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns of unhandled enumerators points here when an outcome is added.
    return "?";
}

std::string countPhrase(PlannedOutcome outcome, int64_t count) {
    // The %ld in the phrases takes a long, which int64_t is not on every platform.
    long n = static_cast<long>(count);
    switch (outcome) {
        case PlannedOutcome::NewUpload:
            return format(localized("%ld new"), n);
        case PlannedOutcome::NewCopy:
            return n == 1 ? localized("1 new copy") : format(localized("%ld new copies"), n);
        case PlannedOutcome::ReplaceAgain:
            return format(localized("%ld will be replaced"), n);
        case PlannedOutcome::ReplaceAgainWithDetails:
            return format(localized("%ld will be replaced with details"), n);
        case PlannedOutcome::DetailsOnly:
            return format(localized("%ld details only"), n);
        case PlannedOutcome::Skip:
            return format(localized("%ld will be skipped"), n);
        case PlannedOutcome::Recompress:
            return format(localized("%ld will be recompressed"), n);
        case PlannedOutcome::TooLarge:
            return format(localized("%ld too large"), n);
        case PlannedOutcome::MovieTooLarge:
            return format(localized("%ld movies too large"), n);
        case PlannedOutcome::Unreadable:
            return format(localized("%ld cannot be read"), n);
    }
    return {};
}

// Searches by the record's originalIndex, not by position in photos, since draftPlan leaves some
// records out. Null means the photo is not in the plan. The pointer is valid until photos changes.
const PlannedPhoto* ExportPlan::forIndex(int64_t index) const {
    for (const auto& p : photos) {
        if (p.index == index) {
            return &p;
        }
    }
    return nullptr;
}

std::string ExportPlan::summary() const {
    int64_t total = static_cast<int64_t>(photos.size());
    std::string text = total == 1 ? localized("1 photo")
                                  : format(localized("%ld photos"), static_cast<long>(total));
    for (PlannedOutcome outcome : kPlannedOutcomes) {
        auto it = counts.find(outcome);
        // New uploads show only in the total, so a plan of nothing else reads just "5 photos".
        if (outcome == PlannedOutcome::NewUpload || it == counts.end() || it->second == 0) {
            continue;
        }
        text += " \u00b7 " + countPhrase(outcome, it->second);
    }
    // Counted apart from the outcomes: a converted photo that will also be skipped appears in both
    // phrases.
    long converted = 0;
    for (const PlannedPhoto& photo : photos) {
        converted += photo.convertedFrom.empty() ? 0 : 1;
    }
    if (converted > 0) {
        text += " \u00b7 " + format(localized("%ld converted to JPEG"), converted);
    }
    return text;
}

PlanDraft draftPlan(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                    const PlanRowFor& rowFor, uint64_t currentGallery, PlanPreferences preferences,
                    AccountLimits limits, double exportWidth, double exportHeight,
                    const std::function<std::string(const ZTSmugMugImageObject&)>& convertedFrom) {
    PlanDraft draft;
    draft.preferences = preferences;
    draft.limits = limits;
    // Read once, so every photo of the plan is judged by the same settings even if a preference
    // changes meanwhile.
    RenderSettings render = RenderSettings::current();
    for (const auto& record : records) {
        if (!record->shouldExport() || !record->smugMugImage()) {
            continue;
        }
        PlanDraft::Item item;
        uint64_t gallery = record->smugMugImage()->albumId();
        if (gallery == 0) {
            gallery = currentGallery;
        }
        // rowFor may be empty, and the photos are then planned as having no row. convertedFrom is
        // called below without such a test, so it must hold a function.
        if (rowFor) {
            item.row = rowFor(*record, gallery);
        }
        item.photo = planPhotoFor(*record, gallery, item.row, exportWidth, exportHeight,
                                  PlanChecksum::Later, render);
        item.planned.index = record->originalIndex();
        item.planned.name = record->versionName();
        item.planned.file = record->imageUID();
        item.planned.galleryId = gallery;
        // The size after scaling to the export box, so it can be taken only once planPhotoFor has
        // run. The outcome keeps its default until finishPlan sets it.
        item.planned.size = item.photo.size;
        item.planned.convertedFrom = convertedFrom(*record);
        draft.items.push_back(std::move(item));
    }
    return draft;
}

}  // namespace trovel
