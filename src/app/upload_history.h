// What earlier runs uploaded, per account and source file: the service's image id, key,
// address and gallery, and the checksum of the data the service accepted. With it a later run
// replaces or skips a photo instead of adding a duplicate, as a photo application that keeps
// the id with the photo would.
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
    // image id, key and address on its remote record, the checksum as currentMD5Sum and the
    // gallery as originalAlbumId. The destination (the remote record's albumId) is left to
    // the user's choice: a copy in another gallery is no copy there. Entries that are not of
    // the expected shape are ignored with a warning.
    void apply(const std::string& account,
               const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records) const;
    // Remembers one photo the service has just accepted: its id, key, address, gallery and the
    // checksum of the data that was sent. A record without an image id or a source is left
    // out. False when the file could not be written.
    bool recordAccepted(const std::string& account, ZTSmugMugImageObject& record);

private:
    std::filesystem::path path_;
};

}  // namespace trovel
