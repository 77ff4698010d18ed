// trovel upload and its ledger against the emulator: a run killed with SIGKILL has every photo
// the service accepted in the ledger, two runs at once both record theirs, and what a run in
// API 1.3.0 recorded is skipped and replaced, not sent again, once the account speaks v2.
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

}  // namespace
}  // namespace trovel
