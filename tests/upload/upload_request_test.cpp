// The upload request: names, header order and conditions, body bytes and their checksum,
// progress notifications, received by a real server on loopback.
#include "upload/upload_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/loopback_server.h"
#include "platform/crypto.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/preferences.h"
#include "settings/test_support.h"
#include "upload/fake_host.h"

namespace trovel {
namespace {

// The two names follow different rules. uploadName works on the exported path: it keeps the last
// component, escapes spaces as %20 and adds .jpeg to a photo whose ending it does not accept, so
// /tmp/x/scan.tiff becomes scan.tiff.jpeg. headerFileName starts from the title or the file name.
TEST(UploadNames, UploadNameAndHeaderFileName) {
    struct Row {
        std::string file;
        bool movie;
        std::string uploadName;
    };
    const Row rows[] = {
        {"/tmp/x/IMG_1.JPG", false, "IMG_1.JPG"},
        {"/tmp/x/IMG_1.jpeg", false, "IMG_1.jpeg"},
        {"/tmp/x/scan.tiff", false, "scan.tiff.jpeg"},
        {"/tmp/x/my photo.png", false, "my%20photo.png"},
        {"/tmp/x/scan.HEIC", false, "scan.HEIC"},
        {"/tmp/x/My Movie.mov", true, "My%20Movie.mov"},
        {"plain", false, "plain.jpeg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(ZTSmugMugUploadRequest::uploadName(row.file, row.movie), row.uploadName);
    }

    testing::TempHome home;
    ZTTrovelPreferences::cleanup();
    testing::FakeHost host;
    struct NameRow {
        std::string title;
        bool movie;
        int64_t format;
        std::string header;
    };
    // Format 0 takes the title and format 1 the file name, but a movie gets its file name even
    // with format 0. A title keeps its spaces, whereas the file name is escaped. In the last row
    // the carriage return and the line feed each become a space, so the value stays on one header
    // line.
    const NameRow names[] = {
        {"Sunset.PNG", false, 0, "Sunset.PNG"},
        {"Sunset.JPG", false, 0,
         "Sunset.JPG.jpeg"},  // the version-name list has no upper-case JPEG endings
        {"Sunset", false, 0, "Sunset.jpeg"},
        {"Sunset", false, 1, "file%20name.jpeg"},
        {"Clip", true, 0, "file%20name.mov"},
        {"Evil\r\nX-Injected: 1", false, 0, "Evil  X-Injected: 1.jpeg"},
    };
    for (const NameRow& row : names) {
        SCOPED_TRACE(row.title);
        host.photos = {{.title = row.title, .isMovie = row.movie}};
        auto record = ZTSmugMugImageObject::initWithImageProtocol(host, 0);
        // The photo's path has no ending, so the .jpeg expected for format 1 must be added by
        // headerFileName. The movie already ends in .mov and keeps it.
        record->smugMugImage()->setFileName(row.movie ? "/e/file name.mov" : "/e/file name");
        EXPECT_EQ(ZTSmugMugUploadRequest::headerFileName(*record, row.format), row.header);
    }
    ZTTrovelPreferences::cleanup();
}

// Gives each test a real loopback server, a photo file on disk and helpers to build a record and
// send it. Members are destroyed in reverse order of declaration, so server_ goes before host_ and
// the temporary home.
class UploadRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZTTrovelPreferences::cleanup();
        server_ = std::make_unique<testing::LoopbackServer>([](const httplib::Request&,
                                                               httplib::Response& res) {
            res.set_content(
                R"({"stat":"ok","method":"smugmug.images.upload","Image":{"id":7,"Key":"K","URL":"u"}})",
                "application/json");
        });
        ServiceConfig config;
        // The server has to exist before its base can be read here, and the config has to be
        // current before a test sends a request, or the upload would not go to this server.
        config.apiBase = config.secureApiBase = config.uploadBase = server_->base();
        ServiceConfig::setCurrent(config);
        file_ = home_.root() / "export" / "IMG 1.jpg";
        std::filesystem::create_directories(file_.parent_path());
        std::string bytes(200000, '\0');
        // i * 7 cut to one byte runs through all 256 values before it repeats; index 37, for
        // example, gives 259 and thus 3. The body therefore holds zero bytes and line ends, which
        // would expose text handling or a stop at the first zero.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        // Binary mode keeps the line-end bytes unchanged. The temporary stream closes at the end
        // of the statement, so the file is complete before a test reads it.
        std::ofstream(file_, std::ios::binary) << bytes;
        bytes_ = bytes;
    }
    void TearDown() override { ZTTrovelPreferences::cleanup(); }

    // Replaces the host's photo list, so index 0 is the photo just passed in. The album id set
    // here is the value X-Smug-AlbumID is later compared with.
    std::shared_ptr<ZTSmugMugImageObject> record(testing::FakePhoto photo) {
        host_.photos = {std::move(photo)};
        auto r = ZTSmugMugImageObject::initWithImageProtocol(host_, 0);
        r->smugMugImage()->setFileName(file_);
        r->smugMugImage()->setAlbumId(1234);
        return r;
    }
    // Both callbacks raise one counter, so 1 means a single final answer of either kind, given
    // before uploadImageRequest returns. back() picks the newest request, which lets a test send
    // twice and look at the second.
    testing::RecordedRequest send(ZTSmugMugImageObject& r) {
        struct Delegate : ZTTrovelUploadResponseDelegate {
            int calls = 0;
            void uploadComplete(const ZTSmugmugResponse&) override { ++calls; }
            void updateFailed(const Error&) override { ++calls; }
        } delegate;
        ZTSmugMugUploadRequest request(nullptr, &delegate);
        request.uploadImageRequest(r);
        EXPECT_EQ(delegate.calls, 1);
        auto received = server_->requests();
        return received.back();
    }
    static std::vector<std::string> headerNames(const http::Request& r) {
        std::vector<std::string> names;
        for (const auto& h : r.headers) names.push_back(h.name);
        return names;
    }

    testing::TempHome home_;
    testing::FakeHost host_;
    std::unique_ptr<testing::LoopbackServer> server_;
    std::filesystem::path file_;
    std::string bytes_;
};

TEST_F(UploadRequestTest, HeadersInOrderWithTheirConditions) {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    struct Row {
        const char* name;
        testing::FakePhoto photo;
        bool setTitle, metadata;
        std::vector<std::string> headers;
    };
    const std::vector<std::string> always = {"Authorization", "User-Agent", "X-Smug-Version",
                                             "X-Smug-ResponseType", "X-Smug-FileName"};
    // Builds a row's full expected list: the five fixed headers, the conditional ones, then the
    // four closing ones. always is copied, so rows do not affect each other. A row with just a
    // caption expects 5 + 1 + 4 = 10 names.
    auto with = [&](std::vector<std::string> middle) {
        std::vector<std::string> all = always;
        all.insert(all.end(), middle.begin(), middle.end());
        for (const char* tail : {"Content-MD5", "X-Smug-AlbumID", "Content-Type", "Content-Length"})
            all.push_back(tail);
        return all;
    };
    // A latitude of 0.0 still counts as a position, but the position also needs the metadata
    // preference. No row gives a caption, yet its header is expected in each.
    const Row rows[] = {
        {"everything",
         {.title = "T",
          .keywords = {"sea"},
          .exif = {{"Latitude", "0.0 N"}, {"Longitude", "1.5 E"}}},
         true,
         true,
         with({"X-Smug-Keywords", "X-Smug-Caption", "X-Smug-Title", "X-Smug-Latitude",
               "X-Smug-Longitude"})},
        {"no keywords, no title pref", {.title = "T"}, false, true, with({"X-Smug-Caption"})},
        {"no remote latitude: no position",
         {.title = "T", .keywords = {"a"}},
         false,
         true,
         with({"X-Smug-Keywords", "X-Smug-Caption"})},
        {"metadata off: no position",
         {.title = "T", .exif = {{"Latitude", "1 N"}, {"Longitude", "2 E"}}},
         false,
         false,
         with({"X-Smug-Caption"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The preferences object is shared by the rows, so both values are set on each pass;
        // otherwise a row would inherit those of the one before.
        prefs->setBool(row.setTitle, "TrovelSetTitleKey");
        prefs->setShouldExportMetaData(row.metadata);
        auto r = record(row.photo);
        ZTSmugMugUploadRequest request(nullptr);
        auto built = request.buildUploadRequest(*r);
        ASSERT_TRUE(built);
        EXPECT_EQ(headerNames(*built), row.headers);
    }
    // A caption that is null sends no caption header.
    auto r = record({.title = "T"});
    r->smugMugImage()->setCaption(std::nullopt);
    ZTSmugMugUploadRequest request(nullptr);
    auto built = request.buildUploadRequest(*r);
    EXPECT_FALSE(http::findHeader(built->headers, "X-Smug-Caption"));
}

TEST_F(UploadRequestTest, AReplacementNamesTheImageItReplaces) {
    struct Row {
        const char* name;
        // 0 stands for no image. 1099511627776 is 2 to the power of 40 and does not fit in 32
        // bits, so a narrowing on the way to the header would show.
        uint64_t imageId;
        bool replace;
        std::optional<std::string> header;
    };
    const Row rows[] = {
        {"a replacement", 1099511627776ULL, true, "1099511627776"},
        {"a second copy of an uploaded photo", 42, false, std::nullopt},
        {"replace asked, but nothing to replace", 0, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = record({.title = "T"});
        r->smugMugImage()->setImageId(row.imageId);
        ZTSmugMugUploadRequest request(nullptr);
        auto built = request.buildUploadRequest(*r, row.replace);
        ASSERT_TRUE(built);
        auto names = headerNames(*built);
        auto at = std::find(names.begin(), names.end(), "X-Smug-ImageID");
        if (!row.header) {
            EXPECT_EQ(at, names.end());
            continue;
        }
        ASSERT_NE(at, names.end());
        // The id must directly follow the album id. Stepping back from at needs a header in front
        // of it, which the fixed ones at the start of the list provide.
        EXPECT_EQ(*(at - 1), "X-Smug-AlbumID");
        EXPECT_EQ(http::findHeader(built->headers, "X-Smug-ImageID"), row.header);
    }
}

TEST_F(UploadRequestTest, WhatTheServerReceives) {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    prefs->setShouldExportMetaData(true);
    prefs->setBool(true, "TrovelSetTitleKey");
    auto r = record({.title = "Beach & Sea",
                     .keywords = {"a b"},
                     .exif = {{"Latitude", "0 N"}, {"Longitude", "2.5 W"}}});

    std::vector<std::pair<uint64_t, uint64_t>> progress;
    // The callback writes into the local progress, so the observer must be removed before that
    // goes out of scope. Removing it right after the first send also keeps the second upload's
    // notifications out of the list.
    auto token = NotificationCenter::defaultCenter().addObserver(
        ImageDataSentNotification, nullptr, [&](const Notification& n) {
            progress.emplace_back(n.userInfo[ImageTotalBytesWritten].get<uint64_t>(),
                                  n.userInfo[ImageTotalBytes].get<uint64_t>());
        });
    auto got = send(*r);
    NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_EQ(got.method, "PUT");
    EXPECT_EQ(got.path, "/IMG 1.jpg");  // sent as IMG%201.jpg, decoded by the server
    EXPECT_EQ(got.body, bytes_);
    EXPECT_EQ(got.header("Content-Length"), std::to_string(bytes_.size()));
    EXPECT_EQ(got.header("Content-MD5"), crypto::md5Hex(bytes_));
    EXPECT_EQ(got.header("X-Smug-AlbumID"), "1234");
    EXPECT_EQ(got.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(got.header("X-Smug-Latitude"), "0.000000");
    // West becomes a negative number and six decimals are written, so 2.5 W is sent as -2.500000.
    EXPECT_EQ(got.header("X-Smug-Longitude"), "-2.500000");
    EXPECT_EQ(got.header("X-Smug-FileName"), "Beach & Sea.jpeg");
    EXPECT_EQ(got.header("User-Agent"), "TrovelForiPhoto/1.4");
    EXPECT_EQ(got.header("X-Smug-Version"), "1.3.0");
    // back() on an empty vector is undefined, so the test has to stop here if no notification
    // came. The last one must report the whole body, 200000 of 200000 bytes.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(static_cast<uint64_t>(bytes_.size()),
                                              static_cast<uint64_t>(bytes_.size())));
    EXPECT_FALSE(r->smugMugImage()->hasImageData()) << "the file was streamed, not loaded";

    // Data held in memory (a recompressed photo) is what goes out instead of the file.
    r->smugMugImage()->setImageData(std::make_shared<std::string>("smaller"));
    // The same record is sent again, so checksum and length have to come from the seven bytes in
    // memory; values kept from the file would fail below.
    auto again = send(*r);
    EXPECT_EQ(again.body, "smaller");
    EXPECT_EQ(again.header("Content-MD5"), crypto::md5Hex("smaller"));
    EXPECT_EQ(again.header("Content-Length"), "7");
}

TEST_F(UploadRequestTest, AnUnreadableFileFailsTheAttempt) {
    auto r = record({.title = "T"});
    r->smugMugImage()->setFileName((home_.root() / "missing.jpg").string());
    // Two counters, unlike the single one in send, because here it matters which callback came.
    struct Delegate : ZTTrovelUploadResponseDelegate {
        int completes = 0, failures = 0;
        void uploadComplete(const ZTSmugmugResponse&) override { ++completes; }
        void updateFailed(const Error&) override { ++failures; }
    } delegate;
    ZTSmugMugUploadRequest request(nullptr, &delegate);
    request.uploadImageRequest(*r);
    EXPECT_EQ(delegate.failures, 1);
    EXPECT_EQ(delegate.completes, 0);
    EXPECT_TRUE(request.uploadFailed());
    // The failure has to be found before a request reaches the server, so nothing may have been
    // recorded.
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace trovel
