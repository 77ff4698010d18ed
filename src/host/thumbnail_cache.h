// Thumbnails of the host's photos, made on first request and kept in the user's cache folder.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.h"

namespace trovel::host {

class ThumbnailCache {
public:
    // $XDG_CACHE_HOME/trovel/thumbnails
    static std::filesystem::path defaultFolder();

    // Thumbnails go to folder (created, private to the user, when first needed); their longer
    // side is at most side pixels.
    ThumbnailCache(std::filesystem::path folder, int side);

    // The thumbnail of the picture at path: the cached one when the cache holds one for this
    // version of the file (same path, size and modification time), else one made now. Fails
    // with the image domain's errors, or kHostWriteFailed when the cache cannot be written.
    std::optional<std::filesystem::path> thumbnailFor(const std::filesystem::path& path,
                                                      Error* error = nullptr);

    // A plain grey frame that stands in for a movie's picture, made once.
    std::optional<std::filesystem::path> moviePlaceholder(Error* error = nullptr);

    const std::filesystem::path& folder() const { return folder_; }

private:
    bool prepareFolder(Error* error);
    // Writes through a temporary name and a rename, so that another process reading the
    // cache never sees half a file.
    bool store(const std::filesystem::path& target, const std::string& bytes, Error* error);

    std::filesystem::path folder_;
    int side_;
};

}  // namespace trovel::host
