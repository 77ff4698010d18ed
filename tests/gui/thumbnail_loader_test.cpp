// The grid's thumbnails: a bounded set of pixmaps in memory, the rest read again from the
// thumbnail cache's files when painted again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "photo_grid.h"
#include "platform/image.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& predicate) {
    // Bounded only so that a fault fails the test instead of hanging it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

TEST(ThumbnailLoader, HoldsItsBudgetOfPixmapsAndReadsADroppedOneAgainFromTheCache) {
    fs::path dir = fs::temp_directory_path() / ("trovel-thumbnails-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<QString> photos;
    for (int i = 0; i < 6; ++i) {
        auto picture = Image::pattern(400, 300, static_cast<uint32_t>(i + 1));
        auto jpeg = picture ? picture->encodeJpeg({0.8, false}) : std::nullopt;
        ASSERT_TRUE(jpeg);
        fs::path photo = dir / ("photo" + std::to_string(i) + ".jpg");
        std::ofstream(photo, std::ios::binary) << *jpeg;
        photos.push_back(QString::fromStdString(photo.string()));
    }
    // Three of the grid's 160x120 pixmaps.
    const qint64 budget = 3 * 160 * 120 * 4;
    gui::ThumbnailLoader loader(dir / "cache", 320, nullptr, budget);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(loader.pixmap(i, photos[static_cast<size_t>(i)], false), nullptr);
    ASSERT_TRUE(waitFor([&] { return loader.pending() == 0; }));
    EXPECT_LE(loader.pixmapBytes(), budget);
    EXPECT_GT(loader.pixmapBytes(), 0);
    int held = 0, dropped = -1;
    for (int i = 0; i < 6; ++i) {
        if (loader.hasPixmap(i))
            ++held;
        else
            dropped = i;
    }
    EXPECT_EQ(held, 3);
    ASSERT_GE(dropped, 0);
    // Dropped, but its sharp thumbnail is known: the preview has it, and painting it again reads
    // that file (the photo itself is gone now, so nothing else could give it).
    EXPECT_TRUE(loader.isFinal(dropped));
    EXPECT_FALSE(loader.previewImage(dropped).isNull());
    const QString& droppedPath = photos[static_cast<size_t>(dropped)];
    fs::remove(droppedPath.toStdString());
    EXPECT_EQ(loader.pixmap(dropped, droppedPath, false), nullptr);
    ASSERT_TRUE(waitFor([&] { return loader.pending() == 0; }));
    ASSERT_TRUE(loader.hasPixmap(dropped));
    EXPECT_EQ(loader.pixmap(dropped, droppedPath, false)->width(), 160);
    EXPECT_LE(loader.pixmapBytes(), budget);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace trovel
