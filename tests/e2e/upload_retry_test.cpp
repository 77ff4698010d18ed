// trovel upload when the service stored a photo but its answer never arrived: a retry must not
// leave a second copy (the upload looks the photo up in its gallery before sending it again).
// Found by bench/soak (drop and stall after the upload). A 429 on the upload is waited out.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/cli_fixture.h"

namespace trovel {
namespace {

using nlohmann::json;

constexpr uint64_t kBirthday = 2001;  // "My Birthday 2008" of the demo account
const std::string kGallery = std::to_string(kBirthday);

class UploadRetry : public e2e::CliFixture {};

TEST_F(UploadRetry, AStoredPhotoWhoseAnswerWasLostIsNotStoredTwice) {
    login();
    struct Row {
        const char* name;
        json fault;
    };
    const Row rows[] = {
        {"the connection reset after the upload was stored",
         {{"kind", "drop"}, {"match", "upload"}, {"after", true}}},
        {"no answer after the upload was stored, then a reset",
         {{"kind", "stall"}, {"match", "upload"}, {"after", true}, {"ms", 1000}}},
    };
    uint32_t seed = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto file = photo(std::string("Lost answer ") + std::to_string(seed), seed);
        ++seed;
        size_t before = images(kBirthday).size();
        ASSERT_GT(emulator_.injectFault(row.fault), 0);
        auto r = run({"upload", file, "--gallery", kGallery});
        size_t stored = images(kBirthday).size() - before;
        EXPECT_EQ(stored, 1u) << "the service holds the photo " << stored << " times\n"
                              << r.out << r.err;
        // It is there once, so the run reports it uploaded.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(e2e::uploadSummary(r.out).uploaded, 1) << r.out;
    }
}

class UploadRateLimit : public e2e::DialectFixture {};
INSTANTIATE_TEST_SUITE_P(Dialects, UploadRateLimit, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_P(UploadRateLimit, A429WithRetryAfterIsWaitedOutAndTheUploadSentAgain) {
    login();
    auto file = photo("Rated", 7);
    ASSERT_GT(emulator_.injectFault(
                  {{"kind", "status"}, {"status", 429}, {"match", "upload"}, {"ms", 1000}}),
              0);
    auto r = run({"upload", file, "--gallery", std::to_string(galleryNumber(kBirthday, "xCXXu"))});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::uploadSummary(r.out).uploaded, 1) << r.out;
    EXPECT_EQ(entries("upload").size(), 2u);
    EXPECT_EQ(images(kBirthday).size(), 1u);
    // The progress line says why nothing moves.
    std::smatch line;
    EXPECT_TRUE(std::regex_search(r.err, line, std::regex("photo 1/1 .*SmugMug asks to wait 1 s")))
        << r.err;
}

}  // namespace
}  // namespace trovel
