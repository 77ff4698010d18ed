// How the review grid can be arranged: the orders its sort menu offers and the thumbnail size
// its zoom slider gives, kept apart from the widgets so both are checked without a display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "upload/image_object.h"

namespace trovel {

enum class ReviewOrder {
    Name,       // the file's name, numbers by their value ("IMG_9" before "IMG_10"), any case
    DateTaken,  // the EXIF date of the shot, oldest first; photos without one last
    Host,       // the host's selection: the files in the order they were added, each later
                // addition after; it undoes every drag and sort
};

// Sorts the records in place, keeping the host's order between equals, so sorting twice, or
// by another key and back, always gives the same grid.
void sortRecords(std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records, ReviewOrder order);

// Whether a comes before b when names are read as a person reads them: runs of digits by
// their value, letters without regard to case.
bool naturalLess(const std::string& a, const std::string& b);

// The zoom slider's range, and the side of the square a thumbnail is drawn in at a zoom: 80
// pixels at 0, 160 (the grid's first size) at the default, 320 at 1, each step of the slider
// the same ratio larger. A zoom outside the range is brought into it. Given the room a column
// has when the grid shows two (0: any), the side is no larger, so the grid keeps two columns
// at any zoom, though never smaller than the smallest.
inline constexpr double kReviewZoomMin = 0.0;
inline constexpr double kReviewZoomMax = 1.0;
inline constexpr double kReviewZoomDefault = 0.5;
inline constexpr int kThumbnailSideMin = 80;
inline constexpr int kThumbnailSideMax = 320;
int thumbnailSide(double zoom, int twoColumnRoom = 0);

}  // namespace trovel
