// Benchmark of the host's export: photos rendered ahead and handed out one at a time in
// selection order, against vipsthumbnail (JPEG Q95, as the host's quality code 3) run over the
// same files by xargs -P on every core this process may use (run it under taskset -c 0,1 for
// two). Rounds alternate which goes first. Prints both times and their ratio (the goal is at
// most 1.3); --host-only runs the host's export alone and prints its peak memory.
//
// Usage: host_render_bench [--photos N] [--width W] [--height H] [--box B] [--runs R]
// [--folder DIR] [--threads T] [--host-only]. The photos (generated 24-megapixel JPEGs by default)
// are kept in the folder between runs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/local_files_host.h"
#include "host/metadata.h"
#include "platform/format.h"
#include "platform/image.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
    int photos = 100;
    int width = 6000;
    int height = 4000;
    int box = 1600;
    int runs = 3;
    fs::path folder = fs::temp_directory_path() / "trovel-host-render-bench";
    bool hostOnly = false;  // only the host's export, for its memory
    unsigned threads = 0;   // render threads; 0: the host's choice
};

// The peak resident memory of this process so far, in MiB.
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<fs::path> preparePhotos(const Settings& s) {
    fs::path photos = s.folder / "photos";
    fs::create_directories(photos);
    std::vector<fs::path> files;
    for (int i = 0; i < s.photos; ++i)
        files.push_back(photos / trovel::format("photo-%d.jpg", 1000 + i));
    std::vector<size_t> missing;
    for (size_t i = 0; i < files.size(); ++i) {
        auto info = trovel::Image::readInfo(files[i]);
        if (!info || info->width != s.width || info->height != s.height) missing.push_back(i);
    }
    if (missing.empty()) return files;
    std::printf("generating %zu photos of %dx%d in %s\n", missing.size(), s.width, s.height,
                photos.c_str());
    auto started = Clock::now();
    unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    std::atomic<size_t> next{0};
    std::vector<std::future<void>> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (size_t k; (k = next++) < missing.size();) {
                size_t i = missing[k];
                trovel::host::SamplePhoto sample;
                sample.width = s.width;
                sample.height = s.height;
                sample.seed = static_cast<uint32_t>(i + 1);
                sample.quality = 0.9;
                sample.title = trovel::format("Benchmark photo %d", i);
                sample.keywords = {"benchmark", "generated"};
                sample.comment = "A generated photo";
                sample.latitude = -41.3 + i * 0.001;
                sample.longitude = 174.8;
                trovel::Error error;
                if (!trovel::host::writeSamplePhoto(files[i], sample, &error)) {
                    std::fprintf(stderr, "cannot write %s: %s\n", files[i].c_str(),
                                 error.description().c_str());
                    std::exit(1);
                }
            }
            trovel::Image::finishThread();
        }));
    }
    for (auto& w : workers) w.get();
    std::printf("generated in %.1f s\n", seconds(Clock::now() - started));
    return files;
}

// Reads every file once so that both contenders start from the page cache.
void warm(const std::vector<fs::path>& files) {
    std::vector<char> buffer(1 << 20);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        }
    }
}

void freshFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// vipsthumbnail over the files, xargs running one process per core with batch files each.
double vipsthumbnailRun(const Settings& s, const fs::path& out, int batch) {
    freshFolder(out);
    std::string command = trovel::format(
        "cd '%@' && ls photo-*.jpg | head -n %d | xargs -P%d -n %d vipsthumbnail -s %dx%d -o "
        "'%@/%%s.jpg[Q=95]'",
        (s.folder / "photos").string(), s.photos, static_cast<int>(trovel::host::usableCores()),
        batch, s.box, s.box, out.string());
    auto started = Clock::now();
    if (run(command) != 0) {
        std::fprintf(stderr, "vipsthumbnail failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(Clock::now() - started);
}

// The host as the exporter drives it: the selection read, then each photo asked for in order
// and written; render-ahead starts with the first call. Quality code 3 is JPEG Q 95, as above.
double hostRun(const Settings& s, const std::vector<fs::path>& files, const fs::path& out,
               uint64_t* ahead) {
    freshFolder(out);
    auto started = Clock::now();
    trovel::host::HostOptions options;
    options.thumbnailFolder = s.folder / "thumbnails";
    options.renderThreads = s.threads;
    trovel::host::LocalFilesHost host(files, options);
    trovel::ImageExportOptions export_;
    export_.quality = 3;
    export_.width = s.box;
    export_.height = s.box;
    export_.metadata = 3;
    for (uint32_t i = 0; i < host.imageCount(); ++i) {
        fs::path dest = out / (files[i].stem().string() + ".jpg");
        if (!host.exportImageAtIndex(i, dest.string(), export_)) {
            std::fprintf(stderr, "export of %s failed\n", files[i].c_str());
            std::exit(1);
        }
    }
    double elapsed = seconds(Clock::now() - started);
    *ahead = host.renderedAhead();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--photos")
            s.photos = std::stoi(value());
        else if (arg == "--width")
            s.width = std::stoi(value());
        else if (arg == "--height")
            s.height = std::stoi(value());
        else if (arg == "--box")
            s.box = std::stoi(value());
        else if (arg == "--runs")
            s.runs = std::max(1, std::stoi(value()));
        else if (arg == "--folder")
            s.folder = value();
        else if (arg == "--host-only")
            s.hostOnly = true;
        else if (arg == "--threads")
            s.threads = static_cast<unsigned>(std::stoi(value()));
        else if (arg.rfind("--benchmark", 0) == 0)
            continue;  // bench/run passes Google Benchmark flags
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    setenv("TROVEL_LOG_CONFIG", "/dev/null", 0);
    auto files = preparePhotos(s);
    warm(files);

    if (s.hostOnly) {
        uint64_t ahead = 0;
        double elapsed = hostRun(s, files, s.folder / "host-out", &ahead);
        std::printf("host export of %d photos: %.2f s on %u cores, peak memory %.0f MiB\n",
                    s.photos, elapsed, trovel::host::usableCores(), peakMiB());
        return 0;
    }
    // One photo alone, for the per-photo costs.
    auto t0 = Clock::now();
    auto decoded = trovel::Image::decodeFile(files[0]);
    double decode = seconds(Clock::now() - t0);
    t0 = Clock::now();
    auto rendered = trovel::Image::renderFile(files[0], s.box, s.box, {0.95, true});
    double render = seconds(Clock::now() - t0);
    if (!decoded || !rendered) return 1;
    std::printf("one photo: %.0f KB, full decode %.3f s, render to %dx%d %.3f s (%d cores)\n",
                fs::file_size(files[0]) / 1024.0, decode, rendered->width, rendered->height, render,
                static_cast<int>(trovel::host::usableCores()));

    int cores = static_cast<int>(trovel::host::usableCores());
    int wholeBatch = (s.photos + cores - 1) / cores;
    std::vector<double> single, batched, host;
    uint64_t ahead = 0;
    for (int r = 0; r < s.runs; ++r) {
        // Alternate who goes first, so neither always meets a warmer machine.
        if (r % 2) host.push_back(hostRun(s, files, s.folder / "host-out", &ahead));
        single.push_back(vipsthumbnailRun(s, s.folder / "vips-out", 1));
        batched.push_back(vipsthumbnailRun(s, s.folder / "vips-out", wholeBatch));
        if (r % 2 == 0) host.push_back(hostRun(s, files, s.folder / "host-out", &ahead));
        std::printf(
            "run %d: vipsthumbnail -n 1 %.2f s, -n %d %.2f s, host %.2f s (%llu rendered ahead)\n",
            r + 1, single.back(), wholeBatch, batched.back(), host.back(),
            static_cast<unsigned long long>(ahead));
    }
    double best = std::min(median(single), median(batched));
    std::printf("median of %d runs, %d photos %dx%d into %dx%d:\n", s.runs, s.photos, s.width,
                s.height, s.box, s.box);
    std::printf("  vipsthumbnail, xargs -P%d -n 1:  %.2f s\n", cores, median(single));
    std::printf("  vipsthumbnail, xargs -P%d -n %d: %.2f s\n", cores, wholeBatch, median(batched));
    std::printf("  host render-ahead export:       %.2f s\n", median(host));
    std::printf("  ratio to the faster vipsthumbnail: %.2f (goal: at most 1.30)\n",
                median(host) / best);
    return 0;
}
