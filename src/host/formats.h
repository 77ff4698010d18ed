// File kinds of the local-files host: which files are movies, which picture format a file holds
// and whether the installed libvips reads it, the four-character format codes it reports and
// their file name extensions, and the JPEG quality of each export quality code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace trovel::host {

// A four-character code as a number, first character in the high byte: fourCC("JPEG").
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kFormatJpeg = fourCC("JPEG");
inline constexpr uint32_t kFormatPng = fourCC("PNGf");
inline constexpr uint32_t kFormatGif = fourCC("GIFf");
inline constexpr uint32_t kFormatTiff = fourCC("TIFF");
inline constexpr uint32_t kFormatWebp = fourCC("WEBP");
inline constexpr uint32_t kFormatHeic = fourCC("HEIC");
inline constexpr uint32_t kFormatAvif = fourCC("AVIF");

// The movie format of a file name's extension (case ignored), or 0 when it is not a movie.
uint32_t movieFormatForPath(const std::filesystem::path& path);

// The format code of a still picture from libvips' loader name ("jpegload" gives 'JPEG');
// 0 for a loader without a code.
uint32_t stillFormatForLoader(std::string_view loader);

// Whether the file is an XMP sidecar by its name (".xmp", case ignored): read with its photo,
// never a photo itself.
bool isSidecar(const std::filesystem::path& path);

// The picture format a file's first bytes announce (JPEG, PNG, GIF, TIFF, WebP, HEIC/HEIF or
// AVIF), whatever its name; 0 for anything else or a file that cannot be opened.
uint32_t stillFormatOfFile(const std::filesystem::path& path);

// The format of a photo libvips has read with this loader: the file's own announcement where it
// says more than the loader (libvips' one HEIF loader reads both HEIC and AVIF).
uint32_t stillFormatForFile(const std::filesystem::path& path, std::string_view loader);

// A short name of a still format for people ("HEIC", "WebP"); empty for other codes.
std::string formatName(uint32_t format);

// Whether the installed libvips has a loader for the format that it may use (present, not
// blocked). Formats this host does not know count as unreadable.
bool canReadFormat(uint32_t format);

// Whether the service keeps a photo of the format as it is sent (JPEG, PNG, GIF and HEIC),
// so an original of it may go unconverted; everything else is converted to JPEG.
bool serviceStoresAsIs(uint32_t format);

// The extension (without the dot) for a format code, still or movie; empty for a code this
// host never reports.
std::string extensionForFormat(uint32_t format);

// The JPEG quality (libvips' Q, 1..100) for an export quality code 0..3 (low, medium, high,
// maximum). Any other code is a programming error: ConsistencyError "Invalid export quality".
int jpegQualityForExportCode(int32_t code);

}  // namespace trovel::host
