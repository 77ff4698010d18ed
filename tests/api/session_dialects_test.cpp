// The session in both dialects against the real emulator, one suite run once per dialect: the
// login (1.3.0's three steps, v2's callback with its verifier), the gallery menus from the
// account's tree with every page followed, a gallery made in a subcategory, an upload and its
// replacement through the dialect's signed request, and the album's images with checksums.
#include <gtest/gtest.h>

#include "api/service_dialect.h"
#include "api/smugmug_image.h"
#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "support/emulator_session_fixture.h"

namespace trovel {
namespace {

// More galleries than one page of a v2 folder's children holds (200).
constexpr size_t kCrowd = 205;

// The demo account with a crowded category: more galleries than one page of a v2 listing.
nlohmann::json crowdedFixture() {
    nlohmann::json galleries = nlohmann::json::array();
    for (size_t i = 0; i < kCrowd; ++i)
        galleries.push_back({{"Title", "Crowd " + std::to_string(i)}, {"CategoryID", 3}});
    galleries.push_back({{"id", 2003},
                         {"Key", "Zx9Lp"},
                         {"Title", "Paris"},
                         {"CategoryID", 10},
                         {"SubCategoryID", 502}});
    galleries.push_back({{"Title", "Unsorted"}, {"CategoryID", 0}});
    nlohmann::json account = {{"id", 1001}, {"Name", "Demo User"}, {"NickName", "demo"}};
    account["categories"] = nlohmann::json::array({{{"id", 0}, {"Name", "Other"}},
                                                   {{"id", 3}, {"Name", "Family"}},
                                                   {{"id", 10}, {"Name", "Travel"}}});
    account["subcategories"] =
        nlohmann::json::array({{{"id", 502}, {"Name", "Europe"}, {"CategoryID", 10}}});
    account["galleries"] = galleries;
    nlohmann::json fixture = nlohmann::json::object();
    fixture["accounts"] = nlohmann::json::array({account});
    return fixture;
}

class SessionInEachDialect : public SessionAgainstEmulator,
                             public ::testing::WithParamInterface<const char*> {
protected:
    SessionInEachDialect() : SessionAgainstEmulator(crowdedFixture()) {}
    void SetUp() override {
        SessionAgainstEmulator::SetUp();
        ASSERT_TRUE(
            ZTTrovelPreferences::sharedDefaults()->setObject(GetParam(), kTrovelServiceAPIKey));
    }
    ServiceAPI api() const { return *serviceAPIFromText(GetParam()); }

    // Sends the bytes through the dialect's own signed request; the answer as the upload
    // engine reads it.
    ZTSmugmugResponse upload(const std::shared_ptr<ZTSmugmugSession>& session,
                             const ZTSmugMugAlbum& album, const std::string& bytes,
                             const std::string& name, uint64_t replaceId = 0,
                             const std::string& replaceKey = {}) {
        UploadFields fields;
        fields.urlName = name;
        fields.fileName = name;
        fields.caption = "a%20caption";
        fields.md5Hex = crypto::md5Hex(bytes);
        fields.albumId = album.albumId();
        fields.albumKey = album.key();
        fields.replaceImageId = replaceId;
        fields.replaceImageKey = replaceKey;
        fields.size = bytes.size();
        http::Request request = session->dialect().uploadRequest(fields, *session);
        request.body = bytes;
        Error error;
        auto answer = http::threadTransport().perform(request, &error);
        EXPECT_TRUE(answer) << error.description();
        if (!answer) return ZTSmugmugResponse();
        EXPECT_EQ(answer->status, 200);
        return session->dialect().uploadAnswer(answer->body);
    }
};

TEST_P(SessionInEachDialect, LogsInReadsTheMenusMakesAGalleryAndUploadsIntoIt) {
    auto session = authorise();
    ASSERT_TRUE(session->isLoggedIn());
    EXPECT_EQ(session->serviceAPI(), api());
    EXPECT_EQ(session->accountDetails()->nickName(), "demo");
    EXPECT_GT(session->accountDetails()->fileSizeLimit(), 0u);
    Error error;
    ASSERT_TRUE(session->storeAccessToken(&error)) << error.description();
    EXPECT_EQ(session->loginServiceAPI(), api());

    readGalleries(session);
    // Every gallery, though the listing comes in pages, each under its category.
    AlbumGroups groups = session->albumGroups();
    EXPECT_EQ(groups["Family"][GALLERY_LIST].size(), kCrowd);
    ASSERT_EQ(groups["Travel"]["Europe"].size(), 1u);
    EXPECT_EQ(groups["Travel"]["Europe"][0]->title(), "Paris");
    ASSERT_EQ(groups["Other"][GALLERY_LIST].size(), 1u);
    EXPECT_EQ(groups["Other"][GALLERY_LIST][0]->title(), "Unsorted");

    // A new gallery in Travel / Europe lands there on the service.
    auto travel = [&] {
        for (const auto& c : session->categories())
            if (c->name() == "Travel") return c;
        return std::shared_ptr<ZTSmugMugCategory>();
    }();
    ASSERT_TRUE(travel);
    auto europe = session->subCategories();
    auto sub = std::find_if(europe.begin(), europe.end(),
                            [](const auto& s) { return s->name() == "Europe"; });
    ASSERT_NE(sub, europe.end());
    auto album =
        ZTSmugMugAlbum::createAlbumForSession(session, "Lisbon",
                                              {{SM_CATEGORY_ID_KEY, travel->categoryId()},
                                               {SM_SUBCATEGORY_ID_KEY, (*sub)->subCategoryId()}},
                                              &error);
    ASSERT_TRUE(album) << error.description();
    bool filed = false;
    nlohmann::json state = emulator_.state();
    for (const auto& g : state["accounts"][0]["galleries"])
        filed =
            filed || (g["Title"] == "Lisbon" && g["CategoryID"] == 10 && g["SubCategoryID"] == 502);
    EXPECT_TRUE(filed) << state.dump();
    session->addAlbum(album);

    // An upload, then its replacement: one image, the new bytes, the checksum listed.
    ZTSmugmugResponse sent = upload(session, *album, "first bytes", "lisbon.jpg");
    ASSERT_TRUE(sent.isOk()) << sent.description();
    const nlohmann::json& image = sent.objectForKey("Image");
    uint64_t id = readServiceId(image["id"]);
    std::string key = image["Key"];
    ASSERT_NE(id, 0u);
    ZTSmugmugResponse replaced = upload(session, *album, "second bytes", "lisbon.jpg", id, key);
    ASSERT_TRUE(replaced.isOk()) << replaced.description();
    EXPECT_EQ(readServiceId(replaced.objectForKey("Image")["id"]), id);
    auto images = ZTSmugMugImage::imagesForAlbum(album->albumId(), album->key(), session, &error);
    ASSERT_TRUE(images) << error.description();
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ((*images)[0].imageId, id);
    EXPECT_EQ((*images)[0].fileName, "lisbon.jpg");
    EXPECT_EQ((*images)[0].md5Sum, crypto::md5Hex("second bytes"));

    // Details only: the caption changes on the service.
    ZTSmugMugImage details;
    details.setImageId(id);
    details.setKey((*images)[0].key);
    details.setCaption(std::string("new caption"));
    ASSERT_TRUE(ZTSmugMugImage::updateImage(details, "one, two", session, &error))
        << error.description();
    bool captioned = false;
    state = emulator_.state();
    for (const auto& g : state["accounts"][0]["galleries"])
        for (const auto& img : g["images"])
            captioned = captioned || img["Caption"] == "new caption";
    EXPECT_TRUE(captioned);
}

TEST_P(SessionInEachDialect, ARefusedUploadIsAFailureWithItsReason) {
    auto session = authorise();
    readGalleries(session);
    auto album = ZTSmugMugAlbum::initWithTitle("Gone", "NoSuch", 77);
    ZTSmugmugResponse refused = upload(session, *album, "bytes", "x.jpg");
    EXPECT_FALSE(refused.isOk());
    EXPECT_NE(refused.message().value_or("").find("invalid album"), std::string::npos)
        << refused.description();
}

INSTANTIATE_TEST_SUITE_P(Dialects, SessionInEachDialect, ::testing::Values("1.3.0", "v2"),
                         [](const auto& p) {
                             return std::string(p.param) == "v2" ? "V2" : "V130";
                         });

// What only v2 has: the service asks the client to wait, or moves a request elsewhere.
class SessionInV2 : public SessionInEachDialect {};

TEST_P(SessionInV2, WaitsWhenAskedAndSignsAMovedRequestAgain) {
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "v2!authuser"}, {"status", 429}, {"ms", 1000}}),
              0);
    auto session = authorise();
    ASSERT_TRUE(session->isLoggedIn());
    readGalleries(session);
    auto paris = session->albumForID(numberForKey("Zx9Lp"));
    ASSERT_TRUE(paris);
    ZTSmugmugResponse sent = upload(session, *paris, "bytes", "paris.jpg");
    ASSERT_TRUE(sent.isOk()) << sent.description();
    // The image named without its serial: the service moves the change to "<key>-0".
    std::string key = sent.objectForKey("Image")["Key"];
    ZTSmugMugImage details;
    details.setImageId(readServiceId(sent.objectForKey("Image")["id"]));
    details.setKey(key.substr(0, key.rfind('-')));
    details.setCaption(std::string("moved"));
    Error error;
    ASSERT_TRUE(ZTSmugMugImage::updateImage(details, "", session, &error)) << error.description();

    std::vector<nlohmann::json> authuser, moved, patched;
    nlohmann::json log = emulator_.requestLog();
    for (const auto& e : log["entries"]) {
        std::string target = e.value("target", "");
        if (target == "v2!authuser") authuser.push_back(e);
        if (target == "v2 image moved patch") moved.push_back(e);
        if (target == "v2 image patch") patched.push_back(e);
    }
    ASSERT_EQ(authuser.size(), 2u) << log.dump();
    EXPECT_EQ(authuser[0]["status"], 429);
    EXPECT_EQ(authuser[1]["status"], 200);
    ASSERT_EQ(moved.size(), 1u);
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(moved[0]["status"], 301);
    EXPECT_EQ(patched[0]["status"], 200);
    EXPECT_NE(moved[0]["authorization"], patched[0]["authorization"]) << "signed again";
}

TEST_P(SessionInV2, ATokenFromA130LoginIsTriedAndARefusalAsksForANewLogin) {
    // Logged in with 1.3.0: its record says so.
    ASSERT_TRUE(ZTTrovelPreferences::sharedDefaults()->setObject("1.3.0", kTrovelServiceAPIKey));
    auto old = authorise();
    ASSERT_EQ(old->serviceAPI(), ServiceAPI::V130);
    Error error;
    ASSERT_TRUE(old->storeAccessToken(&error)) << error.description();

    // The user switches to v2: the same token is tried first, and serves.
    ASSERT_TRUE(ZTTrovelPreferences::sharedDefaults()->setObject("v2", kTrovelServiceAPIKey));
    auto again = ZTSmugmugSession::init();
    EXPECT_EQ(again->serviceAPI(), ServiceAPI::V2);
    EXPECT_EQ(again->loginServiceAPI(), ServiceAPI::V130);
    ASSERT_TRUE(again->connect(&error)) << error.description();
    EXPECT_EQ(again->accountDetails()->nickName(), "demo");

    // Refused by v2, the token is forgotten: the account must log in again.
    ASSERT_TRUE(emulator_.revoke(again->accessToken()->key));
    EXPECT_FALSE(again->checkAccess(&error));
    EXPECT_TRUE(error.is(TrovelErrorDomain, kTrovelErrorCheckAccess));
    EXPECT_FALSE(again->userName());
    EXPECT_EQ(ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey), "");
}

TEST_P(SessionInV2, AnOutageOrABadSignatureKeepsTheAccount) {
    auto session = authorise();
    Error error;
    ASSERT_TRUE(session->storeAccessToken(&error)) << error.description();
    for (int status : {503, 500}) {
        ASSERT_GE(
            emulator_.injectFault(
                {{"kind", "status"}, {"match", "v2!authuser"}, {"status", status}, {"count", 1}}),
            0);
        EXPECT_FALSE(session->checkAccess(&error));
        EXPECT_EQ(session->userName(), "Demo User") << status;
    }
    // A wrong consumer secret fails the signature, not the token.
    auto stranger = std::make_shared<ZTSmugmugSession>(
        OAuthConsumer{emulator_.consumerKey(), "not-the-secret"});
    stranger->setAccessToken(session->accessToken());
    stranger->setUserName(std::string("Demo User"));
    EXPECT_FALSE(stranger->checkAccess(&error));
    EXPECT_EQ(stranger->userName(), "Demo User");
}

INSTANTIATE_TEST_SUITE_P(Dialects, SessionInV2, ::testing::Values("v2"),
                         [](const auto&) { return std::string("V2"); });

}  // namespace
}  // namespace trovel
