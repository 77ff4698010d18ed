// The upload ledger: what each account holds of the user's photos, one row per account, gallery
// and source photo (the service's image id, key, address, the checksum the service accepted,
// the size and when), kept in an SQLite database so that every accepted upload is recorded the
// moment it is accepted and a run killed half way has lost nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/run_book/run_journal.h"
#include "platform/error.h"

struct sqlite3;

namespace trovel {

inline constexpr const char* kUploadLedgerErrorDomain = "org.trovel.upload-ledger";

enum UploadLedgerErrorCode : long {
    kUploadLedgerUnavailable = 1,  // the folder or the database cannot be opened or made
    kUploadLedgerWriteFailed = 2,  // a row could not be written
};

// A gallery as the ledger knows it: by its key, which both dialects of the service share, and
// by the number the dialect that wrote the row gives it (1.3.0's album id, or the number a v2
// key stands as). Two rows name the same gallery when both keys are known and equal, or, when
// either key is not known (a row written before keys were kept), when the numbers are equal.
struct LedgerGallery {
    uint64_t id = 0;
    std::string key{};
};

// One photo the service holds for an account in one gallery.
struct LedgerEntry {
    std::string account;
    std::string source;  // the photo's unique id in the host (its source file, for local files)
    uint64_t imageId = 0;
    std::string imageKey;
    std::string url;
    uint64_t albumId = 0;
    std::string md5;  // the checksum of the data the service accepted
    uint64_t size = 0;
    std::string fileName;    // the name it was uploaded under
    int64_t recordedAt = 0;  // seconds since 1970
    // What the copy was made from (made_from.h): the checksum of the source file when it
    // was sent and, for a photo, how it was rendered (a photo is rendered before it is sent,
    // so this, not md5, tells whether a new render would differ); empty when not known.
    std::string sourceMd5;
    std::string albumKey;  // the gallery's key; empty in rows of a ledger made before it was kept

    LedgerGallery gallery() const { return {albumId, albumKey}; }
    bool operator==(const LedgerEntry&) const = default;
};

// Thread-safe; several processes may use the same file at once (SQLite's locking, WAL mode,
// a busy wait of a few seconds). The database file and its journal are the user's alone
// (0600). A file that is not a usable database is moved aside as "<file>.corrupt-<UTC time>"
// and a new one is begun; notice() then says so. A ledger of the earlier schema (one row per
// account and photo) is migrated when opened: each row is kept as its gallery's row, known by
// the gallery's number until a run writes it again with the key.
class UploadLedger {
public:
    // $XDG_DATA_HOME/Trovel/Uploads.sqlite
    static std::filesystem::path defaultPath();
    // Where the earlier property-list history lived; it is imported once into a new ledger
    // and left in place.
    static std::filesystem::path legacyHistoryPath();

    // Opens (or makes) the ledger at path, importing legacyHistory when the ledger has not
    // imported it yet. Nothing, with the reason, when no database can be had at all.
    static std::unique_ptr<UploadLedger> open(
        const std::filesystem::path& path = defaultPath(),
        const std::filesystem::path& legacyHistory = legacyHistoryPath(), Error* error = nullptr);

    ~UploadLedger();
    UploadLedger(const UploadLedger&) = delete;
    UploadLedger& operator=(const UploadLedger&) = delete;

    // The photo's row for that gallery.
    std::optional<LedgerEntry> find(const std::string& account, const std::string& source,
                                    const LedgerGallery& gallery) const;
    // The photo's most recently written row, whatever its gallery: what is shown of a photo
    // before a gallery is chosen for it.
    std::optional<LedgerEntry> latest(const std::string& account, const std::string& source) const;
    // Every row of one photo, the most recent first.
    std::vector<LedgerEntry> rows(const std::string& account, const std::string& source) const;
    // Every row of an account, by source.
    std::vector<LedgerEntry> entries(const std::string& account) const;
    // Adds or replaces the row of (account, source, the entry's gallery), durably before it
    // returns; a row of the same gallery known by its other name (its number, its key) goes.
    bool record(const LedgerEntry& entry, Error* error = nullptr);
    // Drops the photo's row for that gallery; true when there was none either.
    bool forget(const std::string& account, const std::string& source, const LedgerGallery& gallery,
                Error* error = nullptr);

    // The run journal, in the same database.
    RunJournal& journal() { return journal_; }
    const RunJournal& journal() const { return journal_; }

    // What the user should be told about opening the ledger (a damaged file moved aside), or
    // nothing.
    const std::optional<std::string>& notice() const { return notice_; }
    const std::filesystem::path& path() const { return path_; }

private:
    UploadLedger(sqlite3* db, std::filesystem::path path);
    bool importLegacy(const std::filesystem::path& legacy);

    mutable std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path path_;
    std::optional<std::string> notice_;
    RunJournal journal_;
};

}  // namespace trovel
