// trovel upload with "TrovelSendOriginals" on: a JPEG goes to the service byte for byte, or
// with its metadata removed but its picture untouched when the metadata preference is off; a
// PNG, GIF or HEIC goes under its own name and type, in each dialect.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <map>
#include <set>

#include "e2e/trovel_run.h"
#include "host/metadata.h"
#include "platform/crypto.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using e2e::Result;

// Both tests here need a JPEG whose metadata is worth losing, so the fixture writes one into the
// private HOME and each test compares what the emulator stored with that file on disk. Hashes
// settle whether bytes were changed; sizes back them up.
class Originals : public e2e::TrovelRun {
protected:
    // The name serves as both file stem and title, so photo("Kept") gives photos/Kept.jpg titled
    // "Kept". A failed write is reported with EXPECT_TRUE because gtest's ASSERT macros cannot be
    // used in a function that returns a value; the path comes back even then.
    fs::path photo(const std::string& name) {
        host::SamplePhoto sample;
        sample.width = 900;
        sample.height = 600;
        sample.title = name;
        sample.keywords = {"original"};
        sample.latitude = -41.3;
        sample.longitude = 174.8;
        fs::path path = home_.root() / "photos" / (name + ".jpg");
        fs::create_directories(path.parent_path());
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
        return path;
    }
};

TEST_F(Originals, TheOriginalGoesOutUntouchedOrWithoutItsMetadata) {
    login();
    uint64_t id = createGallery("Originals");
    ASSERT_NE(id, 0u);
    fs::path kept = photo("Kept"), stripped = photo("Stripped");
    // The setting outlives this run of the program: both uploads below rely on it.
    ASSERT_EQ(run({"prefs", "set", "TrovelSendOriginals", "true"}).status, 0);

    Result up = run({"upload", kept.string(), "--gallery", std::to_string(id)});
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    // Changed only between the two uploads, so the first photo goes with its metadata and the
    // second without.
    ASSERT_EQ(run({"prefs", "set", "TroveliPhotoMetadata", "false"}).status, 0);
    up = run({"upload", stripped.string(), "--gallery", std::to_string(id)});
    ASSERT_EQ(up.status, 0) << up.out << up.err;

    auto stored = images(id);
    ASSERT_EQ(stored.size(), 2u) << stored;
    // The fallbacks differ on purpose: a missing MD5Sum reads as "" and an unreadable file as "?",
    // so two failures can't pass for a match.
    EXPECT_EQ(stored[0].value("MD5Sum", ""), crypto::md5HexOfFile(kept).value_or("?"));
    EXPECT_EQ(stored[0].value("Size", uint64_t{0}), fs::file_size(kept));
    // What the service holds of the second: the same picture, less its metadata.
    fs::path expected = home_.root() / "expected.jpg";
    // Stripping rewrites the file in place, so it is done on a copy; the source must stay whole
    // for the size comparison below.
    fs::copy_file(stripped, expected);
    ASSERT_TRUE(host::stripMetadata(expected));
    EXPECT_EQ(stored[1].value("MD5Sum", ""), crypto::md5HexOfFile(expected).value_or("?"));
    // Guards the hash check above: had stripping removed nothing on either side, the hashes would
    // still agree.
    EXPECT_LT(stored[1].value("Size", uint64_t{0}), fs::file_size(stripped));
}

TEST_F(Originals, OffByDefault) {
    login();
    uint64_t id = createGallery("Originals");
    fs::path kept = photo("Kept");
    Result up = run({"upload", kept.string(), "--gallery", std::to_string(id)});
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    auto stored = images(id);
    ASSERT_EQ(stored.size(), 1u);
    // No preference was set, so the stored bytes must differ from the file's.
    EXPECT_NE(stored[0].value("MD5Sum", ""), crypto::md5HexOfFile(kept).value_or("?"));
}

class OriginalNames : public e2e::DialectFixture {};

TEST_P(OriginalNames, APngGifOrHeicGoesUpUnderItsOwnNameAndTypeAJpegAsToday) {
    login();
    uint64_t id = createGallery("Own names");
    ASSERT_NE(id, 0u);
    fs::path folder = home_.root() / "originals";
    fs::create_directories(folder);
    // Kept outside the folder that is uploaded, so that only the four converted files go up.
    fs::path jpeg = home_.root() / "source.jpg";
    ASSERT_TRUE(host::writeSamplePhoto(jpeg, {}));
    // Each titled by its stem, so that the name the service files it under is "shot-<ext>...".
    const char* kinds[] = {"png", "gif", "heic", "jpg"};
    for (const char* ext : kinds) {
        // vips chooses the output format from the file's extension, so "shot-png.png" really holds
        // a PNG. The test needs a vips on the PATH that can write all four kinds.
        std::string command =
            "vips copy " + e2e::quote(jpeg.string()) + " " +
            e2e::quote((folder / (std::string("shot-") + ext + "." + ext)).string()) +
            " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    ASSERT_EQ(run({"prefs", "set", "TrovelSendOriginals", "true"}).status, 0);
    Result up = run({"upload", folder.string(), "--gallery", std::to_string(id)});
    ASSERT_EQ(up.status, 0) << up.out << up.err;

    // Keyed by name, so the order in which the folder's files were sent doesn't matter.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& image : images(id)) byName[image.value("FileName", "")] = image;
    // The JPEG is the odd one: shot-jpg.jpg on disk is filed as shot-jpg.jpeg, while the others
    // keep their extension.
    const std::pair<const char*, const char*> expected[] = {{"shot-png.png", "image/png"},
                                                            {"shot-gif.gif", "image/gif"},
                                                            {"shot-heic.heic", "image/heic"},
                                                            {"shot-jpg.jpeg", "image/jpeg"}};
    for (const auto& [name, type] : expected) {
        SCOPED_TRACE(name);
        // Must come before the lookup below, since operator[] would add a null entry for a missing
        // name.
        ASSERT_EQ(byName.count(name), 1u) << images(id);
        EXPECT_EQ(byName[name].value("ContentType", ""), type);
    }
    if (!v2()) {
        // 1.3.0 names the file in the address as well.
        std::set<std::string> paths;
        for (const auto& e : entries("upload")) paths.insert(e.value("path", ""));
        for (const char* path : {"/shot-png.png", "/shot-gif.gif", "/shot-heic.heic"})
            EXPECT_EQ(paths.count(path), 1u) << path << nlohmann::json(paths);
    }
}

// Runs the test once for each dialect, with dialectName supplying the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Dialects, OriginalNames, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

}  // namespace
}  // namespace trovel
