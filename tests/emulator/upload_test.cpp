// Uploads: what is stored and recorded, and every refusal of a bad upload.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "emulator/digest.h"
#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

std::string md5Hex(const std::string& data) {
    return toLowerHex(md5Raw(data));
}

httplib::Headers uploadHeaders(const std::string& body, const std::string& album = "9001") {
    return {{"X-Smug-Version", "1.3.0"},
            {"X-Smug-ResponseType", "JSON"},
            {"X-Smug-AlbumID", album},
            {"Content-MD5", md5Hex(body)},
            {"User-Agent", "TrovelForiPhoto/1.4"}};
}

size_t imageCount(const nlohmann::json& state) {
    size_t n = 0;
    for (const auto& a : state["accounts"])
        for (const auto& g : a["galleries"]) n += g["images"].size();
    return n;
}

oauth::SigningInput signing(const std::string& method, const std::string& url) {
    oauth::SigningInput in;
    in.httpMethod = method;
    in.url = url;
    in.consumerKey = kConsumerKey;
    in.consumerSecret = kConsumerSecret;
    in.token = "alice-modify";
    in.tokenSecret = "alice-modify-secret";
    return in;
}

class Uploads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.started()) << h.error(); }
    Harness h;
};

TEST_F(Uploads, AnUploadIsStoredWithItsMetadataAndHeaders) {
    std::string body = "not really a jpeg, but bytes all the same";
    auto headers = uploadHeaders(body);
    headers.emplace("X-Smug-FileName", "Summer day.jpg");
    headers.emplace("X-Smug-Caption", "A%20caption%20%26%20more%20%C3%A9");
    headers.emplace("X-Smug-Keywords", "beach%2C%20sun");
    headers.emplace("X-Smug-Latitude", "48.858200");
    headers.emplace("X-Smug-Longitude", "-2.294500");
    Reply r = h.upload(body, headers, "Summer%20day.jpg");
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json["method"], "smugmug.images.upload");
    uint64_t id = r.json["Image"]["id"];
    std::string key = r.json["Image"]["Key"];
    std::string url = r.json["Image"]["URL"];
    EXPECT_EQ(key.size(), 7u);
    EXPECT_EQ(url, h.plainBase() + "/gallery/9001_aaaaa/" + std::to_string(id) + "_" + key);

    auto gallery = findGallery(h.state(), 9001);
    ASSERT_EQ(gallery["images"].size(), 1u);
    auto image = gallery["images"][0];
    EXPECT_EQ(image["MD5Sum"], md5Hex(body));
    EXPECT_EQ(image["Size"], body.size());
    EXPECT_EQ(image["FileName"], "Summer day.jpg");
    EXPECT_EQ(image["Caption"], "A caption & more \xC3\xA9");
    EXPECT_EQ(image["Keywords"], "beach, sun");
    EXPECT_DOUBLE_EQ(image["Latitude"].get<double>(), 48.8582);
    EXPECT_DOUBLE_EQ(image["Longitude"].get<double>(), -2.2945);
    EXPECT_EQ(image["Position"], 1);
    EXPECT_EQ(image["Headers"]["X-Smug-Caption"], "A%20caption%20%26%20more%20%C3%A9");
    EXPECT_EQ(image["Headers"]["User-Agent"], "TrovelForiPhoto/1.4");
    EXPECT_EQ(image["Headers"]["Content-Length"], std::to_string(body.size()));
    std::ifstream stored(image["StoredFile"].get<std::string>(), std::ios::binary);
    std::stringstream bytes;
    bytes << stored.rdbuf();
    EXPECT_EQ(bytes.str(), body);

    // The address handed out shows a page, and the photo behind it.
    auto client = h.client(false);
    auto page = client->Get(url.substr(h.plainBase().size()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("A caption &amp; more"), std::string::npos);
    auto photo = client->Get(("/photos/" + std::to_string(id) + "_" + key).c_str());
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->body, body);
    auto galleryPage = client->Get("/gallery/9001_aaaaa");
    ASSERT_TRUE(galleryPage);
    EXPECT_NE(galleryPage->body.find("Summer"), std::string::npos);
    EXPECT_EQ(client->Get("/gallery/9001_wrong")->status, 404);
}

TEST_F(Uploads, ImageIdReplacesThatImage) {
    Reply first = h.upload("first version", uploadHeaders("first version"));
    ASSERT_TRUE(first.ok()) << first.body;
    uint64_t id = first.json["Image"]["id"];
    auto headers = uploadHeaders("second, longer version");
    headers.emplace("X-Smug-ImageID", std::to_string(id));
    Reply second = h.upload("second, longer version", headers);
    ASSERT_TRUE(second.ok()) << second.body;
    EXPECT_EQ(second.json["Image"]["id"], id);
    auto gallery = findGallery(h.state(), 9001);
    ASSERT_EQ(gallery["images"].size(), 1u);
    EXPECT_EQ(gallery["images"][0]["MD5Sum"], md5Hex("second, longer version"));
    EXPECT_EQ(gallery["images"][0]["Revision"], 2);
}

TEST_F(Uploads, RefusedUploadsStoreNothing) {
    std::string body = "photo bytes";
    auto with = [&](const std::function<void(httplib::Headers&)>& change) {
        auto headers = uploadHeaders(body);
        change(headers);
        return headers;
    };
    auto without = [&](const char* name) {
        return with([name](httplib::Headers& hd) { hd.erase(name); });
    };
    auto set = [&](const char* name, const std::string& value) {
        return with([name, value](httplib::Headers& hd) {
            hd.erase(name);
            hd.emplace(name, value);
        });
    };
    struct Row {
        const char* name;
        std::string body;
        httplib::Headers headers;
        std::string fileName;
        int code;
        std::string token = "alice-modify";
        std::string secret = "alice-modify-secret";
    };
    std::vector<Row> rows = {
        {"wrong MD5", body, set("Content-MD5", md5Hex("other bytes")), "p.jpg", 16},
        {"MD5 in no known form", body, set("Content-MD5", "xyz"), "p.jpg", 16},
        {"no AlbumID", body, without("X-Smug-AlbumID"), "p.jpg", 22},
        {"unknown gallery", body, set("X-Smug-AlbumID", "424242"), "p.jpg", 9},
        {"gallery id not a number", body, set("X-Smug-AlbumID", "summer"), "p.jpg", 9},
        {"another account's gallery", body, set("X-Smug-AlbumID", "9101"), "p.jpg", 9},
        {"photo over FileSizeLimit", std::string(1001, 'p'), uploadHeaders(std::string(1001, 'p')),
         "p.jpg", 16},
        {"movie over the video limit", std::string(5001, 'm'),
         uploadHeaders(std::string(5001, 'm')), "clip.mov", 16},
        {"old API version", body, set("X-Smug-Version", "1.2.0"), "p.jpg", 11},
        {"XML answers asked", body, set("X-Smug-ResponseType", "REST"), "p.jpg", 6},
        {"replacing an unknown image", body, set("X-Smug-ImageID", "77"), "p.jpg", 16},
        {"latitude not a number", body, set("X-Smug-Latitude", "north"), "p.jpg", 16},
        {"read-only token", body, uploadHeaders(body), "p.jpg", 34, "alice-read",
         "alice-read-secret"},
        {"empty body", "", uploadHeaders(""), "p.jpg", 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Reply r = h.upload(row.body, row.headers, row.fileName, row.token, row.secret);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json.value("stat", ""), "fail") << r.body;
        EXPECT_EQ(r.code(), row.code) << r.body;
    }
    EXPECT_EQ(imageCount(h.state()), 0u);
    // A movie within the video limit is over the photo limit, and still welcome.
    std::string movie(3000, 'm');
    EXPECT_TRUE(h.upload(movie, uploadHeaders(movie), "clip.mov").ok());
}

TEST_F(Uploads, ABodyShorterThanItsLengthIsRefused) {
    auto in = signing("PUT", h.plainBase() + "/short.jpg");
    std::string body(60, 'x');
    std::string request =
        "PUT /short.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(portOf(h.plainBase())) +
        "\r\nAuthorization: " + oauth::authorizationHeader(in) +
        "\r\nX-Smug-AlbumID: 9001\r\nContent-MD5: " + md5Hex(body) +
        "\r\nContent-Length: 100\r\n\r\n" + body;
    // The client stops sending and waits: the emulator's read time-out (2 s here) ends the body.
    std::string answer = rawExchange(portOf(h.plainBase()), request, 8000);
    auto json = nlohmann::json::parse(bodyOf(answer), nullptr, false);
    ASSERT_TRUE(json.is_object()) << answer;
    EXPECT_EQ(json["code"], 16);
    EXPECT_NE(json["message"].get<std::string>().find("60 bytes received"), std::string::npos);
    EXPECT_EQ(imageCount(h.state()), 0u);
}

TEST_F(Uploads, RawPostAndUnsignedUploads) {
    auto in = signing("POST", h.plainBase() + "/");
    auto headers = uploadHeaders("posted bytes", "9002");
    headers.emplace("X-Smug-FileName", "posted.jpg");
    headers.emplace("Authorization", oauth::authorizationHeader(in));
    auto client = h.client(false);
    Reply posted = Harness::toReply(client->Post("/", headers, "posted bytes", "image/jpeg"));
    ASSERT_TRUE(posted.ok()) << posted.body;
    EXPECT_EQ(findGallery(h.state(), 9002)["images"][0]["FileName"], "posted.jpg");

    Reply unsigned_ =
        Harness::toReply(client->Put("/x.jpg", uploadHeaders("bytes"), "bytes", "image/jpeg"));
    EXPECT_EQ(unsigned_.code(), 37) << unsigned_.body;
}

TEST_F(Uploads, TheDiscardAddressTakesAnyBodyUnsigned) {
    auto client = h.client(false);
    Reply r = Harness::toReply(
        client->Put("/_emulator/discard", std::string(300000, 'z'), "application/octet-stream"));
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json["bytes"], 300000);
}

TEST(UploadSinkMode, SignedUploadsAreCheckedCountedAndNotKept) {
    auto options = Harness::defaults();
    options.discardUploads = true;
    Harness h(options);
    ASSERT_TRUE(h.started()) << h.error();
    std::string body(900, 's');
    Reply r = h.upload(body, uploadHeaders(body));
    ASSERT_TRUE(r.ok()) << r.body;
    uint64_t id = r.json["Image"]["id"];
    EXPECT_EQ(r.json["Image"]["URL"], h.plainBase() + "/gallery/9001_aaaaa/" + std::to_string(id) +
                                          "_" + r.json["Image"]["Key"].get<std::string>());
    auto entry = h.requestLog()["entries"].back();
    EXPECT_EQ(entry["bytes"], body.size());
    EXPECT_EQ(entry["discarded"], true);
    EXPECT_EQ(imageCount(h.state()), 0u);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(h.emulator().dataDir() / "images", ec));
    EXPECT_EQ(h.control("GET", "info").json["discard_uploads"], true);

    // The body is not hashed: a wrong Content-MD5 goes through. The signature and the headers
    // are still checked, and so is the length.
    EXPECT_TRUE(h.upload(body, uploadHeaders("not the body")).ok());
    EXPECT_EQ(h.upload(body, uploadHeaders(body), "photo.jpg", "alice-modify", "wrong").code(), 35);
    EXPECT_EQ(h.upload(body, uploadHeaders(body, "424242")).code(), 9);
    EXPECT_EQ(h.upload(std::string(1001, 's'), uploadHeaders(std::string(1001, 's'))).code(), 16);
    auto in = signing("PUT", h.plainBase() + "/short.jpg");
    std::string request =
        "PUT /short.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(portOf(h.plainBase())) +
        "\r\nAuthorization: " + oauth::authorizationHeader(in) +
        "\r\nX-Smug-AlbumID: 9001\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'x');
    auto answer = nlohmann::json::parse(bodyOf(rawExchange(portOf(h.plainBase()), request, 8000)),
                                        nullptr, false);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["code"], 16);
    EXPECT_EQ(imageCount(h.state()), 0u);
}

TEST(KeepNoBytesMode, UploadsAreCheckedHashedAndFiledWithoutTheirBytes) {
    auto options = Harness::defaults();
    options.keepNoBytes = true;
    Harness h(options);
    ASSERT_TRUE(h.started()) << h.error();
    std::string body(900, 'k');
    Reply r = h.upload(body, uploadHeaders(body));
    ASSERT_TRUE(r.ok()) << r.body;
    // Filed as an image with the body's checksum and size, as a stored upload is: a client's
    // closing check finds it.
    nlohmann::json state = h.state();
    ASSERT_EQ(imageCount(state), 1u);
    const auto& image = state["accounts"][0]["galleries"][0]["images"][0];
    EXPECT_EQ(image["id"], r.json["Image"]["id"]);
    EXPECT_EQ(image["MD5Sum"], md5Hex(body));
    EXPECT_EQ(image["Size"], body.size());
    uint64_t kept = 0;
    std::error_code ec;
    for (const auto& f : std::filesystem::recursive_directory_iterator(h.emulator().dataDir(), ec))
        if (f.is_regular_file() && f.path().parent_path().filename() == "images")
            kept += f.file_size();
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(h.control("GET", "info").json["keep_no_bytes"], true);

    // Still hashed: a body that is not what its Content-MD5 says is refused, and so is a
    // short one.
    EXPECT_EQ(h.upload(body, uploadHeaders("not the body")).code(), 16);
    EXPECT_EQ(imageCount(h.state()), 1u);
}

}  // namespace
}  // namespace trovel::emulator::testing
