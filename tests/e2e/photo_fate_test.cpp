// Each photo's fate told truly by trovel upload against the emulator: a copy counts as this
// run's only by the id answered or a look-up that finds a copy new to the gallery; a lost
// answer whose look-up fails is not sent blind but left unconfirmed and looked up by the next
// run; a killed run's photo in flight is looked up by a plain rerun; a cancel names the photo
// whose body reached the service as unconfirmed.
#include <sqlite3.h>

#include <fstream>

#include "app/upload_ledger.h"
#include "e2e/trovel_run.h"

namespace trovel {
namespace {

using e2e::uploadSummary;
using nlohmann::json;

const std::string kUnconfirmed =
    "SmugMug may hold this photo; the next run checks before sending it";

class PhotoFate : public e2e::TrovelRun {
protected:
    bool remembered(const std::string& source) {
        auto ledger = UploadLedger::open(ledgerFile(), {});
        return ledger && ledger->latest(account(), source).has_value();
    }
};

TEST_F(PhotoFate, ARefusedSendIsAFailureThoughAnEarlierCopyLooksTheSame) {
    login();
    uint64_t id = createGallery("Identity");
    std::string gid = std::to_string(id);
    // Two files with the same bytes and the same title: the service files both as "Same".
    auto first = photo("First", 7, "Same"), twin = photo("Twin", 7, "Same");
    ASSERT_EQ(run({"upload", first, "--gallery", gid}).status, 0);
    uint64_t firstId = images(id)[0].value("id", uint64_t{0});

    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> flags;
    };
    const Row rows[] = {
        {"the same photo again as a new copy", first.string(), {"--no-replace"}},
        {"another file with the same bytes", twin.string(), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GT(emulator_.injectFault(
                      {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", -1}}),
                  0);
        std::vector<std::string> args = {"upload", row.file, "--gallery", gid};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        e2e::Result r = run(args);
        ASSERT_TRUE(emulator_.clearFaults());
        auto s = uploadSummary(r.out);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(s.uploaded, 0) << r.out;
        EXPECT_EQ(s.failed, 1) << r.out;
        EXPECT_EQ(imagesIn(id), 1u);
    }
    EXPECT_FALSE(remembered(twin.string())) << "the twin is not mapped to the first's image";
    auto ledger = UploadLedger::open(ledgerFile(), {});
    ASSERT_TRUE(ledger);
    auto row = ledger->latest(account(), first.string());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->imageId, firstId);
}

TEST_F(PhotoFate, ALostAnswerWhoseLookUpFailsIsUnconfirmedAndTheNextRunLooksItUp) {
    login();
    uint64_t id = createGallery("Unanswered");
    std::string gid = std::to_string(id);
    auto a = photo("Lost", 31);
    // The service stores the upload and the connection breaks before its answer; the
    // gallery's list cannot be had for the rest of the run.
    ASSERT_GT(emulator_.injectFault({{"kind", "drop"}, {"match", "upload"}, {"after", true}}), 0);
    ASSERT_GT(
        emulator_.injectFault(
            {{"kind", "status"}, {"match", "smugmug.images.get"}, {"status", 503}, {"count", -1}}),
        0);
    e2e::Result r = run({"upload", a, "--gallery", gid, "--replace"});
    ASSERT_TRUE(emulator_.clearFaults());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(imagesIn(id), 1u) << "not sent again blind: " << r.out << r.err;
    EXPECT_NE(r.out.find("1 unconfirmed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("verified"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("unconfirmed: Lost: [^\n]*" + kUnconfirmed)))
        << r.out << r.err;

    // The next run, with or without --replace, looks it up before sending it.
    size_t sent = entries("upload").size();
    e2e::Result next = run({"upload", a, "--gallery", gid});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(entries("upload").size(), sent) << "found, not sent again";
    EXPECT_EQ(imagesIn(id), 1u);
    // The copy is the earlier run's: this run sent nothing.
    EXPECT_NE(next.out.find("0 uploaded, 1 skipped, 0 failed"), std::string::npos) << next.out;
    EXPECT_TRUE(remembered(a.string()));
}

TEST_F(PhotoFate, APlainRerunAfterAKillLooksUpThePhotoThatWasInFlight) {
    login();
    int n = 0;
    // With --replace, and with the preferences' choice (a second copy for a photo sent before).
    for (std::vector<std::string> flags : {std::vector<std::string>{"--replace"}, {}}) {
        SCOPED_TRACE(flags.empty() ? "plain" : flags[0]);
        uint64_t id = createGallery("InFlight" + std::to_string(++n));
        std::string gid = std::to_string(id);
        auto a = photo("Flying" + std::to_string(n), 41),
             b = photo("Waiting" + std::to_string(n), 42);
        // The first upload is stored and its answer held back until the run is killed.
        ASSERT_GT(emulator_.injectFault(
                      {{"kind", "stall"}, {"match", "upload"}, {"after", true}, {"ms", 60000}}),
                  0);
        auto out = home_.root() / "killed.txt";
        pid_t pid = start({"upload", a, b, "--gallery", gid}, out);
        ASSERT_TRUE(waitForImages(id, 1, std::chrono::seconds(60))) << e2e::slurp(out);
        kill(pid, SIGKILL);
        int raw = 0;
        waitpid(pid, &raw, 0);
        ASSERT_TRUE(emulator_.clearFaults());
        EXPECT_FALSE(remembered(a.string())) << "the answer never came";

        std::vector<std::string> args = {"upload", a, b, "--gallery", gid};
        args.insert(args.end(), flags.begin(), flags.end());
        e2e::Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(imagesIn(id), 2u) << "each photo once: " << r.out << r.err;
        EXPECT_TRUE(remembered(a.string()));
    }
}

// The photo in flight at a cancel: its body is with the service, which has not answered. The
// closing check after the cancel finds it (this run's upload); when the gallery cannot be
// listed it stays a question the resume looks up.
TEST_F(PhotoFate, ACancelNamesThePhotoWhoseBodyReachedTheServiceUnconfirmed) {
    login();
    struct Case {
        const char* name;
        bool listable;
        const char* summary;
    };
    const Case cases[] = {
        {"listed", true, "1 uploaded, 0 skipped, 0 failed, 1 not sent, verified (cancelled)"},
        {"not listed", false, "0 uploaded, 0 skipped, 0 failed, 1 unconfirmed, 1 not sent"},
    };
    uint32_t seed = 51;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t id = createGallery(std::string("Cancelled ") + c.name);
        std::string gid = std::to_string(id);
        auto a = photo(std::string("Stored") + (c.listable ? "A" : "B"), seed++);
        auto b = photo(std::string("Queued") + (c.listable ? "A" : "B"), seed++);
        ASSERT_GT(emulator_.injectFault(
                      {{"kind", "stall"}, {"match", "upload"}, {"after", true}, {"ms", 60000}}),
                  0);
        auto out = home_.root() / ("cancelled-" + std::to_string(seed) + ".txt");
        pid_t pid = start({"upload", a, b, "--gallery", gid}, out);
        ASSERT_TRUE(waitForImages(id, 1, std::chrono::seconds(60))) << e2e::slurp(out);
        if (!c.listable) {
            for (const char* method : {"smugmug.images.get", "smugmug.albums.get"})
                ASSERT_GT(
                    emulator_.injectFault(
                        {{"kind", "status"}, {"match", method}, {"status", 503}, {"count", -1}}),
                    0);
        }
        kill(pid, SIGINT);
        int raw = 0;
        ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(60))) << e2e::slurp(out);
        ASSERT_TRUE(emulator_.clearFaults());
        std::string printed = e2e::slurp(out);
        std::string stored = std::string("Stored") + (c.listable ? "A" : "B");
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 130) << printed;
        EXPECT_EQ(std::regex_search(
                      printed, std::regex("unconfirmed: " + stored + ": [^\n]*" + kUnconfirmed)),
                  !c.listable)
            << printed;
        EXPECT_EQ(printed.find("not sent: " + stored), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::string("not sent: Queued") + (c.listable ? "A" : "B")),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find(c.summary), std::string::npos) << printed;

        // The resume looks the stored one up instead of sending it again.
        e2e::Result r = run({"upload", "--resume"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(imagesIn(id), 2u) << r.out << r.err;
    }
}

// The upload's silence limit for the trovel runs of one test, short so that a service that
// never answers costs seconds.
class ShortUploadSilence {
public:
    ShortUploadSilence() { setenv("TROVEL_UPLOAD_SILENCE", "3", 1); }
    ~ShortUploadSilence() { unsetenv("TROVEL_UPLOAD_SILENCE"); }
    ShortUploadSilence(const ShortUploadSilence&) = delete;
    ShortUploadSilence& operator=(const ShortUploadSilence&) = delete;
};

TEST_F(PhotoFate, AServiceThatTakesBodiesAndNeverAnswersIsRecognisedOnce) {
    login();
    uint64_t id = createGallery("Silent");
    std::string gid = std::to_string(id);
    std::vector<std::string> args = {"upload"};
    const std::vector<std::string> names = {"Heard1", "Heard2", "Rest1", "Rest2", "Rest3"};
    for (uint32_t i = 0; i < names.size(); ++i) args.push_back(photo(names[i], 70 + i));
    args.insert(args.end(), {"--gallery", gid});
    ShortUploadSilence silence;
    // Every body is read and never answered, and no look-up can settle what became of it.
    ASSERT_GT(emulator_.injectFault({{"kind", "stall"}, {"match", "upload"}, {"count", -1}}), 0);
    ASSERT_GT(
        emulator_.injectFault(
            {{"kind", "status"}, {"match", "smugmug.images.get"}, {"status", 503}, {"count", -1}}),
        0);
    e2e::Result r = run(args);
    ASSERT_TRUE(emulator_.clearFaults());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("0 uploaded, 0 skipped, 0 failed, 2 unconfirmed, 3 not sent (SmugMug "
                         "stopped answering)"),
              std::string::npos)
        << r.out << r.err;
    // The two whose bodies went may be held; the rest never went.
    for (const char* heard : {"Heard1", "Heard2"})
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex(std::string("unconfirmed: ") + heard + ": [^\n]*" + kUnconfirmed)))
            << heard << "\n"
            << r.out;
    for (const char* rest : {"Rest1", "Rest2", "Rest3"})
        EXPECT_NE(r.out.find(std::string("not sent: ") + rest + ": SmugMug stopped answering"),
                  std::string::npos)
            << rest << "\n"
            << r.out;
    EXPECT_EQ(entries("upload").size(), 2u) << "each of the two sent once, the rest never";
    // The notice says so too, with the same counts.
    EXPECT_NE(r.err.find("SmugMug stopped answering: Uploaded 0 images, 2 unconfirmed, 3 not sent"),
              std::string::npos)
        << r.err;
}

// Silence that is not the service's end: a photo unanswered on every attempt, then one that is
// answered; a photo answered on its second attempt. Each photo goes, and the run is not stopped.
TEST_F(PhotoFate, APhotoMetWithSilenceBetweenAnsweredOnesStopsNothing) {
    login();
    uint64_t id = createGallery("Slow");
    std::string gid = std::to_string(id);
    std::vector<std::string> args = {"upload"};
    const std::vector<std::string> names = {"Unheard1", "Heard", "Slow", "Unheard2", "Last"};
    for (uint32_t i = 0; i < names.size(); ++i) args.push_back(photo(names[i], 80 + i));
    args.insert(args.end(), {"--gallery", gid});
    ShortUploadSilence silence;
    // Taken in turn by the uploads: three unanswered attempts, one answered, one unanswered and
    // one answered, three unanswered; the last photo meets none. A stall holds the request
    // until trovel gives up; a delay of 1 ms lets it through.
    const std::vector<std::pair<std::string, int>> turns = {
        {"stall", 3}, {"delay", 1}, {"stall", 1}, {"delay", 1}, {"stall", 3}};
    for (const auto& [kind, count] : turns)
        ASSERT_GT(emulator_.injectFault({{"kind", kind},
                                         {"match", "upload"},
                                         {"ms", kind == "stall" ? 0 : 1},
                                         {"count", count}}),
                  0);
    e2e::Result r = run(args);
    ASSERT_TRUE(emulator_.clearFaults());
    auto s = uploadSummary(r.out);
    EXPECT_EQ(s.uploaded, 3) << r.out << r.err;
    EXPECT_EQ(s.failed, 2) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("stopped answering"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not sent"), std::string::npos) << r.out;
    EXPECT_EQ(imagesIn(id), 3u);
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

class RunLockE2e : public PhotoFate {};

TEST_F(RunLockE2e, ASecondRunForTheAccountWaitsForTheFirstOrRefusesWithNoWait) {
    login();
    uint64_t id = createGallery("Twice");
    std::string gid = std::to_string(id);
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 3; ++i) args.push_back(photo("T" + std::to_string(i), 60 + i));
    args.insert(args.end(), {"--gallery", gid});
    // The first run's first upload is stored and its answer held back: the run stays under way.
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "stall"}, {"match", "upload"}, {"after", true}, {"ms", 60000}}),
              0);
    pid_t first = start(args, home_.root() / "first.txt");
    ASSERT_TRUE(waitForImages(id, 1, std::chrono::seconds(60)))
        << e2e::slurp(home_.root() / "first.txt");
    std::string holder = "process " + std::to_string(first) + ")";

    std::vector<std::string> refusing = args;
    refusing.push_back("--no-wait");
    e2e::Result refused = run(refusing);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(
        refused.err.find("Another upload for " + account() + " is under way (trovel, " + holder),
        std::string::npos)
        << refused.err;

    auto secondOut = home_.root() / "second.txt";
    pid_t second = start(args, secondOut);
    // Waits, saying for whom, until the first run is gone.
    bool said = false;
    for (int i = 0; i < 3000 && !said; ++i) {
        said = e2e::slurp(secondOut).find(holder + "; waiting for it to end") != std::string::npos;
        if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(said) << e2e::slurp(secondOut);
    EXPECT_EQ(imagesIn(id), 1u) << "the second run sends nothing while it waits";
    ASSERT_TRUE(emulator_.clearFaults());
    kill(first, SIGKILL);
    int raw = 0;
    waitpid(first, &raw, 0);
    ASSERT_TRUE(reap(second, &raw, std::chrono::seconds(60))) << e2e::slurp(secondOut);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << e2e::slurp(secondOut);
    EXPECT_EQ(imagesIn(id), 3u) << "each photo once: " << e2e::slurp(secondOut);
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

class LedgerFaults : public PhotoFate {};

TEST_F(LedgerFaults, ALedgerHeldByAnotherProcessIsKeptAndTheRunSaysWhatItCouldNotRecord) {
    login();
    uint64_t id = createGallery("Locked");
    std::string gid = std::to_string(id);
    auto kept = photo("Kept", 71), a = photo("Later", 72), b = photo("Other", 73);
    ASSERT_EQ(run({"upload", kept, "--gallery", gid}).status, 0);
    e2e::Result r;
    {
        // Another process holds the database for the whole run.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(ledgerFile().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        r = run({"upload", a, b, "--gallery", gid});
        sqlite3_close(other);
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(uploadSummary(r.out).uploaded, 2) << r.out;
    EXPECT_NE(r.err.find("2 uploads could not be recorded; the next run checks them on SmugMug"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(remembered(kept.string())) << "the history was not thrown away";
    for (const auto& file : std::filesystem::directory_iterator(ledgerFile().parent_path()))
        EXPECT_EQ(file.path().filename().string().find(".corrupt-"), std::string::npos)
            << file.path();
    // The next run looks the two up instead of sending them again.
    size_t sent = entries("upload").size();
    e2e::Result next = run({"upload", a, b, "--gallery", gid});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(entries("upload").size(), sent) << next.out << next.err;
    EXPECT_EQ(imagesIn(id), 3u);
    EXPECT_TRUE(remembered(a.string()));
}

TEST_F(LedgerFaults, UploadsThatCouldBeNeitherRecordedNorNotedAreNotPromisedALookUp) {
    login();
    uint64_t id = createGallery("Unnoted");
    std::string gid = std::to_string(id);
    auto kept = photo("Noted", 74), a = photo("Unnoted", 75);
    ASSERT_EQ(run({"upload", kept, "--gallery", gid}).status, 0);
    // Where the note for the next run is written first stands a folder, as a full disk
    // would stand in the way of a file.
    auto note = ledgerFile();
    note += ".unrecorded.new";
    std::filesystem::create_directory(note);
    e2e::Result r;
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(ledgerFile().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        r = run({"upload", a, "--gallery", gid});
        sqlite3_close(other);
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(uploadSummary(r.out).uploaded, 1) << r.out;
    EXPECT_EQ(r.err.find("the next run checks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 upload could not be recorded, nor noted for the next run: it may be "
                         "sent again"),
              std::string::npos)
        << r.err;
}

// Without a usable ledger a --replace run asks the gallery what it holds: a photo there by the
// name it is sent under, unchanged, is skipped; an edited one takes its copy's place; none goes
// up beside its copy; and the plan says so first.
TEST_F(LedgerFaults, WithoutItsLedgerAReplaceRunLeavesEachPhotoOnceAndThePlanSaysSo) {
    login();
    const struct {
        const char* name;
        void (*lose)(const std::filesystem::path& file);
    } cases[] = {
        {"damaged",
         [](const std::filesystem::path& file) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f << std::string(4096, '\x5a');
         }},
        {"deleted", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
    };
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        uint64_t id = createGallery(std::string("Lost ") + c.name);
        std::vector<std::string> args = {"upload", "--gallery", std::to_string(id), "--replace"};
        for (char letter = 'a'; letter <= 'e'; ++letter)
            args.push_back(photo(std::string(1, letter) + std::to_string(n),
                                 100 * n + static_cast<uint32_t>(letter)));
        ASSERT_EQ(run(args).status, 0);
        ASSERT_EQ(imagesIn(id), 5u);
        for (const auto& name : {"-wal", "-shm"}) {
            auto side = ledgerFile();
            side += name;
            std::filesystem::remove(side);
        }
        c.lose(ledgerFile());
        std::string edited = "b" + std::to_string(n);
        photo(edited, 100 * n + 50);

        std::vector<std::string> dry = args;
        dry.push_back("--dry-run");
        e2e::Result plan = run(dry);
        EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
        EXPECT_TRUE(std::regex_search(
            plan.out, std::regex("\n" + edited + " +" + edited + "\\.jpg +[^\n]* replace ")))
            << plan.out;
        EXPECT_NE(plan.out.find("\nskip: 4\n"), std::string::npos) << plan.out << plan.err;
        EXPECT_NE(plan.out.find("\nreplace: 1\n"), std::string::npos) << plan.out;

        size_t sent = entries("upload").size();
        e2e::Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        auto s = uploadSummary(r.out);
        EXPECT_EQ(s.uploaded, 1) << r.out << r.err;
        EXPECT_EQ(s.skipped, 4) << r.out << r.err;
        EXPECT_EQ(entries("upload").size(), sent + 1);
        nlohmann::json held = images(id);
        EXPECT_EQ(held.size(), 5u) << "each photo once: " << r.out << r.err;
        for (const auto& image : held)
            EXPECT_EQ(image.value("Revision", 0),
                      image.value("FileName", "").rfind(edited, 0) == 0 ? 2 : 1)
                << image;
    }
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

class CountedAsTheyWere : public PhotoFate {};

TEST_F(CountedAsTheyWere, ADetailsUpdateIsUpdatedAndARefusedOneAfterAReplacementIsAFailure) {
    login();
    uint64_t id = createGallery("Counted");
    std::string gid = std::to_string(id);
    auto a = photo("Counted", 81);
    ASSERT_EQ(run({"upload", a, "--gallery", gid}).status, 0);

    e2e::Result details = run({"upload", a, "--gallery", gid, "--replace", "--update-method", "2"});
    EXPECT_EQ(details.status, 0) << details.out << details.err;
    EXPECT_NE(details.out.find("0 uploaded, 0 skipped, 0 failed, 1 updated"), std::string::npos)
        << details.out;

    photo("Counted", 82);  // edited: replaced, then its details are refused
    ASSERT_GT(emulator_.injectFault({{"kind", "fail"},
                                     {"match", "smugmug.images.changeSettings"},
                                     {"code", 5},
                                     {"message", "system error (read-only)"}}),
              0);
    e2e::Result refused = run({"upload", a, "--gallery", gid, "--replace", "--update-method", "1"});
    ASSERT_TRUE(emulator_.clearFaults());
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(uploadSummary(refused.out).failed, 1) << refused.out;
    EXPECT_NE(refused.out.find("failed: Counted: "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("system error (read-only)"), std::string::npos) << refused.out;
    EXPECT_EQ(imagesIn(id), 1u) << "replaced in place";
    auto ledger = UploadLedger::open(ledgerFile(), {});
    ASSERT_TRUE(ledger);
    auto row = ledger->latest(account(), a.string());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->md5, images(id)[0].value("MD5Sum", "")) << "the row is of the file it holds";
}

TEST_F(CountedAsTheyWere, AGalleryThatCannotBeListedIsAskedForABoundedNumberOfTimes) {
    login();
    uint64_t id = createGallery("Unlisted");
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 6; ++i) args.push_back(photo("U" + std::to_string(i), 90 + i));
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // Every upload is stored and its answer lost; the gallery cannot be listed.
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "malformed"}, {"match", "upload"}, {"after", true}, {"count", -1}}),
              0);
    ASSERT_GT(
        emulator_.injectFault(
            {{"kind", "status"}, {"match", "smugmug.images.get"}, {"status", 503}, {"count", -1}}),
        0);
    e2e::Result r = run(args);
    ASSERT_TRUE(emulator_.clearFaults());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("6 unconfirmed"), std::string::npos) << r.out;
    // Once before the first upload, and at most twice by the closing check, whatever the
    // number of photos.
    EXPECT_LE(calls("smugmug.images.get"), 3u) << r.out << r.err;
}

}  // namespace
}  // namespace trovel
