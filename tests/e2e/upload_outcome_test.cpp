// trovel upload against the emulator: each photo ends as the service holds it. Replacements
// replace, an edited photo is sent again after a run that sent nothing new, refusals and
// answers that are no answer are failures, a gallery at its limit takes no more, a photo whose
// decoder finds it damaged fails with the decoder's words, a cancel counts only what was uploaded,
// and ids beyond 32 bits stay whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/cli_fixture.h"
#include "support/damaged_jpeg.h"

namespace trovel {
namespace {

using e2e::uploadSummary;
using nlohmann::json;

constexpr uint64_t kBirthday = 2001;  // "My Birthday 2008" of the demo account
const std::string kGallery = std::to_string(kBirthday);

class UploadOutcome : public e2e::CliFixture {};
class UploadOutcomeInEachDialect : public e2e::DialectFixture {};
INSTANTIATE_TEST_SUITE_P(Dialects, UploadOutcomeInEachDialect, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_F(UploadOutcome, APhotoTheDecoderFindsDamagedFailsWithItsWordsAndNothingIsSent) {
    login();
    // A few KB of picture under a header that claims 65500 x 65500: sent as it claims, it
    // would go up as a 67 MB grey picture.
    host::SamplePhoto sample;
    sample.width = 64;
    sample.height = 64;
    auto sound = home_.root() / "sound.jpg";
    Error error;
    ASSERT_TRUE(host::writeSamplePhoto(sound, sample, &error)) << error.description();
    auto damaged = home_.root() / "photos" / "Claims.jpg";
    std::filesystem::create_directories(damaged.parent_path());
    std::ofstream(damaged, std::ios::binary)
        << testing::claimingSize(e2e::slurp(sound), 65500, 65500);
    ASSERT_LT(std::filesystem::file_size(damaged), 16u * 1024);
    size_t before = imagesIn(kBirthday);

    e2e::Result r = run({"upload", damaged, "--gallery", kGallery});
    EXPECT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(uploadSummary(r.out).failed, 1) << r.out;
    EXPECT_NE(r.out.find("failed: Claims: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Corrupt JPEG data: premature end of data segment"), std::string::npos)
        << r.out;
    EXPECT_TRUE(entries("upload").empty()) << "nothing is sent";
    EXPECT_EQ(imagesIn(kBirthday), before);
}

TEST_P(UploadOutcomeInEachDialect, AReplacementTakesThePlaceOfTheEarlierCopy) {
    login();
    auto a = photo("Alpha", 1);
    const std::string gallery = std::to_string(galleryNumber(kBirthday, "xCXXu"));
    ASSERT_EQ(run({"upload", a, "--gallery", gallery}).status, 0);
    json first = images(kBirthday);
    ASSERT_EQ(first.size(), 1u);
    const uint64_t id = first[0]["id"];

    photo("Alpha", 2);  // edited
    auto replaced = run({"upload", a, "--gallery", gallery, "--replace", "--update-method", "0"});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_EQ(uploadSummary(replaced.out).uploaded, 1) << replaced.out;
    json now = images(kBirthday);
    ASSERT_EQ(now.size(), 1u) << "the old copy must be gone, not kept beside the new one";
    EXPECT_EQ(now[0]["id"], id);
    EXPECT_EQ(now[0]["Revision"], 2);
    EXPECT_NE(now[0]["MD5Sum"], first[0]["MD5Sum"]);
    if (v2())
        EXPECT_EQ(now[0]["Headers"]["X-Smug-ImageUri"],
                  "/api/v2/image/" + now[0]["Key"].get<std::string>() + "-0");
    else
        EXPECT_EQ(now[0]["Headers"]["X-Smug-ImageID"], std::to_string(id));
}

TEST_F(UploadOutcome, APhotoDeletedOnTheWebsiteIsUploadedAgainNotSkipped) {
    login();
    auto a = photo("Alpha", 1);
    ASSERT_EQ(run({"upload", a, "--gallery", kGallery}).status, 0);
    json first = images(kBirthday);
    ASSERT_EQ(first.size(), 1u);
    // Unchanged, so a replacing run would skip it while the service holds it.
    auto same = run({"upload", a, "--gallery", kGallery, "--replace", "--no-verify"});
    EXPECT_EQ(uploadSummary(same.out).skipped, 1) << same.out;

    ASSERT_TRUE(emulator_.deleteImage(first[0]["id"]));
    ASSERT_TRUE(images(kBirthday).empty());
    auto again = run({"upload", a, "--gallery", kGallery, "--replace", "--no-verify"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(uploadSummary(again.out).uploaded, 1) << again.out;
    EXPECT_EQ(uploadSummary(again.out).skipped, 0) << again.out;
    json now = images(kBirthday);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]["MD5Sum"], first[0]["MD5Sum"]);
}

TEST_F(UploadOutcome, AnEditedPhotoIsSentAgainAfterARunThatGaveTheServiceNothingNew) {
    login();
    auto a = photo("Alpha", 10);
    ASSERT_EQ(run({"upload", a, "--gallery", kGallery}).status, 0);
    ASSERT_EQ(images(kBirthday).size(), 1u);

    struct Row {
        const char* name;
        json fault;  // on the in-between run's upload
        std::vector<std::string> flags;
        int status;
        // The in-between run stored the copy but could not tell: the next run looks it up and
        // finds it instead of sending it again.
        bool foundByLookUp;
    };
    const Row rows[] = {
        {"a details-only run sends no file", nullptr, {"--update-method", "2"}, 0, false},
        {"a refused send",
         {{"kind", "status"}, {"match", "upload"}, {"status", 500}},
         {},
         1,
         false},
        // Without the closing check, which would find the stored copy (plan_check_test).
        {"an answer that is no JSON, after the service stored the copy",
         {{"kind", "malformed"}, {"match", "upload"}, {"after", true}},
         {"--no-verify"},
         1,
         true},
    };
    uint32_t seed = 11;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        photo("Alpha", seed++);  // edited again
        if (!row.fault.is_null()) {
            ASSERT_GT(emulator_.injectFault(row.fault), 0);
        }
        std::vector<std::string> between = {"upload", a, "--gallery", kGallery, "--replace"};
        between.insert(between.end(), row.flags.begin(), row.flags.end());
        auto middle = run(between);
        EXPECT_EQ(middle.status, row.status) << middle.out << middle.err;
        ASSERT_TRUE(emulator_.clearFaults());
        uint64_t revision = images(kBirthday)[0]["Revision"];

        auto again = run({"upload", a, "--gallery", kGallery, "--replace", "--update-method", "0"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        auto summary = uploadSummary(again.out);
        // A copy the run in between left, found by the look-up, is skipped: this run sent
        // nothing. Else the service does not hold this copy, and it is uploaded.
        EXPECT_EQ(summary.uploaded, row.foundByLookUp ? 0 : 1) << again.out;
        EXPECT_EQ(summary.skipped, row.foundByLookUp ? 1 : 0) << again.out;
        json now = images(kBirthday);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0]["Revision"], row.foundByLookUp ? revision : revision + 1);

        // Now the service holds exactly this copy: the next run skips it.
        auto unchanged =
            run({"upload", a, "--gallery", kGallery, "--replace", "--update-method", "0"});
        EXPECT_EQ(uploadSummary(unchanged.out).skipped, 1) << unchanged.out;
    }
}

TEST_F(UploadOutcome, ARefusedDetailsOnlyUpdateIsAFailureWithTheServicesReason) {
    login();
    auto a = photo("Alpha", 20);
    ASSERT_EQ(run({"upload", a, "--gallery", kGallery}).status, 0);
    ASSERT_GT(emulator_.injectFault({{"kind", "fail"},
                                     {"match", "smugmug.images.changeSettings"},
                                     {"code", 5},
                                     {"message", "system error (read-only)"}}),
              0);
    auto update = run({"upload", a, "--gallery", kGallery, "--replace", "--update-method", "2"});
    EXPECT_EQ(update.status, 1) << update.out << update.err;
    auto summary = uploadSummary(update.out);
    EXPECT_EQ(summary.uploaded, 0) << update.out;
    EXPECT_EQ(summary.failed, 1) << update.out;
    EXPECT_NE(update.out.find("failed: Alpha: SmugMug request to update caption/keywords failed. "
                              "(system error (read-only))"),
              std::string::npos)
        << update.out;
    EXPECT_EQ(calls("smugmug.images.changeSettings"), 1u);
}

TEST_F(UploadOutcome, AnOkStatusWhoseBodyIsNoJsonIsAFailure) {
    login();
    auto replaced = photo("Replaced", 30);
    ASSERT_EQ(run({"upload", replaced, "--gallery", kGallery}).status, 0);
    photo("Replaced", 31);
    auto fresh = photo("Fresh", 32);
    ASSERT_TRUE(emulator_.clearRequestLog());

    struct Row {
        const char* name;
        std::filesystem::path file;
    };
    const Row rows[] = {{"a new photo", fresh}, {"a replacement", replaced}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GT(emulator_.injectFault({{"kind", "malformed"}, {"match", "upload"}}), 0);
        auto r =
            run({"upload", row.file, "--gallery", kGallery, "--replace", "--update-method", "0"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        auto summary = uploadSummary(r.out);
        EXPECT_EQ(summary.uploaded, 0) << r.out;
        EXPECT_EQ(summary.failed, 1) << r.out;
        EXPECT_NE(r.out.find("no valid answer from SmugMug"), std::string::npos) << r.out;
        EXPECT_EQ(entries("upload").size(), 1u) << "not sent again: the service may hold it";
        ASSERT_TRUE(emulator_.clearRequestLog());

        // Not recorded as held: the next run sends it.
        auto next =
            run({"upload", row.file, "--gallery", kGallery, "--replace", "--update-method", "0"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(uploadSummary(next.out).uploaded, 1) << next.out;
        ASSERT_TRUE(emulator_.clearRequestLog());
    }
    EXPECT_EQ(images(kBirthday).size(), 2u);
}

TEST_F(UploadOutcome, ACancelledRunCountsOnlyThePhotosTheServiceTook) {
    login();
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 4; ++i) args.push_back(photo("P" + std::to_string(i), 40 + i));
    args.insert(args.end(), {"--gallery", kGallery});
    // The first photo goes through; the second is held by the service after part of its body,
    // so the signal comes while it is under way and the service never stores it.
    ASSERT_GE(emulator_.injectFault({{"kind", "delay"}, {"match", "upload"}, {"ms", 1}}), 0);
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "stall"}, {"match", "upload"}, {"bytes", 1000}, {"count", -1}}),
              0);
    auto out = home_.root() / "cancel-out.txt";
    pid_t pid = fork();
    if (pid == 0) {
        std::string command =
            commandFor(args) + " </dev/null >" + e2e::quote(out.string()) + " 2>/dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        _exit(127);
    }
    // Cancel once the first photo is on the service and the second is on its way.
    for (int i = 0; i < 400 && images(kBirthday).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(images(kBirthday).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    std::string printed = e2e::slurp(out);
    auto summary = uploadSummary(printed);
    EXPECT_TRUE(summary.cancelled) << printed;
    EXPECT_EQ(summary.failed, 0) << printed;
    EXPECT_EQ(summary.uploaded, static_cast<long>(images(kBirthday).size()))
        << "the photos never sent are not uploaded: " << printed;
    EXPECT_LT(summary.uploaded, 4) << printed;
}

// An account whose ids need more than 32 bits: the gallery's, and so the next image's.
json wideIdAccount() {
    return {{"accounts",
             {{{"id", 1001},
               {"Name", "Demo User"},
               {"NickName", "demo"},
               {"categories", {{{"id", 10}, {"Name", "Travel"}, {"NiceName", "Travel"}}}},
               {"galleries",
                {{{"id", 1099511627775ULL}, {"Title", "Far away"}, {"CategoryID", 10}}}}}}}};
}

// An account whose one gallery holds `count` images; 5,000 is the most a gallery may hold.
json accountWithGalleryHolding(int count) {
    json images = json::array();
    for (int i = 1; i <= count; ++i)
        images.push_back({{"id", 70000 + i}, {"Key", "full" + std::to_string(100000 + i)}});
    return {{"accounts",
             {{{"id", 1001},
               {"Name", "Demo User"},
               {"NickName", "demo"},
               {"galleries",
                {{{"id", 3001}, {"Key", "fullkey"}, {"Title", "Full"}, {"images", images}}}}}}}};
}

class NearlyFullGallery : public e2e::DialectFixture {
protected:
    NearlyFullGallery() : DialectFixture(accountWithGalleryHolding(4999)) {}
};
INSTANTIATE_TEST_SUITE_P(Dialects, NearlyFullGallery, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

class FullGallery : public e2e::DialectFixture {
protected:
    FullGallery() : DialectFixture(accountWithGalleryHolding(5000)) {}
};
INSTANTIATE_TEST_SUITE_P(Dialects, FullGallery, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_P(NearlyFullGallery, APhotoBeyondTheGallerysLimitIsRefusedBeforeItIsSent) {
    login();
    std::string gallery = std::to_string(galleryNumber(3001, "fullkey"));
    auto a = photo("Alpha", 60), b = photo("Beta", 61);
    auto up = run({"upload", a, b, "--gallery", gallery});
    EXPECT_NE(up.status, 0) << up.out << up.err;
    auto summary = uploadSummary(up.out);
    EXPECT_EQ(summary.uploaded, 1) << up.out;
    EXPECT_EQ(summary.failed, 1) << up.out;
    // The second never left: one upload reached the service.
    EXPECT_EQ(entries("upload").size(), 1u);
    EXPECT_EQ(imagesIn(3001), 5000u);
    std::string printed = up.out + up.err;
    EXPECT_NE(printed.find("holds 5000 photos, the most SmugMug allows in one gallery"),
              std::string::npos)
        << printed;
}

TEST_P(FullGallery, AGalleryHoldingTheMostRefusesTheNextPhotoBeforeItIsSent) {
    login();
    auto a = photo("Alpha", 62);
    auto up = run({"upload", a, "--gallery", std::to_string(galleryNumber(3001, "fullkey"))});
    EXPECT_NE(up.status, 0) << up.out << up.err;
    auto summary = uploadSummary(up.out);
    EXPECT_EQ(summary.uploaded, 0) << up.out;
    EXPECT_EQ(summary.failed, 1) << up.out;
    EXPECT_TRUE(entries("upload").empty()) << "nothing is sent";
    EXPECT_EQ(imagesIn(3001), 5000u);
    std::string printed = up.out + up.err;
    EXPECT_NE(printed.find("The gallery Full holds 5000 photos, the most SmugMug allows in one "
                           "gallery; Alpha was not sent"),
              std::string::npos)
        << printed;
}

class WideIds : public e2e::CliFixture {
protected:
    WideIds() : CliFixture(wideIdAccount()) {}
};

TEST_F(WideIds, ImageAndGalleryIdsBeyond32BitsAreKeptExactly) {
    const uint64_t galleryId = 1099511627775ULL;
    const uint64_t imageId = 1099511627776ULL;
    login();
    auto a = photo("Alpha", 50);
    auto first = run({"upload", a, "--gallery", std::to_string(galleryId)});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    json held = images(galleryId);
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(held[0]["id"], imageId);

    // The details-only update and the replacement both aim at that image.
    auto update = run(
        {"upload", a, "--gallery", std::to_string(galleryId), "--replace", "--update-method", "2"});
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    auto changes = entries("smugmug.images.changeSettings");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value("stat", ""), "ok");

    photo("Alpha", 51);
    auto replace = run(
        {"upload", a, "--gallery", std::to_string(galleryId), "--replace", "--update-method", "0"});
    EXPECT_EQ(replace.status, 0) << replace.out << replace.err;
    held = images(galleryId);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["id"], imageId);
    EXPECT_EQ(held[0]["Revision"], 2);
    EXPECT_EQ(held[0]["Headers"]["X-Smug-ImageID"], std::to_string(imageId));
}

}  // namespace
}  // namespace trovel
