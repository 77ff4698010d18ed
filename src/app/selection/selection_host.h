// The export manager the window's coordinator talks to: it stands for the current selection of
// local files and forwards to a LocalFilesHost, which is replaced (between exports) when
// photos are added. Also the expansion of dropped or named folders into their photos.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/local_files_host.h"
#include "platform/export_protocols.h"

namespace trovel {

// Files named and the supported files of folders named (each folder's sorted by name, not
// descending into subfolders); anything else named is kept, so the host names it when it
// leaves it out.
std::vector<std::filesystem::path> expandSelection(const std::vector<std::filesystem::path>& items);
bool isSupportedFile(const std::filesystem::path& path);

class SelectionHost : public ExportImageProtocol {
public:
    SelectionHost();

    // Takes the new selection. Only between exports: the old host is destroyed here.
    void replace(std::unique_ptr<host::LocalFilesHost> host);
    host::LocalFilesHost* current() const { return host_.get(); }
    // The files of the selection, in order.
    std::vector<std::filesystem::path> files() const;
    void setExporter(host::HostedExporter* exporter);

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
    uint32_t exportedImageFormatAtIndex(uint32_t index,
                                        const ImageExportOptions& options) const override;
    uint32_t convertedFormatAtIndex(uint32_t index,
                                    const ImageExportOptions& options) const override;
    bool exportImageAtIndex(uint32_t index, const std::string& dest,
                            const ImageExportOptions& options) override;
    PixelSize lastExportedImageSize() const override;
    std::string lastExportFailure() const override;
    ExportedChecksums lastExportedChecksums() const override;
    void clickExport() override;
    void startExport() override;

private:
    std::unique_ptr<host::LocalFilesHost> host_;
    host::HostedExporter* exporter_ = nullptr;
};

// What the selection says of a photo before its file is read: its name as its title and no
// metadata, answered at once. The window makes its records from these and lets them take the
// read answers when they come (ZTSmugMugImageObject::takeMetadataFrom).
class UnreadAnswers : public ExportImageProtocol {
public:
    explicit UnreadAnswers(const SelectionHost& host) : host_(host) {}

    uint32_t imageCount() const override { return host_.imageCount(); }
    std::string thumbnailPathAtIndex(uint32_t) override { return {}; }
    std::string imageTitleAtIndex(uint32_t index) const override;
    std::vector<std::string> imageKeywordsAtIndex(uint32_t) const override { return {}; }
    std::optional<std::string> imageCommentsAtIndex(uint32_t) const override { return {}; }
    PixelSize imageSizeAtIndex(uint32_t) const override { return {}; }
    nlohmann::json imageExifPropertiesAtIndex(uint32_t) const override {
        return nlohmann::json::object();
    }
    std::string sourcePathAtIndex(uint32_t index) const override {
        return host_.sourcePathAtIndex(index);
    }
    bool originalIsMovieAtIndex(uint32_t index) const override {
        return host_.originalIsMovieAtIndex(index);
    }
    std::string imageFileNameAtIndex(uint32_t index) const override {
        return host_.imageFileNameAtIndex(index);
    }
    // Nothing below is asked of a record being made; answered as "not known".
    uint32_t originalImageFormatAtIndex(uint32_t) const override { return 0; }
    std::string getExtensionForImageFormat(uint32_t) const override { return {}; }
    bool exportImageAtIndex(uint32_t, const std::string&, const ImageExportOptions&) override {
        return false;
    }
    PixelSize lastExportedImageSize() const override { return {}; }
    void clickExport() override {}
    void startExport() override {}

private:
    const SelectionHost& host_;
};

}  // namespace trovel
