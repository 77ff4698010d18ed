// What earlier runs uploaded, per account and source file: the service's image id, key,
// address and gallery, and the checksum of the data the service accepted. With it a later run
// replaces or skips a photo instead of adding a duplicate, as a photo application that keeps
// the id with the photo would.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/operation_queue.h"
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

    // The entry recordAccepted writes for the record, or nothing when it has no image id or
    // no source.
    static std::optional<nlohmann::json> entryFor(ZTSmugMugImageObject& record);
    // Writes entries (source -> entry) for the account in one locked update of the file.
    bool write(const std::string& account, const nlohmann::json& entries);

private:
    std::filesystem::path path_;
};

// Writes accepted photos to the history on a queue of its own, so the upload thread, which
// waits for the main thread's handling of each photo, never waits for the file. Photos
// accepted while a write is under way go together in the next one.
class UploadHistoryWriter {
public:
    explicit UploadHistoryWriter(UploadHistory history = UploadHistory());
    // Waits for the writes still queued.
    ~UploadHistoryWriter();
    UploadHistoryWriter(const UploadHistoryWriter&) = delete;
    UploadHistoryWriter& operator=(const UploadHistoryWriter&) = delete;

    // Any thread: takes the record's entry now and queues its write.
    void recordAccepted(const std::string& account, ZTSmugMugImageObject& record);
    // Any thread: returns once every entry taken so far is in the file.
    void flush();

private:
    void writePending();

    UploadHistory history_;
    std::mutex mutex_;                                   // guards pending_
    nlohmann::json pending_ = nlohmann::json::object();  // account -> source -> entry
    std::mutex writeMutex_;  // one write of the file at a time (the queue's and flush's)
    OperationQueue queue_{"HistoryQueue", 1};
};

}  // namespace trovel
