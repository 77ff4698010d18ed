// The look-up's rule for telling this photo's copy from a copy that was there already.
#include "upload/copy_identity.h"

namespace trovel {

const SmugMugImageEntry* findOwnCopy(const std::vector<SmugMugImageEntry>& images,
                                     const CopyIdentity& identity) {
    if (identity.md5.empty()) return nullptr;
    for (const auto& image : images) {
        if (image.md5Sum != identity.md5 || identity.others.count(image.imageId)) continue;
        if (identity.replacedId != 0 && image.imageId == identity.replacedId) return &image;
        // A copy that was there before this run sent anything is an earlier upload, not this one.
        if (identity.before && identity.before->count(image.imageId)) continue;
        if (!identity.fileName.empty() && image.fileName == identity.fileName) return &image;
    }
    return nullptr;
}

}  // namespace trovel
