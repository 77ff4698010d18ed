// The upload history file, kept like the preferences: a property list replaced atomically
// under an advisory lock, so two runs at once both keep their entries.
#include "app/upload_history.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/preference_domain.h"

namespace trovel {

namespace {

// A missing key reads as 0 and leaves ok alone; a value of the wrong type or below zero clears it.
// Since ok is never set back to true, one flag can gather the outcome of several reads.
uint64_t unsignedField(const nlohmann::json& entry, const char* key, bool* ok) {
    auto it = entry.find(key);
    if (it == entry.end()) {
        return 0;
    }
    if (it->is_number_unsigned()) {
        return it->get<uint64_t>();
    }
    // The unsigned case has to come first: is_number_integer also holds for unsigned values, and
    // one above the int64_t range would turn negative here. A signed 5 is accepted as 5, while -5
    // falls through and clears ok.
    if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        return static_cast<uint64_t>(it->get<int64_t>());
    }
    *ok = false;
    return 0;
}

std::string textField(const nlohmann::json& entry, const char* key, bool* ok) {
    auto it = entry.find(key);
    if (it == entry.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    *ok = false;
    return {};
}

}  // namespace

std::filesystem::path UploadHistory::defaultPath() {
    return paths::dataHome() / "Trovel" / "Uploads.plist";
}

UploadHistory::UploadHistory(std::filesystem::path path) : path_(std::move(path)) {}

void UploadHistory::apply(const std::string& account,
                          const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records) const {
    PreferenceDomain file(path_);
    nlohmann::json uploads = file.valueForKey(account);
    if (!uploads.is_object()) {
        return;
    }
    for (const auto& r : records) {
        auto it = uploads.find(r->imageUID());
        if (it == uploads.end()) {
            continue;
        }
        const nlohmann::json& entry = *it;
        // Once one field fails, the later reads are skipped. The record is changed only after all
        // five are read, so a malformed entry leaves it untouched.
        bool ok = entry.is_object();
        uint64_t id = ok ? unsignedField(entry, "ImageID", &ok) : 0;
        std::string key = ok ? textField(entry, "Key", &ok) : std::string();
        std::string url = ok ? textField(entry, "URL", &ok) : std::string();
        uint64_t album = ok ? unsignedField(entry, "AlbumID", &ok) : 0;
        std::string md5 = ok ? textField(entry, "MD5", &ok) : std::string();
        // A missing ImageID leaves ok true but reads as 0, so the id needs its own test.
        if (!ok || id == 0) {
            TROVEL_LOG_WARN("Ignoring a malformed upload history entry for %@", r->imageUID());
            continue;
        }
        auto image = r->smugMugImage();
        image->setImageId(id);
        image->setKey(key);
        image->setUrl(url);
        r->setOriginalAlbumId(album);
        // An entry without a checksum leaves the record's current one in place.
        if (!md5.empty()) {
            r->setCurrentMD5Sum(md5);
        }
    }
}

std::optional<nlohmann::json> UploadHistory::entryFor(ZTSmugMugImageObject& record) {
    const auto& image = record.smugMugImage();
    if (!image || image->imageId() == 0 || record.imageUID().empty()) {
        return std::nullopt;
    }
    // These key names must match the ones apply reads.
    nlohmann::json entry = {{"ImageID", image->imageId()},
                            {"Key", image->key()},
                            {"URL", image->url()},
                            {"AlbumID", image->albumId()}};
    try {
        // The data held is what was sent (a recompressed copy when it was too large); without
        // it, the file that was streamed.
        entry["MD5"] = image->md5Sum();
    } catch (const std::exception&) {
        // Nothing to compare with next time: that run uploads rather than skips.
    }
    return entry;
}

bool UploadHistory::write(const std::string& account, const nlohmann::json& entries) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    PreferenceDomain file(path_);
    Error error;
    bool ok = file.update(
        [&](nlohmann::json& all) {
            // For a new account operator[] inserts null, which the check below turns into an
            // object.
            nlohmann::json& uploads = all[account];
            if (!uploads.is_object()) {
                uploads = nlohmann::json::object();
            }
            for (const auto& [source, entry] : entries.items()) {
                // The whole entry is replaced, not merged: a new one without MD5 also drops the
                // old checksum.
                uploads[source] = entry;
            }
        },
        &error);
    if (!ok) {
        TROVEL_LOG_WARN("Cannot write the upload history %@: %@", path_.string(), error);
    }
    return ok;
}

// True also when there is nothing to record, so false always means a failed write.
bool UploadHistory::recordAccepted(const std::string& account, ZTSmugMugImageObject& record) {
    auto entry = entryFor(record);
    if (!entry) {
        return true;
    }
    return write(account, nlohmann::json{{record.imageUID(), *entry}});
}

UploadHistoryWriter::UploadHistoryWriter(UploadHistory history) : history_(std::move(history)) {}

// An exception leaving a destructor would end the program, hence the catch. queue_ is declared
// last and so destroyed first, while the members its blocks use still exist.
UploadHistoryWriter::~UploadHistoryWriter() {
    try {
        flush();
    } catch (const std::exception& e) {
        TROVEL_LOG_WARN("Cannot write the upload history: %@", e.what());
    }
}

void UploadHistoryWriter::recordAccepted(const std::string& account, ZTSmugMugImageObject& record) {
    // The entry is built on the caller's thread, so the queued block never touches the record.
    auto entry = UploadHistory::entryFor(record);
    if (!entry) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_[account][record.imageUID()] = *entry;
    }
    queue_.addOperationWithBlock([this] { writePending(); });
}

void UploadHistoryWriter::writePending() {
    // Taken before pending_ is emptied and held until the batch is written. A flush that finds
    // pending_ empty has therefore waited for the batch another thread took. Locks are always
    // taken in this order, writeMutex_ then mutex_.
    std::lock_guard writing(writeMutex_);
    nlohmann::json batch;
    {
        std::lock_guard lock(mutex_);
        // Only the swap happens under mutex_, so recordAccepted never waits for the file. The swap
        // leaves null in pending_, hence the reset.
        batch.swap(pending_);
        pending_ = nlohmann::json::object();
    }
    if (!batch.is_object()) {
        return;
    }
    // Each account gets one file update: five photos over two accounts make two.
    for (const auto& [account, entries] : batch.items()) {
        history_.write(account, entries);
    }
}

void UploadHistoryWriter::flush() {
    // What the queue has not written yet is written here, under the same write lock.
    writePending();
}

}  // namespace trovel
