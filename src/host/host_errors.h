// The error domain and codes of the local-files host.
#pragma once

namespace trovel::host {

inline constexpr const char* kHostErrorDomain = "org.trovel.host";

// Descriptions name the file.
enum HostErrorCode : long {
    kHostFileMissing = 1,  // no such file, or not a regular file
    kHostFileUnreadable =
        2,  // not a picture libvips reads and not a movie, or bytes that cannot be read
    kHostMetadataFailed = 3,  // exiv2 could not read or write the file's metadata
    kHostWriteFailed = 4,     // a file could not be written
    kHostRenderFailed = 5,    // rendering ended in an unexpected exception
};

}  // namespace trovel::host
