// Which copy of a photo a run would send, told by what it is made from (the source file's
// checksum and, for a photo, how it is rendered), so that the plan and the upload decide alike
// whether the service already holds it.
#pragma once

#include <cstdint>
#include <string>

namespace trovel {

class ZTSmugMugImageObject;

// The preferences a render follows, read once for many photos.
struct RenderSettings {
    double boxWidth = 0, boxHeight = 0;  // the export size
    int32_t quality = 0;                 // the host's quality code
    bool metadata = false;               // the photo's metadata goes along
    bool originals = false;              // an original that fits is sent as it is
    static RenderSettings current();
};

// How the record's photo is rendered with these settings: the pixel size it comes out at (the
// export box applied to the photo's size), the quality code, whether its metadata goes along
// and whether an original that fits is sent as it is. Empty for a movie, which is sent as it is.
std::string renderOf(const ZTSmugMugImageObject& record,
                     const RenderSettings& settings = RenderSettings::current());

// What a copy is made from: the source's checksum followed by its render; the checksum alone
// for a movie (render empty); empty when the checksum is not known.
std::string madeFrom(const std::string& sourceMd5, const std::string& render);

// What the service's copy was made from, as the ledger recorded it (its sourceMd5 column). A
// movie recorded before that was kept is known by the checksum the service accepted, which is
// the movie's own.
std::string serviceCopyMadeFrom(const std::string& recordedMadeFrom, const std::string& acceptedMd5,
                                bool isMovie);

// Whether sending the photo now would send the very copy the service holds. Not known on
// either side is not the same: the photo is sent.
bool sameAsServiceCopy(const std::string& madeFromNow, const std::string& serviceCopy);

}  // namespace trovel
