// trovel, the program, against a server that answers badly on purpose (after a real login at
// the emulator): every command ends by itself in bounded time, with a short clear message on
// standard error and a non-zero exit status, and an outage keeps the account.
#include "support/hostile_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cli_fixture.h"
#include "support/latin1_locale.h"

namespace trovel {
namespace {

using namespace std::chrono_literals;
using e2e::Result;
using testing::HostileAnswer;
using testing::HostileBody;
using testing::HostileRoute;
using testing::HostileServer;

constexpr uint64_t MiB = 1024 * 1024;

HostileAnswer answer(int status, HostileBody body) {
    HostileAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = {{"Content-Type", "application/json"}};
    return a;
}

// The access check as the service answers it for the demo account.
HostileRoute accessGranted() {
    return {"method=smugmug.auth.checkAccessToken",
            answer(200, HostileBody::text(
                            R"({"stat":"ok","method":"smugmug.auth.checkAccessToken","Auth":)"
                            R"({"Token":{"id":"t"},"User":{"id":1,"Name":"Demo User",)"
                            R"("NickName":"demo","FileSizeLimit":52428800}}})"))};
}

// A page of many lines with a terminal escape in it.
HostileBody errorPage(uint64_t lines) {
    return HostileBody::framed("<html>\r\n<title>\x1b[2JDown</title>\n",
                               "<p>the service is down, please wait</p>\n", lines, "</html>\n");
}

class HostileCli : public e2e::CliFixture {
protected:
    // What a failed command must look like: it ended by itself, non-zero, and said why in a
    // "trovel: " line; nothing it printed is long or carries a control character.
    static void expectClearFailure(const Result& r, const std::string& says = {}) {
        EXPECT_TRUE(r.exited) << "trovel must end by itself\n" << r.err;
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_LT(r.err.size() + r.out.size(), 8000u) << r.err.substr(0, 2000);
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
        })) << r.err.substr(0, 2000);
        auto at = r.err.find("trovel: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_LT(line.size(), 600u) << line;
        if (!says.empty()) {
            EXPECT_NE(line.find(says), std::string::npos) << line;
        }
    }
};

TEST_F(HostileCli, GalleriesEndsWithOneClearLineWhateverTheAnswer) {
    login();
    struct Row {
        const char* name;
        std::vector<HostileRoute> routes;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"galleries nested 200,000 deep",
         {accessGranted(), {"", answer(200, HostileBody::nestedOk(200000))}},
         "SmugMug request to get"},
        {"1 GiB of galleries",
         {accessGranted(),
          {"", answer(200, HostileBody::framed(R"({"stat":"ok","Albums":[)", R"({"id":1},)",
                                               128 * MiB, R"({"id":2}]})"))}},
         "SmugMug request to get"},
        {"500 with an ok body",
         {accessGranted(), {"", answer(500, HostileBody::text(R"({"stat":"ok"})"))}},
         "SmugMug request"},
        {"the access check nested 200,000 deep",
         {{"", answer(200, HostileBody::nestedOk(200000))}},
         "no valid answer from SmugMug"},
        {"the access check answered with a 100 MB page",
         {{"", answer(503, errorPage(2500000))}},
         "SmugMug answered 503"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server(row.routes);
        pointAll(server.base(), server.base());
        Result r = run({"galleries"});
        expectClearFailure(r, row.says);
        // Whatever the service did, the account is still known.
        pointAll(emulator_.plainBase(), emulator_.secureBase());
        Result accounts = run({"accounts"});
        EXPECT_NE(accounts.out.find("* Demo User"), std::string::npos) << accounts.out;
    }
}

TEST_F(HostileCli, ASlowAnswerThatKeepsComingIsReadWhole) {
    login();
    // The access check arrives over some fifteen seconds, a piece every second: longer than
    // the ten seconds an API call may stay silent, never silent that long.
    HostileRoute slowCheck = accessGranted();
    slowCheck.answer.drip = 1s;
    slowCheck.answer.dripBytes = std::max<size_t>(slowCheck.answer.body.size() / 15, 1);
    const std::vector<HostileRoute> routes = {
        slowCheck,
        {"method=smugmug.albums.get",
         answer(200, HostileBody::text(R"({"stat":"ok","Albums":[{"id":7,"Key":"k",)"
                                       R"("Title":"Slow but sure","Category":{"id":1,)"
                                       R"("Name":"Travel"}}]})"))},
        {"method=smugmug.categories.get",
         answer(200,
                HostileBody::text(R"({"stat":"ok","Categories":[{"id":1,"Name":"Travel"}]})"))},
        {"method=smugmug.subcategories.getAll",
         answer(200, HostileBody::text(R"({"stat":"ok","SubCategories":[]})"))},
    };
    HostileServer server(routes);
    pointAll(server.base(), server.base());
    Result r = run({"galleries"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Slow but sure"), std::string::npos) << r.out << r.err;
}

TEST_F(HostileCli, ALatin1LocaleSignsAndEncodesLikeAnyOther) {
    // trovel takes the user's locale; under Latin-1, 0xC3 and 0xA9 (the bytes of "é") are
    // letters to <cctype>, and a title sent unescaped breaks the signature at the emulator.
    login();
    testing::Latin1Locale latin1;  // also sets LOCPATH for trovel when it had to make one
    if (!latin1.active()) GTEST_SKIP() << latin1.why();
    // glibc keeps the LOCPATH it parsed for the life of the process; that is no leak of ours.
    auto suppressions = home_.root() / "lsan.supp";
    std::ofstream(suppressions) << "leak:__argz_add_sep\nleak:setlocale\n";
    setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);
    setenv("LC_ALL", latin1.name().c_str(), 1);
    Result r = run({"create-gallery", "Café à Zürich", "--category", "Travel", "--public"});
    unsetenv("LC_ALL");
    unsetenv("LSAN_OPTIONS");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    bool found = false;
    const nlohmann::json state = emulator_.state();
    for (const auto& account : state["accounts"])
        for (const auto& g : account["galleries"])
            found = found || g.value("Title", std::string()) == "Café à Zürich";
    EXPECT_TRUE(found) << "the gallery arrived with its title intact";
}

TEST_F(HostileCli, LoginShowsALineOfAHugeErrorPage) {
    HostileServer server({{"", answer(500, errorPage(2500000))}});
    pointAll(server.base(), server.base());
    Result r = run({"login"});
    expectClearFailure(r,
                       "Failed to get request token from SmugMug; check the OAuth consumer pair");
}

TEST_F(HostileCli, UploadsEndWhateverTheUploadAnswer) {
    login();
    Result created = run({"create-gallery", "Hostile", "--category", "Travel", "--public"});
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    auto a = photo("Alpha", 1);
    HostileBody deepImage;
    deepImage.runs = {{R"({"stat":"ok","method":"smugmug.images.upload","Image":)", 1},
                      {"[", 200000},
                      {"]", 200000},
                      {"}", 1}};
    struct Row {
        const char* name;
        HostileAnswer answer;
        std::string reason;  // listed as failed with it; else only: the run ends by itself and
                             // prints little
    };
    const Row rows[] = {
        {"500 with an ok body", answer(500, HostileBody::text(R"({"stat":"ok"})")),
         "SmugMug answered 500"},
        {"500 with a short page", answer(500, errorPage(3)), "SmugMug answered 500"},
        {"500 with a 100 MB page", answer(500, errorPage(2500000)), "SmugMug answered 500"},
        {"503 with the service's own refusal",
         answer(503, HostileBody::text(R"({"stat":"fail","code":98,"message":"down"})")),
         "SmugMug answered 503: down"},
        {"an answer nested 200,000 deep", answer(200, deepImage), ""},
        {"1 GiB of answer",
         answer(200, HostileBody::framed(R"({"stat":"ok","Image":{"id":5},"x":")", "x", 1024 * MiB,
                                         R"("})")),
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server({{"", row.answer}});
        setenv("TROVEL_UPLOAD_BASE", server.base().c_str(), 1);
        Result r = run({"upload", a.string(), "--gallery", "Travel > Hostile"});
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 2000);
        EXPECT_LT(r.out.size() + r.err.size(), 8000u) << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        if (!row.reason.empty()) {
            EXPECT_NE(r.status, 0) << r.out << r.err;
            // What the web tier answered, as the API calls say it; never the start of its page.
            EXPECT_NE(r.out.find("failed: Alpha: SmugMug request to upload an image failed. (" +
                                 row.reason + ")\n"),
                      std::string::npos)
                << r.out << r.err;
            EXPECT_EQ(r.out.find("<html"), std::string::npos) << r.out;
        }
        auto seen = server.requests();
        ASSERT_FALSE(seen.empty());
        for (const auto& request : seen)
            EXPECT_LT(request.bytesWritten, 4 * MiB + 64 * MiB) << "read past the answer cap";
    }
}

}  // namespace
}  // namespace trovel
