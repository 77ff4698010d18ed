// A small scripted photo host for the upload engine's tests: photos are table rows.
#pragma once

#include <string>
#include <vector>

#include "platform/export_protocols.h"

namespace trovel::testing {

// Answers the export interface from rows that a test fills in, so that photo records can be built
// without a running photo application. Each per-photo question is answered by index from the
// photos list, while thumbnail path, format and extension are fixed and exporting does nothing.
// Tests fill rows with designated initializers, which must follow the member order, so reordering
// the members breaks them.
struct FakePhoto {
    std::string title{};
    std::vector<std::string> keywords{};
    std::optional<std::string> comments{};
    PixelSize size{3000, 2000};
    // An empty object rather than JSON null, so a photo without metadata still offers something to
    // look keys up in.
    nlohmann::json exif = nlohmann::json::object();
    std::string sourcePath = "/photos/source.jpg";
    bool isMovie = false;
};

class FakeHost : public ExportImageProtocol {
public:
    // Read through at(), so an index past the end throws std::out_of_range.
    std::vector<FakePhoto> photos;

    uint32_t imageCount() const override { return static_cast<uint32_t>(photos.size()); }
    std::string thumbnailPathAtIndex(uint32_t) override { return "/thumbs/t.jpg"; }
    std::string imageTitleAtIndex(uint32_t i) const override { return photos.at(i).title; }
    std::vector<std::string> imageKeywordsAtIndex(uint32_t i) const override {
        return photos.at(i).keywords;
    }
    std::optional<std::string> imageCommentsAtIndex(uint32_t i) const override {
        return photos.at(i).comments;
    }
    PixelSize imageSizeAtIndex(uint32_t i) const override { return photos.at(i).size; }
    nlohmann::json imageExifPropertiesAtIndex(uint32_t i) const override {
        return photos.at(i).exif;
    }
    std::string sourcePathAtIndex(uint32_t i) const override { return photos.at(i).sourcePath; }
    bool originalIsMovieAtIndex(uint32_t i) const override { return photos.at(i).isMovie; }
    std::string imageFileNameAtIndex(uint32_t i) const override { return photos.at(i).title; }
    uint32_t originalImageFormatAtIndex(uint32_t) const override { return 0x6D703476; }  // 'mp4v'
    std::string getExtensionForImageFormat(uint32_t) const override { return "mp4"; }
    // Reports failure and writes no file, so a test that needs an exported image has to override
    // this.
    bool exportImageAtIndex(uint32_t, const std::string&, const ImageExportOptions&) override {
        return false;
    }
    PixelSize lastExportedImageSize() const override { return {}; }
    void clickExport() override {}
    void startExport() override {}
};

}  // namespace trovel::testing
