// What earlier runs uploaded, per account and source file: the service's image id, key,
// address and gallery, and the checksum of the data sent. With it a later run replaces or
// skips a photo instead of adding a duplicate, as a photo application that keeps the id with
// the photo would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "upload/image_object.h"

namespace trovel {

class UploadHistory {
public:
    // The file $XDG_DATA_HOME/Trovel/Uploads.plist.
    static std::filesystem::path defaultPath();
    explicit UploadHistory(std::filesystem::path path = defaultPath());

    // Gives each record what the account uploaded earlier from the same source file: the
    // image id, key, address and gallery on its remote record, the checksum as currentMD5Sum
    // and the gallery as originalAlbumId.
    void apply(const std::string& account,
               const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records) const;
    // Remembers the records that now have an image on the service.
    bool record(const std::string& account,
                const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records);

private:
    std::filesystem::path path_;
};

}  // namespace trovel
