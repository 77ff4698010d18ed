// The export plan: before anything is sent, what will happen to each photo, from what the
// ledger says the service holds, the user's choices and preferences, and the account's limits.
// One pure function decides; the coordinator and the command line's --dry-run show its answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/upload_ledger.h"
#include "upload/made_from.h"

namespace trovel {

class ZTSmugMugImageObject;
class ZTSmugMugAccount;

enum class PlannedOutcome {
    NewUpload,                // sent as a new image
    NewCopy,                  // sent as a second image beside the copy the gallery holds
    ReplaceAgain,             // sent in place of the service's copy
    ReplaceAgainWithDetails,  // sent in place of it, then caption, keywords and position
    DetailsOnly,              // no file sent: caption, keywords and position of the copy
    Skip,                     // the service holds this very checksum
    Recompress,               // too large for the account: will be recompressed to fit
    TooLarge,                 // too large for the account and not recompressed: cannot fit
    MovieTooLarge,            // a movie over the account's video limit
    Unreadable,               // the file cannot be read
};

// All outcomes, in the order counts are listed.
inline constexpr PlannedOutcome kPlannedOutcomes[] = {
    PlannedOutcome::NewUpload,     PlannedOutcome::NewCopy,
    PlannedOutcome::ReplaceAgain,  PlannedOutcome::ReplaceAgainWithDetails,
    PlannedOutcome::DetailsOnly,   PlannedOutcome::Skip,
    PlannedOutcome::Recompress,    PlannedOutcome::TooLarge,
    PlannedOutcome::MovieTooLarge, PlannedOutcome::Unreadable,
};

// The facts of one photo the plan needs.
struct PlanPhoto {
    std::string source{};    // the photo's unique id (its source file)
    uint64_t galleryId = 0;  // where it goes
    bool readable = true;    // its file can be read
    uint64_t size = 0;       // bytes of the file to send
    bool isMovie = false;
    bool replaceExisting = false;  // the per-photo replace choice
    int32_t updateMethod = 0;      // 0 again, 1 again and details, 2 details only
    // The checksum of the source file; only read when the ledger has a row it can be compared
    // with (planNeedsChecksum).
    std::optional<std::string> md5{};
    // How it is rendered (renderOf); empty for a movie.
    std::string render{};
};

struct PlanPreferences {
    bool resizeLargeImages = true;
};

struct AccountLimits {
    uint64_t fileSizeLimit = 0;                // 0: not known, nothing is too large
    std::optional<uint64_t> videoSizeLimit{};  // the service does not always say
};

// The one planned outcome of a photo. row is the ledger's row for (account, source), if any.
PlannedOutcome planOutcome(const PlanPhoto& photo, const std::optional<LedgerEntry>& row,
                           const PlanPreferences& preferences, const AccountLimits& limits);

// Whether the plan needs the photo's checksum to decide (a row of the same gallery, replace
// chosen, not details only): the checksum is read from the file only then.
bool planNeedsChecksum(const PlanPhoto& photo, const std::optional<LedgerEntry>& row);

// The facts of a record bound for galleryId (0: the record's own gallery); the checksum is
// read only when row makes the plan need it. A photo is rendered into the export box before it
// is sent: its size is the file's scaled by the area the render keeps (an estimate: the render's
// bytes are known only once it is made). A movie is sent as it is.
// PlanChecksum::Later leaves the checksum to finishPlan. render: the preferences the render
// follows (the current ones when not given), read once for a plan of many photos.
enum class PlanChecksum { Read, Later };
PlanPhoto planPhotoFor(ZTSmugMugImageObject& record, uint64_t galleryId,
                       const std::optional<LedgerEntry>& row, double exportWidth = 0,
                       double exportHeight = 0, PlanChecksum checksum = PlanChecksum::Read,
                       const std::optional<RenderSettings>& render = std::nullopt);
AccountLimits accountLimitsFor(const ZTSmugMugAccount* account);

// Short words for the review grid's badge and the dry run's table ("new", "new copy",
// "replace", "replace + details", "details only", "skip", "recompress", "too large",
// "movie too large", "cannot be read").
const char* badgeText(PlannedOutcome outcome);
// A count phrase for the summary line ("3 will be skipped", "1 too large").
std::string countPhrase(PlannedOutcome outcome, int64_t count);

struct PlannedPhoto {
    int64_t index = -1;  // the record's originalIndex
    std::string name{};  // its version name
    std::string file{};  // its source file: photos titled alike are told apart by it
    // The kind of file it is converted from to be sent as a JPEG ("HEIC"); empty when it goes
    // in its own format.
    std::string convertedFrom{};
    uint64_t galleryId = 0;
    uint64_t size = 0;
    PlannedOutcome outcome = PlannedOutcome::NewUpload;
};

struct ExportPlan {
    std::vector<PlannedPhoto> photos;
    std::map<PlannedOutcome, int64_t> counts;
    const PlannedPhoto* forIndex(int64_t index) const;
    // "12 photos · 3 will be skipped · 1 too large · 2 converted to JPEG": the photos, then
    // each outcome that is not a plain upload, in kPlannedOutcomes order, then how many are
    // converted from another format.
    std::string summary() const;
};

// A plan's photos with their facts gathered from the records (main thread) but no checksum
// read: finishPlan reads what it needs and decides, on any thread.
struct PlanDraft {
    struct Item {
        PlannedPhoto planned;  // all but its outcome
        PlanPhoto photo;
        std::optional<LedgerEntry> row;
    };
    std::vector<Item> items;
    PlanPreferences preferences;
    AccountLimits limits;
    // Whether finishing means reading a file for its checksum (one not read yet, or changed
    // since): a window then finishes it off its thread.
    bool readsFiles() const;
};
ExportPlan finishPlan(PlanDraft draft);

// The row the ledger holds of a photo in the gallery it goes to, if any.
using PlanRowFor =
    std::function<std::optional<LedgerEntry>(const ZTSmugMugImageObject& record, uint64_t gallery)>;

// The draft of the records marked for export, each to its own gallery or else currentGallery,
// with its ledger row in that gallery (from rowFor, when given) and the kind of file it is
// converted from. Reads no file.
PlanDraft draftPlan(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                    const PlanRowFor& rowFor, uint64_t currentGallery, PlanPreferences preferences,
                    AccountLimits limits, double exportWidth, double exportHeight,
                    const std::function<std::string(const ZTSmugMugImageObject&)>& convertedFrom);

}  // namespace trovel
