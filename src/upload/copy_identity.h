// Which copy in a gallery's list may be this photo's upload when its answer was lost: one with
// the checksum sent, under the name it was sent as (or the id a replacement kept), that was not
// in the gallery before the run sent there and that no other photo is known to be.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/smugmug_image.h"

namespace trovel {

struct CopyIdentity {
    std::string md5{};        // the checksum of what was sent
    std::string fileName{};   // the name it was sent under
    uint64_t replacedId = 0;  // a replacement's copy, replaced in place under its own id
    // The gallery's ids before the run's first upload there; unknown when it could not be
    // listed, or for a photo an earlier run may have sent.
    std::optional<std::set<uint64_t>> before{};
    std::set<uint64_t> others{};  // ids known to be other photos' copies
};

// The entry that is this photo's copy, or nothing.
const SmugMugImageEntry* findOwnCopy(const std::vector<SmugMugImageEntry>& images,
                                     const CopyIdentity& identity);

}  // namespace trovel
