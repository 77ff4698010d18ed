// trovel upload's plan and closing check against the emulator: --dry-run prints what would
// happen, decided as the run decides, and sends nothing; the closing check finds a photo the
// service answered for but did not store, and a photo that failed although the service stored it.
#include "app/upload_ledger.h"
#include "e2e/cli_fixture.h"

namespace trovel {
namespace {

using e2e::uploadSummary;

// The checks run in each dialect of the service; the plan's lines in the default one.
template <typename Base>
class PlanAndCheckOver : public Base {
protected:
    // Hides the base's createGallery, so the tests need to pass just a title. The gallery goes
    // under "Travel", which is why the plan's lines are expected to read "Travel > title".
    uint64_t createGallery(const std::string& title) {
        return Base::createGallery(title, "Travel");
    }
    // Counts the uploads the emulator has logged so far, over the whole test. Compare two readings
    // to learn what one run sent.
    size_t uploadsReceived() { return this->entries("upload").size(); }
    // Opens the ledger file afresh on each call, so it sees what the last finished run wrote. A
    // ledger that does not open gives an empty list, which then fails the caller's count instead
    // of crashing the test.
    std::vector<LedgerEntry> ledgerRows() {
        auto ledger = UploadLedger::open(this->ledgerFile(), {});
        return ledger ? ledger->entries(this->account()) : std::vector<LedgerEntry>{};
    }
};
using PlanAndCheck = PlanAndCheckOver<e2e::CliFixture>;
class CheckInEachDialect : public PlanAndCheckOver<e2e::DialectFixture> {};
// Every TEST_P of the suite runs once with "1.3.0" and once with "v2"; the TEST_F tests on
// PlanAndCheck run once.
INSTANTIATE_TEST_SUITE_P(Dialects, CheckInEachDialect, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_F(PlanAndCheck, ADryRunPrintsThePlanAndSendsNothing) {
    login();
    uint64_t id = createGallery("Planned");
    std::string gid = std::to_string(id);
    auto a = photo("Alpha", 1), b = photo("Bravo", 2);
    // Puts Alpha in the gallery and in the ledger, so the plan below has one photo it knows and
    // one it does not.
    ASSERT_EQ(run({"upload", a, "--gallery", gid}).status, 0);
    // Read after the first upload, so that Alpha's own sending does not count against the dry run.
    size_t before = uploadsReceived();

    // Alpha is unchanged, so with --replace it is planned as a skip. Without that flag a photo
    // already uploaded is planned as a new copy.
    e2e::Result r = run({"upload", a, b, "--gallery", gid, "--replace", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(uploadsReceived(), before) << "a dry run sends nothing";
    EXPECT_EQ(imagesIn(id), 1u);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("photo +file +gallery +outcome +size")))
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("Alpha +Alpha\\.jpg +Travel > Planned +skip +[0-9.]+ Mb")))
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("Bravo +Bravo\\.jpg +Travel > Planned +new +[0-9.]+ Mb")))
        << r.out;
    EXPECT_NE(r.out.find("skip: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 photos \u00b7 1 will be skipped"), std::string::npos) << r.out;

    // Another export size renders another file from the same source: the plan and the run both
    // replace it.
    ASSERT_EQ(run({"prefs", "set", "TroveliPhotoWidth", "400"}).status, 0);
    ASSERT_EQ(run({"prefs", "set", "TroveliPhotoHeight", "400"}).status, 0);
    r = run({"upload", a, "--gallery", gid, "--replace", "--dry-run"});
    // [^\n]* keeps the match inside Alpha's own line, and the space after the outcome rules out
    // longer words such as "replaced".
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Alpha[^\n]*replace "))) << r.out;
    e2e::Result resized = run({"upload", a, "--gallery", gid, "--replace"});
    // A replacement counts as uploaded, not as a kind of its own.
    EXPECT_EQ(uploadSummary(resized.out).uploaded, 1) << resized.out << resized.err;
    EXPECT_EQ(uploadSummary(resized.out).skipped, 0) << resized.out;
    // Unchanged since that run: both skip.
    r = run({"upload", a, "--gallery", gid, "--replace", "--dry-run"});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Alpha[^\n]*skip "))) << r.out;
    EXPECT_EQ(uploadSummary(run({"upload", a, "--gallery", gid, "--replace"}).out).skipped, 1);

    // Edited since: the plan says it is replaced, and the run does so.
    photo("Alpha", 3);
    // The new seed gives the file at the same path other contents, so the path still held in a now
    // names an edited photo.
    r = run({"upload", a, "--gallery", gid, "--replace", "--dry-run"});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Alpha[^\n]*replace "))) << r.out;
    e2e::Result up = run({"upload", a, "--gallery", gid, "--replace"});
    EXPECT_EQ(uploadSummary(up.out).uploaded, 1) << up.out << up.err;
    // Three real uploads of Alpha have gone up by now: the first, the resized one and the edited
    // one. A count above 1 would mean that a replacement was stored as a second image.
    EXPECT_EQ(imagesIn(id), 1u) << "replaced in place";
}

// Padding by bytes or by code points would shift the columns for some of these names; the plan has
// to count the terminal columns a text fills.
TEST_F(PlanAndCheck, ThePlanLinesUpNamesByTheColumnsTheyTake) {
    login();
    uint64_t id = CliFixture::createGallery("Grüße", "Travel");
    const std::string gallery = "Travel > Grüße";  // 14 columns, 16 bytes
    // columns is the title's width written out by hand, so the expectation does not lean on the
    // program's own measuring. Zürich with a combining mark is 8 bytes and 7 code points but fills
    // 6 columns; the five CJK characters are 15 bytes and fill 10.
    struct Row {
        const char* name;
        std::string photo;
        size_t columns;
    };
    const Row rows[] = {
        {"ASCII", "Alpha", 5},
        {"an umlaut, composed", "Z\u00fcrich", 6},
        {"an umlaut, as a letter and a combining mark", "Zu\u0308rich", 6},
        {"CJK, two columns each", "\u6771\u4eac\u30bf\u30ef\u30fc", 10},
        {"fullwidth Latin", "\uff26\uff55\uff4c\uff4c", 8},
    };
    std::vector<std::string> args = {"upload"};
    uint32_t seed = 30;
    for (const Row& row : rows) args.push_back(photo(row.photo, ++seed).string());
    args.insert(args.end(), {"--gallery", std::to_string(id), "--dry-run"});
    e2e::Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each column starts two columns after the widest text above or below it.
    const size_t names = 10, files = 14, galleries = 14, outcomes = 7;
    // Spaces from the end of a text to the start of the next column. "photo" fills 5 of 10
    // columns, so pad(10, 5) gives 7 spaces and "file" starts at column 12, counted from 0.
    // columns must not exceed widest, as the subtraction is unsigned and would wrap.
    auto pad = [](size_t widest, size_t columns) { return std::string(widest - columns + 2, ' '); };
    EXPECT_NE(r.out.find("photo" + pad(names, 5) + "file" + pad(files, 4) + "gallery" +
                         pad(galleries, 7) + "outcome" + pad(outcomes, 7) + "size\n"),
              std::string::npos)
        << r.out;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For Zürich: 6 spaces after the title (10 - 6 + 2), 6 after the file name, whose ".jpg"
        // makes it 10 of 14 columns, 2 after the gallery, which fills its column, and 6 after
        // "new". The size that follows is left out of the comparison.
        std::string line = row.photo + pad(names, row.columns) + row.photo + ".jpg" +
                           pad(files, row.columns + 4) + gallery + pad(galleries, 14) + "new" +
                           pad(outcomes, 3);
        // The leading newline ties the match to the start of a line, so extra text before the
        // title fails it.
        EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line << "\n" << r.out;
    }
}

TEST_F(PlanAndCheck, ThePlanTellsPhotosApartAndNamesTheSecondCopiesBeforeSending) {
    login();
    uint64_t id = createGallery("Copies");
    std::string gid = std::to_string(id);
    // Two files titled alike, in two folders under one name.
    auto secondPath = home_.root() / "more" / "Alpha.jpg";
    std::filesystem::create_directories(secondPath.parent_path());
    // The move has to come before the next photo call, which writes Alpha.jpg at the path this one
    // just left.
    std::filesystem::rename(photo("Alpha", 2, "Harbour"), secondPath);
    auto first = photo("Alpha", 1, "Harbour");
    auto other = photo("Bravo", 3);
    ASSERT_EQ(run({"upload", first, secondPath, "--gallery", gid}).status, 0);

    e2e::Result r = run({"upload", first, secondPath, other, "--gallery", gid, "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Title and file name are the same for both photos, so the plan prints the full path in the
    // file column. Bravo, which clashes with nothing, keeps its bare file name.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("Harbour +" + first.string() + " +Travel > Copies +new copy ")))
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("Harbour +" + secondPath.string() + " +Travel > Copies +new copy ")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Bravo +Bravo\\.jpg +Travel > Copies +new ")))
        << r.out;
    EXPECT_NE(r.out.find("3 photos \u00b7 2 new copies"), std::string::npos) << r.out;

    const std::string told =
        "2 photos are on SmugMug already and go up again as new copies; --replace replaces them";
    e2e::Result up = run({"upload", first, secondPath, other, "--gallery", gid});
    EXPECT_EQ(up.status, 0) << up.out << up.err;
    // The position serves twice: a search from one past it shows that the notice is not repeated,
    // and comparing it with the "Uploading" line shows that the notice came first.
    size_t at = up.err.find(told);
    EXPECT_NE(at, std::string::npos) << up.err;
    EXPECT_EQ(up.err.find(told, at + 1), std::string::npos) << "once: " << up.err;
    EXPECT_LT(at, up.err.find("Uploading 3 file(s)")) << "before sending: " << up.err;
    // Two from the first run, two new copies of them, and Bravo.
    EXPECT_EQ(imagesIn(id), 5u);
    // With --replace nothing goes up as a second copy, and nothing says so.
    e2e::Result replaced = run({"upload", first, "--gallery", gid, "--replace"});
    EXPECT_EQ(replaced.err.find("new copies"), std::string::npos) << replaced.err;
}

TEST_P(CheckInEachDialect, TheClosingCheckFindsAnUploadTheServiceDidNotStore) {
    login();
    struct Row {
        const char* name;
        std::vector<std::string> flags;
        long uploaded, failed;
        bool verified;
        size_t rows;
    };
    // Three photos are sent and one is lost in both rows. With the check the run reports 2
    // uploaded and 1 failed and keeps 2 ledger rows; with --no-verify it reports 3 and 0 and keeps
    // 3 rows, though the gallery holds 2 images either way.
    const Row rows[] = {
        {"checked: the lost photo is a failure", {}, 2, 1, true, 2},
        {"not checked: the run believes the answer", {"--no-verify"}, 3, 0, false, 3},
    };
    // Goes up by 10 per row while a row uses three values (10 to 12, then 20 to 22), so no photo
    // or gallery title recurs.
    uint32_t seed = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t id = createGallery(std::string("Lost ") + std::to_string(seed));
        std::vector<std::string> args = {"upload"};
        for (uint32_t i = 0; i < 3; ++i)
            args.push_back(photo("L" + std::to_string(seed + i), seed + i).string());
        args.insert(args.end(), {"--gallery", std::to_string(id)});
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        ASSERT_GE(emulator_.injectFault({{"kind", "lost"}, {"match", "upload"}, {"count", 1}}), 0);
        e2e::Result r = run(args);
        // Leftover faults must not reach the next row's run.
        emulator_.clearFaults();
        auto s = uploadSummary(r.out);
        EXPECT_EQ(s.uploaded, row.uploaded) << r.out << r.err;
        EXPECT_EQ(s.failed, row.failed) << r.out;
        EXPECT_EQ(s.verified, row.verified) << r.out;
        EXPECT_EQ(imagesIn(id), 2u);
        if (row.verified) {
            EXPECT_NE(r.out.find("SmugMug does not hold the uploaded copy"), std::string::npos)
                << r.out;
            EXPECT_EQ(r.status, 1);
        }
        size_t inGallery = 0;
        // Both rows of the table write to the same account's ledger, so the count is narrowed to
        // this row's gallery.
        for (const auto& e : ledgerRows())
            if (e.albumId == id) ++inGallery;
        EXPECT_EQ(inGallery, row.rows) << "the ledger row of the lost photo is corrected";
        seed += 10;
    }
}

// In all three cases the photo is stored and the client gets no usable answer. Sending it again
// blindly would leave two images, and trusting the failure would report a photo as missing that
// the gallery holds.
TEST_P(CheckInEachDialect, AnUploadStoredBeforeItsAnswerWasLostIsNotSentAgain) {
    login();
    struct Row {
        const char* name;
        nlohmann::json fault;
    };
    // The service stores the photo, then the client hears nothing (a reset: retried) or an
    // error status (not retried: listed as failed until the check finds it).
    const Row rows[] = {
        {"connection reset after the upload was stored",
         {{"kind", "drop"}, {"match", "upload"}, {"after", true}, {"count", 1}}},
        {"an error status after the upload was stored",
         {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"after", true}, {"count", 1}}},
        {"an answer that is no JSON after the upload was stored",
         {{"kind", "malformed"}, {"match", "upload"}, {"after", true}, {"count", 1}}},
    };
    uint32_t seed = 50;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t id = createGallery(std::string("Stored ") + std::to_string(seed));
        auto a = photo("S" + std::to_string(seed), seed);
        ASSERT_GE(emulator_.injectFault(row.fault), 0);
        e2e::Result r = run({"upload", a, "--gallery", std::to_string(id)});
        emulator_.clearFaults();
        EXPECT_EQ(imagesIn(id), 1u) << "stored once: " << r.out << r.err;
        auto s = uploadSummary(r.out);
        // The photo has to end up counted as uploaded with exit status 0, although the run got no
        // good answer to its first attempt.
        EXPECT_EQ(s.uploaded, 1) << r.out << r.err;
        EXPECT_EQ(s.failed, 0) << r.out;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        size_t inGallery = 0;
        for (const auto& e : ledgerRows())
            if (e.albumId == id) ++inGallery;
        // The ledger must hold the photo too, so that later runs know it is already uploaded.
        EXPECT_EQ(inGallery, 1u);
        seed += 10;
    }
}

}  // namespace
}  // namespace trovel
