// trovel upload against the emulator, each photo accounted for: a photo that cannot be rendered
// is listed while the others go, a cancelled run counts only what the service accepted, no
// private folder means no export, the history is written per accepted photo (a killed run
// keeps it) and only for what the service accepted, the chosen gallery wins over an earlier
// copy's, a worker's exception ends the run, dead runs' folders go, and the progress line ends
// full after a caption update, whose photo's line says what was done.
#include "app/upload_ledger.h"
#include "e2e/trovel_run.h"
#include "platform/preference_domain.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

using e2e::uploadSummary;

class RunTruth : public e2e::TrovelRun {
protected:
    // Photos the ledger remembers for the account logged in.
    size_t remembered() {
        std::string name = account();
        if (name.empty() || !fs::exists(ledgerFile())) return 0;
        auto ledger = UploadLedger::open(ledgerFile(), {});
        return ledger ? ledger->entries(name).size() : 0;
    }
};

TEST_F(RunTruth, APhotoThatCannotBeRenderedIsListedAndTheOthersAreSent) {
    login();
    uint64_t id = createGallery("Truncated");
    auto a = photo("Alpha", 1), broken = photo("Broken", 2), c = photo("Charlie", 3);
    // Half a JPEG: its header reads, its picture does not.
    fs::resize_file(broken, fs::file_size(broken) / 2);
    e2e::Result up = run({"upload", a, broken, c, "--gallery", std::to_string(id)});
    EXPECT_EQ(up.status, 1) << up.out << up.err;
    auto s = uploadSummary(up.out);
    EXPECT_EQ(s.uploaded, 2) << up.out << up.err;
    EXPECT_EQ(s.failed, 1) << up.out;
    // The reason names the user's photo and libvips' word on it, not the export's file.
    EXPECT_TRUE(
        std::regex_search(up.out, std::regex("failed: Broken: Cannot read " + broken.string() +
                                             ": Premature end of (input|JPEG) file\n")))
        << up.out;
    EXPECT_EQ(up.out.find("TrovelForiPhoto-"), std::string::npos) << up.out;
    EXPECT_EQ(imagesIn(id), 2u);
    // libvips' own warnings on the damage go to the program's log, never raw to the terminal;
    // with --verbose the log is the terminal, each warning a log line.
    EXPECT_EQ(up.err.find("VIPS-WARNING"), std::string::npos) << up.err;
    e2e::Result told = run({"upload", broken, "--gallery", std::to_string(id), "--verbose"});
    EXPECT_EQ(told.err.find("VIPS-WARNING"), std::string::npos) << told.err;
    EXPECT_TRUE(std::regex_search(told.err, std::regex("WARN .*libvips: [^\n]*(tile|Premature)")))
        << told.err;
}

TEST_F(RunTruth, ACancelledRunCountsOnlyWhatTheServiceAccepted) {
    login();
    uint64_t id = createGallery("Cancelled");
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 4; ++i) args.push_back(photo("P" + std::to_string(i), 40 + i));
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // The first upload goes through; the second is stored and its answer held back.
    holdUploadAnswersAfter(1);
    auto out = home_.root() / "bg-out.txt";
    pid_t pid = start(args, out);
    // The first photo is accepted and counted; the second is with the service, unanswered.
    EXPECT_TRUE(waitForImages(id, 2, std::chrono::seconds(60))) << e2e::slurp(out);
    EXPECT_EQ(remembered(), 1u);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int raw = 0;
    ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(20)));
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    std::string printed = e2e::slurp(out);
    auto s = uploadSummary(printed);
    // The closing check runs after a cancel too: the photo whose answer was held is found.
    EXPECT_EQ(s.uploaded, 2) << printed;
    EXPECT_EQ(imagesIn(id), 2u) << "the one answered and the one found";
    EXPECT_NE(printed.find("(cancelled)"), std::string::npos) << printed;
    // Every other photo is named: failed with its reason, unconfirmed (its body reached the
    // service, which had not answered), or not sent, and the counts agree.
    std::smatch m;
    long notSent = 0, unconfirmed = 0;
    if (std::regex_search(printed, m, std::regex(", ([0-9]+) not sent"))) notSent = std::stol(m[1]);
    if (std::regex_search(printed, m, std::regex(", ([0-9]+) unconfirmed")))
        unconfirmed = std::stol(m[1]);
    EXPECT_EQ(s.uploaded + s.failed + unconfirmed + notSent, 4) << printed;
    for (int i = 2; i < 4; ++i) {
        std::string name = "P" + std::to_string(i);
        EXPECT_TRUE(printed.find("failed: " + name + ":") != std::string::npos ||
                    printed.find("unconfirmed: " + name + ":") != std::string::npos ||
                    printed.find("not sent: " + name + "\n") != std::string::npos)
            << name << "\n"
            << printed;
    }
    // The photo in the service's wait when the cancel came had its body there: found, it is
    // this run's upload, named neither failed nor unconfirmed nor not sent.
    EXPECT_FALSE(std::regex_search(printed, std::regex("(failed|unconfirmed|not sent): P1")))
        << printed;
    if (notSent > 0) {
        EXPECT_NE(printed.find("trovel upload --resume"), std::string::npos) << printed;
    }
    // The notice tells of the cancel, not of a complete upload, with the same counts.
    EXPECT_EQ(printed.find("Upload is complete"), std::string::npos) << printed;
    std::string notice = "Upload cancelled: Uploaded 2 images";
    if (unconfirmed > 0) notice += ", " + std::to_string(unconfirmed) + " unconfirmed";
    if (notSent > 0) notice += ", " + std::to_string(notSent) + " not sent";
    EXPECT_NE(printed.find(notice + "\n"), std::string::npos) << printed;
}

TEST_F(RunTruth, WithoutAPrivateFolderTheExportFailsAndWritesNothingHere) {
    login();
    uint64_t id = createGallery("Nowhere");
    auto a = photo("Alpha", 5);
    fs::path shared = home_.root() / "shared";
    fs::create_directories(shared);
    fs::create_directories(home_.root() / "cache");
    fs::remove_all(home_.root() / "cache" / "trovel");
    fs::create_directory_symlink(shared, home_.root() / "cache" / "trovel");
    fs::path here = home_.root() / "here";
    fs::create_directories(here);
    e2e::Result up = run({"upload", a, "--gallery", std::to_string(id)}, "true", here);
    EXPECT_NE(up.status, 0) << up.out << up.err;
    EXPECT_NE(up.status, 124) << "no hang";
    EXPECT_NE(up.err.find("No private folder for the exported files"), std::string::npos) << up.err;
    EXPECT_TRUE(fs::is_empty(here)) << "nothing rendered into the current folder";
    EXPECT_TRUE(fs::is_empty(shared));
    EXPECT_EQ(imagesIn(id), 0u);
}

TEST_F(RunTruth, AKilledRunKeepsTheHistoryOfWhatWasAccepted) {
    login();
    uint64_t id = createGallery("Killed");
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 3; ++i) files.push_back(photo("K" + std::to_string(i), 60 + i));
    std::vector<std::string> args = {"upload"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // The first upload goes through; the second is stored and its answer held back, so the
    // run is killed at a known point: one photo heard accepted, one the service holds unheard.
    holdUploadAnswersAfter(1);
    pid_t pid = start(args, home_.root() / "bg-out.txt");
    // Written as each photo is accepted, while the run goes on: not at its end.
    bool early = waitForImages(id, 2, std::chrono::seconds(60)) && remembered() == 1;
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int raw = 0;
    ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(10)));
    ASSERT_TRUE(early) << "the history was not written before the run ended: "
                       << e2e::slurp(home_.root() / "bg-out.txt");
    EXPECT_EQ(remembered(), 1u);
    EXPECT_EQ(imagesIn(id), 2u);

    ASSERT_EQ(emulator_.clearFaults(), true);
    std::vector<std::string> again = args;
    again.push_back("--replace");
    e2e::Result r = run(again);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(imagesIn(id), 3u) << "the photos accepted before are not sent again as new copies";
}

TEST_F(RunTruth, TheHistoryHoldsOnlyWhatTheServiceAccepted) {
    struct Row {
        const char* name;
        std::vector<std::string> flags;  // of the run in between
        nlohmann::json fault;            // for the run in between, or null
    };
    const Row rows[] = {
        {"a caption-only update sends nothing", {"--replace", "--update-method", "2"}, nullptr},
        {"a replacement the service refuses",
         {"--replace"},
         {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}},
    };
    login();
    uint32_t seed = 80;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t id = createGallery(std::string("History ") + std::to_string(seed));
        std::string gid = std::to_string(id);
        auto a = photo("Edited" + std::to_string(seed), seed);
        ASSERT_EQ(run({"upload", a, "--gallery", gid}).status, 0);
        photo("Edited" + std::to_string(seed), seed + 1);  // the user edits the photo
        if (!row.fault.is_null()) {
            ASSERT_GE(emulator_.injectFault(row.fault), 0);
        }
        std::vector<std::string> between = {"upload", a, "--gallery", gid};
        between.insert(between.end(), row.flags.begin(), row.flags.end());
        run(between);
        emulator_.clearFaults();
        e2e::Result last = run({"upload", a, "--gallery", gid, "--replace"});
        EXPECT_EQ(last.status, 0) << last.out << last.err;
        auto s = uploadSummary(last.out);
        EXPECT_EQ(s.skipped, 0) << "the edit never reached the service: " << last.out;
        EXPECT_EQ(s.uploaded, 1) << last.out;
        seed += 10;
    }
}

TEST_F(RunTruth, TheChosenGalleryWinsForAPhotoUploadedBeforeElsewhere) {
    login();
    uint64_t first = createGallery("First");
    uint64_t second = createGallery("Second");
    auto a = photo("Alpha", 11);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(first)}).status, 0);
    e2e::Result r = run({"upload", a, "--gallery", std::to_string(second), "--replace"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(uploadSummary(r.out).uploaded, 1) << r.out;
    EXPECT_EQ(imagesIn(second), 1u) << "uploaded where the user said";
    EXPECT_EQ(imagesIn(first), 1u) << "no duplicate in the old gallery";
}

TEST_F(RunTruth, ARefusedSettingEndsTheRunWithTheErrorInsteadOfWaiting) {
    login();
    uint64_t id = createGallery("Quality");
    auto a = photo("Alpha", 13), b = photo("Bravo", 14);
    // A hand-edited preference file with a quality no export knows.
    ASSERT_TRUE(PreferenceDomain(preferenceFile()).setValue("TroveliPhotoQuality", 99));
    e2e::Result r = run({"upload", a, b, "--gallery", std::to_string(id)});
    ASSERT_NE(r.status, 124) << "trovel waited for a photo that never came: " << r.err;
    auto s = uploadSummary(r.out);
    // Refused, each photo fails with the reason; or treated as the default, each is sent.
    EXPECT_EQ(s.uploaded + s.failed, 2) << r.out << r.err;
    EXPECT_EQ(s.uploaded, static_cast<long>(imagesIn(id))) << r.out;
    EXPECT_EQ(r.status == 0, s.failed == 0) << r.out;
}

TEST_F(RunTruth, FoldersOfRunsThatDiedAreRemovedAtStart) {
    login();
    pid_t child = fork();
    if (child == 0) _exit(0);
    int raw = 0;
    waitpid(child, &raw, 0);
    fs::path base = home_.root() / "cache" / "trovel";
    fs::path dead = base / ("TrovelForiPhoto-" + std::to_string(child));
    fs::path live = base / ("TrovelForiPhoto-" + std::to_string(static_cast<int>(getpid())));
    for (const auto& dir : {dead, live}) {
        fs::create_directories(dir);
        std::ofstream(dir / "movie.mov") << "left behind";
    }
    e2e::Result r = run({"galleries"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live / "movie.mov"));
}

// What a run did, counted as what it was, the same in the summary and the notice: a copy an
// earlier run left, found by a look-up before anything is sent, is skipped (this run sent
// nothing); new details on an unchanged file are an update; an update is no upload.
TEST_F(RunTruth, TheCountsAndTheNoticeSayWhatTheRunSent) {
    login();
    uint64_t id = createGallery("Counted");
    std::string gid = std::to_string(id);
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 3; ++i) args.push_back(photo("C" + std::to_string(i), 60 + i));
    args.insert(args.end(), {"--gallery", gid});
    // A run killed while the service holds its second photo unanswered.
    holdUploadAnswersAfter(1);
    auto out = home_.root() / "killed.txt";
    pid_t pid = start(args, out);
    ASSERT_TRUE(waitForImages(id, 2, std::chrono::seconds(60))) << e2e::slurp(out);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int raw = 0;
    ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(10)));
    ASSERT_TRUE(emulator_.clearFaults());

    struct Case {
        const char* name;
        std::vector<std::string> flags;
        const char* summary;
        const char* notice;
        size_t uploads, detailUpdates;
    };
    const Case cases[] = {
        {"a rerun finds the copy the killed run left",
         {"--replace"},
         "1 uploaded, 2 skipped, 0 failed",
         "Upload is complete: Uploaded 1 image\n",
         1,
         0},
        {"details only",
         {"--replace", "--update-method", "2"},
         "0 uploaded, 0 skipped, 0 failed, 3 updated",
         "Upload is complete: Uploaded 0 images, 3 updated\n",
         0,
         3},
        {"an unchanged file with its details",
         {"--replace", "--update-method", "1"},
         "0 uploaded, 0 skipped, 0 failed, 3 updated",
         "Upload is complete: Uploaded 0 images, 3 updated\n",
         0,
         3},
        {"an unchanged file alone",
         {"--replace", "--update-method", "0"},
         "0 uploaded, 3 skipped, 0 failed",
         "Upload is complete: Uploaded 0 images\n",
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(emulator_.clearRequestLog());
        std::vector<std::string> again = args;
        again.insert(again.end(), c.flags.begin(), c.flags.end());
        e2e::Result r = run(again);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
        EXPECT_EQ(entries("upload").size(), c.uploads) << r.out;
        EXPECT_EQ(calls("smugmug.images.changeSettings"), c.detailUpdates) << r.out;
        EXPECT_EQ(imagesIn(id), 3u) << r.out;
    }
}

TEST_F(RunTruth, TheProgressLineEndsFullAfterACaptionUpdate) {
    login();
    uint64_t id = createGallery("Progress");
    auto a = photo("Alpha", 15);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(id)}).status, 0);
    e2e::Result r =
        run({"upload", a, "--gallery", std::to_string(id), "--replace", "--update-method", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find(" 0% Upload complete"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("100% Upload complete"), std::string::npos) << r.err;
    // The photo's line says what happened to it, as an upload's line does, not its name alone.
    EXPECT_EQ(r.err.find("\nAlpha\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nDetails updated: Alpha\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace trovel
