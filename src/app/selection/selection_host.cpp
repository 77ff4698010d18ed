// The window's selection of local files.
#include "app/selection/selection_host.h"

#include <algorithm>
#include <cctype>

#include "host/formats.h"

namespace trovel {

namespace fs = std::filesystem;

// Judges by name alone: the file is not opened and need not exist, so a folder called "trip.jpg"
// passes too. Callers that need a real file check that themselves, as expandSelection does.
bool isSupportedFile(const fs::path& path) {
    if (host::movieFormatForPath(path)) return true;
    std::string ext = path.extension().string();
    // Lowering the copy lets "IMG.JPG" match ".jpg". The lambda takes unsigned char because
    // tolower is undefined for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Entries must be lower case and keep the dot, since extension() returns it.
    static const char* const kStills[] = {".jpg", ".jpeg", ".jpe",  ".png",  ".tif", ".tiff",
                                          ".gif", ".webp", ".heic", ".heif", ".avif"};
    return std::find(std::begin(kStills), std::end(kStills), ext) != std::end(kStills);
}

std::vector<fs::path> expandSelection(const std::vector<fs::path>& items) {
    std::vector<fs::path> out;
    for (const auto& item : items) {
        std::error_code ec;
        // On an error this returns false, so a missing path is kept as if it were a file.
        if (!fs::is_directory(item, ec)) {
            out.push_back(item);
            continue;
        }
        std::vector<fs::path> inside;
        // An entry whose type can't be read is passed over, because a successful increment clears
        // ec before the condition tests it. Failing to open or advance ends this folder quietly,
        // keeping what was found.
        for (fs::directory_iterator it(item, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && isSupportedFile(it->path()))
                inside.push_back(it->path());
        // Directory order is unspecified, so sorting makes the result repeatable. Names compare
        // character by character: IMG_10 comes before IMG_2.
        std::sort(inside.begin(), inside.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
        out.insert(out.end(), inside.begin(), inside.end());
    }
    return out;
}

// Starts with a host of no files, so the forwarding calls below have a host before the first
// replace.
SelectionHost::SelectionHost() {
    host::HostOptions options;
    options.thumbnails = false;
    host_ = std::make_unique<host::LocalFilesHost>(std::vector<fs::path>{}, options);
}

// The new host must not be null. It gets the remembered exporter before it takes over, as
// setExporter reached only the host of its time.
void SelectionHost::replace(std::unique_ptr<host::LocalFilesHost> host) {
    host->setExporter(exporter_);
    host_ = std::move(host);
}

// Position i in the result is the photo's index i in the current host.
std::vector<fs::path> SelectionHost::files() const {
    std::vector<fs::path> out;
    for (uint32_t i = 0; i < host_->imageCount(); ++i)
        out.emplace_back(host_->sourcePathAtIndex(i));
    return out;
}

// Kept as well as forwarded, so that replace can hand it to later hosts.
void SelectionHost::setExporter(host::HostedExporter* exporter) {
    exporter_ = exporter;
    host_->setExporter(exporter);
}

// From here on calls go to whichever host is current, so an index from before a replace may mean
// another photo.
uint32_t SelectionHost::imageCount() const {
    return host_->imageCount();
}
std::string SelectionHost::thumbnailPathAtIndex(uint32_t index) {
    return host_->thumbnailPathAtIndex(index);
}
std::string SelectionHost::imageTitleAtIndex(uint32_t index) const {
    return host_->imageTitleAtIndex(index);
}
std::vector<std::string> SelectionHost::imageKeywordsAtIndex(uint32_t index) const {
    return host_->imageKeywordsAtIndex(index);
}
std::optional<std::string> SelectionHost::imageCommentsAtIndex(uint32_t index) const {
    return host_->imageCommentsAtIndex(index);
}
PixelSize SelectionHost::imageSizeAtIndex(uint32_t index) const {
    return host_->imageSizeAtIndex(index);
}
nlohmann::json SelectionHost::imageExifPropertiesAtIndex(uint32_t index) const {
    return host_->imageExifPropertiesAtIndex(index);
}
std::string SelectionHost::sourcePathAtIndex(uint32_t index) const {
    return host_->sourcePathAtIndex(index);
}
bool SelectionHost::originalIsMovieAtIndex(uint32_t index) const {
    return host_->originalIsMovieAtIndex(index);
}
std::string SelectionHost::imageFileNameAtIndex(uint32_t index) const {
    return host_->imageFileNameAtIndex(index);
}
uint32_t SelectionHost::originalImageFormatAtIndex(uint32_t index) const {
    return host_->originalImageFormatAtIndex(index);
}
std::string SelectionHost::getExtensionForImageFormat(uint32_t format) const {
    return host_->getExtensionForImageFormat(format);
}
uint32_t SelectionHost::exportedImageFormatAtIndex(uint32_t index,
                                                   const ImageExportOptions& options) const {
    return host_->exportedImageFormatAtIndex(index, options);
}
uint32_t SelectionHost::convertedFormatAtIndex(uint32_t index,
                                               const ImageExportOptions& options) const {
    return host_->convertedFormatAtIndex(index, options);
}
bool SelectionHost::exportImageAtIndex(uint32_t index, const std::string& dest,
                                       const ImageExportOptions& options) {
    return host_->exportImageAtIndex(index, dest, options);
}
// This and the two calls below ask the current host, so read them before a replace sends them to a
// different one.
PixelSize SelectionHost::lastExportedImageSize() const {
    return host_->lastExportedImageSize();
}
std::string SelectionHost::lastExportFailure() const {
    return host_->lastExportFailure();
}
ExportedChecksums SelectionHost::lastExportedChecksums() const {
    return host_->lastExportedChecksums();
}
void SelectionHost::clickExport() {
    host_->clickExport();
}
void SelectionHost::startExport() {
    host_->startExport();
}

// Built from the path alone: "Beach.day.jpg" gives "Beach.day", as stem() drops only the last
// extension.
std::string UnreadAnswers::imageTitleAtIndex(uint32_t index) const {
    // The host's own title for a photo without one in its metadata.
    return std::filesystem::path(host_.sourcePathAtIndex(index)).stem().string();
}

}  // namespace trovel
