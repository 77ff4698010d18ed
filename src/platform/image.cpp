// Images over libvips' C interface: decode, shrink-on-load scaling and rendering, JPEG
// encoding, synthetic pictures, size search.
#include "platform/image.h"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include "platform/format.h"
#include "platform/log.h"
#include "platform/vector_code_lock.h"

namespace trovel {

namespace {

// libvips' error buffer is one per process; take its text and clear it so the next failure
// does not carry this one's message. Its first line, without the "VipsJpeg: " that names the
// part of libvips, goes to firstLine: later lines mostly follow from it.
std::string takeVipsMessage(std::string* firstLine = nullptr) {
    char* raw = vips_error_buffer_copy();
    std::string text = raw ? raw : "";
    g_free(raw);
    if (firstLine) {
        std::string line = text.substr(0, text.find('\n'));
        size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find(' ') > colon) line.erase(0, colon + 2);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        *firstLine = line;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text.empty() ? std::string("unknown libvips error") : text;
}

Error imageError(long code, const std::string& text) {
    return Error::make(kImageErrorDomain, code, text);
}

// template names the subject first and libvips' message second.
Error vipsFailure(long code, std::string_view text, const std::string& subject) {
    std::string reason;
    Error error = imageError(code, format(text, subject, takeVipsMessage(&reason)));
    if (!reason.empty()) error.userInfo[kImageDecoderReasonKey] = reason;
    return error;
}

constexpr std::string_view kCannotRead = "Cannot read image %@: %@";

// libjpeg works round damaged data (a scan that ends early, a code it cannot decode) by painting
// the rest grey, and says so only as a warning; libvips stops on that only at its strictest
// level, which also stops on warnings that harm nothing (extraneous bytes before a marker). A
// JPEG is therefore read at the strictest level, and read again at the usual one when what
// stopped it was no damage. Other formats report their damage as errors at the usual level.
bool reportsDamage(const Error& error) {
    auto it = error.userInfo.find(kImageDecoderReasonKey);
    if (it == error.userInfo.end() || !it->is_string()) return false;
    const std::string& reason = it->get_ref<const std::string&>();
    if (reason.starts_with("Premature end of JPEG file")) return true;
    return reason.starts_with("Corrupt JPEG data") &&
           reason.find("extraneous bytes") == std::string::npos;
}

bool startsAsJpeg(std::string_view head) {
    return head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF &&
           static_cast<unsigned char>(head[1]) == 0xD8 &&
           static_cast<unsigned char>(head[2]) == 0xFF;
}

bool isJpegFile(const std::filesystem::path& path) {
    char head[3] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    return in && startsAsJpeg(std::string_view(head, sizeof head));
}

// Runs attempt(failOn, error) at the level the data asks for (above), once more at the usual
// level when a JPEG stopped on a harmless warning; the answer is the last attempt's.
// libvips keeps the warnings of a read that went on in its error buffer: they are cleared first,
// so that the reason taken is this read's.
template <class Attempt>
auto readStrictly(bool jpeg, Error* error, Attempt attempt) {
    vips_error_clear();
    if (!jpeg) return attempt(VIPS_FAIL_ON_TRUNCATED, error);
    Error strict;
    auto result = attempt(VIPS_FAIL_ON_WARNING, &strict);
    if (result || reportsDamage(strict)) {
        if (!result) setError(error, std::move(strict));
        return result;
    }
    vips_error_clear();
    return attempt(VIPS_FAIL_ON_TRUNCATED, error);
}
constexpr std::string_view kCannotEncode = "Cannot encode %@ as JPEG: %@";

// Set once libvips has started: before that its per-thread clean-up has nothing to release
// and would crash on state that does not exist yet.
std::atomic<bool> g_vipsStarted{false};

// libvips says what it met on the way (a damaged tile, a truncated file) through GLib's log,
// whose default handler writes it raw to stderr. It belongs in the program's log; the photo's
// failure, if any, still carries the decoder's own words through the error.
void routeVipsLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    std::string text = message ? message : "";
    if (domain && std::strcmp(domain, "VIPS") != 0) text = std::string(domain) + ": " + text;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        TROVEL_LOG_WARN("libvips: %@", text);
    else
        TROVEL_LOG_DEBUG("libvips: %@", text);
}

// Starts libvips once per process, from whichever thread gets here first.
bool startVips(Error* error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        // Not G_LOG_LEVEL_ERROR: GLib aborts on it whatever the handler does.
        g_log_set_handler(
            "VIPS",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
            routeVipsLog, nullptr);
        if (VIPS_INIT("trovel") != 0) {
            failure = "libvips could not start: " + takeVipsMessage();
            return;
        }
        g_vipsStarted = true;
        installVectorCodeLock();
        // Pictures are decoded once and kept by their owners; libvips' operation cache would
        // only hold further copies of large photos alive between exports.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // Our callers run several pictures side by side, one per core: a pool of threads per
        // operation as well would only multiply buffers and fight over the same cores. A
        // JPEG decode and encode are sequential anyway. VIPS_CONCURRENCY still overrides.
        if (!std::getenv("VIPS_CONCURRENCY")) vips_concurrency_set(1);
        TROVEL_LOG_DEBUG("libvips %@ started, %d threads per operation", vips_version_string(),
                         vips_concurrency_get());
    });
    if (!failure.empty()) setError(error, imageError(kImageUnreadable, failure));
    return failure.empty();
}

// Owns one reference to a VipsImage.
struct VipsRef {
    VipsImage* image = nullptr;
    VipsRef() = default;
    explicit VipsRef(VipsImage* i) : image(i) {}
    VipsRef(const VipsRef&) = delete;
    VipsRef& operator=(const VipsRef&) = delete;
    VipsRef(VipsRef&& other) noexcept : image(other.image) { other.image = nullptr; }
    VipsRef& operator=(VipsRef&& other) noexcept {
        std::swap(image, other.image);
        return *this;
    }
    ~VipsRef() {
        if (image) g_object_unref(image);
    }
    VipsImage** out() { return &image; }
};

int vipsQuality(double factor) {
    require(std::isfinite(factor) && factor >= 0.0 && factor <= 1.0, "Invalid compression factor");
    return std::clamp(static_cast<int>(std::lround(factor * 100.0)), 1, 100);
}

std::optional<std::string> saveJpeg(VipsImage* image, const JpegOptions& options,
                                    const std::string& subject, Error* error) {
    int q = vipsQuality(options.quality);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(image, &buffer, &length, "Q", q, "subsample_mode",
                             VIPS_FOREIGN_SUBSAMPLE_ON, "strip",
                             options.keepMetadata ? FALSE : TRUE, nullptr) != 0) {
        setError(error, vipsFailure(kImageEncodeFailed, kCannotEncode, subject));
        return std::nullopt;
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

// Pulls every pixel into memory now, so that decoding errors surface here and later encodes
// do not decode again.
std::optional<VipsRef> intoMemory(VipsRef loaded, const std::string& subject, Error* error) {
    VipsRef memory(vips_image_copy_memory(loaded.image));
    if (!memory.image) {
        setError(error, vipsFailure(kImageUnreadable, kCannotRead, subject));
        return std::nullopt;
    }
    if (vips_image_get_orientation(memory.image) == 1) return memory;
    // Turning needs random access, so it comes after the sequential decode.
    VipsRef upright;
    if (vips_autorot(memory.image, upright.out(), nullptr) != 0) {
        setError(error, vipsFailure(kImageUnreadable, kCannotRead, subject));
        return std::nullopt;
    }
    VipsRef turned(vips_image_copy_memory(upright.image));
    if (!turned.image) {
        setError(error, vipsFailure(kImageUnreadable, kCannotRead, subject));
        return std::nullopt;
    }
    return turned;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes, Error* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
        setError(error, imageError(kImageWriteFailed, format("Cannot write %@: %s", path.string(),
                                                             std::strerror(errno))));
        return false;
    }
    return true;
}

// Shrink-on-load into the box, upright; SIZE_DOWN leaves a picture that is small already as it
// is. The result is pulled into memory so that the source is read completely before anyone
// writes over it; at the strictest level (readStrictly) libjpeg's damage fails the pull.
std::optional<VipsRef> thumbnailOf(const std::filesystem::path& path, int width, int height,
                                   VipsFailOn failOn, Error* error) {
    VipsRef out;
    if (vips_thumbnail(path.c_str(), out.out(), width, "height", height, "size", VIPS_SIZE_DOWN,
                       "fail_on", failOn, nullptr) != 0) {
        setError(error, vipsFailure(kImageUnreadable, kCannotRead, path.string()));
        return std::nullopt;
    }
    VipsRef memory(vips_image_copy_memory(out.image));
    if (!memory.image) {
        setError(error, vipsFailure(kImageUnreadable, kCannotRead, path.string()));
        return std::nullopt;
    }
    return memory;
}

// Runs one libvips step of a picture being built; the steps stop at the first failure, whose
// message is kept for the error.
class Builder {
public:
    explicit Builder(Error* error) : error_(error) {}
    template <typename Step>
    VipsRef step(Step&& run) {
        VipsRef out;
        if (!failed_ && run(out.out()) != 0) {
            failed_ = true;
            setError(error_,
                     imageError(kImageCreateFailed, "Cannot make picture: " + takeVipsMessage()));
        }
        return out;
    }
    bool failed() const { return failed_; }

    // The picture built so far as 8-bit sRGB pixels in memory.
    std::optional<VipsRef> finishInMemory(VipsRef built) {
        VipsRef bytes =
            step([&](VipsImage** out) { return vips_cast_uchar(built.image, out, nullptr); });
        VipsRef tagged = step([&](VipsImage** out) {
            return vips_copy(bytes.image, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        });
        VipsRef memory = step([&](VipsImage** out) {
            *out = vips_image_copy_memory(tagged.image);
            return *out ? 0 : -1;
        });
        if (failed_) return std::nullopt;
        return memory;
    }

private:
    Error* error_;
    bool failed_ = false;
};

}  // namespace

struct Image::Pixels {
    VipsRef image;
};

Image::Image(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {}

int Image::width() const {
    return vips_image_get_width(pixels_->image.image);
}
int Image::height() const {
    return vips_image_get_height(pixels_->image.image);
}
int Image::bands() const {
    return vips_image_get_bands(pixels_->image.image);
}

std::optional<ImageInfo> Image::readInfo(const std::filesystem::path& path, Error* error) {
    if (!startVips(error)) return std::nullopt;
    // Opening reads the header only; pixels are decoded on first use, which never comes here.
    VipsRef header(
        vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header.image) {
        setError(error, vipsFailure(kImageUnreadable, kCannotRead, path.string()));
        return std::nullopt;
    }
    ImageInfo info;
    info.width = vips_image_get_width(header.image);
    info.height = vips_image_get_height(header.image);
    info.bands = vips_image_get_bands(header.image);
    info.orientation = vips_image_get_orientation(header.image);
    const char* loader = nullptr;
    if (vips_image_get_string(header.image, VIPS_META_LOADER, &loader) == 0 && loader)
        info.loader = loader;
    else
        vips_error_clear();
    return info;
}

std::optional<Image> Image::decodeFile(const std::filesystem::path& path, Error* error) {
    if (!startVips(error)) return std::nullopt;
    return readStrictly(
        isJpegFile(path), error, [&](VipsFailOn failOn, Error* failure) -> std::optional<Image> {
            VipsRef loaded(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                                    "fail_on", failOn, nullptr));
            if (!loaded.image) {
                setError(failure, vipsFailure(kImageUnreadable, kCannotRead, path.string()));
                return std::nullopt;
            }
            auto memory = intoMemory(std::move(loaded), path.string(), failure);
            if (!memory) return std::nullopt;
            return Image(std::make_shared<Pixels>(Pixels{std::move(*memory)}));
        });
}

std::optional<Image> Image::decodeData(std::string_view data, Error* error) {
    if (!startVips(error)) return std::nullopt;
    // libvips reads the buffer without copying it; intoMemory finishes with it before return.
    return readStrictly(
        startsAsJpeg(data), error, [&](VipsFailOn failOn, Error* failure) -> std::optional<Image> {
            VipsRef loaded(vips_image_new_from_buffer(data.data(), data.size(), "", "access",
                                                      VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn,
                                                      nullptr));
            if (!loaded.image) {
                setError(failure, vipsFailure(kImageUnreadable, kCannotRead, "data"));
                return std::nullopt;
            }
            auto memory = intoMemory(std::move(loaded), "data", failure);
            if (!memory) return std::nullopt;
            return Image(std::make_shared<Pixels>(Pixels{std::move(*memory)}));
        });
}

std::optional<std::string> Image::encodeJpeg(const JpegOptions& options, Error* error) const {
    return saveJpeg(pixels_->image.image, options, "image", error);
}

std::vector<double> Image::fitFactors(float maxCompressionFactor) {
    // Single precision on purpose: 0.7f * 10.0f rounds to exactly 7, where the double of
    // 0.7f (0.69999998...) times 10 would truncate to 6 and try one factor too many.
    require(std::isfinite(maxCompressionFactor), "Invalid compression factor");
    float tenths = maxCompressionFactor * 10.0f;
    int lowest = tenths >= 10.0f ? 10 : tenths <= 0.0f ? 0 : static_cast<int>(tenths);
    std::vector<double> factors;
    for (int q = 9; q >= lowest; --q) factors.push_back(q / 10.0);
    return factors;
}

std::optional<FitResult> Image::fitUnderLimit(uint64_t limit, float maxCompressionFactor,
                                              const FitOptions& options, Error* error) const {
    std::vector<double> factors = fitFactors(maxCompressionFactor);
    auto encodeAt = [this, &options](double factor, Error* slot) {
        return encodeJpeg(JpegOptions{factor, options.keepMetadata}, slot);
    };
    FitResult result;
    if (!options.parallel) {
        for (double factor : factors) {
            auto bytes = encodeAt(factor, error);
            ++result.encodings;
            if (!bytes) return std::nullopt;
            result.attempts.push_back({factor, bytes->size()});
            if (bytes->size() <= limit) {
                result.data = std::move(*bytes);
                break;
            }
        }
        return result;
    }
    // The first factor alone: most photos fit at once, and encoding every factor for them
    // would cost several times the work. Only when it does not fit are the others encoded at
    // the same time, then read in the one-by-one order: the first failure or fit in that order
    // decides, exactly as the sequential search would. Later encodings are waited for (the
    // futures' destructors) but not used.
    if (factors.empty()) return result;
    auto first = encodeAt(factors.front(), error);
    ++result.encodings;
    if (!first) return std::nullopt;
    result.attempts.push_back({factors.front(), first->size()});
    if (first->size() <= limit) {
        result.data = std::move(*first);
        return result;
    }
    first.reset();
    struct Outcome {
        std::optional<std::string> bytes;
        Error error;
    };
    std::vector<std::future<Outcome>> running;
    running.reserve(factors.size() - 1);
    for (size_t i = 1; i < factors.size(); ++i) {
        double factor = factors[i];
        running.push_back(std::async(std::launch::async, [encodeAt, factor] {
            Outcome outcome;
            outcome.bytes = encodeAt(factor, &outcome.error);
            return outcome;
        }));
    }
    result.encodings += static_cast<int>(running.size());
    for (size_t i = 1; i < factors.size(); ++i) {
        Outcome outcome = running[i - 1].get();
        if (!outcome.bytes) {
            setError(error, std::move(outcome.error));
            return std::nullopt;
        }
        result.attempts.push_back({factors[i], outcome.bytes->size()});
        if (outcome.bytes->size() <= limit) {
            result.data = std::move(outcome.bytes);
            break;
        }
    }
    return result;
}

bool Image::scaleFileDown(const std::filesystem::path& source,
                          const std::filesystem::path& destination, int maxWidth, int maxHeight,
                          const JpegOptions& options, Error* error) {
    require(maxWidth > 0 && maxHeight > 0, "Invalid image size");
    auto info = readInfo(source, error);
    if (!info) return false;
    if (info->displayWidth() <= maxWidth && info->displayHeight() <= maxHeight) return false;
    auto scaled = readStrictly(isJpegFile(source), error, [&](VipsFailOn failOn, Error* failure) {
        return thumbnailOf(source, maxWidth, maxHeight, failOn, failure);
    });
    if (!scaled) return false;
    auto bytes = saveJpeg(scaled->image, options, source.string(), error);
    return bytes && writeFile(destination, *bytes, error);
}

namespace {

// A plain JPEG's thumbnail from one decode at the smallest scale libjpeg offers that still
// covers the side (an eighth for any photo eight times the side or more), then a linear
// reduce to the side. vips_thumbnail keeps a factor of two for its own resize: a 12 MP photo's
// 320-pixel thumbnail was decoded at a quarter, twice the rows of an eighth, and the Lanczos
// resize after it cost more than the linear one. Only grey and RGB JPEGs without a colour
// profile come here: vips_thumbnail turns the others' colours into sRGB. Nothing when the
// file is none of these, for the general way to take it.
std::optional<VipsRef> plainJpegThumbnailOf(const std::filesystem::path& path, int maxSide,
                                            VipsFailOn failOn, bool& taken, Error* error) {
    taken = false;
    // Opened at an eighth straight away, so that a camera's photo (eight times the side or
    // more) has its header read once; a smaller one is opened again at the scale it allows.
    int shrink = 8;
    VipsRef loaded;
    int shrunk = 0;
    for (;;) {
        if (vips_jpegload(path.c_str(), loaded.out(), "shrink", shrink, "access",
                          VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn, nullptr) != 0) {
            // Not a JPEG, or one libjpeg cannot start on: the general way says why.
            vips_error_clear();
            return std::nullopt;
        }
        int bands = vips_image_get_bands(loaded.image);
        VipsInterpretation space = vips_image_get_interpretation(loaded.image);
        if ((bands != 1 && bands != 3) || vips_image_get_typeof(loaded.image, VIPS_META_ICC_NAME) ||
            (space != VIPS_INTERPRETATION_sRGB && space != VIPS_INTERPRETATION_B_W))
            return std::nullopt;
        shrunk = std::max(vips_image_get_width(loaded.image), vips_image_get_height(loaded.image));
        if (shrunk >= maxSide) break;
        // About the full side; a picture within the side already is kept as it is.
        int longer = shrunk * shrink;
        if (shrink == 1 || longer <= maxSide) return std::nullopt;
        while (shrink > 1 && (longer + shrink - 1) / shrink < maxSide) shrink /= 2;
        loaded = VipsRef();
    }
    if (shrink == 1 && shrunk <= maxSide) return std::nullopt;
    taken = true;
    VipsRef resized;
    if (shrunk > maxSide) {
        if (vips_resize(loaded.image, resized.out(),
                        static_cast<double>(maxSide) / static_cast<double>(shrunk), "kernel",
                        VIPS_KERNEL_LINEAR, nullptr) != 0) {
            setError(error, vipsFailure(kImageUnreadable, kCannotRead, path.string()));
            return std::nullopt;
        }
    }
    return intoMemory(resized.image ? std::move(resized) : std::move(loaded), path.string(), error);
}

}  // namespace

std::optional<std::string> Image::thumbnail(const std::filesystem::path& path, int maxSide,
                                            Error* error) {
    require(maxSide > 0, "Invalid image size");
    if (!startVips(error)) return std::nullopt;
    // Both ways pull every pixel into memory, so damage surfaces inside the attempt.
    auto scaled = readStrictly(isJpegFile(path), error, [&](VipsFailOn failOn, Error* failure) {
        bool taken = false;
        auto plain = plainJpegThumbnailOf(path, maxSide, failOn, taken, failure);
        return taken ? std::move(plain) : thumbnailOf(path, maxSide, maxSide, failOn, failure);
    });
    if (!scaled) return std::nullopt;
    return saveJpeg(scaled->image, JpegOptions{0.75, false}, path.string(), error);
}

}  // namespace trovel

namespace trovel {

namespace {

// libvips 8.14 shrinks a JPEG while decoding it only for reductions of four or more (it keeps a
// factor of two for its own resize), so a 24-megapixel photo was decoded whole for a
// 1600-pixel box. libjpeg decodes at half the size in far less work (a quarter of the pixels,
// a smaller inverse transform), and the resize after it still reduces by more than one, so
// the picture stays as sharp (bench/half_decode_bench compares the two). A JPEG that needs a
// reduction from two up to four is opened here at half its size; nothing for any other file,
// which vips_thumbnail opens itself (larger reductions it shrinks on load already).
VipsRef jpegAtHalfFor(const std::filesystem::path& source, int maxWidth, int maxHeight,
                      VipsFailOn failOn) {
    if (!vips_foreign_is_a("jpegload", source.c_str())) return {};
    VipsRef half;
    if (vips_jpegload(source.c_str(), half.out(), "shrink", 2, "access", VIPS_ACCESS_SEQUENTIAL,
                      "fail_on", failOn, nullptr) != 0) {
        // vips_thumbnail opens it again and says why it cannot.
        vips_error_clear();
        return {};
    }
    int width = vips_image_get_width(half.image);
    int height = vips_image_get_height(half.image);
    if (vips_image_get_orientation(half.image) >= 5) std::swap(width, height);
    // What is left to reduce after the half-size decode, as vips_thumbnail fits a box.
    double rest =
        std::max(static_cast<double>(width) / maxWidth, static_cast<double>(height) / maxHeight);
    if (rest < 1.0 || rest >= 2.0) return {};
    return half;
}

}  // namespace

bool Image::hasLoader(const char* nickname) {
    if (!startVips(nullptr)) return false;
    GType type = vips_type_find("VipsForeignLoad", nickname);
    if (type == 0) return false;
    auto* operation = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    bool blocked = (operation->flags & VIPS_OPERATION_BLOCKED) != 0;
    g_type_class_unref(operation);
    return !blocked;
}

std::optional<RenderedJpeg> Image::renderFile(const std::filesystem::path& source, int maxWidth,
                                              int maxHeight, const JpegOptions& options,
                                              Error* error) {
    require(maxWidth > 0 && maxHeight > 0, "Invalid image size");
    if (!startVips(error)) return std::nullopt;
    // No copy into memory: the encoder pulls the shrunk pixels straight from the decoder, so
    // several renders can run side by side in little memory. Damage the decoder meets while the
    // encoder pulls fails the encoding: it is the decoder's reason, reported as unreadable.
    return readStrictly(
        isJpegFile(source), error,
        [&](VipsFailOn failOn, Error* failure) -> std::optional<RenderedJpeg> {
            VipsRef out;
            VipsRef half = jpegAtHalfFor(source, maxWidth, maxHeight, failOn);
            int built =
                half.image
                    ? vips_thumbnail_image(half.image, out.out(), maxWidth, "height", maxHeight,
                                           "size", VIPS_SIZE_DOWN, nullptr)
                    : vips_thumbnail(source.c_str(), out.out(), maxWidth, "height", maxHeight,
                                     "size", VIPS_SIZE_DOWN, "fail_on", failOn, nullptr);
            if (built != 0) {
                setError(failure, vipsFailure(kImageUnreadable, kCannotRead, source.string()));
                return std::nullopt;
            }
            Error encoding;
            auto bytes = saveJpeg(out.image, options, source.string(), &encoding);
            if (!bytes) {
                if (reportsDamage(encoding)) {
                    std::string reason = encoding.userInfo[kImageDecoderReasonKey];
                    encoding =
                        imageError(kImageUnreadable, format(kCannotRead, source.string(), reason));
                    encoding.userInfo[kImageDecoderReasonKey] = reason;
                }
                setError(failure, std::move(encoding));
                return std::nullopt;
            }
            return RenderedJpeg{std::move(*bytes), vips_image_get_width(out.image),
                                vips_image_get_height(out.image)};
        });
}

std::optional<Image> Image::pattern(int width, int height, uint32_t seed, Error* error) {
    require(width > 0 && height > 0, "Invalid image size");
    if (!startVips(error)) return std::nullopt;
    std::mt19937 random(seed);
    // Wave lengths between a tenth and two thirds of the longer side, in degrees per pixel,
    // since libvips' sine takes degrees.
    double side = std::max(width, height);
    std::uniform_real_distribution<double> frequency(360.0 / (side * 0.66), 360.0 / (side * 0.1));
    std::uniform_real_distribution<double> phase(0.0, 360.0);
    auto waves = [&] {
        std::vector<double> m(6);
        for (double& f : m) f = frequency(random) * (random() % 2 ? 1.0 : -1.0);
        return m;
    };
    Builder b(error);
    VipsRef xy = b.step([&](VipsImage** out) { return vips_xyz(out, width, height, nullptr); });
    auto waveBands = [&](std::vector<double> matrix, double amplitude, double offset) {
        VipsRef m = b.step([&](VipsImage** out) {
            *out = vips_image_new_matrix_from_array(2, 3, matrix.data(), 6);
            return *out ? 0 : -1;
        });
        VipsRef combined =
            b.step([&](VipsImage** out) { return vips_recomb(xy.image, out, m.image, nullptr); });
        double shift[3] = {phase(random), phase(random), phase(random)};
        double one[3] = {1, 1, 1};
        VipsRef shifted = b.step([&](VipsImage** out) {
            return vips_linear(combined.image, out, one, shift, 3, nullptr);
        });
        VipsRef sine =
            b.step([&](VipsImage** out) { return vips_sin(shifted.image, out, nullptr); });
        double scale[3] = {amplitude, amplitude, amplitude};
        double base[3] = {offset, offset, offset};
        return b.step(
            [&](VipsImage** out) { return vips_linear(sine.image, out, scale, base, 3, nullptr); });
    };
    VipsRef broad = waveBands(waves(), 70.0, 128.0);
    VipsRef fine = waveBands(waves(), 35.0, 0.0);
    VipsRef sum =
        b.step([&](VipsImage** out) { return vips_add(broad.image, fine.image, out, nullptr); });
    VipsRef grain = b.step([&](VipsImage** out) {
        return vips_gaussnoise(out, width, height, "mean", 0.0, "sigma", 9.0, "seed",
                               static_cast<int>(seed & 0x7fffffff), nullptr);
    });
    VipsRef grainy =
        b.step([&](VipsImage** out) { return vips_add(sum.image, grain.image, out, nullptr); });
    auto memory = b.finishInMemory(std::move(grainy));
    if (!memory) return std::nullopt;
    return Image(std::make_shared<Pixels>(Pixels{std::move(*memory)}));
}

void Image::finishThread() {
    // A thread that only handled movies (or nothing) never started libvips.
    if (g_vipsStarted) vips_thread_shutdown();
}

std::optional<Image> Image::plain(int width, int height, int grey, Error* error) {
    require(width > 0 && height > 0, "Invalid image size");
    require(grey >= 0 && grey <= 255, "Invalid grey level");
    if (!startVips(error)) return std::nullopt;
    Builder b(error);
    VipsRef black = b.step(
        [&](VipsImage** out) { return vips_black(out, width, height, "bands", 3, nullptr); });
    double one = 1.0, level = grey;
    VipsRef lifted = b.step(
        [&](VipsImage** out) { return vips_linear(black.image, out, &one, &level, 1, nullptr); });
    auto memory = b.finishInMemory(std::move(lifted));
    if (!memory) return std::nullopt;
    return Image(std::make_shared<Pixels>(Pixels{std::move(*memory)}));
}

}  // namespace trovel
