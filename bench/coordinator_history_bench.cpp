// The upload history's cost per accepted photo, with a history of N photos already in it: one
// locked read-modify-write of the file (what the history's queue pays), and what the thread
// that hands the photo over pays (taking the entry and queueing it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/upload_history.h"
#include "platform/preference_domain.h"
#include "upload/image_object.h"

namespace {

// Times the recording of accepted photos in a history file that is filled beforehand, in a
// temporary directory made for each run and removed after it. One benchmark calls UploadHistory
// directly, the other hands the photo to UploadHistoryWriter. Both take their image objects from
// OnePhoto, a host with a single photo and fixed answers, whose source path is changed before each
// object is built. The seeded paths and the new ones have different prefixes, so a new photo never
// repeats a seeded path.
class OnePhoto : public trovel::ExportImageProtocol {
public:
    std::string source;
    uint32_t imageCount() const override { return 1; }
    std::string thumbnailPathAtIndex(uint32_t) override { return {}; }
    std::string imageTitleAtIndex(uint32_t) const override { return "photo"; }
    std::vector<std::string> imageKeywordsAtIndex(uint32_t) const override { return {}; }
    std::optional<std::string> imageCommentsAtIndex(uint32_t) const override { return {}; }
    trovel::PixelSize imageSizeAtIndex(uint32_t) const override { return {1600, 1200}; }
    nlohmann::json imageExifPropertiesAtIndex(uint32_t) const override {
        return nlohmann::json::object();
    }
    std::string sourcePathAtIndex(uint32_t) const override { return source; }
    bool originalIsMovieAtIndex(uint32_t) const override { return false; }
    std::string imageFileNameAtIndex(uint32_t) const override { return "photo.jpg"; }
    uint32_t originalImageFormatAtIndex(uint32_t) const override { return 0; }
    std::string getExtensionForImageFormat(uint32_t) const override { return "jpg"; }
    // Reports failure because nothing is exported here: the benchmarks set the image data
    // themselves.
    bool exportImageAtIndex(uint32_t, const std::string&,
                            const trovel::ImageExportOptions&) override {
        return false;
    }
    trovel::PixelSize lastExportedImageSize() const override { return {}; }
    void clickExport() override {}
    void startExport() override {}
};

void BM_RecordAcceptedPhoto(benchmark::State& state) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/trovel-history-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    trovel::UploadHistory history(dir / "Uploads.plist");
    OnePhoto host;
    // Changes the shared host's source, then builds the object from it. It is called inside the
    // timed loop, so building the object is part of the measured time.
    auto record = [&](int64_t n) {
        host.source = "/photos/IMG_" + std::to_string(n) + ".jpg";
        auto r = trovel::ZTSmugMugImageObject::initWithImageProtocol(host, 0);
        // The path doubles as the image data, which gives each photo small contents of its own.
        r->smugMugImage()->setImageData(std::make_shared<const std::string>(host.source));
        r->smugMugImage()->setImageId(static_cast<uint64_t>(n) + 1);
        r->smugMugImage()->setAlbumId(42);
        return r;
    };
    nlohmann::json earlier = nlohmann::json::object();
    // For an argument of 0 the loop adds nothing and an empty object is stored.
    for (int64_t i = 0; i < state.range(0); ++i)
        earlier["/photos/old_" + std::to_string(i) + ".jpg"] = {{"ImageID", i + 1},
                                                                {"Key", "abcdefg"},
                                                                {"URL", "https://x/y"},
                                                                {"AlbumID", 42},
                                                                {"MD5", std::string(32, 'a')}};
    // One write puts all the earlier entries in place before timing starts, instead of one rewrite
    // of the file per entry.
    trovel::PreferenceDomain(dir / "Uploads.plist").setValue("bench", earlier);
    // Numbering goes on where the seeded entries stop: with 1000 of them, their ids are 1 to 1000,
    // and the first new photo is IMG_1000.jpg with id 1001.
    int64_t next = state.range(0);
    for (auto _ : state) history.recordAccepted("bench", *record(next++));
    std::filesystem::remove_all(dir);
}
void BM_QueueAcceptedPhoto(benchmark::State& state) {
    char pattern[] = "/tmp/trovel-history-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    nlohmann::json earlier = nlohmann::json::object();
    for (int64_t i = 0; i < state.range(0); ++i)
        earlier["/photos/old_" + std::to_string(i) + ".jpg"] = {
            {"ImageID", i + 1}, {"AlbumID", 42}, {"MD5", std::string(32, 'a')}};
    trovel::PreferenceDomain(dir / "Uploads.plist").setValue("bench", earlier);
    {
        // The inner block destroys the writer before remove_all deletes the directory that holds
        // its file.
        trovel::UploadHistoryWriter writer{trovel::UploadHistory(dir / "Uploads.plist")};
        OnePhoto host;
        int64_t next = state.range(0);
        for (auto _ : state) {
            // Building the photo is kept out of the figure, so that only the handover to the
            // writer is timed.
            state.PauseTiming();
            host.source = "/photos/IMG_" + std::to_string(next) + ".jpg";
            auto r = trovel::ZTSmugMugImageObject::initWithImageProtocol(host, 0);
            r->smugMugImage()->setImageData(std::make_shared<const std::string>(host.source));
            // The increment comes after the path was made from next, so IMG_10000.jpg gets id
            // 10001 and the following photo a new path.
            r->smugMugImage()->setImageId(static_cast<uint64_t>(++next));
            state.ResumeTiming();
            writer.recordAccepted("bench", *r);
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_QueueAcceptedPhoto)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);

// The iteration count is fixed because each iteration records another photo: 20 of them keep the
// history close to its starting size, where a count chosen by the library could grow it well past
// the argument.
BENCHMARK(BM_RecordAcceptedPhoto)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
