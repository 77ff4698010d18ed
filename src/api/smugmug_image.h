// The record of one image as it is, or will be, on SmugMug: the file to upload, its checksum,
// caption, keywords, gallery, and what the service returned for it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "platform/error.h"

namespace trovel {

class ZTSmugmugSession;

// One image as the service lists it in a gallery ("smugmug.images.get" with Heavy): what the
// closing check and the look-up before a resend compare with what was sent.
struct SmugMugImageEntry {
    uint64_t imageId = 0;
    std::string key{};
    std::string fileName{};
    std::string md5Sum{};  // lower-case hex of the bytes the service holds
    uint64_t size = 0;
    std::string url{};
};

class ZTSmugMugImage : public ZTSmugMugObject {
public:
    ZTSmugMugImage() = default;  // NOLINT(bugprone-exception-escape): a null json throws nothing

    uint64_t imageId() const { return imageId_; }
    void setImageId(uint64_t id) { imageId_ = id; }
    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string& url() const { return url_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    uint64_t albumId() const { return albumId_; }
    void setAlbumId(uint64_t id) { albumId_ = id; }
    const std::optional<std::string>& caption() const { return caption_; }
    void setCaption(std::optional<std::string> caption) { caption_ = std::move(caption); }
    const std::vector<std::string>& keywords() const { return keywords_; }
    void setKeywords(std::vector<std::string> keywords) { keywords_ = std::move(keywords); }
    const std::vector<std::string>& originalKeywords() const { return originalKeywords_; }
    void setOriginalKeywords(std::vector<std::string> keywords) {
        originalKeywords_ = std::move(keywords);
    }
    // The host's "Latitude"/"Longitude" values as given (text such as "41.300000 S"), or null.
    const nlohmann::json& latitude() const { return latitude_; }
    void setLatitude(nlohmann::json value) { latitude_ = std::move(value); }
    const nlohmann::json& longitude() const { return longitude_; }
    void setLongitude(nlohmann::json value) { longitude_ = std::move(value); }
    const std::string& fileName() const { return fileName_; }
    // md5OfFile, when given, is the file's checksum already known to whoever wrote it: the
    // upload then does not read the file a second time for it.
    void setFileName(std::string path, std::string md5OfFile = {});

    // The upload data, read from the file on first use; nothing when there is no file name or
    // the file cannot be read (the next call tries again).
    std::shared_ptr<const std::string> imageData();
    // Replaces the data; with data, the checksum becomes that data's. Nothing frees the
    // memory and leaves the checksum as it was.
    void setImageData(std::shared_ptr<const std::string> data);
    bool hasImageData() const;

    // 32 lower-case hex digits of the upload data: of the data held, else of the file,
    // streamed through the digest without holding it. Throws ConsistencyError ("Data must not
    // be nil") when there is neither.
    std::string md5Sum();
    static std::string calculateMD5(const std::string* data);

    // Sends caption, keywords and position to the service ("smugmug.images.changeSettings").
    static bool updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                            const std::shared_ptr<ZTSmugmugSession>& session,
                            Error* error = nullptr);

    // The images of a gallery with their file names and checksums ("smugmug.images.get",
    // AlbumID, AlbumKey, Heavy). Nothing on failure: a transport error, or code 60 with the
    // service's message.
    static std::optional<std::vector<SmugMugImageEntry>> imagesForAlbum(
        uint64_t albumId, const std::string& albumKey,
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error = nullptr);

    std::string description() const override;

private:
    uint64_t imageId_ = 0;
    std::string key_;
    std::string url_;
    uint64_t albumId_ = 0;
    std::optional<std::string> caption_;
    std::vector<std::string> keywords_;
    std::vector<std::string> originalKeywords_;
    nlohmann::json latitude_;
    nlohmann::json longitude_;
    std::string fileName_;

    mutable std::recursive_mutex lock_;
    std::shared_ptr<const std::string> imageData_;
    std::optional<std::string> md5Sum_;
};

// The entry of a gallery's list that is the copy sent of a photo: the same checksum, and the
// replaced image's id or the same file name. Nothing without a checksum.
const SmugMugImageEntry* findSentCopy(const std::vector<SmugMugImageEntry>& images,
                                      uint64_t replacedId, const std::string& fileName,
                                      const std::string& md5);

// The number at the start of an EXIF position text, negated for the given hemisphere letter
// at its end ("41.300000 S" with 'S' gives -41.3); a number is taken as it is.
double positionFromExifValue(const nlohmann::json& value, char negativeHemisphere);

// The argument list of a settings change: "ImageID", then each later pair only while the values
// before it are present.
nlohmann::json imageSettingsArguments(const ZTSmugMugImage& image,
                                      const std::string& keywordString);

}  // namespace trovel
