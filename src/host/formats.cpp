// The host's tables of movie extensions, format codes and export qualities, and the picture
// formats told apart by their first bytes.
#include "host/formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>

#include "platform/error.h"
#include "platform/image.h"

namespace trovel::host {
namespace {

struct Kind {
    const char* extension;  // the one reported for the code
    uint32_t format;
};

// Movies by extension; the codes are QuickTime-style file types. Several extensions may share
// a code, the first of them is the one getExtensionForImageFormat answers.
constexpr std::array kMovies{
    Kind{"mov", fourCC("MooV")},  Kind{"qt", fourCC("MooV")},  Kind{"mp4", fourCC("mpg4")},
    Kind{"m4v", fourCC("M4V ")},  Kind{"avi", fourCC("VfW ")}, Kind{"mkv", fourCC("MKV ")},
    Kind{"webm", fourCC("WEBM")}, Kind{"mpg", fourCC("MPEG")}, Kind{"mpeg", fourCC("MPEG")},
    Kind{"3gp", fourCC("3gpp")},
};

constexpr std::array kStills{
    Kind{"jpg", kFormatJpeg},  Kind{"png", kFormatPng},   Kind{"tif", kFormatTiff},
    Kind{"gif", kFormatGif},   Kind{"webp", kFormatWebp}, Kind{"heic", kFormatHeic},
    Kind{"avif", kFormatAvif},
};

struct Loader {
    std::string_view prefix;  // libvips' loader names: "jpegload", "jpegload_source", ...
    uint32_t format;
    const char* name;  // for people
};
constexpr std::array kLoaders{
    Loader{"jpegload", kFormatJpeg, "JPEG"}, Loader{"pngload", kFormatPng, "PNG"},
    Loader{"tiffload", kFormatTiff, "TIFF"}, Loader{"gifload", kFormatGif, "GIF"},
    Loader{"webpload", kFormatWebp, "WebP"}, Loader{"heifload", kFormatHeic, "HEIC"},
    Loader{"heifload", kFormatAvif, "AVIF"},
};

// An ISO media file (HEIF, AVIF) names its kind in the brands of its "ftyp" box: the major
// brand, then the compatible ones.
uint32_t isoMediaFormat(const unsigned char* head, size_t size) {
    if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return 0;
    size_t box =
        (size_t(head[0]) << 24) | (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | head[3];
    box = std::min(box, size);
    auto brand = [&](size_t at) {
        return std::string_view(reinterpret_cast<const char*>(head + at), 4);
    };
    // Brands at 8 (major), then from 16 on; 12 is the minor version. An AVIF may name the
    // generic HEIF brand "mif1" first: any AVIF brand makes it one.
    uint32_t format = 0;
    for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
        std::string_view b = brand(at);
        if (b == "avif" || b == "avis") return kFormatAvif;
        if (b == "heic" || b == "heix" || b == "heim" || b == "heis" || b == "hevc" ||
            b == "hevx" || b == "mif1" || b == "msf1")
            format = kFormatHeic;
    }
    return format;
}

}  // namespace

namespace {

// The extension without its dot, in small letters; empty without one.
std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (extension.size() < 2) return {};
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

bool isSidecar(const std::filesystem::path& path) {
    return lowerExtension(path) == "xmp";
}

uint32_t movieFormatForPath(const std::filesystem::path& path) {
    std::string extension = lowerExtension(path);
    if (extension.empty()) return 0;
    for (const Kind& movie : kMovies)
        if (extension == movie.extension) return movie.format;
    return 0;
}

uint32_t stillFormatForLoader(std::string_view loader) {
    for (const Loader& l : kLoaders)
        if (loader.starts_with(l.prefix)) return l.format;
    return 0;
}

uint32_t stillFormatOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[64] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    auto size = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
    auto starts = [&](const char* magic, size_t at = 0) {
        size_t length = std::strlen(magic);
        return size >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return kFormatJpeg;
    if (starts("\x89PNG\r\n\x1a\n")) return kFormatPng;
    if (starts("GIF87a") || starts("GIF89a")) return kFormatGif;
    if (starts("II*") || starts("MM")) {
        if (size >= 4 && (head[0] == 'I' ? head[3] == 0 : head[2] == 0 && head[3] == '*'))
            return kFormatTiff;
    }
    if (starts("RIFF") && starts("WEBP", 8)) return kFormatWebp;
    return isoMediaFormat(head, size);
}

uint32_t stillFormatForFile(const std::filesystem::path& path, std::string_view loader) {
    uint32_t format = stillFormatForLoader(loader);
    if (format == kFormatHeic && stillFormatOfFile(path) == kFormatAvif) return kFormatAvif;
    return format;
}

std::string formatName(uint32_t format) {
    for (const Loader& l : kLoaders)
        if (l.format == format) return l.name;
    return {};
}

bool canReadFormat(uint32_t format) {
    for (const Loader& l : kLoaders)
        if (l.format == format) return Image::hasLoader(std::string(l.prefix).c_str());
    return false;
}

bool serviceStoresAsIs(uint32_t format) {
    return format == kFormatJpeg || format == kFormatPng || format == kFormatGif ||
           format == kFormatHeic;
}

std::string extensionForFormat(uint32_t format) {
    for (const Kind& still : kStills)
        if (still.format == format) return still.extension;
    for (const Kind& movie : kMovies)
        if (movie.format == format) return movie.extension;
    return {};
}

int jpegQualityForExportCode(int32_t code) {
    // Maximum stays below 100, where libjpeg's files grow by half again for no visible gain.
    constexpr std::array<int, 4> kQualities{50, 70, 85, 95};
    require(code >= 0 && code < static_cast<int32_t>(kQualities.size()), "Invalid export quality");
    return kQualities[static_cast<size_t>(code)];
}

}  // namespace trovel::host
