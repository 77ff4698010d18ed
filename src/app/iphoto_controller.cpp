// Answers to the host, the export to files and the progress record.
#include "app/iphoto_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "app/ledger_records.h"
#include "platform/crypto.h"
#include "platform/export_folder.h"
#include "platform/format.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/ui/alert_presenter.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"

namespace trovel {

namespace {

std::shared_ptr<ZTTrovelPreferences> prefs() {
    return ZTTrovelPreferences::sharedDefaults();
}

// A photo that failed before it reached the upload side; shown in the error list as its text.
Error exportError(const std::string& text) {
    return Error::make("org.trovel.export", 1, text);
}

std::string folderProblem(const Error& error) {
    return format(localized("No private folder for the exported files: %@"),
                  error.localizedDescription());
}

}  // namespace

ZTTroveliPhotoController::ZTTroveliPhotoController(ExportImageProtocol* exportManager)
    : exportManager_(exportManager) {}

std::shared_ptr<ZTTroveliPhotoController> ZTTroveliPhotoController::initWithExportImageObj(
    ExportImageProtocol* exportManager) {
    try {
        auto controller = std::make_shared<ZTTroveliPhotoController>(exportManager);
        log::system("Loading plugin...");
        log::system("Done loading...");
        return controller;
    } catch (const std::exception& e) {
        // The host is handed no exporter, never an exception it cannot catch.
        log::system(format("An exception occurred loading the plugin %@", e.what()));
        return nullptr;
    }
}

std::string ZTTroveliPhotoController::requiredFileType() const {
    return exportManager_->imageCount() < 2 ? "jpg" : "";
}

std::string ZTTroveliPhotoController::defaultFileName() const {
    return exportManager_->imageCount() < 2 ? "qbe-0" : "";
}

void ZTTroveliPhotoController::clickExport() {
    exportManager_->clickExport();
}

bool ZTTroveliPhotoController::performKeyEquivalent(char32_t key) {
    requireMainThread();
    if (key != 0x03 && key != 0x0A && key != 0x0C && key != 0x0D) {
        return false;
    }
    clickExport();
    return true;
}

void ZTTroveliPhotoController::viewWillBeActivated() {
    requireMainThread();
    TROVEL_LOG_INFO("willBeActivated");
    auto keywords = ZTTrovelKeywordStore::sharedKeywordStore();
    keywords->loadKeywords();
    uint32_t count = exportManager_->imageCount();
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records;
    records.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto record = ZTSmugMugImageObject::initWithImageProtocol(*exportManager_, i);
        record->setOriginalIndex(i);
        TROVEL_LOG_DEBUG("Thumbnail : %@", record->thumbnailPath());
        keywords->addKeywords(record->imageKeywords());
        records.push_back(std::move(record));
    }
    // A photo exported before carries its service id again, so it is replaced or skipped.
    auto account = session()->userName();
    if (auto ledger = this->ledger(); ledger && account) {
        applyLedger(*ledger, *account, records, session()->dialect().api());
    }
    setImageDetails(std::move(records));
    keywords->saveKeywords();
    startObserving();
    completeSetup();
    setProgressMessage("", 100, 0);
}

void ZTTroveliPhotoController::viewWillBeDeactivated() {
    requireMainThread();
    stopObserving();
    setImageDetails({});
}

void ZTTroveliPhotoController::showAlert(const std::string& text, const std::string& informative) {
    if (auto presenter = AlertPresenter::installed()) {
        presenter->present({text, informative, {localized("OK")}}, [](int) {});
    } else {
        TROVEL_LOG_WARN("%@ %@", text, informative);
    }
}

bool ZTTroveliPhotoController::canStartExport(int32_t* count) {
    require(count != nullptr, "Count must not be nil");
    *count = 0;
    for (const auto& record : imageDetails()) {
        if (record->shouldExport()) {
            ++*count;
        }
    }
    TROVEL_LOG_DEBUG("Export count %d", *count);
    return *count > 0 && currentAlbum() != nullptr;
}

bool ZTTroveliPhotoController::shouldStartExport() {
    requireMainThread();
    if (!session()->isLoggedIn()) {
        TROVEL_LOG_DEBUG("exportManagerShouldBeginExport but not logged in");
        showAlert(localized("You must be logged in to export images"));
        return false;
    }
    int32_t count = 0;
    if (!canStartExport(&count)) {
        showAlert(count == 0 ? localized("There are no images to upload")
                             : localized("You must select a destination gallery"));
        return false;
    }
    // Without a private folder the host would render into whatever path it was given: the
    // export does not start.
    Error folderError = this->folderError();
    if (!folderError) {
        makeExportFolder(tempDirectoryPath(), &folderError);
    }
    if (folderError) {
        TROVEL_LOG_ERROR("No private folder for exports: %@", folderError);
        showAlert(folderProblem(folderError));
        return false;
    }
    // Two runs for one account would each send the same photos.
    std::string busy;
    if (!holdRunLock(&busy)) {
        showAlert(busy);
        return false;
    }
    TROVEL_LOG_DEBUG("exportManagerShouldBeginExport");
    setProgressMessage(localized("Starting upload"));
    createUploadManager(count);
    return true;
}

void ZTTroveliPhotoController::startExport(const std::string&) {
    requireMainThread();
    // The run's cancel flag is cleared when the run begins, before the host's thread starts,
    // so a cancel that comes at once is not lost.
    if (!shouldStartExport()) {
        return;
    }
    exportManager_->startExport();
    preventSleep();
}

std::string ZTTroveliPhotoController::uniqueFilePath(const std::string& folder,
                                                     const std::string& base,
                                                     const std::string& ext) {
    std::filesystem::path dir(folder);
    std::filesystem::path candidate = dir / (base + "." + ext);
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
        candidate = dir / (format("%@_%d", base, n) + "." + ext);
    }
    return candidate.string();
}

bool ZTTroveliPhotoController::exportManagerShouldExportImageAtIndex(uint32_t index) {
    auto record = imageDetailsForIndex(index);
    if (!record || !record->shouldExport() || !record->smugMugImage()) {
        return false;
    }
    run_.noteExported();
    return true;
}

bool ZTTroveliPhotoController::resizeImageToPath(const std::string& path) {
    ExportSize size = prefs()->exportSize();
    // A file that is no image is uploaded as written; one that fits is left alone. Only the
    // header is read for that: decoding every exported photo again would double the work.
    auto info = Image::readInfo(path);
    if (!info) {
        return false;
    }
    if (info->displayWidth() <= static_cast<int>(size.width) &&
        info->displayHeight() <= static_cast<int>(size.height)) {
        return false;
    }
    Error error;
    bool scaled = Image::scaleFileDown(path, path, static_cast<int>(size.width),
                                       static_cast<int>(size.height), JpegOptions{}, &error);
    if (!scaled && error) {
        TROVEL_LOG_INFO("The file stays as written: %@", error);
    }
    return scaled;
}

std::optional<std::string> ZTTroveliPhotoController::sentChecksum(
    const ZTSmugMugImageObject& record) {
    int64_t at = record.originalIndex();
    if (at < 0 || at >= static_cast<int64_t>(exportManager_->imageCount())) return std::nullopt;
    auto i = static_cast<uint32_t>(at);
    // A movie is sent from its own bytes.
    if (exportManager_->originalIsMovieAtIndex(i))
        return crypto::md5HexOfFile(exportManager_->sourcePathAtIndex(i));
    // Beside the run's exports (private, on disk: a render can be large), in a folder of its
    // own, so nothing of the run's is touched.
    Error folderError;
    if (!makeExportFolder(tempDirectoryPath(), &folderError)) {
        TROVEL_LOG_WARN("No folder to render %@ in: %@", record.imageTitle(), folderError);
        return std::nullopt;
    }
    std::string pattern = tempDirectoryPath() + "/check-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        TROVEL_LOG_WARN("No folder to render %@ in: %@", record.imageTitle(), std::strerror(errno));
        return std::nullopt;
    }
    std::filesystem::path folder(name.data());
    ImageExportOptions options = exportOptions();
    // Named as exportOne names it: what is written is the same file.
    std::string base =
        std::filesystem::path(exportManager_->imageFileNameAtIndex(i)).stem().string();
    std::string ext = exportManager_->getExtensionForImageFormat(
        exportManager_->exportedImageFormatAtIndex(i, options));
    std::string file = uniqueFilePath(folder.string(), base, ext);
    std::optional<std::string> sum;
    try {
        if (exportManager_->exportImageAtIndex(i, file, options)) {
            resizeImageToPath(file);
            sum = crypto::md5HexOfFile(file);
        }
    } catch (const std::exception& e) {
        TROVEL_LOG_WARN("Cannot render %@ to compare it: %@", record.imageTitle(), e.what());
    }
    removeTreeNoFollow(folder.string());
    return sum;
}

ImageExportOptions ZTTroveliPhotoController::exportOptions() {
    auto p = prefs();
    ImageExportOptions options;
    options.quality = p->exportQuality();
    ExportSize size = p->exportSize();
    options.width = static_cast<int32_t>(size.width);
    options.height = static_cast<int32_t>(size.height);
    options.metadata = p->shouldExportMetaData() ? 3 : 0;
    return options;
}

bool ZTTroveliPhotoController::placeMovie(const std::string& source, std::string& file) {
    // A movie can be gigabytes: it is sent from its own bytes, never copied. A hard link in the
    // export folder keeps the unique name; across file systems (or where links are refused)
    // the upload reads the source itself.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    bool readable = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!readable) {
        TROVEL_LOG_ERROR("Cannot read movie %@", source);
        return false;
    }
    if (::link(source.c_str(), file.c_str()) != 0) {
        TROVEL_LOG_INFO("Sending movie %@ from where it is (no link: %@)", source,
                        std::strerror(errno));
        file = source;
    }
    return true;
}

std::string ZTTroveliPhotoController::convertedFrom(const ZTSmugMugImageObject& record) {
    int64_t index = record.originalIndex();
    if (index < 0 || index >= static_cast<int64_t>(exportManager_->imageCount()) ||
        exportManager_->originalIsMovieAtIndex(static_cast<uint32_t>(index))) {
        return {};
    }
    uint32_t original =
        exportManager_->convertedFormatAtIndex(static_cast<uint32_t>(index), exportOptions());
    if (original == 0) {
        return {};
    }
    std::string kind = exportManager_->getExtensionForImageFormat(original);
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return kind;
}

void ZTTroveliPhotoController::exportOne(uint32_t i, const ImageExportOptions& options) {
    auto record = imageDetailsForIndex(i);
    bool movie = exportManager_->originalIsMovieAtIndex(i);
    // A still sent as its original keeps its own format's extension.
    uint32_t formatCode = movie ? exportManager_->originalImageFormatAtIndex(i)
                                : exportManager_->exportedImageFormatAtIndex(i, options);
    std::string base =
        std::filesystem::path(exportManager_->imageFileNameAtIndex(i)).stem().string();
    std::string ext = exportManager_->getExtensionForImageFormat(formatCode);
    std::string file = uniqueFilePath(tempDirectoryPath(), base, ext);
    PixelSize original = exportManager_->imageSizeAtIndex(i);
    TROVEL_LOG_INFO("Exporting file to %@ original %@ (%d x %d)", file,
                    exportManager_->sourcePathAtIndex(i), static_cast<int>(original.width),
                    static_cast<int>(original.height));
    bool written;
    if (movie) {
        written = placeMovie(exportManager_->sourcePathAtIndex(i), file);
    } else {
        written = exportManager_->exportImageAtIndex(i, file, options);
    }
    if (!written && isCancelled()) {
        // A cancel takes the export folder away while the photo is written: it was not sent,
        // and the run names it so, not as a failure.
        TROVEL_LOG_INFO("Cancelled while writing %@", file);
        return;
    }
    if (!written) {
        // This photo fails; the others still go. What the host left behind goes with the
        // folder at the end of the run. The host's reason names the user's photo; the
        // export's file is only ours.
        std::string text = exportManager_->lastExportFailure();
        if (text.empty()) text = format(localized("Unable to create %@"), file);
        setProgressMessage(text);
        run_.imageFailed(record, exportError(text));
        return;
    }
    PixelSize last = exportManager_->lastExportedImageSize();
    TROVEL_LOG_INFO("Last image export size (%f x %f)", last.width, last.height);
    // Sums the host took while rendering spare this thread reading both files again.
    ExportedChecksums sums = movie ? ExportedChecksums{} : exportManager_->lastExportedChecksums();
    if (!movie && resizeImageToPath(file)) {
        sums.written.clear();
    }
    record->setSourceMD5Sum(std::move(sums.source));
    auto image = record->smugMugImage();
    if (image->albumId() == 0) {
        if (auto current = album()) {
            image->setAlbumId(current->albumId());
        }
    }
    auto account = session()->userName();
    if (auto ledger = this->ledger(); ledger && account) {
        // What the service holds of the photo in the gallery it goes to: that copy is the one
        // replaced or skipped, whichever gallery the record was shown with.
        applyLedgerFor(*ledger, *account, *record, ledgerGalleryOf(*session(), image->albumId()),
                       session()->dialect().api());
    } else if (image->imageId() != 0 && record->originalAlbumId() != 0 &&
               image->albumId() != record->originalAlbumId()) {
        // The earlier copy lies in another gallery: the photo goes where the user said, as a
        // new image there, not as a replacement of the old one.
        TROVEL_LOG_INFO("%@ goes to another gallery than its earlier copy: a new upload",
                        record->imageTitle());
        image->setImageId(0);
        image->setKey({});
        image->setUrl({});
        record->setCurrentMD5Sum(std::nullopt);
        record->setReplaceExisting(false);
    }
    record->addKeywords(prefs()->includedKeywords());
    image->setFileName(file, std::move(sums.written));
    uploadImage(record);
}

void ZTTroveliPhotoController::performExport(const std::string& path) {
    log::system(format("performExport path: %@", path));
    uint32_t count = exportManager_->imageCount();
    // The photos that reached the upload side or its error list; every other photo of the
    // run is listed as failed before this returns, so the run cannot wait for it.
    std::set<const ZTSmugMugImageObject*> dealtWith;
    Error stopped;
    try {
        ImageExportOptions options = exportOptions();
        setProgressMessage(localized("Exporting"), count > 0 ? count - 1 : 0, 0);
        progress_.setIndeterminate(false);
        if (count < 1) {
            return;
        }
        Error folderError;
        if (!makeExportFolder(tempDirectoryPath(), &folderError)) {
            // Never the current folder: without a private one nothing is written.
            TROVEL_LOG_ERROR("No private folder for exports: %@", folderError);
            stopped = exportError(folderProblem(folderError));
        } else if (!isCancelled()) {
            // In the records' order, which is the order the user gave the photos (a front end
            // with a review grid puts them in its order first), not the host's.
            for (const auto& marked : imageDetails()) {
                auto i = static_cast<uint32_t>(marked->originalIndex());
                if (i >= count || !exportManagerShouldExportImageAtIndex(i)) {
                    continue;
                }
                auto record = imageDetailsForIndex(i);
                try {
                    exportOne(i, options);
                } catch (const std::exception& e) {
                    // A setting the host refuses, a file that vanished: this photo fails with
                    // the reason, and the next is tried.
                    TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
                    run_.imageFailed(
                        record,
                        exportError(format(localized("Unable to export the photo: %@"), e.what())));
                }
                dealtWith.insert(record.get());
                // A service that stopped answering gets no more photos: the rest are not sent.
                if (isCancelled() || run_.stoppedAnswering()) {
                    return;
                }
            }
        }
    } catch (const std::exception& e) {
        // The photos not dealt with yet fail with this reason below, so the run can end.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        stopped = exportError(format(localized("Unable to export the photo: %@"), e.what()));
    }
    if (isCancelled() || run_.stoppedAnswering()) {
        return;
    }
    Error reason = stopped ? stopped : exportError(localized("The photo was not exported"));
    for (const auto& record : imageDetails()) {
        if (!record->shouldExport() || dealtWith.count(record.get())) {
            continue;
        }
        try {
            run_.imageFailed(record, reason);
        } catch (const std::exception& e) {
            // One record that cannot be listed must not keep the others from being listed.
            TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        }
    }
}

void ZTTroveliPhotoController::cancelExport() {
    run_.cancel();
    auto self = std::static_pointer_cast<ZTTroveliPhotoController>(shared_from_this());
    MainQueue::main().async([self] {
        self->tidyUp();
        self->followExportGalleryAgain();
    });
    progress_.markCancelled();
}

}  // namespace trovel
