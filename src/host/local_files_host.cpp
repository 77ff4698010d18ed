// The local-files host: building the selection, answering the exporter's questions, rendering
// photos to files, and running the exporter's export with a progress display.
#include "host/local_files_host.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "host/formats.h"
#include "host/metadata.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel::host {

namespace fs = std::filesystem;

namespace {

// One render thread per core this process may run on: the renders' memory is bounded by the
// window and the byte budget of finished renders waiting to be taken, not by the number of
// threads (a streamed render into the export box holds a few megabytes of pixel rows).
unsigned renderThreadsFor(const HostOptions& options) {
    if (options.renderThreads > 0) return options.renderThreads;
    return usableCores();
}

// Renders rendering or waiting to be taken: one per thread and one the exporter can take
// while every thread makes the next. More ahead only costs memory, since the exporter takes
// them one at a time.
size_t renderWindowFor(const HostOptions& options) {
    return static_cast<size_t>(renderThreadsFor(options)) + 1;
}

// Finished renders waiting to be taken stop further ones at this many bytes: about a dozen
// large photos at full size, far more at a usual export size.
constexpr size_t kRenderByteBudget = 96u << 20;

bool usableExportOptions(const ImageExportOptions& options) {
    if (options.format != kFormatJpeg || options.width <= 0 || options.height <= 0) return false;
    try {
        jpegQualityForExportCode(options.quality);
    } catch (const std::exception&) {
        // An export quality without a JPEG quality ("Invalid export quality"): not usable.
        return false;
    }
    return true;
}

// The photo was read as a JPEG when it was added: a file that reads but does not start as one
// now was changed since, and libvips' own words for that name no JPEG at all. A file that
// cannot be opened is left to libvips to describe.
bool noLongerAJpeg(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char head[3] = {};
    in.read(head, sizeof head);
    return in.gcount() < 3 || static_cast<unsigned char>(head[0]) != 0xFF ||
           static_cast<unsigned char>(head[1]) != 0xD8 ||
           static_cast<unsigned char>(head[2]) != 0xFF;
}

// Why the photo could not be rendered, naming the user's file rather than the export's.
std::string decodeFailure(const fs::path& path, uint32_t photoFormat, const Error& error) {
    std::string why;
    auto reason = error.userInfo.find(kImageDecoderReasonKey);
    if (photoFormat == kFormatJpeg && noLongerAJpeg(path))
        why = localized("not a JPEG file");
    else if (reason != error.userInfo.end() && reason->is_string())
        why = reason->get<std::string>();
    else
        why = error.localizedDescription();
    return format(localized("Cannot read %@: %@"), path.string(), why);
}

}  // namespace

unsigned usableCores() {
    // The CPUs this process may run on (taskset, cgroups' cpusets), not the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

bool sameProgress(const ExportProgress& a, const ExportProgress& b) {
    return a.currentItem == b.currentItem && a.totalItems == b.totalItems &&
           a.message == b.message && a.indeterminateProgress == b.indeterminateProgress &&
           a.shouldCancel == b.shouldCancel && a.shouldStop == b.shouldStop &&
           a.waitSeconds == b.waitSeconds;
}

std::string fourCCText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

}  // namespace

LocalFilesHost::LocalFilesHost(const std::vector<fs::path>& files, HostOptions options)
    : handed_(files),
      options_(std::move(options)),
      thumbnails_(options_.thumbnailFolder.empty() ? ThumbnailCache::defaultFolder()
                                                   : options_.thumbnailFolder,
                  options_.thumbnailSide),
      renderAhead_([this](uint32_t index, const ImageExportOptions& o) { return render(index, o); },
                   renderThreadsFor(options_), renderWindowFor(options_), kRenderByteBudget,
                   [] { Image::finishThread(); }, /*firstAhead=*/true) {
    // The first selection of a process removes what killed windows and uploads left behind,
    // once it holds its own (an old export's copies it was handed stay).
    pruneHandedCopiesOnce();
    // Renders read photos_ while it grows: reserved, it never moves the photos already there.
    photos_.reserve(files.size());
    reads_ = std::make_unique<ReadState[]>(files.size());
    if (options_.expectedExport && !usableExportOptions(*options_.expectedExport))
        options_.expectedExport.reset();
    std::vector<Found> found;
    found.reserve(files.size());
    for (const auto& file : files) found.push_back(lookAt(file));
    if (options_.deferMetadata) {
        for (auto& f : found) {
            if (f.photo)
                photos_.push_back(std::move(*f.photo));
            else
                skipped_.push_back(std::move(f.skipped));
        }
    } else {
        readSelection(found);
    }
    TROVEL_LOG_INFO("Selection of %d photos, %d files left out", static_cast<int>(photos_.size()),
                    static_cast<int>(skipped_.size()));
}

LocalFilesHost::~LocalFilesHost() {
    {
        std::lock_guard lock(readMutex_);
        readStopping_ = true;
    }
    for (auto& reader : readers_) reader.join();
    renderAhead_.cancel();
    joinRun();
}

LocalFilesHost::Found LocalFilesHost::lookAt(const fs::path& file) {
    std::error_code ec;
    fs::path path = fs::absolute(file, ec);
    if (ec) path = file;
    auto skip = [&](long code, const std::string& why) {
        TROVEL_LOG_WARN("Leaving out %@: %@", path.string(), why);
        return Found{std::nullopt, {path, Error::make(kHostErrorDomain, code, why)}};
    };
    // A file that is there but cannot be opened (a link loop, a folder or file closed to the
    // user) is told in the system's words, once: a decoder would try each of its formats on it
    // and repeat its complaint for each.
    auto cannotRead = [&](const std::string& why) {
        return skip(kHostFileUnreadable,
                    format(localized("Cannot read %@: %@"), path.string(), why));
    };
    fs::file_status status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return cannotRead(ec.message());
    if (!fs::exists(status))
        return skip(kHostFileMissing, format(localized("No such file %@"), path.string()));
    if (!fs::is_regular_file(status))
        return skip(kHostFileMissing, format(localized("Not a regular file %@"), path.string()));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return cannotRead(std::error_code(errno, std::system_category()).message());
    ::close(fd);

    Photo photo;
    photo.path = path;
    photo.title = path.stem().string();
    if (uint32_t movie = movieFormatForPath(path)) {
        // Movies are passed through untouched; all they need is to be readable.
        if (!std::ifstream(path, std::ios::binary))
            return skip(kHostFileUnreadable, format(localized("Cannot open %@"), path.string()));
        photo.movie = true;
        photo.format = movie;
    }
    return Found{std::move(photo), {}};
}

void LocalFilesHost::readSelection(std::vector<Found>& found) {
    // Each photo is read on one of several threads (a header and its metadata are mostly a
    // wait for the file's first blocks and a little parsing), and taken here in selection
    // order as soon as it and the ones before it are: the first photos start rendering while
    // the rest are still being read.
    struct Slot {
        Error failure;
        bool done = false;
    };
    std::vector<Slot> slots(found.size());
    std::mutex mutex;
    std::condition_variable readOne;
    std::atomic<size_t> next{0};
    auto readLoop = [&] {
        for (size_t k; (k = next++) < found.size();) {
            Error failure;
            try {
                if (found[k].photo) failure = readInto(*found[k].photo);
            } catch (const std::exception& e) {
                failure = Error::make(kHostErrorDomain, kHostFileUnreadable, e.what());
            }
            {
                std::lock_guard lock(mutex);
                slots[k].failure = std::move(failure);
                slots[k].done = true;
            }
            readOne.notify_all();
        }
        Image::finishThread();
    };
    // Joined however this function ends: they read found and slots.
    struct Readers {
        std::vector<std::thread> threads;
        ~Readers() {
            for (auto& thread : threads) thread.join();
        }
    } readers;
    size_t count = std::min<size_t>(usableCores(), found.size());
    for (size_t t = 1; t < count; ++t) readers.threads.emplace_back(readLoop);
    std::vector<uint32_t> stills;
    for (size_t k = 0; k < found.size(); ++k) {
        if (readers.threads.empty()) {
            // One core: this thread reads them itself.
            if (found[k].photo) slots[k].failure = readInto(*found[k].photo);
        } else {
            std::unique_lock lock(mutex);
            readOne.wait(lock, [&] { return slots[k].done; });
        }
        if (!found[k].photo) {
            skipped_.push_back(std::move(found[k].skipped));
            continue;
        }
        if (slots[k].failure) {
            const fs::path& path = found[k].photo->path;
            TROVEL_LOG_WARN("Leaving out %@: %@", path.string(),
                            slots[k].failure.localizedDescription());
            skipped_.push_back({path, slots[k].failure});
            continue;
        }
        auto index = static_cast<uint32_t>(photos_.size());
        photos_.push_back(std::move(*found[k].photo));
        ReadState& state = reads_[index];
        std::call_once(state.once, [&] { state.done = true; });
        if (!options_.expectedExport || !options_.renderAhead || photos_.back().movie ||
            sendsOriginal(photos_.back(), *options_.expectedExport))
            continue;
        // The export is expected with these options: the first photos render while the rest
        // of the selection is read (and the exporter logs in), so the first upload can begin
        // long before every photo's metadata is known.
        stills.push_back(index);
        // Planned again as the selection grows, at each doubling: a plan keeps the renders of
        // the one before, and only a window of them runs at a time, so half the photos read
        // keep every thread busy; planning after every photo was quadratic in the selection.
        if ((stills.size() & (stills.size() - 1)) == 0)
            renderAhead_.plan(stills, *options_.expectedExport);
    }
    if (!stills.empty() && (stills.size() & (stills.size() - 1)) != 0)
        renderAhead_.plan(stills, *options_.expectedExport);
}

Error LocalFilesHost::readFile(uint32_t index) const {
    return readInto(photos_[index]);
}

Error LocalFilesHost::readInto(Photo& photo) {
    if (photo.movie) return {};
    const fs::path& path = photo.path;
    Error error;
    auto info = Image::readInfo(path, &error);
    if (!info) {
        // A picture of a known kind that this system's libvips has no loader for (a module
        // not installed, a loader blocked) says so, rather than that the file is broken.
        uint32_t kind = stillFormatOfFile(path);
        if (kind != 0 && !canReadFormat(kind))
            return Error::make(kHostErrorDomain, kHostFileUnreadable,
                               format(localized("Cannot read %@: this system cannot read %@ "
                                                "photos (libvips has no loader for them)"),
                                      path.string(), formatName(kind)));
        return Error::make(kHostErrorDomain, kHostFileUnreadable, error.localizedDescription());
    }
    photo.format = stillFormatForFile(path, info->loader);
    photo.size = {static_cast<double>(info->displayWidth()),
                  static_cast<double>(info->displayHeight())};
    photo.orientation = info->orientation;
    if (auto metadata = readMetadata(path, &error)) {
        if (metadata->title) photo.title = *metadata->title;
        photo.keywords = std::move(metadata->keywords);
        photo.comments = std::move(metadata->comments);
        photo.exif = std::move(metadata->exif);
    } else {
        // The picture itself is fine; it goes without title, keywords and position.
        TROVEL_LOG_WARN("%@", error.localizedDescription());
    }
    return {};
}

bool LocalFilesHost::readPhoto(uint32_t index) const {
    require(index < photos_.size(), "Invalid image index");
    ReadState& state = reads_[index];
    std::call_once(state.once, [&] {
        state.failure = readFile(index);
        if (state.failure)
            TROVEL_LOG_WARN("Cannot read %@: %@", photos_[index].path.string(),
                            state.failure.localizedDescription());
        state.done = true;
    });
    return !state.failure;
}

void LocalFilesHost::takeReadsFrom(const LocalFilesHost& other) {
    std::map<fs::path, uint32_t> read;
    for (uint32_t i = 0; i < other.photos_.size(); ++i)
        // A photo read is written once and never again: done says it may be copied.
        if (other.reads_[i].done) read.emplace(other.photos_[i].path, i);
    for (uint32_t i = 0; i < photos_.size(); ++i) {
        auto it = read.find(photos_[i].path);
        if (it == read.end()) continue;
        ReadState& state = reads_[i];
        std::call_once(state.once, [&] {
            photos_[i] = other.photos_[it->second];
            state.failure = other.reads_[it->second].failure;
            state.done = true;
        });
    }
}

bool LocalFilesHost::isRead(uint32_t index) const {
    require(index < photos_.size(), "Invalid image index");
    return reads_[index].done;
}

Error LocalFilesHost::readFailure(uint32_t index) const {
    readPhoto(index);
    return reads_[index].failure;
}

void LocalFilesHost::readAhead(std::function<void(uint32_t)> onRead, unsigned threads) {
    std::lock_guard lock(readMutex_);
    require(readers_.empty(), "Metadata is already read ahead");
    onRead_ = std::move(onRead);
    // Reading a photo's header and metadata is mostly waiting for its file's first blocks.
    unsigned count = threads > 0 ? threads : std::min(usableCores(), 4u);
    for (unsigned i = 0; i < count; ++i) readers_.emplace_back([this] { readAheadLoop(); });
}

void LocalFilesHost::readFirst(const std::vector<uint32_t>& indices) {
    std::lock_guard lock(readMutex_);
    // Backwards, so that the first of them is taken first.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
        if (*it < photos_.size() && !reads_[*it].reported) readFirst_.push_back(*it);
}

void LocalFilesHost::readAheadLoop() {
    while (true) {
        uint32_t index = 0;
        {
            std::lock_guard lock(readMutex_);
            if (readStopping_) break;
            bool found = false;
            // The latest asked for first: they are the ones on screen now.
            while (!found && !readFirst_.empty()) {
                index = readFirst_.back();
                readFirst_.pop_back();
                found = !reads_[index].reported;
            }
            // Then every photo in order, also those read meanwhile by a question: each photo
            // is reported once, whoever read it.
            while (!found && readNext_ < photos_.size()) {
                index = readNext_++;
                found = !reads_[index].reported;
            }
            if (!found) break;
        }
        try {
            readPhoto(index);
            if (!reads_[index].reported.exchange(true) && onRead_) onRead_(index);
        } catch (const std::exception& e) {
            TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        }
    }
    Image::finishThread();
}

const LocalFilesHost::Photo& LocalFilesHost::photo(uint32_t index) const {
    readPhoto(index);
    return photos_[index];
}

const LocalFilesHost::Photo& LocalFilesHost::entry(uint32_t index) const {
    require(index < photos_.size(), "Invalid image index");
    return photos_[index];
}

uint32_t LocalFilesHost::imageCount() const {
    return static_cast<uint32_t>(photos_.size());
}

std::string LocalFilesHost::thumbnailPathAtIndex(uint32_t index) {
    const Photo& p = entry(index);
    if (!options_.thumbnails) return {};
    std::lock_guard lock(thumbnailMutex_);
    std::error_code ec;
    if (!p.thumbnail.empty() && fs::exists(p.thumbnail, ec)) return p.thumbnail;
    Error error;
    auto made =
        p.movie ? thumbnails_.moviePlaceholder(&error) : thumbnails_.thumbnailFor(p.path, &error);
    if (!made) {
        TROVEL_LOG_WARN("No thumbnail for %@: %@", p.path.string(), error.localizedDescription());
        return {};
    }
    photos_[index].thumbnail = made->string();
    return photos_[index].thumbnail;
}

std::string LocalFilesHost::imageTitleAtIndex(uint32_t index) const {
    return photo(index).title;
}

std::vector<std::string> LocalFilesHost::imageKeywordsAtIndex(uint32_t index) const {
    return photo(index).keywords;
}

std::optional<std::string> LocalFilesHost::imageCommentsAtIndex(uint32_t index) const {
    return photo(index).comments;
}

PixelSize LocalFilesHost::imageSizeAtIndex(uint32_t index) const {
    return photo(index).size;
}

nlohmann::json LocalFilesHost::imageExifPropertiesAtIndex(uint32_t index) const {
    return photo(index).exif;
}

std::string LocalFilesHost::sourcePathAtIndex(uint32_t index) const {
    return entry(index).path.string();
}

bool LocalFilesHost::originalIsMovieAtIndex(uint32_t index) const {
    return entry(index).movie;
}

std::string LocalFilesHost::imageFileNameAtIndex(uint32_t index) const {
    return entry(index).path.filename().string();
}

uint32_t LocalFilesHost::originalImageFormatAtIndex(uint32_t index) const {
    return photo(index).format;
}

std::string LocalFilesHost::getExtensionForImageFormat(uint32_t format) const {
    std::string extension = extensionForFormat(format);
    if (extension.empty())
        TROVEL_LOG_WARN("No file name extension for format '%@'", fourCCText(format));
    return extension;
}

Rendered LocalFilesHost::render(uint32_t index, const ImageExportOptions& options) const {
    const Photo& p = photos_[index];
    Rendered result;
    JpegOptions jpeg{jpegQualityForExportCode(options.quality) / 100.0, options.metadata != 0};
    auto jpeg_ = Image::renderFile(p.path, options.width, options.height, jpeg, &result.error);
    // libvips frees a render's pixel rows, but glibc keeps the freed memory in the arena of
    // each thread that touched it; with a render per core that held twice what was in use.
    // The first call runs alone: where nothing has used glibc's allocator yet (under
    // AddressSanitizer, which brings its own), malloc_trim starts it, and two threads starting
    // it at once crashed in mtrim walking bins not set up yet.
    static std::once_flag firstTrim;
    std::call_once(firstTrim, [] { malloc_trim(0); });
    malloc_trim(0);
    if (!jpeg_) return result;
    if (options.metadata != 0 && p.format != kFormatJpeg) {
        // libvips carries a JPEG's blocks to the render, not always another format's.
        Error error;
        if (!carryMetadata(p.path, jpeg_->data, &error))
            TROVEL_LOG_WARN("%@", error.localizedDescription());
    }
    result.ok = true;
    result.data = std::move(jpeg_->data);
    result.checksums.written = crypto::md5Hex(result.data);
    if (auto source = crypto::md5HexOfFile(p.path)) result.checksums.source = std::move(*source);
    result.size = {static_cast<double>(jpeg_->width), static_cast<double>(jpeg_->height)};
    return result;
}

bool LocalFilesHost::exportImageAtIndex(uint32_t index, const std::string& dest,
                                        const ImageExportOptions& options) {
    const Photo& p = photo(index);
    {
        std::lock_guard lock(stateMutex_);
        lastFailure_.clear();
        lastChecksums_ = {};
    }
    if (p.movie) {
        // A hard link costs nothing whatever the movie's size; a copy only across file systems.
        std::error_code ec;
        fs::remove(dest, ec);
        fs::create_hard_link(p.path, dest, ec);
        if (ec) fs::copy_file(p.path, dest, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            TROVEL_LOG_ERROR("Cannot copy %@ to %@: %@", p.path.string(), dest, ec.message());
            return false;
        }
        std::lock_guard lock(stateMutex_);
        lastExportedSize_ = {};
        return true;
    }
    if (options.format != kFormatJpeg) {
        TROVEL_LOG_ERROR("Cannot export %@ as '%@': only JPEG is written", p.path.string(),
                         fourCCText(options.format));
        return false;
    }
    // Checked here, on the caller's thread, so that a wrong option fails the call that made it.
    jpegQualityForExportCode(options.quality);
    require(options.width > 0 && options.height > 0, "Invalid image size");

    if (const Error& failure = reads_[index].failure) {
        TROVEL_LOG_ERROR("Cannot render %@: %@", p.path.string(), failure.localizedDescription());
        return false;
    }
    if (sendsOriginal(p, options)) return writeOriginal(p, dest, options);
    std::optional<Rendered> rendered = renderAhead_.take(index, options);
    if (!rendered) {
        if (options_.renderAhead && !renderAhead_.hasPlanFor(options)) {
            std::vector<uint32_t> later = toRender(index + 1, options);
            if (!later.empty()) renderAhead_.plan(later, options);
        }
        rendered = render(index, options);
    }
    if (!rendered->ok) {
        TROVEL_LOG_ERROR("Cannot render %@: %@", p.path.string(),
                         rendered->error.localizedDescription());
        std::string why = decodeFailure(p.path, p.format, rendered->error);
        std::lock_guard lock(stateMutex_);
        lastFailure_ = std::move(why);
        return false;
    }
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    out.write(rendered->data.data(), static_cast<std::streamsize>(rendered->data.size()));
    out.close();
    if (!out) {
        TROVEL_LOG_ERROR("Cannot write %@", dest);
        return false;
    }
    std::lock_guard lock(stateMutex_);
    lastExportedSize_ = rendered->size;
    lastChecksums_ = std::move(rendered->checksums);
    return true;
}

bool LocalFilesHost::sendsOriginal(const Photo& p, const ImageExportOptions& options) const {
    if (!options_.sendOriginals || p.movie || !serviceStoresAsIs(p.format) ||
        p.size.width > options.width || p.size.height > options.height)
        return false;
    if (options.metadata != 0) return true;
    // Without metadata: exiv2 rewrites the metadata of a JPEG or PNG and leaves the picture;
    // it cannot write a GIF's or a HEIC's, so those are rendered without it.
    return (p.format == kFormatJpeg || p.format == kFormatPng) && p.orientation == 1;
}

uint32_t LocalFilesHost::convertedFormatAtIndex(uint32_t index,
                                                const ImageExportOptions& options) const {
    if (!isRead(index) || reads_[index].failure) return 0;
    const Photo& p = entry(index);
    if (p.movie || p.format == 0 || p.format == options.format ||
        exportedImageFormatAtIndex(index, options) != options.format)
        return 0;
    return p.format;
}

uint32_t LocalFilesHost::exportedImageFormatAtIndex(uint32_t index,
                                                    const ImageExportOptions& options) const {
    const Photo& p = photo(index);
    if (p.movie || options.format != kFormatJpeg || options.width <= 0 || options.height <= 0)
        return options.format;
    return sendsOriginal(p, options) ? p.format : options.format;
}

bool LocalFilesHost::writeOriginal(const Photo& p, const std::string& dest,
                                   const ImageExportOptions& options) {
    // A copy, not a link: whatever later rewrites the exported file must not reach the
    // user's own.
    std::error_code ec;
    fs::copy_file(p.path, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        TROVEL_LOG_ERROR("Cannot copy %@ to %@: %@", p.path.string(), dest, ec.message());
        return false;
    }
    Error error;
    if (options.metadata == 0 && !stripMetadata(dest, &error)) {
        TROVEL_LOG_ERROR("%@", error.localizedDescription());
        return false;
    }
    TROVEL_LOG_DEBUG("Sending the original of %@", p.path.string());
    std::lock_guard lock(stateMutex_);
    lastExportedSize_ = p.size;
    return true;
}

std::vector<uint32_t> LocalFilesHost::toRender(uint32_t from,
                                               const ImageExportOptions& options) const {
    std::vector<uint32_t> stills;
    for (uint32_t i = from; i < photos_.size(); ++i)
        if (!entry(i).movie && !sendsOriginal(photo(i), options)) stills.push_back(i);
    return stills;
}

PixelSize LocalFilesHost::lastExportedImageSize() const {
    std::lock_guard lock(stateMutex_);
    return lastExportedSize_;
}

std::string LocalFilesHost::lastExportFailure() const {
    std::lock_guard lock(stateMutex_);
    return lastFailure_;
}

ExportedChecksums LocalFilesHost::lastExportedChecksums() const {
    std::lock_guard lock(stateMutex_);
    return lastChecksums_;
}

void LocalFilesHost::prefetch(const std::vector<uint32_t>& indices,
                              const ImageExportOptions& options) {
    jpegQualityForExportCode(options.quality);
    require(options.width > 0 && options.height > 0, "Invalid image size");
    std::vector<uint32_t> stills;
    for (uint32_t index : indices)
        if (!photo(index).movie && !sendsOriginal(photo(index), options)) stills.push_back(index);
    renderAhead_.plan(stills, options);
}

void LocalFilesHost::cancelPrefetch() {
    renderAhead_.cancel();
}

void LocalFilesHost::setExporter(HostedExporter* exporter) {
    std::lock_guard lock(stateMutex_);
    exporter_ = exporter;
}

void LocalFilesHost::setProgressObserver(std::function<void(const ExportProgress&)> observer) {
    std::lock_guard lock(stateMutex_);
    observer_ = std::move(observer);
}

HostedExporter* LocalFilesHost::currentExporter() const {
    std::lock_guard lock(stateMutex_);
    return exporter_;
}

void LocalFilesHost::clickExport() {
    HostedExporter* exporter = currentExporter();
    if (!exporter) {
        TROVEL_LOG_WARN("Export pressed without an exporter");
        return;
    }
    exporter->startExport(exporter->getDestinationPath());
}

void LocalFilesHost::startExport() {
    HostedExporter* exporter = currentExporter();
    if (!exporter) {
        TROVEL_LOG_WARN("Export started without an exporter");
        return;
    }
    if (exportRunning_) {
        TROVEL_LOG_WARN("Export started while one is running");
        return;
    }
    joinRun();
    std::string path = exporter->getDestinationPath();
    {
        std::lock_guard lock(stateMutex_);
        progressEnded_ = false;
    }
    exportRunning_ = true;
    exportThread_ = std::thread([this, exporter, path] {
        try {
            exporter->performExport(path);
        } catch (const std::exception& e) {
            // Nothing above this std::thread catches: an escaping exception would end the process.
            TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        }
        Image::finishThread();
        exportRunning_ = false;
    });
    progressThread_ = std::thread([this] { showProgress(); });
}

void LocalFilesHost::showProgress() {
    std::optional<ExportProgress> shown;
    std::unique_lock lock(stateMutex_);
    while (!stopping_) {
        HostedExporter* exporter = exporter_;
        auto observer = observer_;
        lock.unlock();
        ExportProgress now;
        if (exporter) {
            exporter->lockProgress();
            if (const ExportProgress* record = exporter->progress()) now = *record;
            exporter->unlockProgress();
        }
        if (!shown || !sameProgress(now, *shown)) {
            shown = now;
            if (observer) {
                try {
                    observer(now);
                } catch (const std::exception& e) {
                    // A failing observer must not end the progress thread (nothing above it).
                    TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
                }
            }
        }
        // Renders of photos the exporter will no longer ask for are wasted work.
        if (now.shouldCancel) renderAhead_.cancel();
        lock.lock();
        if (now.shouldStop || now.shouldCancel) {
            progressEnded_ = true;
            progressChanged_.notify_all();
            return;
        }
        progressChanged_.wait_for(lock, options_.progressInterval, [this] { return stopping_; });
    }
}

void LocalFilesHost::waitForExport() {
    if (exportThread_.joinable()) exportThread_.join();
}

bool LocalFilesHost::waitForProgressEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(stateMutex_);
    return progressChanged_.wait_for(lock, timeout, [this] { return progressEnded_; });
}

void LocalFilesHost::joinRun() {
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    progressChanged_.notify_all();
    if (progressThread_.joinable()) progressThread_.join();
    if (exportThread_.joinable()) exportThread_.join();
    std::lock_guard lock(stateMutex_);
    stopping_ = false;
}

}  // namespace trovel::host
