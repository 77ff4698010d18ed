// Opening the export window with many large photos (24 MP JPEGs with the small thumbnail
// cameras embed, made here): when the placeholders show, when the first screen has thumbnails
// (embedded first, then the sharper ones), how long a scroll to the end takes to paint, and the
// peak memory once every thumbnail is in; with a cold thumbnail cache, then a warm one. Also the
// cost of a photo without an embedded thumbnail against decoding it at 1/8 scale.
// Usage: gui_open_bench [PHOTOS [FOLDER]]   (run it under "taskset -c 0,1" for two cores)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>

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

void openOnce(const char* label, const std::vector<QString>& files) {
    QElapsedTimer clock;
    clock.start();
    gui::ExportWindow w;
    w.show();
    QStringList list;
    for (const auto& f : files) list << f;
    w.addPaths(list);
    waitFor([&] { return !w.loading(); });
    QApplication::processEvents();
    double placeholders = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    auto rows = visibleRows(w.grid());
    waitFor([&] {
        for (int row : rows)
            if (!w.thumbnails()->hasPixmap(keyOf(w, row))) return false;
        return true;
    });
    double firstScreen = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    waitFor([&] {
        for (int row : rows)
            if (!w.thumbnails()->isFinal(keyOf(w, row))) return false;
        return true;
    });
    double sharp = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    // A scroll to the end paints at once, with placeholders where thumbnails are not in yet.
    QElapsedTimer scroll;
    scroll.start();
    w.grid()->scrollToBottom();
    w.grid()->viewport()->repaint();
    double scrollMs = static_cast<double>(scroll.nsecsElapsed()) / 1e6;

    // Every thumbnail, for the memory figure.
    for (int row = 0; row < w.grid()->model()->rowCount(); ++row)
        w.grid()->model()->index(row, 0).data(Qt::DecorationRole);
    waitFor([&] { return w.thumbnails()->pending() == 0; });
    double all = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf(
        "%s: %zu photos, %zu on the first screen; placeholders %.3f s, first screen %.3f s, "
        "sharp first screen %.3f s, scroll to the end painted in %.1f ms, all thumbnails %.2f s, "
        "peak RSS %.0f MiB\n",
        label, files.size(), rows.size(), placeholders, firstScreen, sharp, scrollMs, all,
        peakMiB());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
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
    pid_t maker = fork();
    if (maker == 0) {
        if (!fs::exists(original)) {
            auto picture = Image::pattern(6000, 4000, 7);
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
        if (!fs::exists(bare)) {
            auto picture = Image::pattern(6000, 4000, 9);
            auto jpeg = picture->encodeJpeg({0.85, false});
            std::FILE* f = std::fopen(bare.c_str(), "wb");
            std::fwrite(jpeg->data(), 1, jpeg->size(), f);
            std::fclose(f);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

    QApplication app(argc, argv);
    MainQueue::install(std::make_shared<gui::QtMainQueue>());
    ServiceConfig config;
    // Nowhere: the window's login fails at once and the benchmark measures the photos only.
    config.apiBase = config.secureApiBase = config.oauthBase = config.uploadBase =
        "http://127.0.0.1:9";
    config.keychain = "memory";
    config.browser = "true";
    ServiceConfig::setCurrent(config);
    ZTTrovelPreferences::sharedDefaults()->setObject(false, kTrovelCheckForUpdatesKey);

    std::vector<QString> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        fs::path link = folder / name;
        std::error_code ec;
        if (!fs::exists(link)) fs::create_hard_link(original, link, ec);
        files.push_back(QString::fromStdString(link.string()));
    }
    std::printf("original %.1f MB, embedded thumbnail %s, %d cores\n",
                static_cast<double>(fs::file_size(original)) / 1e6,
                host::embeddedThumbnail(original) ? "yes" : "no", QThread::idealThreadCount());

    openOnce("cold cache", files);
    openOnce("warm cache", files);

    // A photo without an embedded thumbnail: the cache's thumbnail against a 1/8-scale decode.
    const int rounds = 10;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cache%d", i);
        host::ThumbnailCache cache(scratch / name, 320);
        cache.thumbnailFor(bare);
    }
    double cacheMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds;
    t.restart();
    for (int i = 0; i < rounds; ++i) {
        QImageReader reader(QString::fromStdString(bare.string()));
        reader.setScaledSize(QSize(750, 500));
        reader.read();
    }
    double eighthMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds;
    std::printf(
        "no embedded thumbnail: %.1f ms a photo for the cache's thumbnail, %.1f ms for a "
        "1/8-scale decode\n",
        cacheMs, eighthMs);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
