// Resumable runs for real: trovel upload killed with SIGKILL at several points of a 20-photo
// run against the emulator, resumed each time, leaves the emulator holding each photo exactly
// once and the ledger agreeing with it.
#include <set>

#include "app/upload_ledger.h"
#include "e2e/cli_fixture.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

template <typename Base>
class ResumeOver : public Base {
protected:
    uint64_t createGallery(const std::string& title) {
        return Base::createGallery(title, "Travel");
    }
    void killAndReap(pid_t pid) {
        kill(pid, SIGKILL);
        int raw = 0;
        waitpid(pid, &raw, 0);
    }
};
using Resume = ResumeOver<e2e::CliFixture>;
// A resumed run in each dialect of the service.
class ResumeInEachDialect : public ResumeOver<e2e::DialectFixture> {};
INSTANTIATE_TEST_SUITE_P(Dialects, ResumeInEachDialect, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_P(ResumeInEachDialect, KilledAtSeveralPointsAndResumedEachPhotoIsHeldOnce) {
    login();
    uint64_t id = createGallery("Resumed");
    std::vector<std::string> args = {"upload"};
    std::set<std::string> names;
    for (uint32_t i = 0; i < 20; ++i) {
        std::string name = "R" + std::to_string(100 + i);
        args.push_back(photo(name, 500 + i).string());
        names.insert(name);
    }
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // The service stores each upload, then its answer waits: a kill as a photo appears comes
    // after the service took it and before the run heard so.
    ASSERT_GE(
        emulator_.injectFault(
            {{"kind", "delay"}, {"match", "upload"}, {"ms", 400}, {"after", true}, {"count", -1}}),
        0);
    pid_t pid = start(args, home_.root() / "run-0.txt");
    int round = 0;
    for (size_t killAt : {3u, 9u, 15u}) {
        SCOPED_TRACE("killed at " + std::to_string(killAt));
        ASSERT_TRUE(waitForImages(id, killAt, std::chrono::seconds(60)))
            << e2e::slurp(home_.root() / ("run-" + std::to_string(round) + ".txt"));
        killAndReap(pid);
        EXPECT_LT(imagesIn(id), 20u) << "the kill came before the end";
        ++round;
        pid =
            start({"upload", "--resume"}, home_.root() / ("run-" + std::to_string(round) + ".txt"));
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    std::string last = e2e::slurp(home_.root() / ("run-" + std::to_string(round) + ".txt"));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << last;
    EXPECT_NE(last.find("Resuming the upload of"), std::string::npos) << last;
    emulator_.clearFaults();

    nlohmann::json held = gallery(id)["images"];
    std::multiset<std::string> heldNames;
    std::set<std::string> sums;
    for (const auto& image : held) {
        std::string file = image.value("FileName", "");
        heldNames.insert(fs::path(file).stem().string());
        sums.insert(image.value("MD5Sum", ""));
    }
    EXPECT_EQ(held.size(), 20u) << "each photo exactly once";
    EXPECT_EQ(std::set<std::string>(heldNames.begin(), heldNames.end()), names);
    EXPECT_EQ(heldNames.size(), names.size()) << "no photo twice";
    EXPECT_EQ(sums.size(), 20u);

    auto ledger = UploadLedger::open(ledgerFile(), {});
    ASSERT_TRUE(ledger);
    auto rows = ledger->entries(account());
    EXPECT_EQ(rows.size(), 20u);
    std::map<uint64_t, std::string> byId;
    for (const auto& image : held) byId[imageNumber(image)] = image.value("MD5Sum", "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        ASSERT_TRUE(byId.count(row.imageId)) << "the ledger names an image the service holds";
        EXPECT_EQ(byId[row.imageId], row.md5);
        EXPECT_EQ(row.albumId, id);
    }
    EXPECT_FALSE(ledger->journal().interruptedRun(account()).has_value());

    e2e::Result again = run({"upload", "--resume"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.err.find("no interrupted upload to resume"), std::string::npos) << again.err;
    EXPECT_EQ(imagesIn(id), 20u);
}

TEST_F(Resume, ARunInterruptedByCtrlCResumesWithItsChoices) {
    login();
    uint64_t id = createGallery("Choices");
    auto a = photo("Alpha", 1), b = photo("Bravo", 2), c = photo("Charlie", 3);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(id)}).status, 0);
    uint64_t alphaId = gallery(id)["images"][0].value("id", uint64_t{0});
    photo("Alpha", 4);  // edited: the interrupted run replaces it
    // Bravo's upload is stored and its answer held back: the run is interrupted while the
    // service has the photo and the run does not know it.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "stall"}, {"match", "upload"}, {"after", true}, {"ms", 60000}}),
              0);
    pid_t pid = start({"upload", b, c, a, "--gallery", std::to_string(id), "--replace"},
                      home_.root() / "first.txt");
    ASSERT_TRUE(waitForImages(id, 2, std::chrono::seconds(60)))
        << e2e::slurp(home_.root() / "first.txt");
    kill(pid, SIGINT);
    int raw = 0;
    ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(60)))
        << e2e::slurp(home_.root() / "first.txt");
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 130)
        << e2e::slurp(home_.root() / "first.txt");
    emulator_.clearFaults();
    e2e::Result r = run({"upload", "--resume"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(imagesIn(id), 3u) << "Alpha replaced in place, Bravo and Charlie once each: " << r.out
                                << r.err;
    nlohmann::json held = gallery(id)["images"];
    std::set<std::string> sums;
    for (const auto& image : held) sums.insert(image.value("MD5Sum", ""));
    EXPECT_EQ(sums.size(), 3u);
    bool alphaKept = false;
    for (const auto& image : held)
        alphaKept = alphaKept || image.value("id", uint64_t{0}) == alphaId;
    EXPECT_TRUE(alphaKept) << "replaced in place, under its own id";
}

// A run stopped with Ctrl-C while some of its uploads went wrong (the service answered and
// filed nothing; the service refused them): the stopped run counts only what the service
// holds, and the resume sends what it does not hold yet, whatever the reason it is missing.
// When the stopped run could not look (its gallery not listed), the resume looks each photo up.
TEST_F(Resume, ACtrlCAfterUploadsWentWrongIsResumedToEveryPhotoHeld) {
    struct Case {
        const char* name;
        nlohmann::json fault;
        bool listable;
    };
    const Case cases[] = {
        {"filed nothing", {{"kind", "lost"}, {"match", "upload"}, {"count", 2}}, true},
        {"refused", {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 2}}, true},
        {"filed nothing, not listed at the stop",
         {{"kind", "lost"}, {"match", "upload"}, {"count", 2}},
         false},
    };
    login();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t id = createGallery(std::string("Stopped ") + c.name);
        std::vector<std::string> args = {"upload"};
        for (uint32_t i = 0; i < 20; ++i)
            args.push_back(photo("W" + std::to_string(n) + "-" + std::to_string(10 + i),
                                 900 + static_cast<uint32_t>(n) * 20 + i)
                               .string());
        args.insert(args.end(), {"--gallery", std::to_string(id)});
        // The fifth and sixth uploads go wrong; the thirteenth is stored and its answer held
        // back, so the stop comes while it is in flight, whatever the machine's speed.
        ASSERT_GE(emulator_.injectFault(
                      {{"kind", "delay"}, {"match", "upload"}, {"ms", 1}, {"count", 4}}),
                  0);
        ASSERT_GE(emulator_.injectFault(c.fault), 0);
        holdUploadAnswersAfter(6);
        fs::path first = home_.root() / ("stopped-" + std::to_string(n) + ".txt");
        pid_t pid = start(args, first);
        if (!waitForImages(id, 11, std::chrono::seconds(60))) {
            kill(pid, SIGKILL);
            FAIL() << e2e::slurp(first);
        }
        if (!c.listable) {
            ASSERT_GE(emulator_.injectFault({{"kind", "status"},
                                             {"match", "smugmug.images.get"},
                                             {"status", 503},
                                             {"count", -1}}),
                      0);
        }
        kill(pid, SIGINT);
        int raw = 0;
        ASSERT_TRUE(reap(pid, &raw, std::chrono::seconds(60))) << e2e::slurp(first);
        std::string out = e2e::slurp(first);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 130) << out;
        size_t held = imagesIn(id);
        EXPECT_EQ(held, 11u) << out;
        if (c.listable) {
            EXPECT_NE(out.find(std::to_string(held) + " uploaded,"), std::string::npos)
                << "the stopped run counts what the service holds (" << held << "): " << out;
        } else {
            EXPECT_FALSE(e2e::uploadSummary(out).verified) << out;
        }
        emulator_.clearFaults();

        e2e::Result resumed = run({"upload", "--resume"});
        EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_EQ(imagesIn(id), 20u) << resumed.out << resumed.err;
        auto summary = e2e::uploadSummary(resumed.out);
        EXPECT_EQ(summary.uploaded, static_cast<long>(20 - held)) << resumed.out;
        EXPECT_EQ(summary.failed, 0) << resumed.out;
        EXPECT_TRUE(summary.verified) << resumed.out;
        std::set<std::string> sums;
        for (const auto& image : images(id)) sums.insert(image.value("MD5Sum", ""));
        EXPECT_EQ(sums.size(), 20u) << "each photo once";
        ++n;
    }
}

TEST_F(Resume, ARunThatLostTheNetworkForLongerThanItsRetriesIsResumed) {
    login();
    uint64_t id = createGallery("Offline");
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 3; ++i) args.push_back(photo("N" + std::to_string(i), 700 + i));
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // Every upload's connection breaks: each photo fails after its retries.
    ASSERT_GE(emulator_.injectFault({{"kind", "drop"}, {"match", "upload"}, {"count", -1}}), 0);
    e2e::Result offline = run(args);
    EXPECT_EQ(offline.status, 1) << offline.out << offline.err;
    EXPECT_EQ(imagesIn(id), 0u);
    emulator_.clearFaults();

    e2e::Result resumed = run({"upload", "--resume"});
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("Resuming the upload of 3 file(s)"), std::string::npos)
        << resumed.err;
    EXPECT_NE(resumed.out.find("3 uploaded, 0 skipped, 0 failed, verified"), std::string::npos)
        << resumed.out;
    EXPECT_EQ(imagesIn(id), 3u);
}

}  // namespace
}  // namespace trovel
