// When the ledger has lost what an account uploaded (a damaged file moved aside, a deleted
// one), the galleries themselves say what is there: a copy filed under the name a photo is
// sent as is taken as that photo's, so skip and replace decide from it instead of sending the
// photo again beside its copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_image.h"
#include "app/upload_ledger.h"
#include "upload/image_object.h"

namespace trovel {

// Whether the ledger has lost the account's uploads: it holds none of them though the account
// has uploaded from here before (its run lock, which stays between runs, was there before
// this command took it). A first upload is not a loss: nothing is asked then.
bool ledgerLostUploads(const UploadLedger& ledger, const std::string& account,
                       bool uploadedHereBefore);

// The checksum of what a photo would be sent as now; nothing when it cannot be made.
using SentChecksum = std::function<std::optional<std::string>(const ZTSmugMugImageObject&)>;

// Writes a ledger row for each record bound for galleryId (or its own gallery) that has no row
// and whose name is held by exactly one copy of the gallery's listing: that copy's id, key,
// address and checksum. When the copy holds the very bytes the photo would be sent as now, the
// row says it was made from the photo as it is now, so the plan and the run skip it; otherwise
// what it was made from stays unknown and --replace sends the photo in its place.
// The number of rows written.
int recordListedCopies(UploadLedger& ledger, const std::string& account,
                       const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                       uint64_t galleryId, const std::vector<SmugMugImageEntry>& listing,
                       const SentChecksum& sentChecksum);

}  // namespace trovel
