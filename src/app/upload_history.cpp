// The upload history file, kept like the preferences: a property list replaced atomically
// under an advisory lock.
#include "app/upload_history.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/preference_domain.h"

namespace trovel {

std::filesystem::path UploadHistory::defaultPath() {
    return paths::dataHome() / "Trovel" / "Uploads.plist";
}

UploadHistory::UploadHistory(std::filesystem::path path) : path_(std::move(path)) {}

void UploadHistory::apply(const std::string& account,
                          const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records) const {
    PreferenceDomain file(path_);
    nlohmann::json uploads = file.valueForKey(account);
    if (!uploads.is_object()) return;
    for (const auto& r : records) {
        auto it = uploads.find(r->imageUID());
        if (it == uploads.end() || !it->is_object()) continue;
        const nlohmann::json& entry = *it;
        auto image = r->smugMugImage();
        image->setImageId(entry.value("ImageID", uint64_t{0}));
        image->setKey(entry.value("Key", std::string()));
        image->setUrl(entry.value("URL", std::string()));
        uint64_t album = entry.value("AlbumID", uint64_t{0});
        image->setAlbumId(album);
        r->setOriginalAlbumId(album);
        if (entry.contains("MD5") && entry["MD5"].is_string())
            r->setCurrentMD5Sum(entry["MD5"].get<std::string>());
    }
}

bool UploadHistory::record(const std::string& account,
                           const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    PreferenceDomain file(path_);
    Error error;
    bool ok = file.update(
        [&](nlohmann::json& all) {
            nlohmann::json& uploads = all[account];
            if (!uploads.is_object()) uploads = nlohmann::json::object();
            for (const auto& r : records) {
                auto image = r->smugMugImage();
                if (image->imageId() == 0 || r->imageUID().empty()) continue;
                nlohmann::json entry = {{"ImageID", image->imageId()},
                                        {"Key", image->key()},
                                        {"URL", image->url()},
                                        {"AlbumID", image->albumId()}};
                // The checksum of the copy the service holds, which the upload operation renews
                // only when the service accepts a file: never that of a file it did not take.
                if (const auto& sum = r->currentMD5Sum()) entry["MD5"] = *sum;
                uploads[r->imageUID()] = entry;
            }
        },
        &error);
    if (!ok) TROVEL_LOG_WARN("Cannot write the upload history %@: %@", path_.string(), error);
    return ok;
}

}  // namespace trovel
