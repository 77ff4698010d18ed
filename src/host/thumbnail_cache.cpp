// The thumbnail cache: file names from the picture's identity, libvips thumbnails, atomic writes.
#include "host/thumbnail_cache.h"

#include <fstream>

#include "host/host_errors.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace trovel::host {

namespace fs = std::filesystem;

// Makes JPEG thumbnails on demand and keeps them as files in one folder, where the file name alone
// decides whether a stored one is used. A request works out the target name and returns it at once
// if that file exists; otherwise it prepares the folder, renders the bytes and stores them. No
// index is held in memory, so thumbnails outlive the process, and objects with the same folder and
// side share them.
fs::path ThumbnailCache::defaultFolder() {
    return paths::cacheHome() / "trovel" / "thumbnails";
}

ThumbnailCache::ThumbnailCache(fs::path folder, int side)
    : folder_(std::move(folder)), side_(side) {
    require(side_ > 0, "Invalid image size");
}

// A folder that already exists is accepted as it stands, with its permissions unchanged. Only one
// created here is narrowed to its owner, and of a newly made chain only the last folder.
bool ThumbnailCache::prepareFolder(Error* error) {
    std::error_code ec;
    if (fs::is_directory(folder_, ec)) return true;
    fs::create_directories(folder_, ec);
    // Thumbnails show the user's photos: the folder is the user's alone.
    if (!ec) fs::permissions(folder_, fs::perms::owner_all, ec);
    if (ec) {
        setError(error, Error::make(kHostErrorDomain, kHostWriteFailed,
                                    format(localized("Cannot create %@: %@"), folder_.string(),
                                           ec.message())));
        return false;
    }
    return true;
}

bool ThumbnailCache::store(const fs::path& target, const std::string& bytes, Error* error) {
    // The temporary lies beside the target because a rename is atomic only within one file system.
    // The UUID keeps two writers of the same thumbnail from sharing a temporary.
    fs::path temporary = target.parent_path() /
                         format(".%@.%@.tmp", target.filename().string(), crypto::newUuidString());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk shows in the stream's state before the rename
        // can give the target name to a short file.
        out.close();
        std::error_code ec;
        if (out) fs::rename(temporary, target, ec);
        if (!out || ec) {
            fs::remove(temporary, ec);
            setError(error, Error::make(kHostErrorDomain, kHostWriteFailed,
                                        format(localized("Cannot write %@"), target.string())));
            return false;
        }
    }
    return true;
}

std::optional<fs::path> ThumbnailCache::thumbnailFor(const fs::path& path, Error* error) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    auto modified = fs::last_write_time(path, ec);
    if (ec) {
        setError(error,
                 Error::make(kHostErrorDomain, kHostFileMissing,
                             format(localized("Cannot read %@: %@"), path.string(), ec.message())));
        return std::nullopt;
    }
    // A changed file gets a new name, so a stale thumbnail is never shown.
    std::string identity =
        format("%@\n%llu\n%lld\n%d", path.string(), static_cast<unsigned long long>(size),
               static_cast<long long>(modified.time_since_epoch().count()), side_);
    // The digest turns a path of any length, slashes included, into a fixed 32-digit name. The
    // side is part of the identity, so caches of different sizes can share a folder.
    fs::path target = folder_ / (crypto::md5Hex(identity) + ".jpg");
    if (fs::exists(target, ec)) return target;
    if (!prepareFolder(error)) return std::nullopt;
    auto bytes = Image::thumbnail(path, side_, error);
    if (!bytes || !store(target, *bytes, error)) return std::nullopt;
    TROVEL_LOG_DEBUG("Thumbnail of %@ made as %@", path.string(), target.string());
    return target;
}

std::optional<fs::path> ThumbnailCache::moviePlaceholder(Error* error) {
    fs::path target = folder_ / format("movie-%d.jpg", side_);
    std::error_code ec;
    if (fs::exists(target, ec)) return target;
    if (!prepareFolder(error)) return std::nullopt;
    // The shorter side follows 16:9 in integer arithmetic: side 256 gives 256 * 9 / 16 = 144. Side
    // 1 would give 0, which max raises to 1.
    auto frame = Image::plain(side_, std::max(1, side_ * 9 / 16), 64, error);
    if (!frame) return std::nullopt;
    auto bytes = frame->encodeJpeg(JpegOptions{0.75, false}, error);
    if (!bytes || !store(target, *bytes, error)) return std::nullopt;
    return target;
}

}  // namespace trovel::host
