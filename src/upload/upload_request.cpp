// Building and sending the image upload.
#include "upload/upload_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "api/oauth.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/preferences.h"

namespace trovel {

const char* const ImageDataSentNotification = "ImageDataSentNotification";
const char* const ImageTotalBytesWritten = "ImageTotalBytesWritten";
const char* const ImageTotalBytes = "ImageTotalBytes";

namespace {

bool endsWithAny(const std::string& text, std::initializer_list<const char*> endings) {
    for (const char* e : endings) {
        size_t n = std::strlen(e);
        if (text.size() >= n && text.compare(text.size() - n, n, e) == 0) return true;
    }
    return false;
}

// The extension of a still the service keeps in its own format when sent as its own file
// ("png", "gif", "heic"), as the exported file names it; empty for a JPEG, a render or a movie.
std::string keptFormatExtension(const std::string& sentFile) {
    auto dot = sentFile.rfind('.');
    if (dot == std::string::npos || sentFile.find('/', dot) != std::string::npos) return {};
    std::string ext = sentFile.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "png" || ext == "gif" || ext == "heic" ? ext : std::string();
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// An upload made without a session is signed with nothing (tests look at such requests).
struct NoCredentials final : SmugMugCredentials {
    OAuthConsumer consumer() const override { return {}; }
    std::optional<OAuthToken> accessToken() const override { return std::nullopt; }
};

// A file opened for the body, closed with the request.
struct FileBody {
    int fd = -1;
    ~FileBody() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string ZTSmugMugUploadRequest::headerSafe(const std::string& value) {
    std::string out = value;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

std::string ZTSmugMugUploadRequest::uploadName(const std::string& fileName, bool isMovie) {
    std::string name = lastPathComponent(fileName);
    if (!isMovie && keptFormatExtension(name).empty() &&
        !endsWithAny(name, {".jpeg", ".jpg", ".JPEG", ".JPG"})) {
        TROVEL_LOG_DEBUG("Appending .jpeg");
        name += ".jpeg";
    }
    return encodeString(name);
}

std::string ZTSmugMugUploadRequest::headerFileName(const ZTSmugMugImageObject& record,
                                                   int64_t filenameFormat) {
    if (record.isMovie() || filenameFormat != 0)
        return uploadName(record.smugMugImage()->fileName(), record.isMovie());
    std::string name = record.versionName();
    // An original sent as it is goes under its own extension; a render is a JPEG.
    std::string kept = keptFormatExtension(record.smugMugImage()->fileName());
    if (!kept.empty()) {
        if (keptFormatExtension(name) != kept) name += "." + kept;
    } else if (!endsWithAny(name, {".jpeg", ".jpg", ".png", ".PNG", ".gif", ".GIF"})) {
        TROVEL_LOG_DEBUG("Appending .jpeg");
        name += ".jpeg";
    }
    TROVEL_LOG_DEBUG("Exporting with version name %@", name);
    return headerSafe(name);
}

std::string ZTSmugMugUploadRequest::contentType(const std::string& sentFile, bool isMovie) {
    if (isMovie) {
        std::string name = lastPathComponent(sentFile);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (endsWithAny(name, {".mov"})) return "video/quicktime";
        if (endsWithAny(name, {".mp4", ".m4v"})) return "video/mp4";
        return "application/octet-stream";
    }
    std::string kept = keptFormatExtension(sentFile);
    return kept.empty() ? "image/jpeg" : "image/" + kept;
}

std::optional<http::Request> ZTSmugMugUploadRequest::buildUploadRequest(
    ZTSmugMugImageObject& record, bool replaceExisting, Error* error) {
    ZTSmugMugImage& image = *record.smugMugImage();
    auto prefs = ZTTrovelPreferences::sharedDefaults();

    // The body: data held in memory (a recompressed photo) or the file itself, streamed.
    std::shared_ptr<const std::string> memoryBody;
    auto file = std::make_shared<FileBody>();
    uint64_t size = 0;
    if (image.hasImageData()) {
        memoryBody = image.imageData();
        size = memoryBody->size();
    } else {
        file->fd = ::open(image.fileName().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            setError(error, Error::make("org.trovel.posix", errno ? errno : EINVAL,
                                        format("Cannot read %@: %@", image.fileName(),
                                               std::strerror(errno ? errno : EINVAL))));
            return std::nullopt;
        }
        size = static_cast<uint64_t>(st.st_size);
    }
    std::string md5 = image.md5Sum();  // streamed from the file when no data is held

    // What the photo says of itself; the dialect makes the address and the headers from it.
    UploadFields fields;
    fields.urlName = uploadName(image.fileName(), record.isMovie());
    fields.fileName = headerFileName(record, prefs->filenameFormat());
    std::string keywords = record.keywordString();
    if (!keywords.empty()) {
        fields.keywords = encodeString(keywords);
        TROVEL_LOG_INFO("Setting keywords %@", fields.keywords);
    }
    if (image.caption()) {
        fields.caption = encodeString(*image.caption());
        TROVEL_LOG_INFO("Setting caption %@", *fields.caption);
    }
    if (prefs->shouldSetTitle() && !record.title().empty())
        fields.title = encodeString(record.title());
    if (prefs->shouldExportMetaData() && !image.latitude().is_null()) {
        fields.latitude = record.latitude();
        fields.longitude = record.longitude();
    }
    fields.md5Hex = md5;
    fields.albumId = image.albumId();
    if (session()) fields.albumKey = session()->albumKeyFor(image.albumId());
    if (replaceExisting && image.imageId() != 0) {
        fields.replaceImageId = image.imageId();
        fields.replaceImageKey = image.key();
    }
    fields.movie = record.isMovie();
    fields.contentType = contentType(image.fileName(), record.isMovie());
    fields.size = size;
    const SmugMugDialect& dialect = session() ? session()->dialect() : dialectFor(ServiceAPI::V130);
    static const NoCredentials none;
    http::Request request = dialect.uploadRequest(fields, session() ? *session() : none);
    request.stallTimeout = ServiceConfig::current().uploadSilenceLimit;

    request.bodySize = size;
    if (memoryBody) {
        auto offset = std::make_shared<size_t>(0);
        request.bodySource = [memoryBody, offset](char* buffer, size_t room) {
            // The next bytes of the photo, as many as fit; a body is no C string.
            size_t n = memoryBody->copy(buffer, room, *offset);
            *offset += n;
            return n;
        };
    } else {
        request.bodySource = [file](char* buffer, size_t room) -> size_t {
            for (;;) {
                ssize_t n = ::read(file->fd, buffer, room);
                if (n < 0 && errno == EINTR) continue;
                // A read error ends the body early; the length check on the far side refuses it.
                return n < 0 ? 0 : static_cast<size_t>(n);
            }
        };
    }
    return request;
}

void ZTSmugMugUploadRequest::uploadImageRequest(ZTSmugMugImageObject& record, bool replaceExisting,
                                                const nlohmann::json&) {
    TROVEL_LOG_INFO("Upload image %@", *record.smugMugImage());
    Error error;
    std::optional<http::Request> request;
    try {
        request = buildUploadRequest(record, replaceExisting, &error);
    } catch (const ConsistencyError& e) {
        // Data that cannot be read ("Data must not be nil"): a failed attempt with that reason.
        error = Error::make("org.trovel.posix", EIO, std::string(e.what()));
    }
    if (!request) {
        // The data cannot be read: the attempt fails like a transfer that never started.
        connectionDidFailWithError(error);
        return;
    }
    TROVEL_LOG_INFO("Sending request %@ %@", request->url, request->method);
    TROVEL_LOG_DEBUG("Header fields : %@", describeHeaders(request->headers));
    runExchange(std::move(*request));
}

void ZTSmugMugUploadRequest::connectionDidSendBodyData(uint64_t, uint64_t totalBytesWritten,
                                                       uint64_t totalBytesExpectedToWrite) {
    TROVEL_LOG_DEBUG("Sent %d of %d bytes", totalBytesWritten, totalBytesExpectedToWrite);
    NotificationCenter::defaultCenter().post(ImageDataSentNotification, this, std::any(this),
                                             {{ImageTotalBytesWritten, totalBytesWritten},
                                              {ImageTotalBytes, totalBytesExpectedToWrite}});
}

}  // namespace trovel
