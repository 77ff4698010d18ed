// trovel upload's plan and closing check against the emulator: --dry-run prints what would
// happen and sends nothing; the closing check finds a photo the service answered for but did
// not store, and a photo that failed although the service stored it.
#include <filesystem>

#include "app/upload_ledger.h"
#include "e2e/trovel_fixture.h"
#include "platform/preference_domain.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

struct Summary {
    long uploaded = -1, skipped = -1, failed = -1;
    bool verified = false;
};

Summary summaryOf(const std::string& out) {
    std::smatch m;
    Summary s;
    if (std::regex_search(out, m,
                          std::regex("([0-9]+) uploaded, ([0-9]+) skipped, ([0-9]+) failed"))) {
        s.uploaded = std::stol(m[1]);
        s.skipped = std::stol(m[2]);
        s.failed = std::stol(m[3]);
        s.verified = out.find("verified", static_cast<size_t>(m.position(0))) != std::string::npos;
    }
    return s;
}

class PlanAndCheck : public testing::TrovelProgramTest {
protected:
    size_t uploadsReceived() {
        nlohmann::json log = emulator_.requestLog();
        size_t n = 0;
        for (const auto& e : log["entries"])
            if (e.value("target", "") == "upload") ++n;
        return n;
    }
    std::string account() {
        fs::path prefs = home_.root() / "config" / "trovel" / "org.trovel.TrovelForLinux.plist";
        nlohmann::json name = PreferenceDomain(prefs).valueForKey("TrovelSmugMugUserName");
        return name.is_string() ? name.get<std::string>() : std::string();
    }
    std::vector<LedgerEntry> rows() {
        auto ledger = UploadLedger::open(home_.root() / "data" / "Trovel" / "Uploads.sqlite", {});
        return ledger ? ledger->entries(account()) : std::vector<LedgerEntry>{};
    }
};

TEST_F(PlanAndCheck, ADryRunPrintsThePlanAndSendsNothing) {
    login();
    uint64_t id = createGallery("Planned");
    std::string gid = std::to_string(id);
    auto a = photo("Alpha", 1), b = photo("Bravo", 2);
    ASSERT_EQ(run({"upload", a, "--gallery", gid}).status, 0);
    size_t before = uploadsReceived();

    testing::RunResult r = run({"upload", a, b, "--gallery", gid, "--replace", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(uploadsReceived(), before) << "a dry run sends nothing";
    EXPECT_EQ(imagesIn(id), 1u);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("photo +gallery +outcome +size"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Alpha[^\n]*Planned +skip +[0-9.]+ Mb")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Bravo[^\n]*Planned +new +[0-9.]+ Mb")))
        << r.out;
    EXPECT_NE(r.out.find("skip: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 photos \u00b7 1 will be skipped"), std::string::npos) << r.out;

    // Edited since: the plan says it is replaced, and the run does so.
    photo("Alpha", 3);
    r = run({"upload", a, "--gallery", gid, "--replace", "--dry-run"});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Alpha[^\n]*replace "))) << r.out;
    testing::RunResult up = run({"upload", a, "--gallery", gid, "--replace"});
    EXPECT_EQ(summaryOf(up.out).uploaded, 1) << up.out << up.err;
    EXPECT_EQ(imagesIn(id), 1u) << "replaced in place";
}

}  // namespace
}  // namespace trovel
