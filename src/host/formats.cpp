// The host's tables of movie extensions, format codes and export qualities.
#include "host/formats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/error.h"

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
    Kind{"jpg", kFormatJpeg},    Kind{"png", fourCC("PNGf")},  Kind{"tif", fourCC("TIFF")},
    Kind{"gif", fourCC("GIFf")}, Kind{"webp", fourCC("WEBP")}, Kind{"heic", fourCC("HEIC")},
};

struct Loader {
    std::string_view prefix;  // libvips' loader names: "jpegload", "jpegload_source", ...
    uint32_t format;
};
constexpr std::array kLoaders{
    Loader{"jpegload", kFormatJpeg},    Loader{"pngload", fourCC("PNGf")},
    Loader{"tiffload", fourCC("TIFF")}, Loader{"gifload", fourCC("GIFf")},
    Loader{"webpload", fourCC("WEBP")}, Loader{"heifload", fourCC("HEIC")},
};

}  // namespace

uint32_t movieFormatForPath(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (extension.size() < 2) return 0;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Kind& movie : kMovies)
        if (extension == movie.extension) return movie.format;
    return 0;
}

uint32_t stillFormatForLoader(std::string_view loader) {
    for (const Loader& l : kLoaders)
        if (loader.starts_with(l.prefix)) return l.format;
    return 0;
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
