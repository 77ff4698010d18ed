// The closing check's comparison.
#include "app/closing_check.h"

namespace trovel {

// Gives each photo a verdict by looking it up in its gallery's image list, with results in the
// order of the photos. Photos reported as sent are looked up by image id and compared by checksum,
// while failed ones are searched for by findOwnCopy; other outcomes stay NotChecked.
std::vector<CheckResult> closingCheck(
    const std::vector<CheckedPhoto>& photos,
    const std::map<uint64_t, std::vector<SmugMugImageEntry>>& galleries) {
    std::vector<CheckResult> results;
    results.reserve(photos.size());
    for (const auto& photo : photos) {
        CheckResult result;
        auto gallery = galleries.find(photo.galleryId);
        // A gallery missing from the map proves nothing, whereas one listed with no images does
        // lead to NotHeld or Absent.
        if (gallery == galleries.end()) {
            results.push_back(result);
            continue;
        }
        const auto& images = gallery->second;
        auto byId = [&](uint64_t id) -> const SmugMugImageEntry* {
            for (const auto& image : images) {
                if (image.imageId == id) {
                    return &image;
                }
            }
            return nullptr;
        };
        if (photo.reported == PhotoOutcome::Uploaded || photo.reported == PhotoOutcome::Replaced) {
            const SmugMugImageEntry* held = byId(photo.imageId);
            if (held) {
                result.held = *held;
            }
            // No checksum (a HEIC or a movie the service makes over): held is held.
            if (!held || (!held->md5Sum.empty() && held->md5Sum != photo.sentMd5)) {
                // On a checksum mismatch result.held is already set, so the caller can see which
                // copy is there.
                result.verdict = CheckVerdict::NotHeld;
            } else if (photo.reported == PhotoOutcome::Replaced && photo.previousImageId != 0 &&
                       photo.previousImageId != photo.imageId && byId(photo.previousImageId)) {
                // If image 7 was replaced by 9 and 7 is still listed, the old copy was kept. A
                // replacement that kept id 7 is Confirmed, as both ids are equal.
                result.verdict = CheckVerdict::ReplacedKept;
            } else {
                result.verdict = CheckVerdict::Confirmed;
            }
        } else if (photo.reported == PhotoOutcome::Failed) {
            CopyIdentity identity{.md5 = photo.sentMd5,
                                  .fileName = photo.fileName,
                                  .replacedId = photo.previousImageId,
                                  .before = photo.before,
                                  .others = photo.others};
            if (const SmugMugImageEntry* found = findOwnCopy(images, identity)) {
                result.verdict = CheckVerdict::FoundOnService;
                result.held = *found;
            } else {
                result.verdict = CheckVerdict::Absent;
            }
        }
        results.push_back(result);
    }
    return results;
}

}  // namespace trovel
