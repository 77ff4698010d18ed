// Opening the export window with many large photos (24 MP JPEGs with the small thumbnail
// cameras embed, made here): when the placeholders show, when the first screen has thumbnails
// (embedded first, then the sharper ones), how long a scroll to the end takes to paint, and the
// peak memory once every thumbnail is in; with a cold thumbnail cache, then a warm one. Also the
// cost of a photo without an embedded thumbnail against decoding it at 1/8 scale.
// Each opening runs in a process of its own; cold and warm alternate for ROUNDS rounds, and the
// medians follow. Cold drops the thumbnail cache and evicts the benchmark's own photos from the
// page cache (posix_fadvise DONTNEED after a sync), the rest of the machine's cache untouched.
// The window's pixmaps are bounded, so the peak memory should not grow with the photos.
// Usage: gui_open_bench [PHOTOS [FOLDER [ROUNDS]]]   (under "taskset -c 0,1": two cores)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>

#include "export_window.h"
#include "host/metadata.h"
#include "host/thumbnail_cache.h"
#include "photo_grid.h"
#include "platform/image.h"
#include "platform/main_queue.h"
#include "platform/service_config.h"
#include "qt_main_queue.h"
#include "settings/preferences.h"

namespace fs = std::filesystem;
using namespace trovel;

namespace {

bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 600000) {
    QElapsedTimer t;
    t.start();
    while (!predicate()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return true;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The rows whose cells the grid shows now.
std::vector<int> visibleRows(gui::PhotoGridView* grid) {
    std::vector<int> rows;
    QRect area = grid->viewport()->rect();
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        if (grid->visualRect(grid->model()->index(row, 0)).intersects(area)) rows.push_back(row);
    return rows;
}

qint64 keyOf(gui::ExportWindow& w, int row) {
    return w.reviewView().itemAtIndex(static_cast<size_t>(row))->originalIndex();
}

struct Figures {
    double placeholders = 0, read = 0, firstScreen = 0, sharp = 0, scrollMs = 0, all = 0;
    size_t onScreen = 0;
};

Figures openOnce(const std::vector<QString>& files) {
    Figures f;
    QElapsedTimer clock;
    clock.start();
    gui::ExportWindow w;
    w.show();
    QStringList list;
    for (const auto& file : files) list << file;
    w.addPaths(list);
    // The placeholders are up when the grid has a row for every photo and has painted them;
    // the files' metadata is still being read then.
    waitFor([&] { return w.grid()->model()->rowCount() == static_cast<int>(files.size()); });
    w.grid()->viewport()->repaint();
    f.placeholders = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    auto rows = visibleRows(w.grid());
    f.onScreen = rows.size();
    waitFor([&] {
        if (!w.loading() && f.read == 0) f.read = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        for (int row : rows)
            if (!w.thumbnails()->hasPixmap(keyOf(w, row))) return false;
        return true;
    });
    f.firstScreen = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    waitFor([&] {
        if (!w.loading() && f.read == 0) f.read = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        for (int row : rows)
            if (!w.thumbnails()->isFinal(keyOf(w, row))) return false;
        return true;
    });
    f.sharp = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    waitFor([&] { return !w.loading(); });
    if (f.read == 0) f.read = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    // A scroll to the end paints at once, with placeholders where thumbnails are not in yet.
    QElapsedTimer scroll;
    scroll.start();
    w.grid()->scrollToBottom();
    w.grid()->viewport()->repaint();
    f.scrollMs = static_cast<double>(scroll.nsecsElapsed()) / 1e6;

    // Every thumbnail, for the memory figure.
    for (int row = 0; row < w.grid()->model()->rowCount(); ++row)
        w.grid()->model()->index(row, 0).data(Qt::DecorationRole);
    waitFor([&] { return w.thumbnails()->pending() == 0; });
    f.all = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return f;
}

void print(const char* label, size_t photos, const Figures& f, double peak) {
    std::printf(
        "%s: %zu photos, %zu on the first screen; placeholders %.3f s, every file read %.3f s, "
        "first screen %.3f s, sharp first screen %.3f s, scroll to the end painted in %.1f ms, "
        "all thumbnails %.2f s, peak RSS %.0f MiB\n",
        label, photos, f.onScreen, f.placeholders, f.read, f.firstScreen, f.sharp, f.scrollMs,
        f.all, peak);
    std::fflush(stdout);
}

// Cold: no thumbnail cached, and none of the photos in the page cache: each file's pages are
// written out and dropped, nothing else of the machine's cache.
bool makeCold(const fs::path& thumbnails, const std::vector<QString>& files) {
    std::error_code ec;
    fs::remove_all(thumbnails, ec);
    bool evicted = true;
    for (const QString& file : files) {
        int fd = ::open(file.toLocal8Bit().constData(), O_RDONLY);
        if (fd < 0) {
            evicted = false;
            continue;
        }
        ::fdatasync(fd);
        evicted &= ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
    }
    return evicted;
}

std::string loadAverage() {
    char text[64] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    char pattern[] = "/tmp/trovel-gui-bench-XXXXXX";
    fs::path scratch = mkdtemp(pattern);
    fs::path folder = argc > 2 ? fs::path(argv[2]) : scratch / "photos";
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        setenv(var, (scratch / var).c_str(), 1);
    // The photos are made in a child process, so their making (a 24 MP picture in memory)
    // stays out of this process's peak memory.
    fs::create_directories(folder);
    fs::path original = folder / "original.jpg";
    fs::path bare = scratch / "bare.jpg";
    // 12 MP: vips_thumbnail decoded these at a quarter for a 320-pixel thumbnail.
    fs::path bare12 = scratch / "bare12.jpg";
    int photoWidth = 6000, photoHeight = 4000;
    if (const char* size = std::getenv("TROVEL_BENCH_SIZE"))
        std::sscanf(size, "%dx%d", &photoWidth, &photoHeight);
    std::printf("load average at start: %s", loadAverage().c_str());
    std::fflush(stdout);
    pid_t maker = fork();
    if (maker == 0) {
        if (auto info = Image::readInfo(original); info && info->width != photoWidth)
            fs::remove(original);
        if (!fs::exists(original)) {
            auto picture = Image::pattern(photoWidth, photoHeight, 7);
            auto jpeg = picture ? picture->encodeJpeg({0.85, true}) : std::nullopt;
            if (!jpeg) _exit(1);
            {
                std::FILE* f = std::fopen(bare.c_str(), "wb");
                std::fwrite(jpeg->data(), 1, jpeg->size(), f);
                std::fclose(f);
            }
            fs::copy_file(bare, original);
            auto small = Image::thumbnail(original, 160);
            Error error;
            if (!small || !host::setEmbeddedThumbnail(original, *small, &error)) {
                std::fprintf(stderr, "cannot embed the thumbnail: %s\n",
                             error.description().c_str());
                _exit(1);
            }
        }
        for (auto [path, width, height] : {std::tuple{bare, 6000, 4000}, {bare12, 4000, 3000}}) {
            if (fs::exists(path)) continue;
            auto picture = Image::pattern(width, height, 9);
            auto jpeg = picture->encodeJpeg({0.85, false});
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(jpeg->data(), 1, jpeg->size(), f);
            std::fclose(f);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

    // Each photo a file of its own, as a real folder has them: hard links to one file would
    // share one copy in the page cache, and only the first photo would ever be read cold.
    // TROVEL_BENCH_DISTINCT=K, for a disk too small for thousands of large photos, makes the
    // first K files copies and the rest hard links to them: the first screen (far fewer than
    // K photos) is still read cold, and memory does not depend on it; the scroll to the end
    // then reads photos the page cache holds already.
    int distinct = count;
    if (const char* k = std::getenv("TROVEL_BENCH_DISTINCT")) distinct = std::max(1, std::atoi(k));
    auto photoName = [&](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        return folder / name;
    };
    std::vector<QString> files;
    for (int i = 0; i < count; ++i) {
        fs::path photo = photoName(i);
        std::error_code ec;
        bool linked = i >= distinct;
        // A photo kept from an earlier run is what this run wants: the same size, and a link
        // exactly where one is wanted.
        bool wrongKind = linked ? !fs::equivalent(photo, photoName(i % distinct), ec)
                                : distinct == count && fs::hard_link_count(photo, ec) > 1;
        if (fs::exists(photo) && (wrongKind || fs::file_size(photo, ec) != fs::file_size(original)))
            fs::remove(photo, ec);
        if (!fs::exists(photo) && linked)
            fs::create_hard_link(photoName(i % distinct), photo, ec);
        else if (!fs::exists(photo))
            fs::copy_file(original, photo, ec);
        if (ec) {
            std::fprintf(stderr, "cannot copy %s: %s\n", photo.c_str(), ec.message().c_str());
            return 1;
        }
        files.push_back(QString::fromStdString(photo.string()));
    }
    std::printf(
        "original %.1f MB, %d distinct files, embedded thumbnail %s, %u cores; %d rounds "
        "of cold then warm\n",
        static_cast<double>(fs::file_size(original)) / 1e6, std::min(distinct, count),
        host::embeddedThumbnail(original) ? "yes" : "no", host::usableCores(), rounds);
    std::fflush(stdout);

    // Each opening in a process of its own, as the program starts: its peak memory is its own,
    // and nothing of an earlier window (Qt's caches, the allocator's arenas) helps it.
    fs::path thumbnails = scratch / "XDG_CACHE_HOME" / "trovel" / "thumbnails";
    std::vector<Figures> cold, warm;
    std::vector<double> coldPeak, warmPeak;
    bool pageCacheDropped = true;
    for (int round = 0; round < 2 * rounds; ++round) {
        bool isCold = round % 2 == 0;
        if (isCold) pageCacheDropped &= makeCold(thumbnails, files);
        int channel[2];
        if (pipe(channel) != 0) return 1;
        pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            QApplication app(argc, argv);
            MainQueue::install(std::make_shared<gui::QtMainQueue>());
            ServiceConfig config;
            // Nowhere: the window's login fails at once and the benchmark measures the photos.
            config.apiBase = config.secureApiBase = config.oauthBase = config.uploadBase =
                "http://127.0.0.1:9";
            config.keychain = "memory";
            config.browser = "true";
            ServiceConfig::setCurrent(config);
            ZTTrovelPreferences::sharedDefaults()->setObject(false, kTrovelCheckForUpdatesKey);
            Figures f = openOnce(files);
            double peak = peakMiB();
            bool written = write(channel[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f) &&
                           write(channel[1], &peak, sizeof peak) == sizeof peak;
            std::fflush(stdout);
            _exit(written ? 0 : 1);
        }
        close(channel[1]);
        Figures f;
        double peak = 0;
        bool read = ::read(channel[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f) &&
                    ::read(channel[0], &peak, sizeof peak) == sizeof peak;
        close(channel[0]);
        waitpid(child, &status, 0);
        if (!read) return 1;
        char label[48];
        std::snprintf(label, sizeof label, "round %d %s", round / 2 + 1, isCold ? "cold" : "warm");
        print(label, files.size(), f, peak);
        (isCold ? cold : warm).push_back(f);
        (isCold ? coldPeak : warmPeak).push_back(peak);
    }
    auto summary = [&](const char* label, const std::vector<Figures>& all,
                       const std::vector<double>& peaks) {
        Figures m;
        auto of = [&](double Figures::*field) {
            std::vector<double> v;
            for (const auto& f : all) v.push_back(f.*field);
            return median(v);
        };
        m.placeholders = of(&Figures::placeholders);
        m.read = of(&Figures::read);
        m.firstScreen = of(&Figures::firstScreen);
        m.sharp = of(&Figures::sharp);
        m.scrollMs = of(&Figures::scrollMs);
        m.all = of(&Figures::all);
        m.onScreen = all.front().onScreen;
        print(label, files.size(), m, *std::max_element(peaks.begin(), peaks.end()));
    };
    summary("median cold", cold, coldPeak);
    summary("median warm", warm, warmPeak);
    if (!pageCacheDropped)
        std::printf(
            "(some photos could not be evicted from the page cache: cold means no cached "
            "thumbnails for those)\n");

    // A photo without an embedded thumbnail: the cache's thumbnail against a plain 1/8-scale
    // decode of the same file, taken in turns so that a busy machine weighs on both alike.
    QCoreApplication core(argc, argv);
    for (const fs::path& photo : {bare, bare12}) {
        auto info = Image::readInfo(photo);
        if (!info) return 1;
        std::vector<double> cacheMs, eighthMs;
        for (int i = 0; i < 12; ++i) {
            QElapsedTimer t;
            t.start();
            host::ThumbnailCache cache(scratch / ("cache" + std::to_string(i)), 320);
            cache.thumbnailFor(photo);
            cacheMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            t.restart();
            QImageReader reader(QString::fromStdString(photo.string()));
            reader.setScaledSize(QSize((info->width + 7) / 8, (info->height + 7) / 8));
            reader.read();
            eighthMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        double c = median(cacheMs), e = median(eighthMs);
        std::printf(
            "no embedded thumbnail, %dx%d: %.1f ms a photo for the cache's thumbnail, %.1f ms for "
            "a 1/8-scale decode (Qt's libjpeg), ratio %.2f (medians of 12)\n",
            info->width, info->height, c, e, c / e);
    }
    // The same thumbnail made on every core at once, as the window's workers make them: the
    // libvips pipeline (Image::thumbnail, the cache's way) against libjpeg's own scaled decode
    // through Qt's reader, a smooth scale to the side and Qt's JPEG encoder at the same quality.
    // Rounds alternate which goes first; thumbnails a second, medians of the rounds.
    unsigned threads = host::usableCores();
    for (const fs::path& photo : {bare, bare12}) {
        auto info = Image::readInfo(photo);
        if (!info) return 1;
        auto viaVips = [&] { return Image::thumbnail(photo, 320).has_value(); };
        auto viaLibjpeg = [&] {
            QImageReader reader(QString::fromStdString(photo.string()));
            // libjpeg scales by n/8: the smallest scale that still covers the side.
            int longer = std::max(info->width, info->height);
            int eighths = std::clamp((320 * 8 + longer - 1) / longer, 1, 8);
            QSize size = reader.size();
            reader.setScaledSize(
                QSize((size.width() * eighths + 7) / 8, (size.height() * eighths + 7) / 8));
            QImage image = reader.read();
            if (image.isNull()) return false;
            image = image.scaled(320, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            return image.save(&buffer, "JPEG", 75);
        };
        auto rate = [&](const std::function<bool()>& make) {
            constexpr int kEach = 24;
            QElapsedTimer t;
            t.start();
            std::vector<std::thread> workers;
            std::atomic<bool> ok{true};
            for (unsigned w = 0; w < threads; ++w)
                workers.emplace_back([&] {
                    for (int i = 0; i < kEach; ++i) ok = make() && ok;
                    Image::finishThread();
                });
            for (auto& w : workers) w.join();
            return ok ? threads * kEach / (static_cast<double>(t.nsecsElapsed()) / 1e9) : 0.0;
        };
        std::vector<double> vips, libjpeg, ratios;
        for (int round = 0; round < 5; ++round) {
            if (round % 2) vips.push_back(rate(viaVips));
            libjpeg.push_back(rate(viaLibjpeg));
            if (round % 2 == 0) vips.push_back(rate(viaVips));
            ratios.push_back(libjpeg.back() / vips.back());
        }
        std::printf(
            "no embedded thumbnail, %dx%d, %u threads: libvips pipeline %.0f thumbnails/s, "
            "libjpeg's scaled decode (Qt) %.0f/s, libjpeg / libvips = %.2f (medians of 5 "
            "alternating rounds) [load %s]\n",
            info->width, info->height, threads, median(vips), median(libjpeg), median(ratios),
            loadAverage().substr(0, 5).c_str());
    }
    std::printf("load average at end: %s", loadAverage().c_str());
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
