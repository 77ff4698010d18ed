// trovel upload and its ledger against the emulator: a run killed with SIGKILL has every photo
// the service accepted in the ledger, two runs at once both record theirs, a photo sent to two
// galleries has a row in each and is replaced in each, a ledger of the earlier schema keeps its
// history, and what a run in one dialect of the service recorded is skipped and replaced, not
// sent again, once the account speaks the other.
#include <sqlite3.h>

#include <map>

#include "app/upload_ledger.h"
#include "e2e/trovel_run.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

class LedgerRun : public e2e::TrovelRun {
protected:
    std::map<uint64_t, LedgerEntry> rowsById() {
        std::map<uint64_t, LedgerEntry> rows;
        auto ledger = UploadLedger::open(ledgerFile(), {});
        EXPECT_TRUE(ledger);
        if (ledger)
            for (const auto& e : ledger->entries(account())) rows[e.imageId] = e;
        return rows;
    }
    std::vector<std::string> uploadArgs(const std::string& prefix, uint32_t count, uint32_t seed,
                                        uint64_t gallery) {
        std::vector<std::string> args = {"upload"};
        for (uint32_t i = 0; i < count; ++i)
            args.push_back(photo(prefix + std::to_string(i), seed + i).string());
        args.insert(args.end(), {"--gallery", std::to_string(gallery)});
        return args;
    }
};

TEST_F(LedgerRun, ARunKilledAfterSomePhotosHasEveryAcceptedPhotoInTheLedger) {
    login();
    uint64_t id = createGallery("Killed");
    auto args = uploadArgs("K", 6, 100, id);
    // Three uploads go through; the fourth is stored and its answer held back, so the kill
    // comes at a known point: three photos heard accepted, one the service holds unheard.
    holdUploadAnswersAfter(3);
    pid_t pid = start(args, home_.root() / "killed.txt");
    ASSERT_TRUE(waitForImages(id, 4, std::chrono::seconds(60)))
        << e2e::slurp(home_.root() / "killed.txt");
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int raw = 0;
    ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(10)));
    ASSERT_TRUE(WIFSIGNALED(raw));

    nlohmann::json held = gallery(id)["images"];
    ASSERT_EQ(held.size(), 4u);
    auto rows = rowsById();
    // Every photo heard accepted has its row, written before the next photo started.
    EXPECT_EQ(rows.size(), 3u);
    size_t named = 0;
    for (const auto& image : held) {
        uint64_t imageId = image.value("id", uint64_t{0});
        if (!rows.count(imageId)) continue;  // the one whose answer never came
        ++named;
        SCOPED_TRACE(image.value("FileName", ""));
        EXPECT_EQ(rows[imageId].md5, image.value("MD5Sum", ""));
        EXPECT_EQ(rows[imageId].albumId, id);
        EXPECT_EQ(rows[imageId].fileName, image.value("FileName", ""));
    }
    EXPECT_EQ(named, 3u) << "each row names an image the service holds";
}

TEST_F(LedgerRun, TwoRunsAtOnceBothRecord) {
    login();
    uint64_t first = createGallery("First");
    uint64_t second = createGallery("Second");
    auto a = uploadArgs("A", 4, 200, first);
    auto b = uploadArgs("B", 4, 300, second);
    pid_t pa = start(a, home_.root() / "a.txt");
    pid_t pb = start(b, home_.root() / "b.txt");
    int ra = 0, rb = 0;
    ASSERT_TRUE(reap(pa, &ra, std::chrono::seconds(60)));
    ASSERT_TRUE(reap(pb, &rb, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(ra) && WEXITSTATUS(ra) == 0) << e2e::slurp(home_.root() / "a.txt");
    EXPECT_TRUE(WIFEXITED(rb) && WEXITSTATUS(rb) == 0) << e2e::slurp(home_.root() / "b.txt");
    auto rows = rowsById();
    for (uint64_t g : {first, second}) {
        nlohmann::json held = gallery(g)["images"];
        EXPECT_EQ(held.size(), 4u);
        for (const auto& image : held)
            EXPECT_TRUE(rows.count(image.value("id", uint64_t{0})))
                << "gallery " << g << ": " << image.value("FileName", "");
    }
    EXPECT_EQ(rows.size(), 8u);
}

TEST_F(LedgerRun, ADamagedLedgerIsMovedAsideWithOneLineOnStderr) {
    login();
    uint64_t id = createGallery("Damaged");
    fs::create_directories(ledgerFile().parent_path());
    {
        std::ofstream junk(ledgerFile(), std::ios::binary);
        junk << std::string(8192, 'x');
    }
    e2e::Result r = run({"upload", photo("D", 400).string(), "--gallery", std::to_string(id)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("trovel: The upload ledger was damaged and has been moved to"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(rowsById().size(), 1u) << "the new ledger records the run";
}

TEST_F(LedgerRun, WithoutALedgerPhotosSentBeforeAreCheckedOnSmugMugNotSentAgain) {
    login();
    uint64_t id = createGallery("NoLedger");
    auto a = photo("Kept", 450);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(id)}).status, 0);
    // A folder where the database should be: no ledger can be had for this run.
    fs::remove(ledgerFile());
    fs::create_directories(ledgerFile());
    e2e::Result r = run({"upload", a, "--gallery", std::to_string(id)});
    EXPECT_NE(r.err.find("photos uploaded before are checked again on SmugMug."), std::string::npos)
        << r.err;
    EXPECT_EQ(imagesIn(id), 1u) << "looked up, not sent again: " << r.out << r.err;
    EXPECT_EQ(entries("upload").size(), 1u);
}

// The table of the ledger as this program wrote it before it kept a row per gallery.
constexpr const char* kOldLedgerSchema = R"(
CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE uploads(
    account TEXT NOT NULL, source TEXT NOT NULL, image_id INTEGER NOT NULL,
    image_key TEXT NOT NULL, url TEXT NOT NULL, album_id INTEGER NOT NULL, md5 TEXT NOT NULL,
    size INTEGER NOT NULL, file_name TEXT NOT NULL, recorded_at INTEGER NOT NULL,
    source_md5 TEXT NOT NULL DEFAULT '', PRIMARY KEY(account, source)) WITHOUT ROWID;
)";

TEST_F(LedgerRun, ALedgerOfTheEarlierSchemaKeepsItsHistoryAndLearnsASecondGallery) {
    login();
    uint64_t first = createGallery("Earlier");
    uint64_t second = createGallery("Later");
    auto a = photo("History", 460);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(first)}).status, 0);
    nlohmann::json held = images(first);
    ASSERT_EQ(held.size(), 1u);
    // The same history in a ledger of the earlier schema, with a row of another photo.
    fs::remove(ledgerFile());
    fs::remove(ledgerFile().string() + "-wal");
    fs::remove(ledgerFile().string() + "-shm");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(ledgerFile().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, kOldLedgerSchema, nullptr, nullptr, nullptr), SQLITE_OK);
        std::string rows = "INSERT INTO uploads VALUES ('" + account() + "', '" + a.string() +
                           "', " + std::to_string(held[0].value("id", uint64_t{0})) + ", '" +
                           held[0].value("Key", "") + "', 'http://x/1', " + std::to_string(first) +
                           ", '" + held[0].value("MD5Sum", "") + "', 1, 'History.jpg', 1, ''), ('" +
                           account() +
                           "', '/photos/elsewhere.jpg', 99, 'zzz', 'http://x/2', 7, 'ff', 2, "
                           "'elsewhere.jpg', 2, '');";
        ASSERT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    e2e::Result there = run({"upload", a, "--gallery", std::to_string(second)});
    EXPECT_EQ(there.status, 0) << there.out << there.err;
    EXPECT_EQ(there.err.find("damaged"), std::string::npos) << there.err;
    photo("History", 461);  // edited
    e2e::Result back =
        run({"upload", a, "--gallery", std::to_string(first), "--replace", "--update-method", "0"});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    for (uint64_t g : {first, second}) {
        nlohmann::json now = images(g);
        ASSERT_EQ(now.size(), 1u) << "gallery " << g << ": " << now << back.out << back.err;
        EXPECT_EQ(now[0]["Revision"], g == first ? 2 : 1) << "gallery " << g;
    }
    auto ledger = UploadLedger::open(ledgerFile(), {});
    ASSERT_TRUE(ledger);
    auto rows = ledger->entries(account());
    EXPECT_EQ(rows.size(), 3u) << "the other photo's row, and one row of this in each gallery";
    auto elsewhere = ledger->find(account(), "/photos/elsewhere.jpg", {.id = 7});
    ASSERT_TRUE(elsewhere) << "the history is kept under its gallery's number";
    EXPECT_EQ(elsewhere->imageId, 99u);
}

// One photo sent to two galleries, then replaced in each in turn: a copy in each, each replaced
// in place.
class LedgerInEachDialect : public e2e::DialectFixture {};
INSTANTIATE_TEST_SUITE_P(Dialects, LedgerInEachDialect, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_P(LedgerInEachDialect, APhotoInTwoGalleriesIsReplacedInEachNotSentAgain) {
    login();
    uint64_t a = createGallery("Alpha", "Travel"), b = createGallery("Bravo", "Travel");
    std::string ga = std::to_string(a), gb = std::to_string(b);
    auto p = photo("Twice", 470);
    for (const auto& g : {ga, gb}) {
        e2e::Result r = run({"upload", p, "--gallery", g});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // Each edit, then a replacement in A and one in B, twice over.
    for (uint32_t edit = 1; edit <= 2; ++edit) {
        SCOPED_TRACE("edit " + std::to_string(edit));
        photo("Twice", 470 + edit);
        for (const auto& g : {ga, gb}) {
            e2e::Result r = run({"upload", p, "--gallery", g, "--replace", "--update-method", "0"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(e2e::uploadSummary(r.out).uploaded, 1) << r.out;
        }
        for (uint64_t g : {a, b}) {
            nlohmann::json held = images(g);
            ASSERT_EQ(held.size(), 1u) << "gallery " << g << ": " << held;
            EXPECT_EQ(held[0]["Revision"], 1 + edit) << "gallery " << g;
        }
    }
    EXPECT_EQ(entries("upload").size(), 6u);
    auto ledger = UploadLedger::open(ledgerFile(), {});
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->entries(account()).size(), 2u) << "a row in each gallery";
    // Without --replace each gallery's own row says whether the photo goes up beside a copy.
    uint64_t c = createGallery("Charlie", "Travel");
    for (uint64_t g : {a, c}) {
        e2e::Result plan =
            run({"upload", p, "--gallery", std::to_string(g), "--no-replace", "--dry-run"});
        EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
        std::string outcome = g == a ? "new copy" : "new";
        EXPECT_TRUE(std::regex_search(
            plan.out, std::regex("Twice +Twice\\.jpg +[^\n]* +" + outcome + " +[0-9.]+ Mb")))
            << plan.out;
    }
}

class DialectSwitch : public e2e::CliFixture {};

TEST_F(DialectSwitch, PhotosSentIn130AreSkippedOrReplacedInV2NotSentAgain) {
    constexpr uint64_t kBirthday = 2001;  // "My Birthday 2008" of the demo account, key xCXXu
    login();
    auto a = photo("Alpha", 1), b = photo("Beta", 2);
    auto first = run({"upload", a, b, "--gallery", std::to_string(kBirthday)});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(images(kBirthday).size(), 2u);

    ASSERT_EQ(run({"prefs", "set", "TrovelServiceAPI", "v2"}).status, 0);
    photo("Beta", 3);  // edited
    auto again = run({"upload", a, b, "--gallery", std::to_string(numberForKey("xCXXu")),
                      "--replace", "--update-method", "0"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    auto summary = e2e::uploadSummary(again.out);
    EXPECT_EQ(summary.skipped, 1) << again.out << again.err;
    EXPECT_EQ(summary.uploaded, 1) << again.out;
    // The edited photo took its old copy's place; nothing was sent twice.
    auto held = images(kBirthday);
    ASSERT_EQ(held.size(), 2u) << held;
    EXPECT_EQ(entries("upload").size(), 3u);
    for (const auto& image : held) {
        if (image.value("FileName", "").rfind("Beta", 0) == 0) {
            EXPECT_EQ(image["Revision"], 2);
        }
    }
}

TEST_F(DialectSwitch, PhotosSentInV2AreSkippedOrReplacedIn130NotSentAgain) {
    constexpr uint64_t kBirthday = 2001;  // "My Birthday 2008" of the demo account, key xCXXu
    ASSERT_EQ(run({"prefs", "set", "TrovelServiceAPI", "v2"}).status, 0);
    login();
    auto a = photo("Alpha", 11), b = photo("Beta", 12);
    auto first = run({"upload", a, b, "--gallery", std::to_string(numberForKey("xCXXu"))});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(images(kBirthday).size(), 2u);

    ASSERT_EQ(run({"prefs", "set", "TrovelServiceAPI", "1.3.0"}).status, 0);
    photo("Beta", 13);  // edited
    auto again = run({"upload", a, b, "--gallery", std::to_string(kBirthday), "--replace",
                      "--update-method", "0"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    auto summary = e2e::uploadSummary(again.out);
    EXPECT_EQ(summary.skipped, 1) << again.out << again.err;
    EXPECT_EQ(summary.uploaded, 1) << again.out;
    auto held = images(kBirthday);
    ASSERT_EQ(held.size(), 2u) << "the edited photo took its old copy's place: " << held;
    EXPECT_EQ(entries("upload").size(), 3u);
    for (const auto& image : held) {
        if (image.value("FileName", "").rfind("Beta", 0) == 0) {
            EXPECT_EQ(image["Revision"], 2);
        }
    }
    // Both rows now name the gallery as 1.3.0 does, found by its key.
    auto ledger = UploadLedger::open(ledgerFile(), {});
    ASSERT_TRUE(ledger);
    auto row = ledger->find(account(), b.string(), {.id = kBirthday, .key = "xCXXu"});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->albumKey, "xCXXu");
    EXPECT_EQ(ledger->entries(account()).size(), 2u);
}

}  // namespace
}  // namespace trovel
