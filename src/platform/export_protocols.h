// The photo host's side of an export: what the exporter asks of the host's export manager
// (the selection, each photo's metadata, rendering a photo to a file), and the calls the
// host makes on the exporter.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace trovel {

struct PixelSize {
    double width = 0;
    double height = 0;
};

// How a photo is to be rendered: format (always 'JPEG'), a quality code 0 to 3, an unused
// field, the largest width and height, and 3 for metadata kept or 0 for none.
struct ImageExportOptions {
    uint32_t format = 0x4A504547;  // 'JPEG'
    int32_t quality = 0;
    int32_t unused = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t metadata = 0;
};

// The host's progress record, read by the host under the exporter's progress lock.
struct ExportProgress {
    uint64_t currentItem = 0;
    uint64_t totalItems = 0;
    std::string message;
    bool indeterminateProgress = false;
    bool shouldCancel = false;
    bool shouldStop = false;
    // A wait SmugMug asked for is under way: its length in seconds (the message says so in the
    // user's words). 0 once anything else is said or sent.
    long waitSeconds = 0;
};

struct ExportedChecksums {
    std::string written;
    std::string source;
};

class ExportImageProtocol {
public:
    virtual ~ExportImageProtocol() = default;

    virtual uint32_t imageCount() const = 0;
    virtual std::string thumbnailPathAtIndex(uint32_t index) = 0;
    virtual std::string imageTitleAtIndex(uint32_t index) const = 0;
    virtual std::vector<std::string> imageKeywordsAtIndex(uint32_t index) const = 0;
    virtual std::optional<std::string> imageCommentsAtIndex(uint32_t index) const = 0;
    virtual PixelSize imageSizeAtIndex(uint32_t index) const = 0;
    // EXIF properties by name; "Latitude" and "Longitude" as texts with their hemisphere
    // letter ("41.300000 S").
    virtual nlohmann::json imageExifPropertiesAtIndex(uint32_t index) const = 0;
    virtual std::string sourcePathAtIndex(uint32_t index) const = 0;
    virtual bool originalIsMovieAtIndex(uint32_t index) const = 0;
    virtual std::string imageFileNameAtIndex(uint32_t index) const = 0;
    virtual uint32_t originalImageFormatAtIndex(uint32_t index) const = 0;
    virtual std::string getExtensionForImageFormat(uint32_t format) const = 0;
    // The format exportImageAtIndex writes for a still asked for in options.format: that one
    // unless the host sends the photo's original file as it is.
    virtual uint32_t exportedImageFormatAtIndex(uint32_t /*index*/,
                                                const ImageExportOptions& options) const {
        return options.format;
    }
    // The format of the photo's original when exportImageAtIndex converts it into
    // options.format; 0 when it goes in its own format, or when the host cannot tell without
    // reading the file (this is asked for the plan, on the main thread).
    virtual uint32_t convertedFormatAtIndex(uint32_t /*index*/,
                                            const ImageExportOptions& /*options*/) const {
        return 0;
    }
    // Writes the rendered photo to dest; true on success.
    virtual bool exportImageAtIndex(uint32_t index, const std::string& dest,
                                    const ImageExportOptions& options) = 0;
    virtual PixelSize lastExportedImageSize() const = 0;
    // Why the last exportImageAtIndex that returned false failed, for the user: the photo's own
    // file and what is wrong with it. Empty when the host cannot say more than that it failed.
    virtual std::string lastExportFailure() const { return {}; }
    // The MD5 sums (lower-case hex) of what the last successful exportImageAtIndex wrote and of
    // the photo's own file it rendered from, when the host took them while rendering (on its
    // render threads, beside the other photos' renders); each empty when it did not, and the
    // exporter reads the file for it.
    virtual ExportedChecksums lastExportedChecksums() const { return {}; }
    // A press of the host's export button.
    virtual void clickExport() = 0;
    // Starts the export: the host then calls the exporter's performExport on a thread of its own.
    virtual void startExport() = 0;
};

}  // namespace trovel
