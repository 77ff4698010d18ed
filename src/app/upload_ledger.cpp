// The upload ledger over SQLite: one table of rows keyed by account, source and gallery, WAL
// mode so that readers never wait for a writer and a killed writer leaves the last committed
// state.
#include "app/upload_ledger.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/run_book/sqlite_statement.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"

namespace trovel {

using sql::exec;
using sql::fromColumn;
using sql::Statement;
using sql::toColumn;

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;";

// One row per account, gallery and photo. A gallery is named by its number and its key; a row
// migrated from the earlier schema has no key until it is written again. A table with a rowid:
// SQLite 3.40's integrity check misreads a WITHOUT ROWID table whose key is not its leading
// columns (it reports NULLs that are not there), and the rowid orders rows written in the
// same second.
constexpr const char* kUploadsTable = R"(
CREATE TABLE %@(
    account TEXT NOT NULL,
    source TEXT NOT NULL,
    image_id INTEGER NOT NULL,
    image_key TEXT NOT NULL,
    url TEXT NOT NULL,
    album_id INTEGER NOT NULL,
    md5 TEXT NOT NULL,
    size INTEGER NOT NULL,
    file_name TEXT NOT NULL,
    recorded_at INTEGER NOT NULL,
    source_md5 TEXT NOT NULL DEFAULT '',
    album_key TEXT NOT NULL DEFAULT '',
    PRIMARY KEY(account, source, album_id, album_key));
)";

// The rows of one photo that name the gallery bound as ?3 (its number) and ?4 (its key).
constexpr const char* kSameGallery =
    "(CASE WHEN album_key <> '' AND ?4 <> '' THEN album_key = ?4 ELSE album_id = ?3 END)";

Error ledgerError(long code, const std::string& text) {
    return Error::make(kUploadLedgerErrorDomain, code, text);
}

LedgerEntry readRow(const Statement& s) {
    LedgerEntry e;
    e.account = s.text(0);
    e.source = s.text(1);
    e.imageId = fromColumn(s.integer(2));
    e.imageKey = s.text(3);
    e.url = s.text(4);
    e.albumId = fromColumn(s.integer(5));
    e.md5 = s.text(6);
    e.size = fromColumn(s.integer(7));
    e.fileName = s.text(8);
    e.recordedAt = s.integer(9);
    e.sourceMd5 = s.text(10);
    e.albumKey = s.text(11);
    return e;
}

constexpr const char* kColumns =
    "account, source, image_id, image_key, url, album_id, md5, size, file_name, recorded_at, "
    "source_md5, album_key";

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Makes the file the user's alone before SQLite opens it; SQLite gives its journal files the
// database file's mode.
bool prepareFile(const std::filesystem::path& path, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        *why = ec.message();
        return false;
    }
    ::chmod(path.parent_path().c_str(), 0700);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

// Why a database could not be opened: damage (not a database, a failed integrity check, a
// schema this program cannot use) moves the file aside; anything else (a full disk, an I/O
// error, a lock another process holds, a read-only folder) is passing and leaves it alone.
enum class OpenFault { None, Damaged, Unavailable };

OpenFault faultOf(sqlite3* db, int rc) {
    int primary = (db ? sqlite3_extended_errcode(db) : rc) & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? OpenFault::Damaged
                                                                 : OpenFault::Unavailable;
}

// The columns every row of the uploads table needs, in this schema and the earlier one; a
// table without one of them is of a schema this program does not know and cannot be written
// into (nor migrated).
constexpr const char* kUploadColumns[] = {"account",   "source",     "image_id", "image_key",
                                          "url",       "album_id",   "md5",      "size",
                                          "file_name", "recorded_at"};
// The key of a row in this schema.
constexpr const char* kPrimaryKey = "account,source,album_id,album_key";

bool hasColumn(sqlite3* db, const char* column) {
    Statement has(db, "SELECT 1 FROM pragma_table_info('uploads') WHERE name = ?");
    has.bind(1, std::string(column));
    return has && has.step() == SQLITE_ROW;
}

// What the uploads table is: missing, of this schema, of the earlier one (keyed by account and
// photo alone), or of none this program knows (a column missing: why says which).
enum class UploadsTable { Missing, Current, Earlier, Unknown };

UploadsTable uploadsTable(sqlite3* db, std::string* why) {
    {
        Statement table(db,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'uploads'");
        if (table.step() != SQLITE_ROW) return UploadsTable::Missing;
    }
    for (const char* column : kUploadColumns)
        if (!hasColumn(db, column)) {
            *why = format("the uploads table has no column %@", column);
            return UploadsTable::Unknown;
        }
    std::string key;
    Statement keyed(db, "SELECT name FROM pragma_table_info('uploads') WHERE pk > 0 ORDER BY pk");
    while (keyed.step() == SQLITE_ROW) key += (key.empty() ? "" : ",") + keyed.text(0);
    return key == kPrimaryKey && hasColumn(db, "source_md5") ? UploadsTable::Current
                                                             : UploadsTable::Earlier;
}

// The uploads table as this program writes it: made when missing, or rebuilt from a table of
// the earlier schema, each row kept as the row of the gallery it names by number. One
// transaction, taken only when there is something to change (a ledger of this schema is opened
// without a write lock), so that two programs opening the same old ledger migrate it once and
// a failure (a full disk) leaves it as it was.
bool migrateUploads(sqlite3* db, std::string* why, OpenFault* fault) {
    auto fail = [&](OpenFault kind) {
        if (why->empty()) *why = sqlite3_errmsg(db);
        exec(db, "ROLLBACK");
        *fault = kind == OpenFault::None ? faultOf(db, SQLITE_ERROR) : kind;
        return false;
    };
    UploadsTable found = uploadsTable(db, why);
    if (found == UploadsTable::Current) return true;
    if (found == UploadsTable::Unknown) return fail(OpenFault::Damaged);
    if (!exec(db, "BEGIN IMMEDIATE", why)) return fail(OpenFault::None);
    // Another program may have done it meanwhile.
    found = uploadsTable(db, why);
    if (found == UploadsTable::Unknown) return fail(OpenFault::Damaged);
    if (found == UploadsTable::Missing && !exec(db, format(kUploadsTable, "uploads").c_str(), why))
        return fail(OpenFault::None);
    if (found == UploadsTable::Earlier) {
        TROVEL_LOG_INFO("Migrating the upload ledger to one row per gallery");
        std::string copy = format(
            "INSERT OR IGNORE INTO uploads_new(%@) SELECT account, source, image_id, image_key, "
            "url, album_id, md5, size, file_name, recorded_at, %@, %@ FROM uploads",
            kColumns, hasColumn(db, "source_md5") ? "source_md5" : "''",
            hasColumn(db, "album_key") ? "album_key" : "''");
        if (!exec(db, "DROP TABLE IF EXISTS uploads_new", why) ||
            !exec(db, format(kUploadsTable, "uploads_new").c_str(), why) ||
            !exec(db, copy.c_str(), why) || !exec(db, "DROP TABLE uploads", why) ||
            !exec(db, "ALTER TABLE uploads_new RENAME TO uploads", why))
            return fail(OpenFault::None);
    }
    return exec(db, "COMMIT", why) || fail(OpenFault::None);
}

// Opens the database and makes sure it is one: WAL mode, the schema, an integrity check.
sqlite3* openDatabase(const std::filesystem::path& path, std::string* why, OpenFault* fault) {
    sqlite3* db = nullptr;
    auto fail = [&](int rc, OpenFault kind) -> sqlite3* {
        if (why->empty()) *why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        *fault = kind == OpenFault::None ? faultOf(db, rc) : kind;
        sqlite3_close(db);
        return nullptr;
    };
    why->clear();
    int rc = sqlite3_open_v2(
        path.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) return fail(rc, OpenFault::None);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // NORMAL in WAL mode: a committed row survives a crash or kill of the program; only a
    // power loss may take back the last few commits, which the next run's check mends.
    if (!exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", why) ||
        !exec(db, kSchema, why) || !RunJournal::createTables(db, why))
        return fail(SQLITE_ERROR, OpenFault::None);
    OpenFault migration = OpenFault::None;
    if (!migrateUploads(db, why, &migration)) return fail(SQLITE_ERROR, migration);
    Statement check(db, "PRAGMA quick_check(1)");
    int step = check ? check.step() : SQLITE_ERROR;
    if (step != SQLITE_ROW) return fail(step, OpenFault::None);
    if (check.text(0) != "ok") {
        *why = check.text(0).empty() ? "the integrity check failed" : check.text(0);
        return fail(SQLITE_CORRUPT, OpenFault::Damaged);
    }
    *fault = OpenFault::None;
    return db;
}

// Renames without replacing: a name taken (another file moved aside in the same second) is
// never overwritten; false when none could be had.
bool renameNew(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves the damaged file and its journals aside under a name no other file has; that name.
std::filesystem::path moveAside(const std::filesystem::path& path) {
    std::string base = path.string() + ".corrupt-" + utcStamp();
    std::filesystem::path aside = base;
    for (int n = 2; !renameNew(path, aside) && errno == EEXIST && n < 1000; ++n)
        aside = base + "-" + std::to_string(n);
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path journal = path.string() + suffix;
        if (std::filesystem::exists(journal, ec)) renameNew(journal, aside.string() + suffix);
    }
    return aside;
}

}  // namespace

std::filesystem::path UploadLedger::defaultPath() {
    return paths::dataHome() / "Trovel" / "Uploads.sqlite";
}

std::filesystem::path UploadLedger::legacyHistoryPath() {
    return paths::dataHome() / "Trovel" / "Uploads.plist";
}

std::unique_ptr<UploadLedger> UploadLedger::open(const std::filesystem::path& path,
                                                 const std::filesystem::path& legacyHistory,
                                                 Error* error) {
    std::string why;
    if (!prepareFile(path, &why)) {
        setError(error, ledgerError(kUploadLedgerUnavailable,
                                    format(localized("Cannot open the upload ledger %@: %@"),
                                           path.string(), why)));
        return nullptr;
    }
    std::optional<std::string> notice;
    OpenFault fault = OpenFault::None;
    sqlite3* db = openDatabase(path, &why, &fault);
    auto unavailable = [&] {
        setError(error, ledgerError(kUploadLedgerUnavailable,
                                    format(localized("Cannot open the upload ledger %@: %@"),
                                           path.string(), why)));
        return nullptr;
    };
    if (!db && fault == OpenFault::Unavailable) {
        // Passing: the file stays as it is for the next run.
        TROVEL_LOG_WARN("The upload ledger %@ cannot be used now: %@", path.string(), why);
        return unavailable();
    }
    if (!db) {
        TROVEL_LOG_WARN("The upload ledger %@ is damaged (%@); moving it aside", path.string(),
                        why);
        std::filesystem::path aside = moveAside(path);
        notice = format(
            localized(
                "The upload ledger was damaged and has been moved to %@; photos uploaded before "
                "are checked again."),
            aside.string());
        if (prepareFile(path, &why)) db = openDatabase(path, &why, &fault);
        if (!db) return unavailable();
    }
    std::unique_ptr<UploadLedger> ledger(new UploadLedger(db, path));
    ledger->notice_ = std::move(notice);
    if (!legacyHistory.empty()) ledger->importLegacy(legacyHistory);
    return ledger;
}

UploadLedger::UploadLedger(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)), journal_(db, mutex_) {}

UploadLedger::~UploadLedger() {
    sqlite3_close(db_);
}

bool UploadLedger::importLegacy(const std::filesystem::path& legacy) {
    std::error_code ec;
    if (!std::filesystem::exists(legacy, ec)) return true;
    std::lock_guard lock(mutex_);
    // One transaction for the check and the import, so that two programs opening a new
    // ledger at once import the file once.
    if (!exec(db_, "BEGIN IMMEDIATE")) return false;
    Statement done(db_, "SELECT value FROM meta WHERE name = 'legacy_imported'");
    if (done.step() == SQLITE_ROW) {
        exec(db_, "COMMIT");
        return true;
    }
    Error readError;
    auto all = plist::readFile(legacy, &readError);
    size_t imported = 0, skipped = 0;
    if (!all || !all->is_object()) {
        TROVEL_LOG_WARN("The upload history %@ cannot be read and is not imported: %@",
                        legacy.string(), readError);
    } else {
        const auto now = static_cast<int64_t>(std::time(nullptr));
        for (const auto& [account, uploads] : all->items()) {
            if (!uploads.is_object()) {
                ++skipped;
                continue;
            }
            for (const auto& [source, entry] : uploads.items()) {
                // Named in each capture: clang before 16 cannot capture a structured binding.
                auto number = [&entry = entry](const char* key) -> std::optional<uint64_t> {
                    auto it = entry.find(key);
                    if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
                    if (it->is_number_unsigned()) return it->get<uint64_t>();
                    int64_t v = it->get<int64_t>();
                    return v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(v))
                                  : std::nullopt;
                };
                auto text = [&entry = entry](const char* key) -> std::optional<std::string> {
                    auto it = entry.find(key);
                    if (it == entry.end()) return std::string();
                    if (!it->is_string()) return std::nullopt;
                    return it->get<std::string>();
                };
                if (!entry.is_object()) {
                    ++skipped;
                    continue;
                }
                auto id = number("ImageID");
                auto album = entry.contains("AlbumID") ? number("AlbumID") : uint64_t{0};
                auto key = text("Key"), url = text("URL"), md5 = text("MD5");
                if (!id || *id == 0 || !album || !key || !url || !md5 || source.empty()) {
                    ++skipped;
                    continue;
                }
                Statement insert(
                    db_, "INSERT OR IGNORE INTO uploads VALUES (?,?,?,?,?,?,?,?,?,?,'','')");
                insert.bind(1, account)
                    .bind(2, source)
                    .bind(3, toColumn(*id))
                    .bind(4, *key)
                    .bind(5, *url)
                    .bind(6, toColumn(*album))
                    .bind(7, *md5)
                    .bind(8, int64_t{0})
                    .bind(9, std::filesystem::path(source).filename().string())
                    .bind(10, now);
                if (insert.step() == SQLITE_DONE) ++imported;
            }
        }
        if (skipped)
            TROVEL_LOG_WARN("Ignored %lu malformed entries of the upload history %@",
                            static_cast<unsigned long>(skipped), legacy.string());
    }
    exec(db_, "INSERT OR REPLACE INTO meta VALUES ('legacy_imported', '1')");
    if (!exec(db_, "COMMIT")) {
        exec(db_, "ROLLBACK");
        return false;
    }
    TROVEL_LOG_INFO("Imported %lu entries of the upload history %@",
                    static_cast<unsigned long>(imported), legacy.string());
    return true;
}

std::optional<LedgerEntry> UploadLedger::find(const std::string& account, const std::string& source,
                                              const LedgerGallery& gallery) const {
    std::lock_guard lock(mutex_);
    static const std::string sql = std::string("SELECT ") + kColumns +
                                   " FROM uploads WHERE account = ?1 AND source = ?2 AND " +
                                   kSameGallery + " ORDER BY recorded_at DESC, rowid DESC LIMIT 1";
    Statement s(db_, sql.c_str());
    s.bind(1, account).bind(2, source).bind(3, toColumn(gallery.id)).bind(4, gallery.key);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return readRow(s);
}

std::optional<LedgerEntry> UploadLedger::latest(const std::string& account,
                                                const std::string& source) const {
    auto all = rows(account, source);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::vector<LedgerEntry> UploadLedger::rows(const std::string& account,
                                            const std::string& source) const {
    std::lock_guard lock(mutex_);
    static const std::string sql = std::string("SELECT ") + kColumns +
                                   " FROM uploads WHERE account = ? AND source = ? ORDER BY "
                                   "recorded_at DESC, rowid DESC";
    Statement s(db_, sql.c_str());
    s.bind(1, account).bind(2, source);
    std::vector<LedgerEntry> out;
    while (s.step() == SQLITE_ROW) out.push_back(readRow(s));
    return out;
}

std::vector<LedgerEntry> UploadLedger::entries(const std::string& account) const {
    std::lock_guard lock(mutex_);
    static const std::string sql = std::string("SELECT ") + kColumns +
                                   " FROM uploads WHERE account = ? ORDER BY source, album_id";
    Statement s(db_, sql.c_str());
    s.bind(1, account);
    std::vector<LedgerEntry> rows;
    while (s.step() == SQLITE_ROW) rows.push_back(readRow(s));
    return rows;
}

bool UploadLedger::record(const LedgerEntry& entry, Error* error) {
    std::lock_guard lock(mutex_);
    std::string why;
    bool inTransaction = false;
    auto fail = [&](const std::string& text) {
        if (inTransaction) exec(db_, "ROLLBACK");
        TROVEL_LOG_WARN("Cannot record %@ in the upload ledger %@: %@", entry.source,
                        path_.string(), text);
        setError(error, ledgerError(kUploadLedgerWriteFailed,
                                    format(localized("Cannot write the upload ledger: %@"), text)));
        return false;
    };
    auto bindGallery = [&](Statement& s) {
        s.bind(1, entry.account)
            .bind(2, entry.source)
            .bind(3, toColumn(entry.albumId))
            .bind(4, entry.albumKey);
    };
    // The gallery's row under its other name (a row of the earlier schema, one the other
    // dialect wrote) becomes this row, in one transaction; the usual case, a row of the same
    // name or none, is one statement.
    static const std::string renamedSql =
        std::string("SELECT 1 FROM uploads WHERE account = ?1 AND source = ?2 AND ") +
        kSameGallery + " AND NOT (album_id = ?3 AND album_key = ?4) LIMIT 1";
    Statement renamed(db_, renamedSql.c_str());
    bindGallery(renamed);
    if (renamed.step() == SQLITE_ROW) {
        if (!exec(db_, "BEGIN IMMEDIATE", &why)) return fail(why);
        inTransaction = true;
        static const std::string drop =
            std::string("DELETE FROM uploads WHERE account = ?1 AND source = ?2 AND ") +
            kSameGallery;
        Statement gone(db_, drop.c_str());
        bindGallery(gone);
        if (gone.step() != SQLITE_DONE) return fail(gone.message());
    }
    Statement s(db_, "INSERT OR REPLACE INTO uploads VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    int64_t when = entry.recordedAt ? entry.recordedAt : static_cast<int64_t>(std::time(nullptr));
    s.bind(1, entry.account)
        .bind(2, entry.source)
        .bind(3, toColumn(entry.imageId))
        .bind(4, entry.imageKey)
        .bind(5, entry.url)
        .bind(6, toColumn(entry.albumId))
        .bind(7, entry.md5)
        .bind(8, toColumn(entry.size))
        .bind(9, entry.fileName)
        .bind(10, when)
        .bind(11, entry.sourceMd5)
        .bind(12, entry.albumKey);
    if (s.step() != SQLITE_DONE) return fail(s.message());
    if (inTransaction && !exec(db_, "COMMIT", &why)) return fail(why);
    return true;
}

bool UploadLedger::forget(const std::string& account, const std::string& source,
                          const LedgerGallery& gallery, Error* error) {
    std::lock_guard lock(mutex_);
    static const std::string sql =
        std::string("DELETE FROM uploads WHERE account = ?1 AND source = ?2 AND ") + kSameGallery;
    Statement s(db_, sql.c_str());
    s.bind(1, account).bind(2, source).bind(3, toColumn(gallery.id)).bind(4, gallery.key);
    if (s.step() != SQLITE_DONE) {
        setError(error,
                 ledgerError(kUploadLedgerWriteFailed,
                             format(localized("Cannot write the upload ledger: %@"), s.message())));
        return false;
    }
    return true;
}

}  // namespace trovel
