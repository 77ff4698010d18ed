// The emulator's API v2: the OAuth 1.0a token steps (callback required, verifier checked,
// request tokens used once), refusals as 401 with oauth_problem, the rate-limit headers, the
// envelope and its pages, creation with 201 and name clashes, and the redirect that asks a
// client to sign again.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

// Each test describes a request as a V2Call, and EmulatorV2::send signs it with OAuth 1.0a, sends
// it to the emulator held by the fixture and returns the Reply. The defaults form a signed GET
// with alice's modify token, so a test states only what differs, often by copying a call that
// worked and changing one thing. The emulator remembers nonces, request tokens and created folders
// between the sends of a test, so their order matters. EmulatorV2Crowded runs the same machinery
// over a fixture large enough to need several pages.
struct V2Call {
    std::string httpMethod = "GET";
    std::string path;  // raw, "!" as it is
    std::map<std::string, std::string> query{};
    std::string body{};  // JSON, unsigned
    std::string token = "alice-modify";
    std::string tokenSecret = "alice-modify-secret";
    // Set only to force a repeat. Several calls in one test leave it empty and are not refused as
    // repeats.
    std::string nonce{};
    // Protocol parameters such as oauth_callback and oauth_verifier, which go into the signing
    // input and not into the query.
    oauth::ParamList extraOAuth{};
    bool acceptJson = true;
    bool tamper = false;
};

class EmulatorV2 : public ::testing::Test {
protected:
    // The default argument lets TEST_F build the fixture plainly, while a derived fixture can hand
    // in its own accounts.
    explicit EmulatorV2(EmulatorOptions options = Harness::defaults()) : h_(std::move(options)) {}
    // A fatal failure here keeps the test body from running against an emulator that did not
    // start.
    void SetUp() override { ASSERT_TRUE(h_.started()) << h_.error(); }

    Reply send(const V2Call& c) {
        std::string q = Harness::query(c.query);
        std::string target = c.path + (q.empty() ? "" : "?" + q);
        oauth::SigningInput in;
        in.httpMethod = c.httpMethod;
        // The signed URL includes the query, so from here on any change to target no longer
        // matches the signature.
        in.url = h_.plainBase() + target;
        in.consumerKey = kConsumerKey;
        in.consumerSecret = kConsumerSecret;
        in.token = c.token;
        in.tokenSecret = c.tokenSecret;
        in.nonce = c.nonce;
        in.extraOAuth = c.extraOAuth;
        httplib::Headers headers = {{"Authorization", oauth::authorizationHeader(in)}};
        if (c.acceptJson) headers.emplace("Accept", "application/json");
        // Done after the header was made, so the server sees a parameter the signature does not
        // cover: "/api/v2!authuser" goes out as "/api/v2!authuser?extra=1".
        if (c.tamper) target += (q.empty() ? "?" : "&") + std::string("extra=1");
        auto cl = h_.client(false);
        if (c.httpMethod == "GET") return Harness::toReply(cl->Get(target.c_str(), headers));
        if (c.httpMethod == "PATCH")
            return Harness::toReply(cl->Patch(target.c_str(), headers, c.body, "application/json"));
        // Whatever is neither GET nor PATCH is sent as POST, so another verb needs a branch of its
        // own above.
        return Harness::toReply(cl->Post(target.c_str(), headers, c.body, "application/json"));
    }

    // An absent header and an empty one both give "", so a test for non-empty covers presence too.
    static std::string header(const Reply& r, const char* name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    }

    Harness h_;
};

TEST_F(EmulatorV2, TokenStepsNeedTheCallbackTheVerifierAndOneUse) {
    V2Call request{"GET", "/services/oauth/1.0a/getRequestToken"};
    // No token exists at this first step, so the default one of alice must not be sent.
    request.token.clear();
    request.tokenSecret.clear();
    Reply missing = send(request);
    EXPECT_EQ(missing.status, 400);
    EXPECT_NE(missing.body.find("oauth_problem=parameter_absent"), std::string::npos);

    request.extraOAuth = {{"oauth_callback", "http://127.0.0.1:9/back"}};
    Reply issued = send(request);
    ASSERT_EQ(issued.status, 200) << issued.body;
    EXPECT_NE(issued.body.find("oauth_callback_confirmed=true"), std::string::npos);
    std::string token, secret;
    for (const auto& [n, v] : oauth::parseForm(issued.body)) {
        if (n == "oauth_token") token = v;
        if (n == "oauth_token_secret") secret = v;
    }
    // Stands in for the user's consent: the control call approves the token and returns the
    // verifier that the exchange below needs.
    Reply approved = h_.control("POST", "approve", "oauth_token=" + token);
    ASSERT_TRUE(approved.ok()) << approved.body;
    std::string verifier = approved.json.value("verifier", "");
    EXPECT_EQ(verifier.size(), 6u);
    EXPECT_EQ(approved.json.value("redirect", ""),
              "http://127.0.0.1:9/back?oauth_token=" + token + "&oauth_verifier=" + verifier);

    V2Call exchange{"GET", "/services/oauth/1.0a/getAccessToken"};
    exchange.token = token;
    exchange.tokenSecret = secret;
    // The verifier could itself be "000000", so the wrong code switches to "111111" in that case.
    const std::string wrongCode = verifier == "000000" ? "111111" : "000000";
    // The empty string means no oauth_verifier is sent at all. Neither refusal may use up the
    // token, because the same one must still be granted below.
    for (const std::string& wrong : {std::string(), wrongCode}) {
        exchange.extraOAuth.clear();
        if (!wrong.empty()) exchange.extraOAuth = {{"oauth_verifier", wrong}};
        Reply refused = send(exchange);
        EXPECT_EQ(refused.status, 401) << wrong;
        EXPECT_NE(refused.body.find("oauth_problem=token_rejected"), std::string::npos);
    }
    exchange.extraOAuth = {{"oauth_verifier", verifier}};
    Reply granted = send(exchange);
    ASSERT_EQ(granted.status, 200) << granted.body;
    EXPECT_NE(granted.body.find("oauth_token_secret="), std::string::npos);
    EXPECT_EQ(send(exchange).status, 401) << "a request token serves once";
}

TEST_F(EmulatorV2, RefusalsSayTheOAuthProblemAndEveryAnswerTheRateLimit) {
    V2Call me{"GET", "/api/v2!authuser"};
    Reply ok = send(me);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json["Response"]["User"]["NickName"], "alice");
    EXPECT_EQ(ok.json["Response"]["User"]["Uris"]["Node"]["Uri"], "/api/v2/node/R501");
    EXPECT_FALSE(header(ok, "X-RateLimit-Remaining").empty());
    EXPECT_FALSE(header(ok, "X-RateLimit-Reset").empty());

    V2Call tampered = me;
    tampered.tamper = true;
    Reply bad = send(tampered);
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.json.value("Message", ""), "oauth_problem=signature_invalid");

    // Both sends carry the same nonce but are signed properly, so the second can fail only for the
    // repeat.
    V2Call twice = me;
    twice.nonce = "a-nonce-used-twice";
    EXPECT_EQ(send(twice).status, 200);
    Reply reused = send(twice);
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(reused.json.value("Message", ""), "oauth_problem=nonce_used");

    V2Call html = me;
    html.acceptJson = false;
    Reply page = send(html);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.json.is_discarded())
        << "without Accept: application/json the answer is a page";

    // This token is genuine and the signature holds, but it may only read, hence 403 and not the
    // 401 of a failed signature.
    V2Call reader = me;
    reader.token = "alice-read";
    reader.tokenSecret = "alice-read-secret";
    reader.httpMethod = "POST";
    reader.path = "/api/v2/node/C7!children";
    reader.body = R"({"Type":"Folder","Name":"Nope"})";
    EXPECT_EQ(send(reader).status, 403);
}

// Alice's account with listings longer than a page: galleries in Family beyond two pages of a
// node's children, and an album with images beyond two pages of the other listings.
constexpr size_t kCrowdedAlbums = 2 * kV2ChildrenPageLimit + 3;
// Two full pages and three more items, so a listing takes exactly three pages and ends on a short
// one.
constexpr size_t kCrowdedImages = 2 * kV2PageLimit + 3;

EmulatorOptions crowded() {
    EmulatorOptions options = Harness::defaults();
    // A reference into options, so the albums pushed below end up in the fixture that is returned.
    nlohmann::json& galleries = options.service.fixture["accounts"][0]["galleries"];
    for (size_t i = 0; i < kCrowdedAlbums; ++i)
        galleries.push_back({{"Title", "Album " + std::to_string(i)}, {"CategoryID", 7}});
    nlohmann::json images = nlohmann::json::array();
    // Counting from 10000 gives keys of equal length, "crowd10000", "crowd10001" and so on, each
    // distinct.
    for (size_t i = 0; i < kCrowdedImages; ++i)
        images.push_back({{"id", 80000 + i}, {"Key", "crowd" + std::to_string(10000 + i)}});
    // It has no CategoryID, so it does not count among the albums expected in Family.
    galleries.push_back({{"id", 9009}, {"Key", "eeeee"}, {"Title", "Full"}, {"images", images}});
    return options;
}

class EmulatorV2Crowded : public EmulatorV2 {
protected:
    EmulatorV2Crowded() : EmulatorV2(crowded()) {}
};

TEST_F(EmulatorV2Crowded, ListingsComeInPagesNoLargerThanTheServiceGivesFollowedToTheEnd) {
    struct Case {
        const char* path;
        const char* locator;
        const char* idField;
        size_t limit;
        size_t total;
    };
    // Family's own "Private" and the crowd are its albums; Summer sits in the subcategory.
    const Case cases[] = {
        {"/api/v2/node/C7!children", "Node", "NodeID", kV2ChildrenPageLimit, kCrowdedAlbums + 1},
        {"/api/v2/album/eeeee!images", "AlbumImage", "ImageKey", kV2PageLimit, kCrowdedImages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The count is far above either limit to provoke the clamping, and the Type keeps folders
        // out of the node's children.
        V2Call page{"GET", c.path, {{"count", "5000"}, {"Type", "Album"}}};
        std::set<std::string> seen;
        size_t pages = 0;
        for (;;) {
            Reply r = send(page);
            ASSERT_EQ(r.status, 200) << r.body;
            ++pages;
            const auto& response = r.json["Response"];
            // Clamped to the endpoint's limit, not below it, and the request's count said.
            EXPECT_EQ(response[c.locator].size(), std::min(c.limit, c.total - seen.size()));
            // Only the first request says 5000. The later ones follow NextPage, which carries the
            // clamped count.
            EXPECT_EQ(response["Pages"]["RequestedCount"], pages == 1 ? 5000u : c.limit);
            EXPECT_EQ(response["Pages"]["Total"], c.total);
            // Inserted after the size check, which needs the number seen on earlier pages. A set
            // exposes overlap: a repeated item would leave it short of the total.
            for (const auto& item : response[c.locator]) seen.insert(item[c.idField]);
            if (!response["Pages"].contains("NextPage")) break;
            std::string next = response["Pages"]["NextPage"];
            // NextPage is split into path and query so that send can build and sign each page's
            // request afresh.
            page.path = next.substr(0, next.find('?'));
            page.query.clear();
            for (const auto& [n, v] : oauth::parseForm(next.substr(next.find('?') + 1)))
                page.query[n] = v;
        }
        EXPECT_EQ(seen.size(), c.total);
        EXPECT_EQ(pages, 3u);
    }
}

TEST_F(EmulatorV2, CreationAnswers201AndNamesClashUnlessRenamed) {
    V2Call create{"POST", "/api/v2/node/R501!children"};
    create.body = R"({"Type":"Folder","Name":"Trips","UrlName":"Trips"})";
    Reply made = send(create);
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.json["Code"], 201);
    EXPECT_EQ(made.json["Response"]["Node"]["Type"], "Folder");
    // The same body again: the URL name is taken and no renaming was asked for.
    EXPECT_EQ(send(create).status, 409);
    create.body = R"({"Type":"Folder","Name":"Trips","UrlName":"Trips","AutoRename":true})";
    Reply renamed = send(create);
    ASSERT_EQ(renamed.status, 201);
    EXPECT_EQ(renamed.json["Response"]["Node"]["UrlName"], "Trips-2");
    create.body = R"({"Type":"Album","Name":"x","UrlName":"lower"})";
    EXPECT_EQ(send(create).status, 400) << "a URL name starts with a capital";
    // Both folders are categories of the 1.3.0 state.
    size_t trips = 0;
    nlohmann::json state = h_.state();
    // AutoRename changed only the UrlName to "Trips-2", so both folders still count under the Name
    // "Trips", and the refused calls added none.
    for (const auto& c : state["accounts"][0]["categories"]) trips += c["Name"] == "Trips";
    EXPECT_EQ(trips, 2u);
}

TEST_F(EmulatorV2, AnImageWithoutItsSerialIsMovedAndTheMoveMustBeSignedAgain) {
    Reply sent = h_.upload("abc", {{"X-Smug-AlbumID", "9001"}});
    ASSERT_TRUE(sent.ok()) << sent.body;
    std::string key = sent.json["Image"]["Key"];
    V2Call image{"GET", "/api/v2/image/" + key};
    Reply moved = send(image);
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(header(moved, "Location"), "/api/v2/image/" + key + "-0");
    // The signature covers the URL, so the old header would not fit the new address. Sending the
    // changed call through send signs it anew.
    V2Call again = image;
    again.path += "-0";
    Reply found = send(again);
    ASSERT_EQ(found.status, 200) << found.body;
    // The MD5 of the three bytes "abc" uploaded above, which shows that the redirect led to that
    // very image.
    EXPECT_EQ(found.json["Response"]["Image"]["ArchivedMD5"], "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace trovel::emulator::testing
