// File kinds of the local-files host: which files are movies, the four-character format codes
// it reports and their file name extensions, and the JPEG quality of each export quality code.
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

// The movie format of a file name's extension (case ignored), or 0 when it is not a movie.
uint32_t movieFormatForPath(const std::filesystem::path& path);

// The format code of a still picture from libvips' loader name ("jpegload" gives 'JPEG');
// 0 for a loader without a code.
uint32_t stillFormatForLoader(std::string_view loader);

// The extension (without the dot) for a format code, still or movie; empty for a code this
// host never reports.
std::string extensionForFormat(uint32_t format);

// The JPEG quality (libvips' Q, 1..100) for an export quality code 0..3 (low, medium, high,
// maximum). Any other code is a programming error: ConsistencyError "Invalid export quality".
int jpegQualityForExportCode(int32_t code);

}  // namespace trovel::host
