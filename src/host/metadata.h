// A photo's metadata as the host reports it, read with exiv2 from XMP, IPTC and EXIF, and the
// sample photos (a synthetic picture with such metadata) that the demo and the tests use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/host_errors.h"
#include "platform/error.h"

namespace trovel::host {

struct PhotoMetadata {
    // XMP dc:title, else IPTC ObjectName; absent when neither is there.
    std::optional<std::string> title;
    // IPTC Keywords, then XMP dc:subject, then the last level of each XMP
    // lr:hierarchicalSubject ("Places|Europe|Lisbon" gives "Lisbon"), each keyword once, in
    // that order.
    std::vector<std::string> keywords;
    // XMP dc:description, else IPTC Caption-Abstract, else EXIF ImageDescription, else EXIF
    // UserComment; blank texts count as absent.
    std::optional<std::string> comments;
    // EXIF tags of the image and photo groups by tag name (texts, and numbers for single
    // integers and fractions), with "Latitude" and "Longitude" as "41.300000 S" texts, and
    // "Rating" (0..5, -1 rejected) from EXIF or else XMP xmp:Rating.
    nlohmann::json exif = nlohmann::json::object();
};

// The XMP sidecar files of a photo, in the order they are read: photo.ext.xmp (darktable,
// digiKam) then photo.xmp (Lightroom and others), each also with the extension in capitals.
// Only those that exist.
std::vector<std::filesystem::path> sidecarsOf(const std::filesystem::path& photo);

// The metadata of a file exiv2 reads; fails with kHostMetadataFailed. What the file itself
// lacks (no title, no keywords at all, no caption, no rating) is taken from its XMP sidecars,
// read by the same rules, the first sidecar that has it winning: what the file holds wins over
// its sidecars, field by field. A sidecar that cannot be read is logged and passed over.
std::optional<PhotoMetadata> readMetadata(const std::filesystem::path& path,
                                          Error* error = nullptr);

// Puts the XMP, IPTC and EXIF blocks of the file at source into a JPEG's bytes where the JPEG
// has none of that kind (libvips keeps only some of them from HEIF files), the orientation set
// upright since a render is upright. Fails with kHostMetadataFailed, the bytes left as they were.
bool carryMetadata(const std::filesystem::path& source, std::string& jpeg, Error* error = nullptr);

// Removes EXIF, IPTC, XMP and the comment from the file in place, the picture's own bytes
// untouched (exiv2 rewrites only the metadata segments); the colour profile stays. Fails with
// kHostMetadataFailed.
bool stripMetadata(const std::filesystem::path& path, Error* error = nullptr);
// The thumbnail a camera embedded in the file's EXIF block, as JPEG bytes; nothing when there
// is none or the file cannot be read.
std::optional<std::string> embeddedThumbnail(const std::filesystem::path& path);
// Puts a JPEG thumbnail into the file's EXIF block, as cameras do (for benchmarks' photos).
bool setEmbeddedThumbnail(const std::filesystem::path& path, const std::string& jpeg,
                          Error* error = nullptr);

// Which metadata blocks a sample photo gets.
struct MetadataBlocks {
    bool xmp = true;
    bool iptc = true;
    bool exif = true;
};

struct SamplePhoto {
    int width = 1600;
    int height = 1200;
    uint32_t seed = 1;  // picks the picture
    std::optional<std::string> title;
    std::vector<std::string> keywords;
    std::optional<std::string> comment;
    std::optional<double> latitude;    // degrees, negative for south
    std::optional<double> longitude;   // degrees, negative for west
    std::optional<std::string> taken;  // EXIF DateTimeOriginal, "2024:05:01 10:00:00"
    // The title goes to XMP dc:title and IPTC ObjectName, keywords to dc:subject and IPTC
    // Keywords, the comment to dc:description, IPTC Caption-Abstract and EXIF
    // ImageDescription, the position to EXIF GPS; each only into the blocks chosen here.
    MetadataBlocks blocks;
    double quality = 0.85;  // JPEG quality factor 0..1
};

// Writes a synthetic picture as a JPEG file at path (a few hundred kilobytes at the default
// size) with the sample's metadata. Fails with the image domain's errors or
// kHostMetadataFailed.
bool writeSamplePhoto(const std::filesystem::path& path, const SamplePhoto& sample,
                      Error* error = nullptr);

}  // namespace trovel::host
