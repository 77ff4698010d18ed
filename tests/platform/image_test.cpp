// Images: header reads, decoding, JPEG quality and subsampling, the size search, scaling down
// and thumbnails, all on real files generated in a temporary folder.
#include "platform/image.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/vector_code_lock.h"
#include "support/damaged_jpeg.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller reads it back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rows fill this by position, as in {64, 48, 3, 6}, and members left out keep these defaults.
// Reordering the fields would silently change the meaning of the rows.
struct Picture {
    int width = 64;
    int height = 48;
    int bands = 3;
    int orientation = 1;  // 1: no tag
    std::string suffix = ".jpg";
};

// Writes a noisy sRGB picture (noise keeps JPEG sizes far apart between qualities).
void writePicture(const fs::path& path, const Picture& p) {
    // Each band gets its own noise plane, and the planes are then joined into one picture.
    std::vector<VipsImage*> planes;
    for (int b = 0; b < p.bands; ++b) {
        VipsImage* noise = nullptr;
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // with a missing or older file.
        ASSERT_EQ(vips_gaussnoise(&noise, p.width, p.height, "mean", 128.0, "sigma", 50.0, nullptr),
                  0);
        VipsImage* bytes = nullptr;
        // The noise is in floating point; the cast clips it to the 0 to 255 that the savers are to
        // get as 8-bit samples.
        ASSERT_EQ(vips_cast_uchar(noise, &bytes, nullptr), 0);
        // The result of an operation holds its own reference to its input, so ours can be dropped
        // although the pixels are not computed until the file is written.
        g_object_unref(noise);
        planes.push_back(bytes);
    }
    VipsImage* joined = nullptr;
    ASSERT_EQ(vips_bandjoin(planes.data(), &joined, static_cast<int>(planes.size()), nullptr), 0);
    for (VipsImage* plane : planes) g_object_unref(plane);
    VipsImage* tagged = nullptr;
    // The copy gives an image of our own whose metadata may be changed, which the orientation tag
    // below needs. One band is marked as grey, three or four as sRGB.
    ASSERT_EQ(vips_copy(joined, &tagged, "interpretation",
                        p.bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, nullptr),
              0);
    g_object_unref(joined);
    if (p.orientation != 1) vips_image_set_int(tagged, VIPS_META_ORIENTATION, p.orientation);
    // libvips picks the saver from the suffix and reads a trailing bracket as save options; an
    // empty one leaves them at their defaults.
    ASSERT_EQ(vips_image_write_to_file(tagged, (path.string() + "[]").c_str(), nullptr), 0)
        << vips_error_buffer();
    g_object_unref(tagged);
}

// Opens encoded bytes with libvips itself, to check what our encoder wrote.
struct Decoded {
    // When the bytes do not open, the sizes stay 0, so the caller's size checks fail as well.
    int width = 0, height = 0, orientation = 1;
    bool hasExif = false;
};
Decoded inspect(const std::string& bytes) {
    Decoded d;
    // libvips does not copy the buffer, so the image must be released before the bytes go away.
    // Opening reads the header and leaves the pixels alone: this checks size and metadata, not
    // whether the whole picture decodes.
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) {
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // an empty result returned.
        ADD_FAILURE() << "not an image: " << vips_error_buffer();
        return d;
    }
    d.width = vips_image_get_width(image);
    d.height = vips_image_get_height(image);
    d.orientation = vips_image_get_orientation(image);
    d.hasExif = vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0;
    g_object_unref(image);
    return d;
}

// The first luminance quantisation value and the components' sampling factors of a baseline
// JPEG, read from its DQT and SOF0 segments.
struct JpegTables {
    // Stays -1 until a luminance table is found, which also makes readTables take the first one.
    int firstLuminanceQuant = -1;
    std::vector<int> sampling;
};
// Walks the marker segments from the start of the file up to the scan, jumping from one to the
// next by their stored lengths.
JpegTables readTables(const std::string& jpeg) {
    JpegTables t;
    // The cast keeps 0xFF from comparing as a negative char, and at() throws on a segment that
    // points past the end.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg.at(i)); };
    size_t i = 2;  // after SOI
    while (i + 4 < jpeg.size() && byte(i) == 0xFF) {
        int marker = byte(i + 1);
        // The length is big-endian and counts its own two bytes but not the marker. A table
        // segment with length bytes 00 43 has length 67, so the next marker is 69 bytes on.
        size_t length = (size_t{byte(i + 2)} << 8) | byte(i + 3);
        // The low half of the byte after the length is the table's number, 0 being the one used
        // for luminance here. Its first value follows directly, one byte wide in a baseline file.
        if (marker == 0xDB && t.firstLuminanceQuant < 0 && (byte(i + 4) & 0x0F) == 0)
            t.firstLuminanceQuant = byte(i + 5);
        if (marker == 0xC0) {
            // After the length come the precision (one byte), height and width (two each), then
            // the component count at offset 9. Each component takes three bytes, the second being
            // its sampling factors: offsets 11, 14 and 17 for three components.
            size_t components = byte(i + 9);
            for (size_t c = 0; c < components; ++c) t.sampling.push_back(byte(i + 11 + 3 * c));
        }
        // Compressed data follows the scan header, and it has no segment lengths to walk by.
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return t;
}

class ImageTest : public ::testing::Test {
protected:
    // Starts libvips once for the suite. Tests that need it not yet started must not use this
    // fixture.
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("image_test"), 0); }

    void SetUp() override {
        // The process id keeps tests that run side by side in separate processes out of each
        // other's folder. A folder left under the same id is cleared first.
        dir_ = fs::temp_directory_path() / ("trovel-image-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Making the same name again overwrites the file, which the table tests do from row to row.
    fs::path make(const std::string& name, const Picture& p) {
        fs::path path = dir_ / name;
        writePicture(path, p);
        return path;
    }

    fs::path dir_;
};

void expectUnreadable(const Error& error, const fs::path& path) {
    EXPECT_EQ(error.domain, kImageErrorDomain);
    EXPECT_EQ(error.code, kImageUnreadable);
    // The message must name the file, so that a user with many photos can tell which one failed.
    EXPECT_NE(error.localizedDescription().find(path.filename().string()), std::string::npos)
        << error.localizedDescription();
}

TEST_F(ImageTest, ReadInfoReportsTheHeaderOfEachFormat) {
    struct Row {
        Picture picture;
        const char* loader;
        // readInfo gives the stored size, and the display size only swaps the sides for a quarter
        // turn: 64 x 48 with tag 6 shows as 48 x 64, while tag 3, a half turn, leaves it at 64 x
        // 48.
        int displayWidth, displayHeight;
    } rows[] = {
        {{64, 48, 3, 1, ".jpg"}, "jpegload", 64, 48}, {{30, 20, 4, 1, ".png"}, "pngload", 30, 20},
        {{17, 9, 1, 1, ".tif"}, "tiffload", 17, 9},   {{64, 48, 3, 6, ".jpg"}, "jpegload", 48, 64},
        {{64, 48, 3, 3, ".jpg"}, "jpegload", 64, 48},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.loader) + " orientation " +
                     std::to_string(row.picture.orientation));
        fs::path path = make("info" + row.picture.suffix, row.picture);
        Error error;
        auto info = Image::readInfo(path, &error);
        ASSERT_TRUE(info) << error.localizedDescription();
        EXPECT_EQ(info->width, row.picture.width);
        EXPECT_EQ(info->height, row.picture.height);
        EXPECT_EQ(info->bands, row.picture.bands);
        EXPECT_EQ(info->orientation, row.picture.orientation);
        EXPECT_EQ(info->loader, row.loader);
        EXPECT_EQ(info->displayWidth(), row.displayWidth);
        EXPECT_EQ(info->displayHeight(), row.displayHeight);
    }
}

TEST_F(ImageTest, UnreadableFilesFailWithTheirNameAndNeverCrash) {
    fs::path good = make("good.jpg", {200, 150});
    std::string jpeg = slurp(good);
    struct Row {
        const char* name;
        std::string bytes;
        bool headerReadable;  // a truncated file still has its header, and shrink-on-load
                              // may or may not notice the missing part
    } rows[] = {
        {"text.jpg", "this is not a picture\n", false},
        {"empty.png", "", false},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), true},
        {"missing.jpg", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path path = dir_ / row.name;
        // The missing file is the one row that must not be written.
        if (std::string(row.name) != "missing.jpg") spit(path, row.bytes);
        Error error;
        auto info = Image::readInfo(path, &error);
        EXPECT_EQ(info.has_value(), row.headerReadable);
        if (!row.headerReadable) expectUnreadable(error, path);

        // Cleared before each call, so that an error left by the previous one cannot pass for this
        // one's.
        error = {};
        // This must fail for the truncated file too, although its header reads: a picture with
        // part of its pixels missing is not acceptable.
        EXPECT_FALSE(Image::decodeFile(path, &error));
        expectUnreadable(error, path);
        EXPECT_NE(error.localizedDescription().find(": "), std::string::npos);

        if (row.headerReadable) continue;
        error = {};
        EXPECT_FALSE(Image::scaleFileDown(path, dir_ / "out.jpg", 50, 50, {}, &error));
        expectUnreadable(error, path);
        // A failed scaling must not leave an output file behind.
        EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));

        error = {};
        EXPECT_FALSE(Image::thumbnail(path, 32, &error));
        expectUnreadable(error, path);
    }
    Error error;
    // Data in memory has no file name, so just the domain and code are checked.
    EXPECT_FALSE(Image::decodeData(jpeg.substr(0, 100), &error));
    EXPECT_TRUE(error.is(kImageErrorDomain, kImageUnreadable)) << error.description();
}

TEST_F(ImageTest, DamageTheDecoderWorksRoundFailsWithItsWordsAndHarmlessFaultsDoNot) {
    std::string sound = slurp(make("sound.jpg", {64, 64}));
    // A few KB whose header claims 65500 x 65500: read as it claims it would be a 4 GB grey
    // picture, and a 67 MB JPEG once encoded.
    fs::path claims = dir_ / "claims.jpg";
    spit(claims, testing::claimingSize(sound, 65500, 65500));
    ASSERT_LT(fs::file_size(claims), 16u * 1024);
    // The header read has to succeed, which means the damage can come to light only while the
    // pixels are decoded.
    auto info = Image::readInfo(claims);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 65500) << "the header alone reads";
    fs::path stray = dir_ / "stray.jpg";
    spit(stray, testing::withStrayBytes(sound));

    using Way = std::function<bool(const fs::path&, Error*)>;
    // Each way of decoding is wrapped in the same signature, so that the damaged and the harmless
    // file go through the same two checks for all of them.
    const std::pair<const char*, Way> ways[] = {
        {"renderFile",
         [](const fs::path& p, Error* e) {
             // A box larger than the picture asks for no reduction, while the 320 box below lets
             // the decoder shrink as it loads.
             return Image::renderFile(p, 99999, 99999, {}, e).has_value();
         }},
        {"renderFile into a box",
         [](const fs::path& p, Error* e) {
             return Image::renderFile(p, 320, 320, {}, e).has_value();
         }},
        {"thumbnail",
         [](const fs::path& p, Error* e) { return Image::thumbnail(p, 320, e).has_value(); }},
        {"scaleFileDown",
         [this](const fs::path& p, Error* e) {
             // scaleFileDown returns false both on failure and when the picture already fits. The
             // harmless file is 64 x 64 and fits the 320 box, so false with error code 0 and no
             // output counts as success.
             return Image::scaleFileDown(p, dir_ / "out.jpg", 320, 320, {}, e) ||
                    (e->code == 0 && !fs::exists(dir_ / "out.jpg"));
         }},
        {"decodeData",
         [](const fs::path& p, Error* e) { return Image::decodeData(slurp(p), e).has_value(); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        Error error;
        EXPECT_FALSE(way(claims, &error));
        EXPECT_TRUE(error.is(kImageErrorDomain, kImageUnreadable)) << error.description();
        // The decoder's own words are kept under a key of their own, apart from the message shown
        // to the user.
        EXPECT_EQ(error.userInfo.value(kImageDecoderReasonKey, ""),
                  "Corrupt JPEG data: premature end of data segment")
            << error.description();
        // An output left by the damaged file would spoil the check that the next call writes none.
        fs::remove(dir_ / "out.jpg");

        error = {};
        EXPECT_TRUE(way(stray, &error)) << error.description();
    }
}

TEST_F(ImageTest, DecodingTurnsThePictureUpright) {
    // These are the four orientations that turn without mirroring; 6 and 8 are the quarter turns,
    // which swap the sides.
    for (int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        fs::path path = make("turned.jpg", {64, 48, 3, orientation});
        auto image = Image::decodeFile(path);
        ASSERT_TRUE(image);
        bool quarter = orientation >= 5;
        EXPECT_EQ(image->width(), quarter ? 48 : 64);
        EXPECT_EQ(image->height(), quarter ? 64 : 48);
        EXPECT_EQ(image->bands(), 3);
        // The tag went with the turn, or a viewer would turn the picture a second time.
        auto bytes = image->encodeJpeg({});
        ASSERT_TRUE(bytes);
        EXPECT_EQ(inspect(*bytes).orientation, 1);
    }
}

TEST_F(ImageTest, ARewrittenFileIsReadAfreshNotFromACache) {
    fs::path path = make("same-name.jpg", {64, 48});
    ASSERT_EQ(Image::decodeFile(path)->width(), 64);
    ASSERT_EQ(Image::readInfo(path)->width, 64);
    // The path stays the same while the content changes. libvips caches operations by their
    // arguments, so a load remembered by file name would still answer 64 here.
    writePicture(path, {32, 20});
    EXPECT_EQ(Image::decodeFile(path)->width(), 32);
    EXPECT_EQ(Image::readInfo(path)->width, 32);
}

TEST_F(ImageTest, JpegQualityMapsOntoTheEncoderScaleWithFourTwoZeroAlways) {
    // The source is a PNG, so no quantisation table or subsampling can come from an earlier JPEG
    // encoding.
    auto image = Image::decodeFile(make("q.png", {96, 64, 3, 1, ".png"}));
    ASSERT_TRUE(image);
    // libjpeg's standard luminance table starts with 16 at Q 50 and scales with Q.
    struct Row {
        double quality;
        int firstQuant;
    } rows[] = {{0.0, 255}, {0.5, 16}, {0.75, 8}, {0.9, 3}, {0.95, 2}, {1.0, 1}};
    // The rows go up in quality and each file must be larger than the one before, so their order
    // matters.
    size_t previousSize = 0;
    // Worked through for 0.75: Q 75 scales the table by 50 percent, and 16 becomes 8. At Q 90 the
    // scale is 20 percent and 3.2 rounds to 3. Q 100 would give 0, which is raised to 1, and the
    // lowest quality is held at 255, the largest value a byte takes.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quality);
        auto bytes = image->encodeJpeg({row.quality, true});
        ASSERT_TRUE(bytes);
        JpegTables tables = readTables(*bytes);
        EXPECT_EQ(tables.firstLuminanceQuant, row.firstQuant);
        // Luminance is sampled 2 x 2 and both colour components 1 x 1, which is 4:2:0. It must
        // hold at quality 1.0 too, where encoders often switch to full colour resolution.
        EXPECT_EQ(tables.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
        EXPECT_GT(bytes->size(), previousSize);
        previousSize = bytes->size();
        Decoded d = inspect(*bytes);
        EXPECT_EQ(d.width, 96);
        EXPECT_EQ(d.height, 64);
    }
    // NaN compares false with both bounds, so a test for "below 0 or above 1" would let it
    // through.
    for (double bad : {-0.01, 1.01, std::nan("")}) {
        SCOPED_TRACE(bad);
        // Caught by hand rather than with EXPECT_THROW because the text is checked as well.
        try {
            (void)image->encodeJpeg({bad, true});
            ADD_FAILURE() << "no ConsistencyError";
        } catch (const ConsistencyError& e) {
            EXPECT_STREQ(e.what(), "Invalid compression factor");
        }
    }
}

TEST_F(ImageTest, MetadataIsKeptOrStripped) {
    // Orientation is stored in EXIF, so this file is sure to have a block to keep or to strip.
    fs::path path = make("exif.jpg", {64, 48, 3, 6});
    auto image = Image::decodeFile(path);
    ASSERT_TRUE(image);
    // The second option decides: true keeps the metadata, false strips it.
    EXPECT_TRUE(inspect(*image->encodeJpeg({0.8, true})).hasExif);
    EXPECT_FALSE(inspect(*image->encodeJpeg({0.8, false})).hasExif);

    fs::path kept = dir_ / "kept.jpg", stripped = dir_ / "stripped.jpg";
    ASSERT_TRUE(Image::scaleFileDown(path, kept, 20, 20, {0.8, true}));
    ASSERT_TRUE(Image::scaleFileDown(path, stripped, 20, 20, {0.8, false}));
    EXPECT_TRUE(inspect(slurp(kept)).hasExif);
    EXPECT_FALSE(inspect(slurp(stripped)).hasExif);
    // The thumbnail call is given no such option, and its result must have no EXIF.
    EXPECT_FALSE(inspect(*Image::thumbnail(path, 20)).hasExif);
}

TEST_F(ImageTest, DecodedDataRoundTrips) {
    std::string jpeg = slurp(make("data.jpg", {80, 60}));
    auto image = Image::decodeData(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 80);
    EXPECT_EQ(image->height(), 60);
    Decoded d = inspect(*image->encodeJpeg({0.6, false}));
    EXPECT_EQ(d.width, 80);
    EXPECT_EQ(d.height, 60);
}

// Each test runs in a process of its own, so libvips has not started here: a thread that
// handled no picture (a movie's export) still says it is done with images.
TEST(ImageThreads, AThreadThatNeverUsedAnImageFinishesWithoutLibvipsStarted) {
    // This runs before anything has started libvips, first on a thread and then on the main
    // thread. A plain TEST is used because the ImageTest fixture would start it.
    std::thread([] { Image::finishThread(); }).join();
    Image::finishThread();
    // The first real image must still work after those early calls, without the test starting
    // libvips itself.
    auto plain = Image::plain(8, 8, 128);
    ASSERT_TRUE(plain);
    // Now libvips is running, but this thread has not touched an image.
    std::thread([] { Image::finishThread(); }).join();
}

// The limit is cut down to whole tenths and the list runs from 9 to that number. 0.55 gives 5, so
// 0.5 is still included; 1.0 gives 10, which is above 9, so the list is empty.
TEST(ImageFitFactors, FromNineTenthsDownToTheLargestAllowedFactor) {
    struct Row {
        float max;
        std::vector<double> factors;
    } rows[] = {
        {0.5f, {0.9, 0.8, 0.7, 0.6, 0.5}},
        {1.0f, {}},
        {0.2f, {0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2}},
        {0.7f, {0.9, 0.8, 0.7}},  // 0.7f * 10 in single precision is exactly 7
        {0.9f, {0.9}},
        {0.95f, {0.9}},
        {0.55f, {0.9, 0.8, 0.7, 0.6, 0.5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.max);
        // The doubles are compared exactly, so each factor must equal its literal. Stepping down
        // by repeated subtraction would not do: 0.8 - 0.1 is not quite 0.7.
        EXPECT_EQ(Image::fitFactors(row.max), row.factors);
    }
}

TEST_F(ImageTest, FitUnderLimitFindsTheSequentialSearchsAnswerInParallelToo) {
    auto image = Image::decodeFile(make("big.jpg", {400, 300}));
    ASSERT_TRUE(image);
    std::map<int, std::string> at;  // tenths -> encoding
    // Encodes at each factor separately, as the reference for sizes and bytes below.
    for (int q = 9; q >= 5; --q) at[q] = *image->encodeJpeg({q / 10.0, true});
    // The limits in the rows are built from these sizes, so the sizes must fall strictly with
    // quality or a row could fit earlier than it says.
    for (int q = 9; q > 5; --q) ASSERT_GT(at[q].size(), at[q - 1].size());

    struct Row {
        const char* name;
        // A size equal to the limit fits: the first row sets the limit to exactly the size at 0.9.
        uint64_t limit;
        std::vector<int> tried;  // tenths, in order
        int fitted;              // 0: none
        // When 0.9 is too large, the other four are encoded together, which makes five encodings
        // even if 0.7 turns out to be the answer.
        int parallelEncodings;   // the first alone; when it does not fit, all the others
    } rows[] = {
        {"fits at once", at[9].size(), {9}, 9, 1},
        {"0.7 first fits", at[7].size() + 1, {9, 8, 7}, 7, 5},
        {"limit equal to the 0.6 size", at[6].size(), {9, 8, 7, 6}, 6, 5},
        {"none fits", at[5].size() - 1, {9, 8, 7, 6, 5}, 0, 5},
    };
    for (const Row& row : rows) {
        for (bool parallel : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (parallel ? " parallel" : " sequential"));
            Error error;
            auto result = image->fitUnderLimit(row.limit, 0.5f, {true, parallel}, &error);
            ASSERT_TRUE(result) << error.description();
            // The attempts list what a sequential search would have tried, in parallel mode as
            // well. For the 0.7 row it has three entries although five encodings were made.
            ASSERT_EQ(result->attempts.size(), row.tried.size());
            for (size_t i = 0; i < row.tried.size(); ++i) {
                EXPECT_DOUBLE_EQ(result->attempts[i].factor, row.tried[i] / 10.0);
                EXPECT_EQ(result->attempts[i].size, at[row.tried[i]].size());
            }
            EXPECT_EQ(result->fits(), row.fitted != 0);
            EXPECT_EQ(result->encodings,
                      parallel ? row.parallelEncodings : static_cast<int>(row.tried.size()));
            if (row.fitted) {
                // The data must match byte for byte, so running in parallel may not change the
                // result.
                EXPECT_EQ(*result->data, at[row.fitted]);
            }
        }
    }
    // A largest factor of 1.0 leaves nothing to try. That is a result with no attempts that does
    // not fit, not an error.
    auto none = image->fitUnderLimit(1, 1.0f);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->attempts.empty());
    EXPECT_FALSE(none->fits());
}

TEST_F(ImageTest, ScaleFileDownFitsTheBoxOrLeavesTheFileAlone) {
    struct Row {
        const char* name;
        Picture picture;
        int boxWidth, boxHeight;
        // False means the picture already fits: the call returns false, writes nothing and sets no
        // error.
        bool scaled;
        // The tighter side sets the scale and the other is rounded: 3000 x 2000 into 1600 gives
        // 1066.7, so 1067. The tagged portrait is 800 x 1200 once upright, and a height of 600
        // halves it to 400 x 600.
        int width, height;  // of the result, upright
    } rows[] = {
        {"square into 800x600", {1600, 1600}, 800, 600, true, 600, 600},
        {"small enough", {700, 500}, 800, 600, false, 700, 500},
        {"exactly the box", {800, 600}, 800, 600, false, 800, 600},
        {"landscape into 1600x1600", {3000, 2000}, 1600, 1600, true, 1600, 1067},
        {"one side too tall", {500, 700}, 800, 600, true, 429, 600},
        {"tagged portrait", {1200, 800, 3, 6}, 800, 600, true, 400, 600},
        {"largest choice", {1600, 1600}, 99999, 99999, false, 1600, 1600},
        {"png source", {900, 300, 4, 1, ".png"}, 600, 600, true, 600, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path source = make(std::string("source") + row.picture.suffix, row.picture);
        fs::path out = dir_ / "scaled.jpg";
        // Removed before each row, because whether the file exists afterwards is part of the
        // check.
        fs::remove(out);
        Error error;
        EXPECT_EQ(Image::scaleFileDown(source, out, row.boxWidth, row.boxHeight, {}, &error),
                  row.scaled);
        // The return value alone cannot tell "left alone" from "failed"; the error code does.
        EXPECT_EQ(error.code, 0) << error.description();
        EXPECT_EQ(fs::exists(out), row.scaled);
        if (!row.scaled) continue;
        Decoded d = inspect(slurp(out));
        EXPECT_EQ(d.width, row.width);
        EXPECT_EQ(d.height, row.height);
        EXPECT_EQ(d.orientation, 1);
    }
}

TEST_F(ImageTest, ScaleFileDownCanReplaceItsSourceAndReportsAWriteFailure) {
    fs::path path = make("inplace.jpg", {1000, 500});
    // Source and destination are the same file, so the source must be fully read before it is
    // replaced.
    ASSERT_TRUE(Image::scaleFileDown(path, path, 400, 400, {0.9, true}));
    Decoded d = inspect(slurp(path));
    EXPECT_EQ(d.width, 400);
    EXPECT_EQ(d.height, 200);

    Error error;
    fs::path nowhere = dir_ / "no-such-folder" / "out.jpg";
    // The source is sound and the failure is in writing, so the code differs from an unreadable
    // picture and the message names the destination.
    EXPECT_FALSE(Image::scaleFileDown(path, nowhere, 100, 100, {}, &error));
    EXPECT_TRUE(error.is(kImageErrorDomain, kImageWriteFailed)) << error.description();
    EXPECT_NE(error.localizedDescription().find("no-such-folder"), std::string::npos);
}

TEST_F(ImageTest, ThumbnailShrinksIntoASquareButNeverEnlarges) {
    struct Row {
        Picture picture;
        // For a side of 320, 2560 / 8 is exactly 320 and 2600 / 8 is 325, reduced a little
        // further. 2000 / 8 is 250, which is too small, so a quarter, 500, is decoded and reduced.
        int side, width, height;
    } rows[] = {
        {{640, 480}, 160, 160, 120},
        {{480, 640, 3, 1, ".png"}, 160, 120, 160},
        {{100, 50}, 160, 100, 50},
        {{640, 480, 3, 8}, 160, 120, 160},
        // Large JPEGs: decoded at an eighth (exactly the side, or just above it and reduced),
        // at a quarter when an eighth would fall short of the side; grey and turned alike.
        {{2560, 1920}, 320, 320, 240},
        {{2600, 1300}, 320, 320, 160},
        {{2000, 1500}, 320, 320, 240},
        {{1600, 1200, 1}, 160, 160, 120},
        {{1300, 2600, 3, 6}, 320, 320, 160},
        {{2600, 1300, 3, 1, ".png"}, 320, 320, 160},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.picture.width) + "x" + std::to_string(row.picture.height));
        auto bytes = Image::thumbnail(make("thumb" + row.picture.suffix, row.picture), row.side);
        ASSERT_TRUE(bytes);
        Decoded d = inspect(*bytes);
        EXPECT_EQ(d.width, row.width);
        EXPECT_EQ(d.height, row.height);
    }
}

// A JPEG two to four times the box is decoded at half its size before the resize; the
// result is the box's size as a full decode gives it, upright, and a cut-off file still fails.
TEST_F(ImageTest, RenderFileFitsTheBoxFromAHalfSizeDecodeToo) {
    struct Row {
        const char* name;
        Picture picture;
        // 3000 x 2000 into 1000 is a ratio of 3: decoded at 1500 x 1000, then resized to 1000 x
        // 667. In the tall box the height decides, 2000 / 800 being 2.5, so the half-size decode
        // applies there too.
        int boxWidth, boxHeight;
        // A picture smaller than the box keeps its size but is still encoded, whereas
        // scaleFileDown would write nothing.
        int width, height;
    } rows[] = {
        {"half decode, landscape", {3000, 2000}, 1000, 1000, 1000, 667},
        {"half decode, odd sides", {3001, 2001}, 1200, 1200, 1200, 800},
        {"exactly twice the box", {2000, 1000}, 1000, 1000, 1000, 500},
        {"just under twice", {1999, 1000}, 1000, 1000, 1000, 500},
        {"four times, shrunk on load", {4000, 2000}, 1000, 1000, 1000, 500},
        {"tagged portrait", {3000, 2000, 3, 6}, 1000, 1000, 667, 1000},
        {"tall box", {3000, 2000}, 4000, 800, 1200, 800},
        {"png", {3000, 2000, 3, 1, ".png"}, 1000, 1000, 1000, 667},
        {"small enough", {800, 600}, 1000, 1000, 800, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path source = make(std::string("render") + row.picture.suffix, row.picture);
        Error error;
        auto jpeg = Image::renderFile(source, row.boxWidth, row.boxHeight, {0.9, true}, &error);
        ASSERT_TRUE(jpeg) << error.description();
        // The size reported beside the data and the size in the encoded header are checked
        // separately, since they could disagree.
        EXPECT_EQ(jpeg->width, row.width);
        EXPECT_EQ(jpeg->height, row.height);
        Decoded d = inspect(jpeg->data);
        EXPECT_EQ(d.width, row.width);
        EXPECT_EQ(d.height, row.height);
        EXPECT_EQ(d.orientation, 1);
    }
    // Three times the box, so the cut file goes through the half-size decode.
    fs::path whole = make("whole.jpg", {3000, 2000});
    std::string bytes = slurp(whole);
    fs::path cut = dir_ / "cut.jpg";
    spit(cut, bytes.substr(0, bytes.size() / 2));
    Error error;
    EXPECT_FALSE(Image::renderFile(cut, 1000, 1000, {0.9, true}, &error));
    EXPECT_EQ(error.domain, kImageErrorDomain);
}

// libvips compiles a resize's vector code when the resize is built and frees it when it is
// disposed; liborc 0.4.33 is not safe for either on two threads at once. Renders side by side
// must take the lock around both (the heap corruption it prevents shows as a crash or an
// AddressSanitizer report here, on some runs).
TEST_F(ImageTest, RendersSideBySideCompileAndFreeVectorCodeUnderTheLock) {
    // With this variable set libvips makes no vector code, so the lock would not be used and the
    // count below could not be met.
    if (std::getenv("VIPS_NOVECTOR")) GTEST_SKIP() << "vector code is turned off";
    fs::path photo = make("wide.jpg", {1200, 800});
    // The counter keeps running across calls, so the test compares the difference. It is read
    // after the photo is made, which leaves that work out.
    uint64_t before = vectorCodeLockUses();
    std::vector<std::thread> threads;
    std::atomic<int> rendered{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // With i below 7 the 48 box widths all differ, from 300 to 354, and for this 1200 x
            // 800 photo the width sets the scale. Every render thus needs a resize of its own, not
            // one already cached.
            for (int i = 0; i < 6; ++i)
                if (auto jpeg = Image::renderFile(photo, 300 + 7 * t + i, 300, {0.8, false}))
                    ++rendered;
            // The thread's last call on images, after its final render.
            Image::finishThread();
        });
    for (auto& thread : threads) thread.join();
    // 8 threads with 6 renders each. Failures inside the threads show up here as a lower count.
    EXPECT_EQ(rendered.load(), 48);
    // Each render compiles its resize's code and frees it again: at least two uses each.
    EXPECT_GE(vectorCodeLockUses() - before, 96u);
}

}  // namespace
}  // namespace trovel
