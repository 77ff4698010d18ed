// Each injected fault as a client meets it, and as the request log records it.
#include <gtest/gtest.h>

#include <chrono>

#include "emulator/digest.h"
#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Queues faults on a running emulator through its control address, then sends ordinary client
// requests and checks both sides of each one: what the client receives, and what the request log
// or the state holds afterwards. The fixture injects with inject(), sends requests through the
// harness and reads the newest record with lastEntry(), which has to happen before another logged
// request takes its place. Faults are spent by the requests they match. One left over would hit a
// later step, so the order of injections and calls matters within a test.
long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class Faults : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a harness that did not start
    // gives one clear error.
    void SetUp() override { ASSERT_TRUE(h.started()) << h.error(); }

    // The assertion leaves only this helper: a refused fault marks the test as failed, but the
    // caller's next lines still run.
    void inject(const nlohmann::json& fault) {
        Reply r = h.control("POST", "faults", fault.dump(), "application/json");
        ASSERT_TRUE(r.ok()) << r.body;
    }

    // The other fields keep Call's defaults, so a test that injects for smugmug.themes.get can
    // spend the fault with one plain read.
    Call themes() {
        Call c;
        c.method = "smugmug.themes.get";
        return c;
    }

    // Fetches the log anew on each call and copies the last entry out. At least one request must
    // have been logged, since back() on an empty array is undefined.
    nlohmann::json lastEntry() { return h.requestLog()["entries"].back(); }

    // The checksum covers the text passed here, not what is sent later. Passing a different text
    // is how a test makes a wrong checksum.
    httplib::Headers uploadHeaders(const std::string& body) {
        return {{"X-Smug-AlbumID", "9001"}, {"Content-MD5", toLowerHex(md5Raw(body))}};
    }

    Harness h;
};

TEST_F(Faults, AnswersInPlaceOfTheService) {
    struct Row {
        const char* name;
        nlohmann::json fault;
        int status;
        int code;  // 0: no JSON answer expected
        // Looked for in the raw body, so it works for answers that do not parse as well.
        const char* contains;
    };
    // The two broken JSON rows keep status 200, so the status alone does not show the fault. Their
    // code 0 leads to the check that the body does not parse.
    const Row rows[] = {
        {"status 500", {{"kind", "status"}, {"status", 500}}, 500, 0, "<html>"},
        {"status 503", {{"kind", "status"}, {"status", 503}}, 503, 0, "503 Service Unavailable"},
        {"status 404 with a page",
         {{"kind", "status"}, {"status", 404}},
         404,
         0,
         "<h1>404 Not Found</h1>"},
        {"fail 98", {{"kind", "fail"}, {"code", 98}}, 200, 98, "service unavailable"},
        {"fail 99", {{"kind", "fail"}, {"code", 99}}, 200, 99, "read-only"},
        {"fail 36 with a message",
         {{"kind", "fail"}, {"code", 36}, {"message", "token gone"}},
         200,
         36,
         "token gone"},
        {"malformed JSON", {{"kind", "malformed"}}, 200, 0, "{\"stat\""},
        {"truncated JSON", {{"kind", "truncated"}}, 200, 0, "{\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows are const, so the match is added to a copy. It ties the fault to the one method
        // the loop calls.
        nlohmann::json fault = row.fault;
        fault["match"] = "smugmug.themes.get";
        inject(fault);
        Reply r = h.api(themes());
        EXPECT_EQ(r.status, row.status);
        EXPECT_NE(r.body.find(row.contains), std::string::npos) << r.body;
        if (row.code) {
            EXPECT_EQ(r.code(), row.code);
            EXPECT_EQ(r.json["method"], "smugmug.themes.get");
        } else {
            EXPECT_TRUE(r.json.is_discarded()) << r.body;
        }
        auto entry = lastEntry();
        EXPECT_EQ(entry["fault"]["kind"], row.fault["kind"]);
        EXPECT_EQ(entry["status"], row.status);
        // The fault was used up: the next call is served.
        EXPECT_TRUE(h.api(themes()).ok());
    }
    // The count runs over the whole loop: the rows for 500, 503 and 404 are each spent once, which
    // makes 3. The other rows count under their own kinds.
    EXPECT_EQ(h.requestLog()["faults"]["status"], 3);
}

TEST_F(Faults, DropStallAndDelayAsATransportMeetsThem) {
    inject({{"kind", "drop"}, {"match", "smugmug.themes.get"}});
    Reply dropped = h.api(themes());
    // Status 0 together with an error means that no HTTP answer came at all, unlike the rows of
    // the test above.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, httplib::Error::Success);
    EXPECT_EQ(lastEntry()["dropped"], true);

    // This match names the API as a whole, so a call to a different method, smugmug.albums.get,
    // spends it.
    inject({{"kind", "stall"}, {"match", "api"}});
    auto client = h.client(false);
    // A timeout of one second keeps the test short. It needs a client of its own, so the request
    // is signed by hand below.
    client->set_read_timeout(1, 0);
    oauth::SigningInput in;
    // An OAuth signature covers the address and its query, so this must stay the same request as
    // the one passed to Get() below.
    in.url = h.plainBase() + "/services/api/json/1.3.0/?method=smugmug.albums.get";
    in.consumerKey = kConsumerKey;
    in.consumerSecret = kConsumerSecret;
    in.token = "alice-modify";
    in.tokenSecret = "alice-modify-secret";
    auto start = Clock::now();
    auto stalled = client->Get("/services/api/json/1.3.0/?method=smugmug.albums.get",
                               {{"Authorization", oauth::authorizationHeader(in)}});
    EXPECT_FALSE(stalled);
    // A read error after the full second shows that the connection stayed open and silent. A
    // dropped one would have failed sooner.
    EXPECT_EQ(stalled.error(), httplib::Error::Read);
    EXPECT_GE(msSince(start), 1000);
    EXPECT_EQ(lastEntry()["stalled"], true) << h.requestLog().dump(1);
    EXPECT_EQ(lastEntry()["fault"]["kind"], "stall");

    // Unlike the two faults above, a delay still ends in a served answer: the call succeeds, but
    // not before 400 ms have passed.
    inject({{"kind", "delay"}, {"match", "smugmug.themes.get"}, {"ms", 400}});
    start = Clock::now();
    EXPECT_TRUE(h.api(themes()).ok());
    EXPECT_GE(msSince(start), 400);
    EXPECT_EQ(lastEntry()["fault"]["ms"], 400);
}

TEST_F(Faults, UploadDroppedAfterSomeBytes) {
    // Longer than the 65536 bytes at which the fault strikes, so the connection is cut in the
    // middle of the body.
    std::string body(200000, 'u');
    auto options = Harness::defaults();
    inject({{"kind", "drop"}, {"match", "upload"}, {"bytes", 65536}});
    // The account's limit is small; the fault comes first, before any check.
    Reply r = h.upload(body, uploadHeaders(body));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error, httplib::Error::Success);
    auto entry = lastEntry();
    EXPECT_EQ(entry["target"], "upload");
    EXPECT_EQ(entry["fault"]["bytes"], 65536);
    // The log counts the bytes that were read, which may pass the threshold by part of a block but
    // must stay below the full 200000.
    EXPECT_GE(entry["bytes"].get<uint64_t>(), 65536u);
    EXPECT_LT(entry["bytes"].get<uint64_t>(), body.size());
    auto state = h.state();
    // A partial body must leave no image behind in any gallery of the first account.
    for (const auto& g : state["accounts"][0]["galleries"]) EXPECT_TRUE(g["images"].empty());
}

TEST_F(Faults, CountsMatchesAndFaultsAfterTheWork) {
    // Two uploads are to fail. The themes call between them must not use up the count, so the
    // third upload is served and the list is then empty.
    inject({{"kind", "status"}, {"status", 503}, {"match", "upload"}, {"count", 2}});
    std::string body = "tiny";
    EXPECT_EQ(h.upload(body, uploadHeaders(body)).status, 503);
    // Another method is not touched by an upload fault.
    EXPECT_TRUE(h.api(themes()).ok());
    EXPECT_EQ(h.upload(body, uploadHeaders(body)).status, 503);
    EXPECT_TRUE(h.upload(body, uploadHeaders(body)).ok());
    EXPECT_EQ(h.control("GET", "faults").json.size(), 0u);

    // A fault after the work: the gallery is made, the answer lost.
    inject({{"kind", "fail"}, {"code", 99}, {"match", "smugmug.albums.create"}, {"after", true}});
    Call create;
    create.method = "smugmug.albums.create";
    create.args = {{"Title", "Made anyway"}};
    EXPECT_EQ(h.api(create).code(), 99);
    bool found = false;
    // The client was told of a failure, so only the state can show that the gallery was made.
    auto state = h.state();
    for (const auto& g : state["accounts"][0]["galleries"])
        found = found || g["Title"] == "Made anyway";
    EXPECT_TRUE(found);

    // A fault for every request until cleared, on the token endpoint.
    inject({{"kind", "status"}, {"status", 500}, {"match", "oauth"}, {"count", -1}});
    Call token;
    // A request token is asked for before any token exists, so the call is signed with the
    // consumer's pair alone.
    token.token.clear();
    token.tokenSecret.clear();
    // A count of -1 does not run down, so only the DELETE below lets the endpoint answer 200
    // again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.signedRequest("/services/oauth/getRequestToken.mg", {}, token).status, 500);
    EXPECT_TRUE(h.control("DELETE", "faults").ok());
    EXPECT_EQ(h.signedRequest("/services/oauth/getRequestToken.mg", {}, token).status, 200);

    Reply bad = h.control("POST", "faults", R"({"kind":"explode"})", "application/json");
    EXPECT_EQ(bad.status, 400);
    // The same fault can be written as comma-separated pairs. It also shows that a fail fault
    // reaches the feed, which is no API method.
    Reply flagForm = h.control("POST", "faults", "kind=fail,code=98,match=feed", "text/plain");
    EXPECT_TRUE(flagForm.ok()) << flagForm.body;
    auto client = h.client(false);
    auto feed = client->Get("/downloads/TroveliPhotoVersion.xml");
    ASSERT_TRUE(feed);
    EXPECT_NE(feed->body.find("\"code\":98"), std::string::npos);
}

TEST_F(Faults, TheControlAddressTakesJsonWhateverItsType) {
    // `curl -d '{...}'` sends its JSON typed as a form.
    for (const char* type :
         {"application/json", "application/x-www-form-urlencoded", "text/plain"}) {
        SCOPED_TRACE(type);
        // The body starts with a space, so JSON must be recognised behind leading white space too.
        Reply r =
            h.control("POST", "faults", R"( {"kind":"stall","match":"upload","ms":2000})", type);
        ASSERT_TRUE(r.ok()) << r.body;
        nlohmann::json listed = h.control("GET", "faults").json;
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed[0]["kind"], "stall");
        EXPECT_EQ(listed[0]["ms"], 2000);
        // Clearing here keeps the next type's list at one entry; this stall is never spent by an
        // upload.
        EXPECT_TRUE(h.control("DELETE", "faults").ok());
    }
}

TEST_F(Faults, ALostUploadIsAnsweredButNotHeld) {
    inject({{"kind", "lost"}, {"match", "upload"}});
    std::string body = "bytes the service will not keep";
    Reply lost = h.upload(body, uploadHeaders(body));
    ASSERT_TRUE(lost.ok()) << lost.body;
    // Kept to show below that the id given to a lost upload is not given out again.
    uint64_t lostId = lost.json["Image"]["id"];
    EXPECT_EQ(lost.json["Image"]["Key"].get<std::string>().size(), 7u);
    EXPECT_EQ(lastEntry()["fault"]["kind"], "lost");
    EXPECT_TRUE(findGallery(h.state(), 9001)["images"].empty());

    // What a closing check sees: the gallery does not hold it, so the check can tell.
    Call images;
    images.method = "smugmug.images.get";
    images.args = {{"AlbumID", "9001"}, {"AlbumKey", "aaaaa"}, {"Heavy", "1"}};
    EXPECT_EQ(h.api(images).json["Album"]["ImageCount"], 0);

    // The next upload is filed, under an id of its own.
    Reply kept = h.upload(body, uploadHeaders(body));
    ASSERT_TRUE(kept.ok()) << kept.body;
    EXPECT_NE(kept.json["Image"]["id"], lostId);
    auto listed = h.api(images).json["Album"]["Images"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["MD5Sum"], toLowerHex(md5Raw(body)));

    // A lost replacement answers with the image's own id and key; the old copy stays.
    inject({{"kind", "lost"}, {"match", "upload"}});
    auto replacing = uploadHeaders("the new copy");
    // Naming an existing image turns the upload into a replacement of it.
    replacing.emplace("X-Smug-ImageID", std::to_string(kept.json["Image"]["id"].get<uint64_t>()));
    Reply replaced = h.upload("the new copy", replacing);
    ASSERT_TRUE(replaced.ok()) << replaced.body;
    EXPECT_EQ(replaced.json["Image"]["id"], kept.json["Image"]["id"]);
    EXPECT_EQ(replaced.json["Image"]["Key"], kept.json["Image"]["Key"]);
    listed = h.api(images).json["Album"]["Images"];
    ASSERT_EQ(listed.size(), 1u);
    // Still the checksum of the first body, and still serial 1: the answer claimed a replacement
    // that did not take place.
    EXPECT_EQ(listed[0]["MD5Sum"], toLowerHex(md5Raw(body)));
    EXPECT_EQ(listed[0]["Serial"], 1);

    // The checks still come first: a wrong checksum is refused, and the fault is spent on it.
    inject({{"kind", "lost"}, {"match", "upload"}});
    EXPECT_EQ(h.upload(body, uploadHeaders("other bytes")).code(), 16);
    EXPECT_EQ(h.control("GET", "faults").json.size(), 0u);

    // Only an upload can be lost.
    Reply refused = h.control(
        "POST", "faults", R"({"kind":"lost","match":"smugmug.albums.create"})", "application/json");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.json.value("message", "").find("upload only"), std::string::npos);
    // Without a match the fault would also cover requests that are not uploads, so it is refused
    // as well.
    EXPECT_EQ(h.control("POST", "faults", R"({"kind":"lost"})", "application/json").status, 400);
}

}  // namespace
}  // namespace trovel::emulator::testing
