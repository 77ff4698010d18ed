// The payload of every API method, and the state each changing method leaves behind.
#include <gtest/gtest.h>

#include "emulator/digest.h"
#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

// Checks the emulator's JSON API from the client's side, one group of methods to a test. Each test
// gets a fresh Harness, and with it an emulator filled from testFixture(), so the fixture's ids
// and counts hold at the start and changes don't reach the next test. Requests go through call(),
// which signs them and hands back a Reply for the test to judge by ok(), code() or the payload.
// The effect of a change is then read back by a second API call or from h.state(), which shows the
// emulator's own view.
class ApiMethods : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test talks to an emulator
    // that failed to start.
    void SetUp() override { ASSERT_TRUE(h.started()) << h.error(); }

    // The secret is derived from the token name ("alice-read" signs with "alice-read-secret"), so
    // a new fixture token has to keep that pattern. An empty token gets an empty secret and makes
    // a call on nobody's behalf.
    Reply call(const std::string& method, std::map<std::string, std::string> args = {},
               const std::string& token = "alice-modify") {
        Call c;
        c.method = method;
        c.args = std::move(args);
        c.token = token;
        c.tokenSecret = token.empty() ? "" : token + "-secret";
        Reply r = h.api(c);
        // Refused calls are expected to answer 200 as well, with the error in the JSON, so tests
        // look at code() for a refusal. This is EXPECT because gtest's ASSERT macros can't be used
        // in a function that returns a value.
        EXPECT_EQ(r.status, 200);
        if (r.ok()) {
            EXPECT_EQ(r.json["method"], method);
        }
        return r;
    }

    // Returns a copy of the first match, or a null json when no gallery has the title. Indexing
    // that null copy gives null again, so a missing gallery shows up as a failed comparison and
    // not as a crash.
    static nlohmann::json byTitle(const nlohmann::json& albums, const std::string& title) {
        for (const auto& a : albums)
            if (a["Title"] == title) return a;
        return nullptr;
    }

    Harness h;
};

// The same listing is asked for in its short form, with Heavy, and with Extras naming single
// fields, then by callers with fewer rights.
TEST_F(ApiMethods, GalleriesWithTheirCategories) {
    Reply r = call("smugmug.albums.get");
    ASSERT_TRUE(r.ok()) << r.body;
    const auto& albums = r.json["Albums"];
    // The owner's full-access token also sees 9003, the private gallery; the public-only token
    // below gets two.
    ASSERT_EQ(albums.size(), 3u);
    auto summer = byTitle(albums, "Summer");
    // Whole objects are compared, so a field too many in the short form fails as surely as a
    // missing one. The order of keys doesn't matter.
    EXPECT_EQ(summer, nlohmann::json::parse(R"({"id":9001,"Key":"aaaaa","Title":"Summer",
        "Category":{"id":7,"Name":"Family"},"SubCategory":{"id":71,"Name":"Holidays"}})"));
    auto loose = byTitle(albums, "Loose");
    EXPECT_EQ(loose["Category"], nlohmann::json::parse(R"({"id":0,"Name":"Other"})"));
    // Loose has no SubCategoryID in the fixture; the key is then left out, not sent as null.
    EXPECT_FALSE(loose.contains("SubCategory"));

    r = call("smugmug.albums.get", {{"Heavy", "true"}});
    auto heavy = byTitle(r.json["Albums"], "Private");
    EXPECT_EQ(heavy["Public"], false);
    EXPECT_EQ(heavy["URL"], h.plainBase() + "/gallery/9003_ccccc");
    EXPECT_EQ(heavy["ImageCount"], 0);
    r = call("smugmug.albums.get", {{"Extras", "URL, ImageCount"}});
    // contains() is false on a null json too, so this line also proves that Loose was found, which
    // the next check relies on.
    EXPECT_TRUE(byTitle(r.json["Albums"], "Loose").contains("URL"));
    EXPECT_FALSE(byTitle(r.json["Albums"], "Loose").contains("Description"));

    // Public access, another account and no token at all see public galleries only.
    EXPECT_EQ(call("smugmug.albums.get", {}, "alice-public").json["Albums"].size(), 2u);
    // Signed by alice but naming bob. His gallery has no "Public" entry in the fixture and is
    // still listed, so leaving it out means public.
    r = call("smugmug.albums.get", {{"NickName", "bob"}});
    ASSERT_EQ(r.json["Albums"].size(), 1u);
    EXPECT_EQ(r.json["Albums"][0]["Title"], "Bob's");
    EXPECT_EQ(call("smugmug.albums.get", {{"NickName", "alice"}}, "").json["Albums"].size(), 2u);
}

TEST_F(ApiMethods, CreatingAGalleryWithEveryOption) {
    Reply r = call("smugmug.albums.create", {{"Title", "Autumn"},
                                             {"CategoryID", "7"},
                                             {"SubCategoryID", "71"},
                                             {"ThemeID", "24"},
                                             {"AlbumTemplateID", "2"},
                                             {"Public", "false"},
                                             {"Password", "pw"},
                                             {"SquareThumbs", "true"},
                                             {"NiceName", "Autumn-2024"},
                                             {"Description", "Leaves"}});
    ASSERT_TRUE(r.ok()) << r.body;
    uint64_t id = r.json["Album"]["id"];
    // The emulator makes up the key, so only its length can be checked; the fixture's keys have
    // five letters too.
    EXPECT_EQ(r.json["Album"]["Key"].get<std::string>().size(), 5u);
    // The emulator's state is read here because the short API listing has no theme, template or
    // thumbnail fields to compare.
    auto g = findGallery(h.state(), id);
    EXPECT_EQ(g["CategoryID"], 7);
    EXPECT_EQ(g["SubCategoryID"], 71);
    EXPECT_EQ(g["ThemeID"], 24);
    EXPECT_EQ(g["AlbumTemplateID"], 2);
    EXPECT_EQ(g["Public"], false);
    EXPECT_EQ(g["SquareThumbs"], true);
    EXPECT_EQ(g["NiceName"], "Autumn-2024");
    EXPECT_FALSE(g.contains("Password"));  // the state shows no passwords
    auto listed = byTitle(call("smugmug.albums.get").json["Albums"], "Autumn");
    EXPECT_EQ(listed["SubCategory"]["Name"], "Holidays");
    // The second create repeats just the title and names no category; with Unique set it is
    // refused with code 16.
    EXPECT_EQ(call("smugmug.albums.create", {{"Title", "Autumn"}, {"Unique", "1"}}).code(), 16);
}

TEST_F(ApiMethods, CategoriesAndSubcategories) {
    Reply r = call("smugmug.categories.get");
    ASSERT_TRUE(r.ok());
    // The fixture gives this category only an id and a name, so its NiceName and Type are filled
    // in by the emulator.
    EXPECT_EQ(
        r.json["Categories"][0],
        nlohmann::json::parse(R"({"id":0,"Name":"Other","NiceName":"Other","Type":"SmugMug"})"));
    EXPECT_EQ(r.json["Categories"][1]["Type"], "SmugMug");
    EXPECT_EQ(r.json["Categories"].back()["Type"], "SmugMug");

    r = call("smugmug.categories.create", {{"Name", "Pets & Animals"}});
    ASSERT_TRUE(r.ok()) << r.body;
    uint64_t cat = r.json["Category"]["id"];
    // Unique is sent as "true" here and as "1" for galleries; both spellings must switch it on.
    EXPECT_EQ(
        call("smugmug.categories.create", {{"Name", "Pets & Animals"}, {"Unique", "true"}}).code(),
        16);
    r = call("smugmug.categories.get");
    // New categories go to the end of the list. The space, ampersand and space in the name shrink
    // to a single hyphen.
    EXPECT_EQ(r.json["Categories"].back()["NiceName"], "Pets-Animals");

    r = call("smugmug.subcategories.create",
             {{"Name", "Cats"}, {"CategoryID", std::to_string(cat)}});
    ASSERT_TRUE(r.ok()) << r.body;
    uint64_t sub = r.json["SubCategory"]["id"];
    r = call("smugmug.subcategories.get", {{"CategoryID", std::to_string(cat)}});
    ASSERT_EQ(r.json["SubCategories"].size(), 1u);
    EXPECT_EQ(r.json["SubCategories"][0],
              (nlohmann::json{{"id", sub}, {"Name", "Cats"}, {"NiceName", "Cats"}}));
    EXPECT_TRUE(
        call("smugmug.subcategories.get", {{"CategoryID", "0"}}).json["SubCategories"].empty());
    r = call("smugmug.subcategories.getAll");
    // getAll spans the categories: Holidays from the fixture and the new Cats. Each entry needs
    // its parent category here, which the listing of one category leaves out.
    ASSERT_EQ(r.json["SubCategories"].size(), 2u);
    EXPECT_EQ(r.json["SubCategories"][0]["Category"]["id"], 7);
    // A parent category that doesn't exist gives code 8, unlike the 16 of a duplicate name.
    EXPECT_EQ(call("smugmug.subcategories.create", {{"Name", "X"}, {"CategoryID", "404"}}).code(),
              8);
}

TEST_F(ApiMethods, ThemesTemplatesAndSharegroups) {
    EXPECT_EQ(call("smugmug.themes.get").json["Themes"],
              nlohmann::json::parse(R"([{"id":24,"Name":"SmugMug Classic","Type":"smugmug"}])"));
    EXPECT_EQ(call("smugmug.albumtemplates.get").json["AlbumTemplates"],
              nlohmann::json::parse(R"([{"id":2,"Name":"smugmug default"}])"));

    Reply r = call("smugmug.sharegroups.get");
    ASSERT_EQ(r.json["ShareGroups"].size(), 1u);
    auto friends = r.json["ShareGroups"][0];
    EXPECT_EQ(friends["Tag"], "tagtagtagtag");
    EXPECT_EQ(friends["Passworded"], false);
    EXPECT_EQ(friends["AlbumCount"], 1);
    EXPECT_EQ(friends["URL"], h.plainBase() + "/share/tagtagtagtag");

    r = call(
        "smugmug.sharegroups.create",
        {{"Name", "Club"}, {"Description", "d"}, {"AccessPassworded", "true"}, {"Password", "p"}});
    ASSERT_TRUE(r.ok()) << r.body;
    std::string id = std::to_string(r.json["ShareGroup"]["id"].get<uint64_t>());
    EXPECT_EQ(r.json["ShareGroup"]["Tag"].get<std::string>().size(), 12u);
    r = call("smugmug.sharegroups.albums.add", {{"ShareGroupID", id}, {"AlbumID", "9002"}});
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json.size(), 2u);  // "stat" and "method" only
    // Adding the same gallery twice succeeds, and the AlbumCount of 1 checked below shows that it
    // isn't listed twice.
    EXPECT_TRUE(
        call("smugmug.sharegroups.albums.add", {{"ShareGroupID", id}, {"AlbumID", "9002"}}).ok());
    r = call("smugmug.sharegroups.get", {{"Heavy", "1"}});
    // Index 1, because the new group comes after Friends from the fixture.
    auto club = r.json["ShareGroups"][1];
    EXPECT_EQ(club["Passworded"], true);
    EXPECT_EQ(club["AlbumCount"], 1);
    EXPECT_EQ(club["Albums"][0]["id"], 9002);
    EXPECT_EQ(call("smugmug.sharegroups.albums.add", {{"ShareGroupID", "999"}, {"AlbumID", "9002"}})
                  .code(),
              16);

    // These pages are fetched without an Authorization header, as a browser would. The result must
    // be tested before use: it holds no response when the connection fails.
    auto client = h.client(false);
    auto page = client->Get("/share/tagtagtagtag");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Summer"), std::string::npos);
    EXPECT_EQ(client->Get("/user/alice")->status, 200);
    EXPECT_EQ(client->Get("/user/nobody")->status, 404);
}

TEST_F(ApiMethods, ChangingAnImagesSettings) {
    std::string body = "image";
    // Content-MD5 carries the digest of the body as lower-case hex, not the base64 form HTTP
    // defines for that header.
    Reply up =
        h.upload(body, {{"X-Smug-AlbumID", "9001"}, {"Content-MD5", toLowerHex(md5Raw(body))}});
    ASSERT_TRUE(up.ok()) << up.body;
    std::string id = std::to_string(up.json["Image"]["id"].get<uint64_t>());
    // An AlbumID among the settings moves the image. It keeps its id, leaves 9001 and becomes the
    // first image of 9002, which the fixture leaves empty.
    Reply r = call("smugmug.images.changeSettings", {{"ImageID", id},
                                                     {"Caption", "New & improved"},
                                                     {"Keywords", "a, b"},
                                                     {"Latitude", "1.5"},
                                                     {"Longitude", "-2.25"},
                                                     {"AlbumID", "9002"}});
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json["Image"]["id"].get<uint64_t>(), std::stoull(id));
    auto state = h.state();
    EXPECT_TRUE(findGallery(state, 9001)["images"].empty());
    auto image = findGallery(state, 9002)["images"][0];
    EXPECT_EQ(image["Caption"], "New & improved");
    EXPECT_EQ(image["Keywords"], "a, b");
    // Coordinates travel as text but are stored as numbers, so "1.5" has to come back as 1.5.
    EXPECT_EQ(image["Latitude"], 1.5);
    EXPECT_EQ(image["Longitude"], -2.25);
    // Three refusals: a token without the right to modify gives 34, while a latitude that is no
    // number and an image of another account both give 16.
    EXPECT_EQ(call("smugmug.images.changeSettings", {{"ImageID", id}}, "alice-read").code(), 34);
    EXPECT_EQ(call("smugmug.images.changeSettings", {{"ImageID", id}, {"Latitude", "x"}}).code(),
              16);
    EXPECT_EQ(call("smugmug.images.changeSettings", {{"ImageID", id}}, "bob-modify").code(), 16);
}

TEST_F(ApiMethods, ImagesOfAGalleryWithTheirChecksums) {
    // Uploads a body with its matching checksum and returns a copy of the new image's JSON. extra
    // is taken by value, so the lambda can add its headers without touching the caller's.
    auto put = [&](const std::string& body, const std::string& album, const std::string& name,
                   httplib::Headers extra = {}) {
        extra.emplace("X-Smug-AlbumID", album);
        extra.emplace("X-Smug-FileName", name);
        extra.emplace("Content-MD5", toLowerHex(md5Raw(body)));
        Reply r = h.upload(body, extra);
        EXPECT_TRUE(r.ok()) << r.body;
        return r.json["Image"];
    };
    auto first = put("first photo", "9001", "first.jpg");
    auto second = put("second photo", "9001", "second.jpg", {{"X-Smug-Latitude", "10.5"}});
    // This one goes to another gallery, so the count of 2 below also shows that the listing keeps
    // to the gallery asked for.
    put("elsewhere", "9002", "loose.jpg");
    // The second photo replaced: same id, its new checksum and size, its serial counted up.
    put("second photo, again", "9001", "second.jpg",
        {{"X-Smug-ImageID", std::to_string(second["id"].get<uint64_t>())}});

    Reply r = call("smugmug.images.get", {{"AlbumID", "9001"}, {"AlbumKey", "aaaaa"}});
    ASSERT_TRUE(r.ok()) << r.body;
    const auto& album = r.json["Album"];
    EXPECT_EQ(album["id"], 9001);
    EXPECT_EQ(album["Key"], "aaaaa");
    EXPECT_EQ(album["ImageCount"], 2);
    // nlohmann reads a list of ["name", value] pairs as an object; the outer list holds objects,
    // not such pairs, and so becomes an array of two.
    EXPECT_EQ(album["Images"], (nlohmann::json{{{"id", first["id"]}, {"Key", first["Key"]}},
                                               {{"id", second["id"]}, {"Key", second["Key"]}}}));

    r = call("smugmug.images.get", {{"AlbumID", "9001"}, {"AlbumKey", "aaaaa"}, {"Heavy", "1"}});
    ASSERT_TRUE(r.ok()) << r.body;
    auto heavy = r.json["Album"]["Images"];
    ASSERT_EQ(heavy.size(), 2u);
    EXPECT_EQ(heavy[0]["FileName"], "first.jpg");
    EXPECT_EQ(heavy[0]["MD5Sum"], toLowerHex(md5Raw("first photo")));
    EXPECT_EQ(heavy[0]["Size"], std::string("first photo").size());
    EXPECT_EQ(heavy[0]["Position"], 1);
    EXPECT_EQ(heavy[0]["Serial"], 1);
    EXPECT_EQ(heavy[0]["URL"], first["URL"]);
    EXPECT_FALSE(heavy[0].contains("Latitude"));
    EXPECT_EQ(heavy[1]["id"], second["id"]);
    EXPECT_EQ(heavy[1]["MD5Sum"], toLowerHex(md5Raw("second photo, again")));
    // 19 bytes, the length of the replacement, where the first version had 12.
    EXPECT_EQ(heavy[1]["Size"], std::string("second photo, again").size());
    // Serial starts at 1 and the one replacement makes it 2, while the position in the gallery
    // stays the same.
    EXPECT_EQ(heavy[1]["Serial"], 2);
    EXPECT_EQ(heavy[1]["Position"], 2);
    // Only the first upload of this photo sent a latitude, so replacing the file must keep the
    // older settings.
    EXPECT_EQ(heavy[1]["Latitude"], 10.5);

    // Extras names the fields; the others stay out.
    r = call("smugmug.images.get",
             {{"AlbumID", "9001"}, {"AlbumKey", "aaaaa"}, {"Extras", "FileName, MD5Sum,Size"}});
    ASSERT_TRUE(r.ok()) << r.body;
    // The Extras list has one comma with a space after it and one without, and both must split
    // cleanly. id and Key come along without being named.
    EXPECT_EQ(r.json["Album"]["Images"][0],
              (nlohmann::json{{"id", first["id"]},
                              {"Key", first["Key"]},
                              {"FileName", "first.jpg"},
                              {"MD5Sum", toLowerHex(md5Raw("first photo"))},
                              {"Size", std::string("first photo").size()}}));

    // A read-only token reads; an empty gallery is an empty list, or code 15 when strict.
    EXPECT_EQ(call("smugmug.images.get", {{"AlbumID", "9002"}, {"AlbumKey", "bbbbb"}}, "alice-read")
                  .json["Album"]["ImageCount"],
              1);
    EXPECT_TRUE(call("smugmug.images.get", {{"AlbumID", "9003"}, {"AlbumKey", "ccccc"}})
                    .json["Album"]["Images"]
                    .empty());
    EXPECT_EQ(
        call("smugmug.images.get", {{"AlbumID", "9003"}, {"AlbumKey", "ccccc"}, {"Strict", "1"}})
            .code(),
        15);
}

}  // namespace
}  // namespace trovel::emulator::testing
