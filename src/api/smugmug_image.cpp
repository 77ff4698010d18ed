// Remote image records: lazy data, the checksum invariant, the settings change.
#include "api/smugmug_image.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "api/dialect_130.h"
#include "api/request_method_helper.h"
#include "api/service_dialect.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

// Holds the upload bytes and checksum of an image and runs the image calls of the 1.3.0 dialect.
// In these methods fileName_, imageData_ and md5Sum_ share one lock, and while data is held
// md5Sum_ belongs to that data, whatever file name is set. The static updateImage and
// imagesForAlbum forward to the session's dialect, whose v130 functions send the request and turn
// refusals and exceptions into false or an absent list. findSentCopy searches such a list for a
// photo that has already arrived.
void ZTSmugMugImage::setFileName(std::string path, std::string md5OfFile) {
    std::lock_guard lock(lock_);
    if (path != fileName_ && !imageData_) md5Sum_.reset();  // a new file has its own checksum
    // Comes after the reset, so a supplied checksum also replaces a cached one when the path is
    // unchanged.
    if (!md5OfFile.empty() && !imageData_) md5Sum_ = std::move(md5OfFile);
    fileName_ = std::move(path);
}

// The caller shares ownership of the bytes, so a later setImageData(nullptr) does not free them
// while the caller still holds the pointer.
std::shared_ptr<const std::string> ZTSmugMugImage::imageData() {
    std::lock_guard lock(lock_);
    if (imageData_) return imageData_;
    if (fileName_.empty()) return nullptr;
    try {
        TROVEL_LOG_DEBUG("Loading image data from file %@", fileName_);
        std::ifstream in(fileName_, std::ios::binary);
        if (!in) return nullptr;
        auto data = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>());
        if (in.bad()) return nullptr;
        // Going through setImageData ties the checksum to the bytes just loaded, replacing one
        // given to setFileName. It takes lock_ a second time on this thread, which is why the
        // mutex is recursive.
        setImageData(std::move(data));
        return imageData_;
    } catch (const std::exception&) {
        // No data: the upload fails as unreadable, as for a missing file.
        TROVEL_LOG_WARN("Failed to load image data");
        return nullptr;
    }
}

void ZTSmugMugImage::setImageData(std::shared_ptr<const std::string> data) {
    std::lock_guard lock(lock_);
    imageData_.reset();
    // Clearing ends here with md5Sum_ kept, so md5Sum() can still answer after the memory is
    // released without reading the file.
    if (!data) return;
    imageData_ = std::move(data);
    md5Sum_ = calculateMD5(imageData_.get());
    TROVEL_LOG_INFO("Setting image data with MD5 sum %@", *md5Sum_);
}

bool ZTSmugMugImage::hasImageData() const {
    std::lock_guard lock(lock_);
    return imageData_ != nullptr;
}

// Looks in the cache first, then at the data held, then at the file. The lock stays held while the
// file is digested, so the other locking methods of this image wait for it.
std::string ZTSmugMugImage::md5Sum() {
    std::lock_guard lock(lock_);
    if (md5Sum_) return *md5Sum_;
    if (imageData_) {
        md5Sum_ = calculateMD5(imageData_.get());
    } else {
        // Streams the file: a multi-gigabyte movie never has to sit in memory for its checksum.
        auto digest = fileName_.empty() ? std::nullopt : crypto::md5HexOfFile(fileName_);
        // The null makes require throw, so this return never delivers a value. Nothing is cached,
        // and the next call tries the file again.
        if (!digest) return calculateMD5(nullptr);  // fails the consistency check
        md5Sum_ = *digest;
    }
    return *md5Sum_;
}

std::string ZTSmugMugImage::calculateMD5(const std::string* data) {
    require(data != nullptr, "Data must not be nil");
    return crypto::md5Hex(*data);
}

// Text without a leading number gives 0.0, as does any JSON type other than number or text. Only
// the last character that is no space or tab is compared, and its case matters: "12.5 W " with 'W'
// gives -12.5, with 'S' it stays 12.5.
double positionFromExifValue(const nlohmann::json& value, char negativeHemisphere) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return 0.0;
    const std::string& text = value.get_ref<const std::string&>();
    double degrees = std::strtod(text.c_str(), nullptr);
    size_t end = text.find_last_not_of(" \t");
    if (end != std::string::npos && text[end] == negativeHemisphere) degrees = -degrees;
    return degrees;
}

nlohmann::json imageSettingsArguments(const ZTSmugMugImage& image,
                                      const std::string& keywordString) {
    nlohmann::json arguments = nlohmann::json::object();
    arguments["ImageID"] = image.imageId();
    // The early returns form a chain. An image with a caption and a longitude but a null latitude
    // sends ImageID, Caption and Keywords, and no position at all.
    if (!image.caption()) return arguments;
    arguments["Caption"] = *image.caption();
    arguments["Keywords"] = keywordString;
    if (image.latitude().is_null()) return arguments;
    // The service takes signed decimal degrees; the host's texts carry a hemisphere letter
    // ("41.300000 S") that it would refuse.
    arguments["Latitude"] = positionFromExifValue(image.latitude(), 'S');
    if (image.longitude().is_null()) return arguments;
    arguments["Longitude"] = positionFromExifValue(image.longitude(), 'W');
    return arguments;
}

bool ZTSmugMugImage::updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                                 const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().updateImage(image, keywordString, session, error);
}

// False comes from a missing answer, a refusal or an exception. This function fills the error
// itself only for a refusal; an exception is just logged.
bool v130::updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                       const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    try {
        ZTSmugMugRequestMethodHelper helper(session);
        nlohmann::json arguments = imageSettingsArguments(image, keywordString);
        TROVEL_LOG_DEBUG("Update image with arguments %@", arguments);
        auto response =
            helper.makeSynchronousRequest("smugmug.images.changeSettings", arguments, error);
        if (!response) return false;
        if (response->isOk()) {
            TROVEL_LOG_DEBUG("Settings changed %@", *response);
            return true;
        }
        TROVEL_LOG_WARN("Change settings failed %@", *response);
        setServiceFailure(error, kTrovelErrorImageSettings,
                          TROVEL_N_("Failed to update image settings on SmugMug."), &*response,
                          false);
        return false;
    } catch (const std::exception&) {
        // Callers read false as details not updated; the photo's outcome says so.
        TROVEL_LOG_WARN("Exception updating image settings");
        return false;
    }
}

std::optional<std::vector<SmugMugImageEntry>> ZTSmugMugImage::imagesForAlbum(
    uint64_t albumId, const std::string& albumKey, const std::shared_ptr<ZTSmugmugSession>& session,
    Error* error) {
    return session->dialect().imagesForAlbum(albumId, albumKey, session, error);
}

std::optional<std::vector<SmugMugImageEntry>> v130::imagesForAlbum(
    uint64_t albumId, const std::string& albumKey, const std::shared_ptr<ZTSmugmugSession>& session,
    Error* error) {
    try {
        ZTSmugMugRequestMethodHelper helper(session);
        // Heavy travels as the text "true", not as a JSON boolean.
        nlohmann::json arguments = {
            {"AlbumID", albumId}, {"AlbumKey", albumKey}, {"Heavy", SM_TRUE_VALUE}};
        auto response = helper.makeSynchronousRequest("smugmug.images.get", arguments, error);
        if (!response) return std::nullopt;
        if (!response->isOk()) {
            TROVEL_LOG_WARN("Get images failed %@", *response);
            setServiceFailure(error, kTrovelErrorImages,
                              TROVEL_N_("Failed to get images from SmugMug."), &*response, false);
            return std::nullopt;
        }
        // The images under "Album"; older answers put them at the top level.
        nlohmann::json album = response->objectForKey("Album");
        nlohmann::json images = album.is_object() && album.contains("Images")
                                    ? album["Images"]
                                    : response->objectForKey("Images");
        std::vector<SmugMugImageEntry> entries;
        if (images.is_array()) {
            entries.reserve(images.size());
            for (const auto& image : images) {
                if (!image.is_object()) continue;
                // An absent field or one of another type reads as empty, so one odd field does not
                // cost the whole list through a JSON exception.
                auto text = [&](const char* key) {
                    auto it = image.find(key);
                    return it != image.end() && it->is_string() ? it->get<std::string>()
                                                                : std::string();
                };
                SmugMugImageEntry entry;
                entry.imageId = readServiceId(image.value("id", nlohmann::json()));
                entry.key = text("Key");
                entry.fileName = text("FileName");
                entry.md5Sum = text("MD5Sum");
                entry.size = readServiceId(image.value("Size", nlohmann::json()));
                entry.url = text("URL");
                // readServiceId gives 0 for an unusable id, and such an entry is dropped. An entry
                // without a checksum stays in the list, but findSentCopy cannot match it.
                if (entry.imageId != 0) entries.push_back(std::move(entry));
            }
        }
        TROVEL_LOG_DEBUG("Images of album %lu: %lu", albumId, entries.size());
        // A gallery without images gives an empty list, which callers can tell from the nullopt of
        // a failed call.
        return entries;
    } catch (const std::exception& e) {
        // No list: the callers decide without one (skip, send, or a failed closing check).
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        return std::nullopt;
    }
}

// The first match wins, and the pointer leads into images, so it is valid only while that vector
// lives unchanged. With equal checksums, an entry of id 7 named "b.jpg" matches replacedId 7 even
// if the photo is now called "a.jpg"; with replacedId 0 the names would have to agree.
const SmugMugImageEntry* findSentCopy(const std::vector<SmugMugImageEntry>& images,
                                      uint64_t replacedId, const std::string& fileName,
                                      const std::string& md5) {
    if (md5.empty()) {
        return nullptr;
    }
    for (const auto& image : images) {
        if (image.md5Sum != md5) {
            continue;
        }
        // A replacedId of 0 and an empty file name each switch off their half of the test, so
        // missing values never count as equal.
        if ((replacedId != 0 && image.imageId == replacedId) ||
            (!fileName.empty() && image.fileName == fileName)) {
            return &image;
        }
    }
    return nullptr;
}

std::string ZTSmugMugImage::description() const {
    return format("Image: %lu %@ album %lu file %@", imageId_, key_, albumId_, fileName_);
}

}  // namespace trovel
