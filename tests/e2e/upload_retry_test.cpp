// trovel upload when the service stored a photo but its answer never arrived: a retry must not
// leave a second copy (the upload looks the photo up in its gallery before sending it again).
// Found by bench/soak (drop and stall after the upload).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace trovel
