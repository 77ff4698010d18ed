// Remote image records: lazy data, the checksum invariant, and the settings-change arguments.
#include "api/smugmug_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/crypto.h"

namespace trovel {
namespace {

// Exercises an image record's data, checksum and settings arguments without any server.
// writeTemp() makes a file with known bytes and returns its path, with the process id in the name
// so that test processes running together do not overwrite each other's file. The caller removes
// the file. The checksum test depends on its order of calls, since reading, replacing and clearing
// the data each change what the record holds.
std::filesystem::path writeTemp(const std::string& name, const std::string& bytes) {
    auto path = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(SmugMugImage, DataIsReadLazilyAndTheChecksumFollowsIt) {
    auto path = writeTemp("trovel-image-", "first bytes");
    ZTSmugMugImage image;
    EXPECT_EQ(image.albumId(), 0u);
    EXPECT_EQ(image.imageId(), 0u);
    EXPECT_EQ(image.imageData(), nullptr) << "no file name, no data";
    image.setFileName(path);

    // The checksum of a file comes from streaming it, without loading the data.
    std::string streamed = image.md5Sum();
    EXPECT_EQ(streamed, crypto::md5Hex("first bytes"));
    EXPECT_FALSE(image.hasImageData());

    // This is the first call that loads the bytes, so it has to come after the hasImageData()
    // check above.
    auto data = image.imageData();
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, "first bytes");
    EXPECT_EQ(image.md5Sum(), streamed);

    // New data brings its own checksum; clearing the data keeps it.
    image.setImageData(std::make_shared<std::string>("recompressed"));
    EXPECT_EQ(image.md5Sum(), crypto::md5Hex("recompressed"));
    image.setImageData(nullptr);
    // For the moment the record has no data, and its checksum describes "recompressed" while the
    // file still holds "first bytes".
    EXPECT_FALSE(image.hasImageData());
    EXPECT_EQ(image.md5Sum(), crypto::md5Hex("recompressed"));
    // The next read goes to the file again.
    EXPECT_EQ(*image.imageData(), "first bytes");
    // Reloading replaced the kept checksum with that of the file, so data and checksum agree
    // again.
    EXPECT_EQ(image.md5Sum(), streamed);
    std::filesystem::remove(path);

    // Exactly 32 lower-case digits are required, so a byte below 16 must keep its leading zero.
    std::regex hex("^[0-9a-f]{32}$");
    for (const std::string& sample :
         {std::string(), std::string("\0\xff", 2), std::string(100000, 'z')})
        EXPECT_TRUE(std::regex_match(ZTSmugMugImage::calculateMD5(&sample), hex));
}

TEST(SmugMugImage, AMissingFileHasNoDataAndNoChecksum) {
    ZTSmugMugImage image;
    image.setFileName("/nonexistent/trovel/photo.jpg");
    EXPECT_EQ(image.imageData(), nullptr);
    // With neither data nor a readable file, asking for the checksum throws instead of returning
    // an empty string.
    EXPECT_THROW(image.md5Sum(), ConsistencyError);
    try {
        ZTSmugMugImage::calculateMD5(nullptr);
    } catch (const ConsistencyError& e) {
        EXPECT_STREQ(e.what(), "Data must not be nil");
    }
}

TEST(SmugMugImage, SettingsArgumentsStopAtTheFirstAbsentValue) {
    ZTSmugMugImage image;
    image.setImageId(1970029991u);
    // No caption is set, so the list ends after the id and the keywords "a, b" are dropped
    // although they were passed.
    EXPECT_EQ(imageSettingsArguments(image, "a, b"), (nlohmann::json{{"ImageID", 1970029991u}}));
    image.setCaption("Sunset");
    // An empty keyword text counts as present and is sent; the list ends at the latitude, which is
    // not set.
    EXPECT_EQ(imageSettingsArguments(image, ""),
              (nlohmann::json{{"ImageID", 1970029991u}, {"Caption", "Sunset"}, {"Keywords", ""}}));
    image.setLatitude("41.300000 S");
    image.setLongitude("174.780000 E");
    // The hemisphere letter becomes the sign of a number: "41.300000 S" gives -41.3 and
    // "174.780000 E" gives 174.78.
    EXPECT_EQ(imageSettingsArguments(image, "sea"), (nlohmann::json{{"ImageID", 1970029991u},
                                                                    {"Caption", "Sunset"},
                                                                    {"Keywords", "sea"},
                                                                    {"Latitude", -41.3},
                                                                    {"Longitude", 174.78}}));
}

}  // namespace
}  // namespace trovel
