// The stand-in photo host: an export manager over a selection of local files, with metadata
// from exiv2, cached thumbnails and JPEG renders from libvips, renders made ahead on several
// cores, movies passed through, and the drive of an exporter with a progress display.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/handed_copies.h"
#include "host/host_errors.h"
#include "host/render_ahead.h"
#include "host/thumbnail_cache.h"
#include "platform/error.h"
#include "platform/export_protocols.h"

namespace trovel::host {

// The calls the host makes on the exporter it drives (the host side of the exporter's plug-in
// interface).
class HostedExporter {
public:
    virtual ~HostedExporter() = default;
    virtual std::string getDestinationPath() = 0;
    // The host's export button was pressed.
    virtual void startExport(const std::string& path) = 0;
    // Writes the files; runs on a thread of the host's own.
    virtual void performExport(const std::string& path) = 0;
    virtual ExportProgress* progress() = 0;
    virtual void lockProgress() = 0;
    virtual void unlockProgress() = 0;
};

struct HostOptions {
    // Longer side of the thumbnails, in pixels.
    int thumbnailSide = 320;
    // Where thumbnails are cached; empty: ThumbnailCache::defaultFolder().
    std::filesystem::path thumbnailFolder;
    // Threads that render ahead; 0: one per core this process may run on (usableCores).
    unsigned renderThreads = 0;
    // The options the exporter is expected to ask with. When set (and renderAhead is on), the
    // photos start rendering as the selection is read, first photo first, before any call.
    std::optional<ImageExportOptions> expectedExport;
    // When the exporter asks for a photo nobody planned, plan the later photos of the
    // selection with the same options.
    bool renderAhead = true;
    // A JPEG, PNG, GIF or HEIC (the formats the service keeps as they are) that already fits
    // the export box (with the largest export size, every one) is written as the original file
    // instead of a new JPEG encoding: no quality lost and no work.
    // With metadata 0 its metadata is removed, its picture bytes untouched; a photo turned by
    // its orientation tag is then rendered upright as before, since the tag goes too.
    bool sendOriginals = false;
    // Whether thumbnails are made at all. A front end that shows none (the command line)
    // turns them off: the paths are then empty, and no photo is decoded for a thumbnail.
    bool thumbnails = true;
    // How often the progress display reads the exporter's progress record.
    std::chrono::milliseconds progressInterval{100};
    // Whether each photo's header and metadata are read later instead of in the constructor:
    // the selection is then made at once from the files' names (a window shows it before a
    // large folder is read), every question about a photo reads it first when it has not been
    // read yet, readAhead reads them on workers, and a file found unreadable stays in the
    // selection with its failure (readFailure) for the caller to take out. expectedExport
    // plans nothing then: which photos go out as their originals is not known yet.
    bool deferMetadata = false;
};

// The number of CPUs this process may run on (its affinity), at least 1.
unsigned usableCores();

// A file left out of the selection and why.
struct SkippedFile {
    std::filesystem::path path;
    Error error;
};

class LocalFilesHost : public ExportImageProtocol {
public:
    // Reads every file's header and metadata now; files that cannot be read are logged and
    // left out (skippedFiles), the others form the selection in the order given. With
    // deferMetadata only missing files and other things than files are left out now.
    explicit LocalFilesHost(const std::vector<std::filesystem::path>& files,
                            HostOptions options = {});
    // Stops the progress display, drops the render plan (renders under way finish unused) and
    // waits for a running performExport to return.
    ~LocalFilesHost() override;
    LocalFilesHost(const LocalFilesHost&) = delete;
    LocalFilesHost& operator=(const LocalFilesHost&) = delete;

    const std::vector<SkippedFile>& skippedFiles() const { return skipped_; }

    // An index outside the selection is a programming error: ConsistencyError "Invalid image
    // index".
    uint32_t imageCount() const override;
    std::string thumbnailPathAtIndex(uint32_t index) override;
    std::string imageTitleAtIndex(uint32_t index) const override;
    std::vector<std::string> imageKeywordsAtIndex(uint32_t index) const override;
    std::optional<std::string> imageCommentsAtIndex(uint32_t index) const override;
    PixelSize imageSizeAtIndex(uint32_t index) const override;
    nlohmann::json imageExifPropertiesAtIndex(uint32_t index) const override;
    std::string sourcePathAtIndex(uint32_t index) const override;
    bool originalIsMovieAtIndex(uint32_t index) const override;
    std::string imageFileNameAtIndex(uint32_t index) const override;
    uint32_t originalImageFormatAtIndex(uint32_t index) const override;
    std::string getExtensionForImageFormat(uint32_t format) const override;
    // options.format, or the photo's own format when it goes out as its original.
    uint32_t exportedImageFormatAtIndex(uint32_t index,
                                        const ImageExportOptions& options) const override;
    // The photo's own format when it is rendered into options.format from another one; 0 for
    // a movie, a JPEG, an original sent as it is, and a photo not read yet (never read here).
    uint32_t convertedFormatAtIndex(uint32_t index,
                                    const ImageExportOptions& options) const override;
    // Renders the photo as a JPEG into the box of options.width by options.height (never
    // enlarged), at the JPEG quality of options.quality (jpegQualityForExportCode), with the
    // photo's metadata kept unless options.metadata is 0, and writes it to dest. A movie is
    // hard-linked (copied only across file systems); with sendOriginals a JPEG that fits is
    // written as its original. Takes the render made ahead when there is one.
    bool exportImageAtIndex(uint32_t index, const std::string& dest,
                            const ImageExportOptions& options) override;
    PixelSize lastExportedImageSize() const override;
    // A photo that could not be decoded: "Cannot read <its path>: <why>", the why "not a JPEG
    // file" for a JPEG that no longer starts as one, else libvips' first line.
    std::string lastExportFailure() const override;
    ExportedChecksums lastExportedChecksums() const override;
    void clickExport() override;
    void startExport() override;

    // Reads the header and metadata of every photo not read yet on threads of its own, the
    // photos given to readFirst before the others, and calls onRead (on one of those threads)
    // with each photo's index once it is read, well or not. Once per host.
    void readAhead(std::function<void(uint32_t)> onRead, unsigned threads = 0);
    // Takes what other has read of the photos both selections hold, so that a selection made
    // again with more files reads only the new ones. Before readAhead; other may be reading.
    void takeReadsFrom(const LocalFilesHost& other);
    // These photos are read ahead of the rest (the ones on screen).
    void readFirst(const std::vector<uint32_t>& indices);
    // Reads the photo now unless it has been read; true when its picture could be read.
    bool readPhoto(uint32_t index) const;
    // Whether the photo has been read, without reading it.
    bool isRead(uint32_t index) const;
    // Why a photo read with deferMetadata could not be (no error when it could): then it is no
    // photo to export (its title is its file name, it has no size, its export fails). Reads it
    // when not yet read.
    Error readFailure(uint32_t index) const;

    // Renders these photos ahead (movies are left out), in this order of priority, for
    // exportImageAtIndex calls with the same options; replaces any earlier plan.
    void prefetch(const std::vector<uint32_t>& indices, const ImageExportOptions& options);
    void cancelPrefetch();
    uint64_t renderedAhead() const { return renderAhead_.workerRenders(); }

    // The exporter that clickExport and startExport drive; not owned.
    void setExporter(HostedExporter* exporter);
    // Called on the progress display's thread with each new state of the progress record.
    void setProgressObserver(std::function<void(const ExportProgress&)> observer);
    // Waits until performExport has returned.
    void waitForExport();
    // Waits until the progress record says the run has stopped or was cancelled; false when
    // timeout passed first.
    bool waitForProgressEnd(std::chrono::milliseconds timeout);

private:
    // NOLINTNEXTLINE(bugprone-exception-escape): only an empty object is made, as a new string is
    struct Photo {
        std::filesystem::path path;
        bool movie = false;
        uint32_t format = 0;
        std::string title;
        std::vector<std::string> keywords;
        std::optional<std::string> comments;
        PixelSize size;
        int orientation = 1;
        nlohmann::json exif = nlohmann::json::object();
        std::string thumbnail;
    };

    // Whether a photo's file has been read, once for each photo whatever thread asks first.
    struct ReadState {
        std::once_flag once;
        std::atomic<bool> done{false};
        Error failure;
        // Whether readAhead has told its caller.
        std::atomic<bool> reported{false};
    };

    // The photo with its header and metadata read (read now when they were not).
    const Photo& photo(uint32_t index) const;
    // The photo as the selection has it, read or not: its path and whether it is a movie.
    const Photo& entry(uint32_t index) const;
    // A file given for the selection: a photo not read yet, or why it is left out.
    struct Found {
        std::optional<Photo> photo;
        SkippedFile skipped;
    };
    // The file as a photo of the selection, or left out (missing, not a file, a movie that
    // cannot be opened).
    static Found lookAt(const std::filesystem::path& file);
    // Reads every photo found on several threads and adds the readable ones to the selection
    // in order, each as soon as it and those before it are read, planning the expected
    // export's renders as it goes; the others are left out, in order with the files found
    // left out already.
    void readSelection(std::vector<Found>& found);
    // Reads the photo's header and metadata into photos_[index]; an error when its picture
    // cannot be read.
    Error readFile(uint32_t index) const;
    static Error readInto(Photo& photo);
    void readAheadLoop();
    Rendered render(uint32_t index, const ImageExportOptions& options) const;
    // Whether the photo goes out as its original file with these options (sendOriginals): a
    // JPEG, PNG, GIF or HEIC that fits the box, when its metadata may stay or can be removed
    // without touching the picture.
    bool sendsOriginal(const Photo& photo, const ImageExportOptions& options) const;
    bool writeOriginal(const Photo& photo, const std::string& dest,
                       const ImageExportOptions& options);
    // The stills after index that need a render with these options, for the plan.
    std::vector<uint32_t> toRender(uint32_t from, const ImageExportOptions& options) const;
    HostedExporter* currentExporter() const;
    void showProgress();
    void joinRun();

    // First, so it goes last: the handed-over copies are removed after every read, render and
    // upload of them has ended.
    HandedCopies handed_;
    HostOptions options_;
    // Filled in by readFile, at most once for each photo (reads_[index].once).
    mutable std::vector<Photo> photos_;
    std::unique_ptr<ReadState[]> reads_;
    std::vector<SkippedFile> skipped_;
    ThumbnailCache thumbnails_;
    std::mutex thumbnailMutex_;
    mutable std::mutex stateMutex_;
    PixelSize lastExportedSize_;
    std::string lastFailure_;
    ExportedChecksums lastChecksums_;
    HostedExporter* exporter_ = nullptr;
    std::function<void(const ExportProgress&)> observer_;
    std::thread exportThread_;
    std::thread progressThread_;
    std::atomic<bool> exportRunning_{false};
    bool progressEnded_ = false;
    bool stopping_ = false;
    std::condition_variable progressChanged_;
    // The readers of readAhead: the photos asked for first, then the rest in order.
    std::mutex readMutex_;
    std::vector<uint32_t> readFirst_;
    uint32_t readNext_ = 0;
    bool readStopping_ = false;
    std::function<void(uint32_t)> onRead_;
    std::vector<std::thread> readers_;
    // Last member: its worker threads call render(), which reads the members above.
    RenderAhead renderAhead_;
};

}  // namespace trovel::host
