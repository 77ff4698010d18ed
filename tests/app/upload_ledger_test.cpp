// The upload ledger on real files: rows and their ids, the file's mode, the one-time import of
// the old history, a damaged file, two processes writing at once, and a writer killed mid-run.
#include "app/upload_ledger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/property_list.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

// Each test works in a temporary folder of its own. The Trovel folder inside it is not made here:
// a test that plants a file first makes it, and the others leave that to the ledger.
class UploadLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer, and the
        // string holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "ledger-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path db() const { return folder_ / "Trovel" / "Uploads.sqlite"; }
    fs::path legacy() const { return folder_ / "Trovel" / "Uploads.plist"; }

    // Hands over the old history's path at each opening, so a test that reopens also shows what a
    // second start does with it. On failure the error's text is reported and null returned, which
    // callers have to check before using the ledger.
    std::unique_ptr<UploadLedger> open() {
        Error error;
        auto ledger = UploadLedger::open(db(), legacy(), &error);
        EXPECT_TRUE(ledger) << error.description();
        return ledger;
    }

    // The time is fixed, so entries compare equal field by field and the newest row is decided
    // only by what a test changes. The gallery has a number, 2001, but no key until a test gives
    // it one.
    static LedgerEntry entry(const std::string& source, uint64_t id) {
        LedgerEntry e;
        e.account = "demo";
        e.source = source;
        e.imageId = id;
        e.imageKey = "k" + std::to_string(id);
        e.url = "https://demo.example/" + std::to_string(id);
        e.albumId = 2001;
        e.md5 = "0123456789abcdef0123456789abcdef";
        e.size = 12345;
        e.fileName = fs::path(source).filename().string();
        e.recordedAt = 1700000000;
        return e;
    }

    fs::path folder_;
};

TEST_F(UploadLedgerTest, RowsKeepEveryFieldAndTheWholeIdRange) {
    auto ledger = open();
    ASSERT_TRUE(ledger);
    // The ids pass the limits where a narrower type would cut them: 2147483648 is one more than a
    // signed 32-bit number holds, 1099511627776 is 2^40, and the largest does not fit SQLite's
    // signed 64-bit integer as a positive number, yet has to come back unchanged.
    const uint64_t ids[] = {1, 2147483648ull, 1099511627776ull,
                            std::numeric_limits<uint64_t>::max()};
    for (uint64_t id : ids) {
        SCOPED_TRACE(id);
        auto e = entry("/photos/" + std::to_string(id) + ".jpg", id);
        // The gallery's number goes through the same range as the image's.
        e.albumId = id;
        ASSERT_TRUE(ledger->record(e));
        EXPECT_EQ(ledger->find("demo", e.source, e.gallery()), e);
    }
    EXPECT_EQ(ledger->entries("demo").size(), std::size(ids));
    EXPECT_TRUE(ledger->entries("other").empty());
    EXPECT_FALSE(ledger->latest("other", "/photos/1.jpg"));

    // A later upload of the same photo replaces its row; forgetting drops it.
    auto again = entry("/photos/1.jpg", 77);
    // Gallery 1 is the one the loop gave this photo. With the 2001 that entry() sets, the row
    // would be a second one beside the first instead of its replacement.
    again.albumId = 1;
    ASSERT_TRUE(ledger->record(again));
    EXPECT_EQ(ledger->find("demo", "/photos/1.jpg", again.gallery())->imageId, 77u);
    ASSERT_TRUE(ledger->forget("demo", "/photos/1.jpg", again.gallery()));
    EXPECT_FALSE(ledger->latest("demo", "/photos/1.jpg"));

    // And all of it is on disk for the next program.
    ledger.reset();
    auto reopened = open();
    // Four ids were recorded and one photo forgotten, so three rows remain.
    EXPECT_EQ(reopened->entries("demo").size(), std::size(ids) - 1);
    EXPECT_FALSE(reopened->notice());
}

TEST_F(UploadLedgerTest, APhotoHasARowPerGalleryKnownByItsNumberOrItsKey) {
    auto ledger = open();
    ASSERT_TRUE(ledger);
    auto inA = entry("/photos/p.jpg", 10);
    inA.albumId = 1;
    inA.albumKey = "KeyA";
    auto inB = entry("/photos/p.jpg", 20);
    inB.albumId = 2;
    inB.albumKey = "KeyB";
    // The later time is what makes B's row the latest.
    inB.recordedAt = inA.recordedAt + 1;
    ASSERT_TRUE(ledger->record(inA));
    ASSERT_TRUE(ledger->record(inB));
    EXPECT_EQ(ledger->rows("demo", "/photos/p.jpg").size(), 2u);
    EXPECT_EQ(ledger->latest("demo", "/photos/p.jpg"), inB);
    struct Case {
        const char* name;
        LedgerGallery gallery;
        uint64_t imageId;  // 0: no row
    };
    // The key decides where both sides have one, and the number only otherwise. {9001, "KeyA"}
    // finds image 10 although no row has that number, and {1, "KeyB"} finds image 20 although
    // number 1 is A's.
    const Case cases[] = {
        {"by number and key", {1, "KeyA"}, 10},
        {"by number alone", {2, ""}, 20},
        {"by key under another dialect's number", {9001, "KeyA"}, 10},
        {"a known key outweighs the number", {1, "KeyB"}, 20},
        {"another gallery", {3, "KeyC"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = ledger->find("demo", "/photos/p.jpg", c.gallery);
        // 0 can stand for no row because the two rows hold images 10 and 20.
        EXPECT_EQ(row ? row->imageId : 0, c.imageId);
    }
    // The gallery written again under its other number: one row for it still.
    auto again = entry("/photos/p.jpg", 30);
    // KeyA matches A's row although its number was 1, so that row is replaced: still two rows, and
    // {1, "KeyA"} now finds image 30. Forgetting by {1, "KeyA"} then drops the row stored under
    // 9001, again by its key.
    again.albumId = 9001;
    again.albumKey = "KeyA";
    ASSERT_TRUE(ledger->record(again));
    EXPECT_EQ(ledger->rows("demo", "/photos/p.jpg").size(), 2u);
    EXPECT_EQ(ledger->find("demo", "/photos/p.jpg", {1, "KeyA"})->imageId, 30u);
    ASSERT_TRUE(ledger->forget("demo", "/photos/p.jpg", {1, "KeyA"}));
    EXPECT_FALSE(ledger->find("demo", "/photos/p.jpg", {9001, "KeyA"}));
    EXPECT_TRUE(ledger->find("demo", "/photos/p.jpg", {2, "KeyB"})) << "B's row stays";
}

TEST_F(UploadLedgerTest, ALedgerOfTheEarlierSchemaIsMigratedWithEveryRow) {
    // The two earlier schemas: keyed by account and photo, with and without the source's sum.
    const char* schemas[] = {
        "CREATE TABLE uploads(account TEXT NOT NULL, source TEXT NOT NULL, image_id INTEGER NOT "
        "NULL, image_key TEXT NOT NULL, url TEXT NOT NULL, album_id INTEGER NOT NULL, md5 TEXT "
        "NOT NULL, size INTEGER NOT NULL, file_name TEXT NOT NULL, recorded_at INTEGER NOT "
        "NULL, source_md5 TEXT NOT NULL DEFAULT '', PRIMARY KEY(account, source)) WITHOUT ROWID;",
        "CREATE TABLE uploads(account TEXT NOT NULL, source TEXT NOT NULL, image_id INTEGER NOT "
        "NULL, image_key TEXT NOT NULL, url TEXT NOT NULL, album_id INTEGER NOT NULL, md5 TEXT "
        "NOT NULL, size INTEGER NOT NULL, file_name TEXT NOT NULL, recorded_at INTEGER NOT "
        "NULL, PRIMARY KEY(account, source)) WITHOUT ROWID;",
    };
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        // The second round needs an empty folder: in the file the first one migrated, the uploads
        // table would exist already and CREATE TABLE would fail.
        fs::remove_all(db().parent_path());
        fs::create_directories(db().parent_path());
        {
            sqlite3* old = nullptr;
            ASSERT_EQ(sqlite3_open(db().c_str(), &old), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(old, schema, nullptr, nullptr, nullptr), SQLITE_OK);
            // Naming the columns lets one statement fill both schemas; where source_md5 exists it
            // takes its default.
            ASSERT_EQ(sqlite3_exec(old,
                                   "INSERT INTO uploads(account, source, image_id, image_key, url, "
                                   "album_id, md5, size, file_name, recorded_at) VALUES "
                                   "('demo', '/photos/a.jpg', 5, 'ka', 'u', 2001, 'm', 1, "
                                   "'a.jpg', 7), ('demo', '/photos/b.jpg', 6, 'kb', 'u', 2002, "
                                   "'m', 1, 'b.jpg', 8)",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(old);
        }
        auto ledger = open();
        ASSERT_TRUE(ledger);
        EXPECT_FALSE(ledger->notice()) << "migrated, not moved aside";
        ASSERT_EQ(ledger->entries("demo").size(), 2u);
        // The old rows have no gallery key, so the number decides even when the caller knows a
        // key: 2001 finds image 5. Gallery 2002 holds only b.jpg, so a.jpg is not found there.
        auto a = ledger->find("demo", "/photos/a.jpg", {2001, "Kx"});
        ASSERT_TRUE(a) << "a row without a key is its gallery's by number";
        EXPECT_EQ(a->imageId, 5u);
        EXPECT_EQ(a->recordedAt, 7);
        EXPECT_FALSE(ledger->find("demo", "/photos/a.jpg", {2002, "Ky"}));
        // The photo sent to a second gallery: a row of its own beside the first.
        auto second = entry("/photos/a.jpg", 50);
        second.albumId = 2002;
        second.albumKey = "Ky";
        ASSERT_TRUE(ledger->record(second));
        EXPECT_EQ(ledger->rows("demo", "/photos/a.jpg").size(), 2u);
        // Closed first, so the count comes from the file: the two migrated rows and the new one
        // make three, and a second opening of a migrated ledger loses none of them.
        ledger.reset();
        EXPECT_EQ(open()->entries("demo").size(), 3u) << "kept when opened again";
    }
}

TEST_F(UploadLedgerTest, TheFilesAreTheUsersAlone) {
    auto ledger = open();
    ASSERT_TRUE(ledger->record(entry("/photos/a.jpg", 5)));
    // SQLite normally deletes the -wal file when the last connection closes, so the ledger stays
    // open here, and a row is written first so that there is a journal to look at.
    for (const fs::path& file : {db(), fs::path(db().string() + "-wal")}) {
        SCOPED_TRACE(file.string());
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat dir {};
    ASSERT_EQ(::stat(db().parent_path().c_str(), &dir), 0);
    // Only the bits of group and others are checked; the owner's may be whatever the ledger gives
    // the folder.
    EXPECT_EQ(dir.st_mode & 0077, 0u);
}

TEST_F(UploadLedgerTest, TheOldHistoryIsImportedOnceAndItsBadEntriesAreSkipped) {
    fs::create_directories(legacy().parent_path());
    // One entry is whole, with an id beyond 32 bits. The others each break one thing: an id that
    // is a string, no id, a photo that is not a dictionary, and an account that is not one. None
    // of them may stop the good row from being imported.
    nlohmann::json history = {
        {"demo",
         {{"/photos/good.jpg",
           {{"ImageID", 1099511627776ull},
            {"Key", "aB3d"},
            {"URL", "https://demo.example/g"},
            {"AlbumID", 2001},
            {"MD5", "0123456789abcdef0123456789abcdef"}}},
          {"/photos/string-id.jpg", {{"ImageID", "12"}, {"Key", "x"}}},
          {"/photos/no-id.jpg", {{"Key", "x"}}},
          {"/photos/not-a-dict.jpg", "junk"}}},
        {"broken-account", 42},
    };
    ASSERT_TRUE(plist::writeFile(legacy(), history));

    auto ledger = open();
    auto rows = ledger->entries("demo");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source, "/photos/good.jpg");
    EXPECT_EQ(rows[0].imageId, 1099511627776ull);
    EXPECT_EQ(rows[0].imageKey, "aB3d");
    EXPECT_EQ(rows[0].albumId, 2001u);
    EXPECT_TRUE(fs::exists(legacy())) << "the old file stays the user's";

    // Once only: a row forgotten since is not brought back by the next start.
    ASSERT_TRUE(ledger->forget("demo", "/photos/good.jpg", {.id = 2001}));
    // The old file is still there and the table is now empty, so an empty table must not be taken
    // for a ledger that has yet to import.
    ledger.reset();
    EXPECT_TRUE(open()->entries("demo").empty());
}

TEST_F(UploadLedgerTest, ADamagedFileIsMovedAsideAndANewLedgerBegun) {
    // The first kind has no SQLite header at all; the second has a proper one with nonsense after
    // it, so looking at the header alone would not find the damage. The length 16 is given because
    // the header ends in a NUL, where a plain string constructor would stop at 15 bytes.
    const std::string kinds[] = {
        std::string(4096, 'x'),
        std::string("SQLite format 3\0", 16) + std::string(4080, '\xff'),
    };
    for (const auto& bytes : kinds) {
        SCOPED_TRACE(bytes.substr(0, 16));
        fs::remove_all(folder_ / "Trovel");
        fs::create_directories(db().parent_path());
        std::ofstream(db(), std::ios::binary) << bytes;

        auto ledger = open();
        ASSERT_TRUE(ledger);
        ASSERT_TRUE(ledger->notice());
        EXPECT_NE(ledger->notice()->find("moved to"), std::string::npos) << *ledger->notice();
        EXPECT_TRUE(ledger->record(entry("/photos/a.jpg", 9)));
        EXPECT_TRUE(ledger->latest("demo", "/photos/a.jpg"));

        size_t aside = 0;
        for (const auto& file : fs::directory_iterator(db().parent_path())) {
            // The file moved aside has to hold the damaged bytes unchanged, as they may be all
            // that is left of the user's history.
            if (file.path().filename().string().find(".corrupt-") == std::string::npos) continue;
            ++aside;
            std::ifstream in(file.path(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
        }
        EXPECT_EQ(aside, 1u);
    }
}

// The files moved aside next to the ledger.
size_t movedAside(const fs::path& folder) {
    size_t n = 0;
    for (const auto& file : fs::directory_iterator(folder)) {
        std::string name = file.path().filename().string();
        // A database's journals bear its name with a suffix. Counting them would make one ledger
        // moved aside look like up to three.
        bool journal = name.ends_with("-wal") || name.ends_with("-shm");
        if (name.find(".corrupt-") != std::string::npos && !journal) ++n;
    }
    return n;
}

TEST_F(UploadLedgerTest, OnlyDamageMovesTheLedgerAsideAndNoMovedFileIsOverwritten) {
    {
        auto ledger = open();
        ASSERT_TRUE(ledger && ledger->record(entry("/photos/kept.jpg", 5)));
    }
    // Held by another process's exclusive transaction: passing, the file stays as it is.
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        Error error;
        // Opened directly, since the fixture's open() would report the expected refusal as a
        // failure.
        EXPECT_FALSE(UploadLedger::open(db(), {}, &error));
        EXPECT_EQ(error.code, kUploadLedgerUnavailable);
        // Closing the connection rolls back its open transaction and frees the lock, so the next
        // opening can succeed.
        sqlite3_close(other);
    }
    EXPECT_EQ(movedAside(db().parent_path()), 0u);
    {
        auto ledger = open();
        ASSERT_TRUE(ledger);
        EXPECT_TRUE(ledger->latest("demo", "/photos/kept.jpg")) << "the history is still there";
    }
    // A schema this program cannot write into is moved aside, not written into failing.
    fs::remove_all(db().parent_path());
    fs::create_directories(db().parent_path());
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
        // The table has the right name but lacks most of the columns a row needs, so its name
        // alone does not show that it can be used.
        ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE uploads(account TEXT, source TEXT, what TEXT)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
    }
    {
        auto ledger = open();
        ASSERT_TRUE(ledger);
        EXPECT_TRUE(ledger->notice());
        EXPECT_TRUE(ledger->record(entry("/photos/a.jpg", 9)));
    }
    // Damaged twice within the same second: two files aside, neither overwritten.
    for (int i = 0; i < 2; ++i) {
        std::ofstream(db(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
        // A journal of the ledger just overwritten would not belong to the new bytes, so none is
        // left for SQLite to apply to them.
        fs::remove(db().string() + "-wal");
        fs::remove(db().string() + "-shm");
        // The ledger returned is closed at the end of this statement, so the next round damages a
        // file that nobody holds open.
        ASSERT_TRUE(open());
    }
    // One for the foreign schema and two for the damaged files; the folder was emptied before
    // these, so nothing earlier counts.
    EXPECT_EQ(movedAside(db().parent_path()), 3u);
}

// Forks count writers that each record rows photos, and waits for them.
void runWriters(const fs::path& db, int count, int rows) {
    std::vector<pid_t> children;
    for (int w = 0; w < count; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens the ledger for itself after the fork, as an SQLite connection must
            // not be carried across one.
            auto ledger = UploadLedger::open(db, {});
            bool ok = ledger != nullptr;
            for (int i = 0; ok && i < rows; ++i) {
                LedgerEntry e;
                e.account = "demo";
                e.source = "/w" + std::to_string(w) + "/" + std::to_string(i) + ".jpg";
                // The ids stay distinct for up to 1000 rows a writer and are never 0: writer 2's
                // row 5 gets 2006.
                e.imageId = static_cast<uint64_t>(w * 1000 + i + 1);
                ok = ledger->record(e);
            }
            // _exit leaves without running the exit handlers and buffers copied from the test
            // program; the parent learns the outcome from the status alone.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Waiting starts only after the last fork, so the writers can overlap.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(UploadLedgerTest, ProgramsWritingAtOnceKeepEachOthersRows) {
    // Makes the file with its tables and closes it again, so the writers compete over rows and not
    // over creating the ledger, and no connection is open at the fork.
    ASSERT_TRUE(open());
    runWriters(db(), 4, 60);
    EXPECT_EQ(open()->entries("demo").size(), 240u);
}

TEST_F(UploadLedgerTest, AWriterKilledMidRunHasRecordedEveryRowItFinished) {
    ASSERT_TRUE(open());
    // The child sends a row's number only after record() has returned true, so a number read here
    // means that row has to survive the kill.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        auto ledger = UploadLedger::open(db(), {});
        for (int i = 0;; ++i) {
            LedgerEntry e;
            e.account = "demo";
            e.source = "/k/" + std::to_string(i) + ".jpg";
            e.imageId = static_cast<uint64_t>(i + 1);
            if (!ledger->record(e)) _exit(1);
            // Tells the parent how many rows are committed, then goes on until killed.
            if (write(ready[1], &i, sizeof i) != sizeof i) _exit(1);
        }
    }
    // With the parent's own writing end closed, a child that dies early makes read() return 0 and
    // the test fail, instead of waiting forever.
    close(ready[1]);
    int last = -1;
    for (int n = 0; n < 40; ++n)
        ASSERT_EQ(read(ready[0], &last, sizeof last), ssize_t(sizeof last));
    // SIGKILL cannot be caught, so the child's ledger is not closed in order and the next opening
    // finds whatever it left behind.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);

    auto ledger = open();
    // What a killed writer leaves is not damage: the ledger must open in place, without moving
    // anything aside.
    EXPECT_FALSE(ledger->notice());
    auto rows = ledger->entries("demo");
    // After 40 reads last is 39, so at least 40 rows must be there. There may be more, as the
    // child went on recording until the signal came.
    EXPECT_GE(rows.size(), static_cast<size_t>(last + 1));
    for (int i = 0; i <= last; ++i)
        EXPECT_TRUE(ledger->latest("demo", "/k/" + std::to_string(i) + ".jpg")) << i;
}

}  // namespace
}  // namespace trovel
