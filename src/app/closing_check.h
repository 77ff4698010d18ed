// The closing check of a run: what the run reports against what the service holds, one image
// list per gallery the run touched. A pure comparison; the coordinator fetches the lists and
// applies the verdicts (the error list, the counts, the ledger).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_image.h"
#include "upload/copy_identity.h"
#include "upload/upload_outcome.h"

namespace trovel {

// What the run says of one photo.
struct CheckedPhoto {
    PhotoOutcome reported = PhotoOutcome::Pending;  // Uploaded, Replaced or Failed are checked
    uint64_t galleryId = 0;
    uint64_t imageId = 0;          // the id the service gave (for a failed photo: its old one)
    uint64_t previousImageId = 0;  // a replacement's id before the run
    std::string sentMd5{};         // the checksum of what was (or would have been) sent
    std::string fileName{};        // the name it was sent under
    // A failed photo's copy is taken only as findOwnCopy allows: the gallery's ids before the
    // run and the other photos' ids.
    std::optional<std::set<uint64_t>> before{};
    std::set<uint64_t> others{};
};

enum class CheckVerdict {
    NotChecked,      // nothing to check, or its gallery's list could not be had
    Confirmed,       // the service holds what the run says
    NotHeld,         // reported uploaded or replaced, but the service does not hold that copy
    ReplacedKept,    // replaced, but the copy it replaced is still there beside it
    FoundOnService,  // reported failed, but the service holds it (file name and checksum)
    Absent,          // reported failed, and its gallery holds no copy of it
};

struct CheckResult {
    CheckVerdict verdict = CheckVerdict::NotChecked;
    // What the service holds under the photo's id (NotHeld: the copy it kept, if any) or the
    // entry that matched (FoundOnService).
    std::optional<SmugMugImageEntry> held{};
};

// The verdict of each photo, in order. galleries maps a gallery id to its images; a gallery
// missing from it was not listed.
std::vector<CheckResult> closingCheck(
    const std::vector<CheckedPhoto>& photos,
    const std::map<uint64_t, std::vector<SmugMugImageEntry>>& galleries);

}  // namespace trovel
