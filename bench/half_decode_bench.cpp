// The picture and the cost of rendering a JPEG from a half-size decode (what Image::renderFile
// does for a photo two to four times the box) against a full decode (vips_thumbnail straight
// from the file, as before): the PSNR between the two renders, each decoded again, and the CPU
// time of each, taken in turns. Fails (exit status 1) when any photo's PSNR is below the
// threshold.
// Usage: half_decode_bench [--box B] [--rounds R] PHOTO...   (JPEGs two to four times the box)
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image.h"

namespace fs = std::filesystem;

namespace {

// Below this the half-size render would differ from the full one visibly. For scale, the
// benchmark prints how far the full-decode render at Q90 is from itself at Q95 (a step of the
// export quality), which on real photos is about as far.
constexpr double kMinimumPsnr = 36.0;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The render as before: vips_thumbnail decodes the file whole below a reduction of four.
std::string fullDecodeRender(const fs::path& photo, int box, int quality = 95) {
    VipsImage* out = nullptr;
    if (vips_thumbnail(photo.c_str(), &out, box, "height", box, "size", VIPS_SIZE_DOWN, "fail_on",
                       VIPS_FAIL_ON_TRUNCATED, nullptr) != 0)
        return {};
    void* buffer = nullptr;
    size_t length = 0;
    int saved = vips_jpegsave_buffer(out, &buffer, &length, "Q", quality, "subsample_mode",
                                     VIPS_FOREIGN_SUBSAMPLE_ON, nullptr);
    g_object_unref(out);
    if (saved != 0) return {};
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

// PSNR in dB between two JPEGs of the same size; negative when they cannot be compared.
double psnr(const std::string& a, const std::string& b) {
    VipsImage* x = vips_image_new_from_buffer(a.data(), a.size(), "", nullptr);
    VipsImage* y = vips_image_new_from_buffer(b.data(), b.size(), "", nullptr);
    double result = -1;
    VipsImage *difference = nullptr, *squared = nullptr;
    double mean = 0;
    if (x && y && vips_image_get_width(x) == vips_image_get_width(y) &&
        vips_image_get_height(x) == vips_image_get_height(y) &&
        vips_subtract(x, y, &difference, nullptr) == 0 &&
        vips_multiply(difference, difference, &squared, nullptr) == 0 &&
        vips_avg(squared, &mean, nullptr) == 0)
        result = mean <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
    for (VipsImage* image : {x, y, difference, squared})
        if (image) g_object_unref(image);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int box = 1600, rounds = 5;
    std::vector<fs::path> photos;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--box" && i + 1 < argc)
            box = std::stoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::stoi(argv[++i]));
        else
            photos.emplace_back(arg);
    }
    if (photos.empty()) {
        std::fprintf(stderr, "usage: half_decode_bench [--box B] [--rounds R] PHOTO...\n");
        return 2;
    }
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    bool good = true;
    std::vector<double> cpuRatios;
    for (const fs::path& photo : photos) {
        auto info = trovel::Image::readInfo(photo);
        if (!info) return 1;
        std::vector<double> halfCpu, fullCpu;
        std::string half, full;
        for (int r = 0; r < rounds; ++r) {
            // In turns, the first of each pair alternating, so that a busy machine weighs on both.
            for (int turn = 0; turn < 2; ++turn) {
                bool halfNow = (r + turn) % 2 == 0;
                double started = cpuSeconds();
                if (halfNow) {
                    auto rendered = trovel::Image::renderFile(photo, box, box, {0.95, true});
                    half = rendered ? rendered->data : std::string();
                    halfCpu.push_back(cpuSeconds() - started);
                } else {
                    full = fullDecodeRender(photo, box);
                    fullCpu.push_back(cpuSeconds() - started);
                }
            }
        }
        double db = psnr(half, full);
        double step = psnr(fullDecodeRender(photo, box, 90), full);
        double ratio = median(halfCpu) / median(fullCpu);
        cpuRatios.push_back(ratio);
        bool fine = db >= kMinimumPsnr;
        good = good && fine;
        std::printf(
            "%s (%dx%d into %d): PSNR %.1f dB (at least %.0f: %s; Q90 against Q95 %.1f dB), CPU "
            "half-size decode %.3f s, full decode %.3f s, ratio %.2f (medians of %d)\n",
            photo.filename().c_str(), info->width, info->height, box, db, kMinimumPsnr,
            fine ? "ok" : "TOO LOW", step, median(halfCpu), median(fullCpu), ratio, rounds);
    }
    std::printf("median CPU ratio half-size / full decode over %zu photos: %.2f\n",
                cpuRatios.size(), median(cpuRatios));
    trovel::Image::finishThread();
    return good ? 0 : 1;
}
