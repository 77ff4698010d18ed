// Images over libvips: header-only size reads, decode once and encode as JPEG at a quality
// factor, scale a file down into a box with shrink-on-load, render a file as a JPEG in a box,
// thumbnails, synthetic pictures, and the search for the best JPEG quality that fits under a
// byte limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace trovel {

inline constexpr const char* kImageErrorDomain = "org.trovel.image";

// Error codes of kImageErrorDomain. The description names the file (or "image data") and
// carries libvips' own message.
enum ImageErrorCode : long {
    kImageUnreadable = 1,    // missing file, not an image, or corrupt/truncated data
    kImageEncodeFailed = 2,  // the JPEG encoder refused the image
    kImageWriteFailed = 3,   // the result could not be written to its file
    kImageCreateFailed = 4,  // a synthetic picture could not be made (out of memory)
};

// Under this key of a kImageErrorDomain error's user info, when libvips gave a reason: the first
// line of libvips' message without the part of libvips that wrote it ("Premature end of input
// file"), to show beside the name of the photo.
inline constexpr const char* kImageDecoderReasonKey = "ImageDecoderReason";

// What the header of an image file says; nothing is decoded to learn it.
struct ImageInfo {
    int width = 0;  // as stored, before any orientation tag is applied
    int height = 0;
    int bands = 0;
    int orientation = 1;  // EXIF orientation 1..8; 5..8 turn the picture by a quarter
    std::string loader;   // libvips' loader, e.g. "jpegload", "pngload", "tiffload"

    // The size as the picture is shown, with the orientation tag applied.
    int displayWidth() const { return orientation >= 5 ? height : width; }
    int displayHeight() const { return orientation >= 5 ? width : height; }
};

struct JpegOptions {
    // 0.0 (smallest file) to 1.0 (best picture), mapped onto libvips' Q 1..100.
    double quality = 0.75;
    // Keep EXIF, XMP, IPTC and the colour profile; false strips them all.
    bool keepMetadata = true;
};

// Which JPEG qualities the recompression tries before an upload, and what came of each.
struct FitAttempt {
    double factor = 0;
    uint64_t size = 0;
};
struct FitOptions {
    bool keepMetadata = true;
    // After the first factor (encoded alone), encode the others at the same time (one thread
    // each) instead of one after another.
    bool parallel = true;
};
struct FitResult {
    // The factors tried, in the order of the search, up to and including the one that fitted;
    // all of them when none did.
    std::vector<FitAttempt> attempts;
    // The encoding that fitted, when one did.
    std::optional<std::string> data;
    // How many encodings were made, used or not: the work the search cost.
    int encodings = 0;
    bool fits() const { return data.has_value(); }
};

// A JPEG rendered from a file, with the size it came out at.
struct RenderedJpeg {
    std::string data;
    int width = 0;
    int height = 0;
};

// A decoded picture held in memory, cheap to copy (the pixels are shared, never changed), so
// it can be encoded many times, also from several threads at once.
class Image {
public:
    // The header of a file; fails with kImageUnreadable.
    static std::optional<ImageInfo> readInfo(const std::filesystem::path& path,
                                             Error* error = nullptr);

    // Whether libvips has the loader of this nickname ("heifload") and may use it (it is
    // neither missing, as a module not installed, nor blocked).
    static bool hasLoader(const char* nickname);

    // Decodes a JPEG, PNG or TIFF (anything libvips reads) completely into memory, upright
    // (orientation tag applied). Truncated data is an error, not a grey bottom half.
    //
    // Every read of pixels (decode, scale, render, thumbnail) treats a JPEG whose data the
    // decoder finds damaged (it ends early, a code cannot be decoded: what libjpeg paints grey
    // and reports only as a warning) as unreadable, with the decoder's words under
    // kImageDecoderReasonKey ("Corrupt JPEG data: premature end of data segment"); a harmless
    // warning (stray bytes before a marker) reads as before.
    static std::optional<Image> decodeFile(const std::filesystem::path& path,
                                           Error* error = nullptr);
    static std::optional<Image> decodeData(std::string_view data, Error* error = nullptr);

    int width() const;
    int height() const;
    int bands() const;

    // The picture as a JPEG file's bytes, always with 4:2:0 chroma subsampling (libvips would
    // switch to 4:4:4 at high qualities, which makes the file much larger). A quality outside
    // 0..1 is a programming error (ConsistencyError "Invalid compression factor").
    std::optional<std::string> encodeJpeg(const JpegOptions& options, Error* error = nullptr) const;

    // The qualities the size search tries for a largest allowed factor (0.2..1.0): 0.9, 0.8, ...
    // down to the factor, in tenths; none when the factor is 1.0. The factor is taken to tenths
    // in single precision and truncated, so a stored 0.7 still reaches 0.7.
    static std::vector<double> fitFactors(float maxCompressionFactor);

    // Encodes at fitFactors(maxCompressionFactor) from the highest down and stops at the first
    // encoding of at most limit bytes. With parallel set the factors are encoded at the same
    // time, but the answer (attempts, data, or the error) is exactly the one-after-another
    // search's; the first factor is encoded alone, and only when it does not fit are the rest
    // encoded side by side. An encoder failure ends the search with an error, as it would one
    // by one.
    std::optional<FitResult> fitUnderLimit(uint64_t limit, float maxCompressionFactor,
                                           const FitOptions& options = {},
                                           Error* error = nullptr) const;

    // Scales the file at source down so that it fits a box of maxWidth by maxHeight (keeping
    // its proportions, shrinking while it loads) and writes it to destination as a JPEG.
    // Returns true when a scaled file was written, false with no error when the picture
    // already fits (nothing is written then), false with an error on failure. destination may
    // be source: the picture is read completely before the file is replaced. A file that is
    // not an image fails, and so does a JPEG whose data is truncated or damaged (below).
    static bool scaleFileDown(const std::filesystem::path& source,
                              const std::filesystem::path& destination, int maxWidth, int maxHeight,
                              const JpegOptions& options, Error* error = nullptr);

    // The file at source as JPEG bytes that fit a box of maxWidth by maxHeight: upright, never
    // enlarged, shrunk while it loads, and streamed from file to encoder so that memory stays
    // small however large the picture. Unlike scaleFileDown it always encodes, also when the
    // picture already fits. Any loader's file works (JPEG, PNG, TIFF, ...); fails with
    // kImageUnreadable or kImageEncodeFailed.
    static std::optional<RenderedJpeg> renderFile(const std::filesystem::path& source, int maxWidth,
                                                  int maxHeight, const JpegOptions& options,
                                                  Error* error = nullptr);

    // A synthetic sRGB picture for demonstrations, tests and benchmarks: soft colour waves
    // under a fine grain, so that it compresses like a photograph rather than a flat fill.
    // The seed picks the waves and the grain; equal seeds give equal pixels.
    static std::optional<Image> pattern(int width, int height, uint32_t seed,
                                        Error* error = nullptr);

    // A picture of one flat grey level (0..255), three bands.
    static std::optional<Image> plain(int width, int height, int grey, Error* error = nullptr);

    // Releases what libvips keeps for the calling thread (buffers, profiling state). A thread
    // of our own that used images calls it before it ends; libvips' own threads need not.
    static void finishThread();

    // A small upright JPEG whose longer side is at most maxSide (smaller pictures keep their
    // size), without metadata; for icons and the review grid.
    static std::optional<std::string> thumbnail(const std::filesystem::path& path, int maxSide,
                                                Error* error = nullptr);

private:
    struct Pixels;
    explicit Image(std::shared_ptr<const Pixels> pixels);
    std::shared_ptr<const Pixels> pixels_;
};

}  // namespace trovel
