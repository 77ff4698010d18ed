// The record of one photo chosen for export: the host's metadata, the caption, keywords and
// position to send, the user's per-photo choices, and the remote image record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_image.h"
#include "platform/export_protocols.h"
#include "upload/upload_outcome.h"

namespace trovel {

extern const char* const kExportKeyVersionName;
extern const char* const kExportKeyKeywords;
extern const char* const kExportKeyProjectName;
extern const char* const kExportKeyUniqueID;
extern const char* const kExportKeyComments;
extern const char* const kExportKeyImageSize;

class ZTSmugMugImageObject {
public:
    // Builds the record of the photo at index from the host's answers.
    static std::shared_ptr<ZTSmugMugImageObject> initWithImageProtocol(ExportImageProtocol& manager,
                                                                       uint32_t index);

    // Takes the host's answers for a photo whose record was made before its file was read (from
    // its name alone): the details, title, size and position become those of read, a record
    // made from the host now; the caption and keywords too, unless they were changed since
    // they were composed (a user's edit is kept).
    void takeMetadataFrom(const ZTSmugMugImageObject& read);

    void updateCaption();
    void updateTitle();
    std::vector<std::string> imageKeywords() const;
    void setImageKeywords(const std::vector<std::string>& keywords);
    void updateKeywords();
    // The always-added or never-sent keyword lists changed; noLongerIncluded were taken off the
    // always-added list. Keywords the user has not edited are composed again from the host's
    // (updateKeywords); the user's own stay as typed (imageKeywords applies the lists), without
    // the always-added keywords taken off (unless the host's own).
    void keywordListsChanged(const std::vector<std::string>& noLongerIncluded);
    // The list with the always-added keywords in and the never-sent ones out, no duplicates.
    static std::vector<std::string> getCombinedKeywords(const std::vector<std::string>& keywords);
    void addKeyword(const std::string& keyword);
    void addKeywords(const std::vector<std::string>& keywords);
    std::string keywordString() const;

    // The grid's questions.
    std::string imageTitle() const;
    void setImageTitle(const std::string& caption);
    std::string imageSize() const;
    std::string versionName() const;
    std::string imageUID() const;
    std::string imageSubtitle() const;
    const std::string& imageRepresentation() const { return thumbnailPath_; }
    bool isSelectable() const { return true; }
    std::string description() const;

    const nlohmann::json& imageDetails() const { return imageDetails_; }
    bool shouldExport() const { return shouldExport_; }
    void setShouldExport(bool value) { shouldExport_ = value; }
    int64_t originalIndex() const { return originalIndex_; }
    void setOriginalIndex(int64_t index) { originalIndex_ = index; }
    const std::shared_ptr<ZTSmugMugImage>& smugMugImage() const { return smugMugImage_; }
    bool replaceExisting() const { return replaceExisting_; }
    void setReplaceExisting(bool value) { replaceExisting_ = value; }
    int32_t updateMethodOnReplace() const { return updateMethodOnReplace_; }
    void setUpdateMethodOnReplace(int32_t method) { updateMethodOnReplace_ = method; }
    double latitude() const { return latitude_; }
    double longitude() const { return longitude_; }
    // The checksum of the copy the service holds: from an earlier run's history, and renewed
    // with the checksum of what was sent (the recompressed data, when recompressed) only when
    // the service accepts a file. Nothing else changes it.
    const std::optional<std::string>& currentMD5Sum() const { return currentMD5Sum_; }
    void setCurrentMD5Sum(std::optional<std::string> sum) { currentMD5Sum_ = std::move(sum); }
    // What this run sends is made from, and what the service's copy was made from
    // (made_from.h): set before the photo is handed to the upload, which skips it when
    // they are the same.
    const std::string& madeFrom() const { return madeFrom_; }
    const std::string& serviceCopyMadeFrom() const { return serviceCopyMadeFrom_; }
    void setMadeFrom(std::string now, std::string serviceCopy) {
        madeFrom_ = std::move(now);
        serviceCopyMadeFrom_ = std::move(serviceCopy);
    }
    // The checksum of the photo's own file as the host read it to render this export's copy;
    // empty when the host gave none (the run book then reads the file).
    const std::string& sourceMD5Sum() const { return sourceMD5Sum_; }
    void setSourceMD5Sum(std::string sum) { sourceMD5Sum_ = std::move(sum); }
    int64_t imageDataSize() const { return imageDataSize_; }
    void setImageDataSize(int64_t size) { imageDataSize_ = size; }
    uint64_t originalAlbumId() const { return originalAlbumId_; }
    void setOriginalAlbumId(uint64_t id) { originalAlbumId_ = id; }
    // How the photo ended in the latest run (Pending until its upload operation is done).
    // Written on the main thread (and reset to Pending when the photo is handed over).
    PhotoOutcome outcome() const { return outcome_.load(); }
    void setOutcome(PhotoOutcome outcome) { outcome_.store(outcome); }
    // The photo's upload may have reached the service before (a resumed run): it is looked up
    // in its gallery by file name and checksum before it is sent.
    bool mayBeOnService() const { return mayBeOnService_; }
    void setMayBeOnService(bool value) { mayBeOnService_ = value; }
    const std::string& thumbnailPath() const { return thumbnailPath_; }
    bool isMovie() const { return isMovie_; }
    const std::string& title() const { return title_; }
    PixelSize size() const { return size_; }
    // When the photo was taken, as EXIF writes it ("2024:05:01 10:00:00", which sorts as text);
    // empty when the file does not say or has not been read yet.
    const std::string& dateTaken() const { return dateTaken_; }

    ZTSmugMugImageObject();

private:
    nlohmann::json imageDetails_ = nlohmann::json::object();
    bool shouldExport_ = true;
    int64_t originalIndex_ = -1;
    std::shared_ptr<ZTSmugMugImage> smugMugImage_;
    bool replaceExisting_ = false;
    int32_t updateMethodOnReplace_ = 0;
    double latitude_ = 0.0;
    double longitude_ = 0.0;
    std::optional<std::string> currentMD5Sum_;
    std::string madeFrom_;
    std::string serviceCopyMadeFrom_;
    std::string sourceMD5Sum_;
    int64_t imageDataSize_ = 0;
    uint64_t originalAlbumId_ = 0;
    std::atomic<PhotoOutcome> outcome_{PhotoOutcome::Pending};
    bool mayBeOnService_ = false;
    std::string thumbnailPath_;
    bool isMovie_ = false;
    std::string title_;
    PixelSize size_;
    std::string dateTaken_;
    // The caption and keywords as this record last composed them, to tell a user's edit.
    std::optional<std::string> composedCaption_;
    std::vector<std::string> composedKeywords_;
};

}  // namespace trovel
