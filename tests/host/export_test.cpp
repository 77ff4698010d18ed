// Exporting photos: JPEG renders into the box, metadata kept or stripped, the quality codes,
// other picture formats, movies copied, and the thumbnails made once and reused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "host/formats.h"
#include "host/local_files_host.h"
#include "host_test_support.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/image.h"

namespace trovel::host {
namespace {

namespace fs = std::filesystem;
using testing::HostTest;
using testing::slurp;
using testing::spit;

// The defaults suit most tests: quality code 2 and metadata 3, which keeps the metadata, where 0
// strips it.
ImageExportOptions box(int width, int height, int32_t quality = 2, int32_t metadata = 3) {
    ImageExportOptions o;
    o.quality = quality;
    o.width = width;
    o.height = height;
    o.metadata = metadata;
    return o;
}

// Both coordinates are negative, so an export that lost the sign would show the wrong hemisphere
// letter.
SamplePhoto described(int width, int height) {
    SamplePhoto s;
    s.width = width;
    s.height = height;
    s.title = "Tower";
    s.keywords = {"tower", "city"};
    s.comment = "From below";
    s.latitude = -41.3;
    s.longitude = -72.5;
    return s;
}

// The first value of the first quantisation table (the luminance DC step) of a baseline JPEG.
int firstQuantValue(const std::string& jpeg) {
    // Starts at 2 to pass the start-of-image marker. After FF DB come two length bytes and one
    // byte for precision and table number, which puts the first value at i + 5; the loop bound
    // keeps that access inside the string.
    for (size_t i = 2; i + 5 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
            static_cast<unsigned char>(jpeg[i + 1]) == 0xDB)
            return static_cast<unsigned char>(jpeg[i + 5]);
    // No table found; this matches none of the expected values.
    return -1;
}

// One photo of 1600 by 1200 is exported into four boxes, and each result is checked for size,
// checksums and metadata.
TEST_F(HostTest, ExportRendersIntoTheBoxWithMetadataKeptOrStripped) {
    fs::path source = sample("tower.jpg", described(1600, 1200));
    LocalFilesHost host({source}, testing::hostOptions(0, false));
    struct Case {
        const char* name;
        int width, height;
        int32_t metadata;
        int expectedWidth, expectedHeight;
    };
    // The smaller of the two ratios decides. For the tall box these are 300/1600 = 0.1875 and
    // 1000/1200, so the result is 300 by 225. A box larger than the photo leaves it at 1600 by
    // 1200.
    for (const Case& c : std::vector<Case>{{"kept", 800, 800, 3, 800, 600},
                                           {"stripped", 800, 800, 0, 800, 600},
                                           {"tall box", 300, 1000, 3, 300, 225},
                                           {"never enlarged", 99999, 99999, 3, 1600, 1200}}) {
        SCOPED_TRACE(c.name);
        // The extension says nothing about the format, so the JPEG found below comes from the
        // options and not from the name.
        fs::path dest = dir / (std::string(c.name) + ".out");
        ASSERT_TRUE(
            host.exportImageAtIndex(0, dest.string(), box(c.width, c.height, 2, c.metadata)));
        auto info = Image::readInfo(dest);
        ASSERT_TRUE(info);
        // rfind with position 0 is a test for a prefix: the loader's name has to begin with
        // jpegload.
        EXPECT_EQ(info->loader.rfind("jpegload", 0), 0u) << info->loader;
        EXPECT_EQ(info->width, c.expectedWidth);
        EXPECT_EQ(info->height, c.expectedHeight);
        EXPECT_EQ(host.lastExportedImageSize().width, c.expectedWidth);
        EXPECT_EQ(host.lastExportedImageSize().height, c.expectedHeight);
        // The sums the upload sends with the file, taken on the render thread: of these very
        // bytes, and of the photo they were made from.
        EXPECT_EQ(host.lastExportedChecksums().written, crypto::md5HexOfFile(dest).value());
        EXPECT_EQ(host.lastExportedChecksums().source, crypto::md5HexOfFile(source).value());

        // Opened with exiv2 directly, because the stripped case has to show that the blocks
        // themselves are empty, not just the fields readMetadata picks out.
        Exiv2::Image::AutoPtr written = Exiv2::ImageFactory::open(dest.string());
        written->readMetadata();
        if (c.metadata == 0) {
            EXPECT_TRUE(written->exifData().empty());
            EXPECT_TRUE(written->xmpData().empty());
            EXPECT_TRUE(written->iptcData().empty());
            continue;
        }
        auto m = readMetadata(dest);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->title, "Tower");
        EXPECT_EQ(m->keywords, (std::vector<std::string>{"tower", "city"}));
        EXPECT_EQ(m->comments, "From below");
        // The sign of the coordinate becomes a letter: -41.3 reads back as 41.300000 S.
        EXPECT_EQ(m->exif.value("Latitude", ""), "41.300000 S");
        EXPECT_EQ(m->exif.value("Longitude", ""), "72.500000 W");
    }
}

// Reads the quality back from the file itself, by way of its first quantisation value, and expects
// a larger file for each higher code.
TEST_F(HostTest, QualityCodesGiveTheirJpegQuality) {
    fs::path source = sample("q.jpg", testing::sized(400, 300));
    LocalFilesHost host({source}, testing::hostOptions(0, false));
    // libjpeg scales its standard tables (first value 16) by 200 - 2Q percent for Q >= 50.
    struct Row {
        int32_t code;
        int firstQuant;
    };
    uint64_t previousSize = 0;
    // A first value of 16 is the standard table at 100 percent, Q = 50. Code 1 gives 10, as Q = 70
    // does: 200 - 140 = 60 percent, and 16 * 0.6 = 9.6 is rounded up.
    for (const Row& row : std::vector<Row>{{0, 16}, {1, 10}, {2, 5}, {3, 2}}) {
        SCOPED_TRACE(row.code);
        fs::path dest = dir / format("q%d.jpg", row.code);
        // The box is as wide as the photo, so all four exports have the same pixels and their
        // sizes differ through quality alone.
        ASSERT_TRUE(host.exportImageAtIndex(0, dest.string(), box(400, 400, row.code)));
        std::string bytes = slurp(dest);
        EXPECT_EQ(firstQuantValue(bytes), row.firstQuant);
        EXPECT_GT(bytes.size(), previousSize);
        previousSize = bytes.size();
    }
    // The codes just outside 0 to 3. They throw, unlike a failed render, which returns false.
    for (int32_t bad : {-1, 4}) {
        SCOPED_TRACE(bad);
        try {
            host.exportImageAtIndex(0, (dir / "bad.jpg").string(), box(400, 400, bad));
            ADD_FAILURE() << "no exception";
        } catch (const ConsistencyError& e) {
            EXPECT_STREQ(e.what(), "Invalid export quality");
        }
    }
    // The code is refused before a file appears at the destination.
    EXPECT_FALSE(fs::exists(dir / "bad.jpg"));
}

// The turned photo has to come out with its pixels upright, and the PNG as a JPEG, each fitted
// into its box by the size it is shown at.
TEST_F(HostTest, TurnedPhotosAndOtherFormatsExportUprightAsJpeg) {
    fs::path turned = sample("turned.jpg", testing::sized(400, 300));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(turned.string());
    image->readMetadata();
    // The pixels stay 400 by 300; only the tag says to show them as 300 by 400, which is the size
    // the host reports below.
    image->exifData()["Exif.Image.Orientation"] = uint16_t(6);  // a quarter turn clockwise
    image->writeMetadata();

    fs::path png = dir / "plain.png";
    auto picture = Image::pattern(300, 200, 7);
    ASSERT_TRUE(picture);
    VipsImage* decoded = nullptr;
    // The pattern is encoded as a JPEG in memory first, then decoded by libvips and saved as the
    // PNG.
    auto jpeg = picture->encodeJpeg({});
    ASSERT_TRUE(jpeg);
    // libvips does not copy this buffer and may decode it only when the pixels are needed, so jpeg
    // has to live until the picture is written out.
    decoded = vips_image_new_from_buffer(jpeg->data(), jpeg->size(), "", nullptr);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(vips_image_write_to_file(decoded, png.c_str(), nullptr), 0);
    // The test owns this reference and gives it back once the file is written.
    g_object_unref(decoded);

    LocalFilesHost host({turned, png}, testing::hostOptions(0, false));
    ASSERT_EQ(host.imageCount(), 2u);
    EXPECT_EQ(host.imageSizeAtIndex(0).width, 300);
    EXPECT_EQ(host.imageSizeAtIndex(0).height, 400);
    EXPECT_EQ(host.originalImageFormatAtIndex(1), fourCC("PNGf"));
    EXPECT_EQ(host.getExtensionForImageFormat(fourCC("PNGf")), "png");
    EXPECT_EQ(host.imageTitleAtIndex(1), "plain");

    // Shown at 300 by 400, the photo is halved by its height to 150 by 200. The orientation must
    // then be 1, or a viewer would turn the upright pixels once more.
    ASSERT_TRUE(host.exportImageAtIndex(0, (dir / "turned.out").string(), box(200, 200)));
    auto info = Image::readInfo(dir / "turned.out");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 150);
    EXPECT_EQ(info->height, 200);
    EXPECT_EQ(info->orientation, 1);

    // 300 by 200 is halved to 150 by 100.
    ASSERT_TRUE(host.exportImageAtIndex(1, (dir / "png.out").string(), box(150, 150)));
    info = Image::readInfo(dir / "png.out");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->loader.rfind("jpegload", 0), 0u);
    EXPECT_EQ(info->width, 150);
    EXPECT_EQ(info->height, 100);
}

// The bytes from the start of the first scan on: the picture itself, past every metadata
// segment.
std::string scanOf(const std::string& jpeg) {
    // Looks for FF DA, the start-of-scan marker, and returns everything from there on. An empty
    // result means no scan was found.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
            static_cast<unsigned char>(jpeg[i + 1]) == 0xDA)
            return jpeg.substr(i);
    return {};
}

// Each row pairs a photo and its options with one of three outcomes, told apart by comparing the
// bytes sent with the original's, first whole and then from the scan on.
TEST_F(HostTest, OriginalsThatFitAreSentAsTheyAre) {
    fs::path jpeg = sample("original.jpg", described(800, 600));
    fs::path turned = sample("turned.jpg", described(400, 300));
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(turned.string());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->writeMetadata();
    }
    // WebP: a format the service converts, so never sent as the original.
    fs::path png = dir / "plain.webp";
    {
        auto picture = Image::pattern(300, 200, 7);
        ASSERT_TRUE(picture);
        auto bytes = picture->encodeJpeg({});
        VipsImage* decoded = vips_image_new_from_buffer(bytes->data(), bytes->size(), "", nullptr);
        ASSERT_NE(decoded, nullptr);
        // libvips picks the format from the suffix, so this writes a WebP although the variable is
        // called png.
        ASSERT_EQ(vips_image_write_to_file(decoded, png.c_str(), nullptr), 0);
        g_object_unref(decoded);
    }
    // Untouched means the same bytes; stripped, the same scan with the metadata gone; rendered, a
    // picture that was encoded anew.
    enum Outcome { kUntouched, kStripped, kRendered };
    struct Row {
        const char* name;
        bool sendOriginals;
        uint32_t index;  // 0 the JPEG, 1 the turned JPEG, 2 the WebP
        ImageExportOptions options;
        Outcome outcome;
    } rows[] = {
        {"largest size, metadata kept", true, 0, box(99999, 99999, 3, 3), kUntouched},
        {"fits a smaller box", true, 0, box(800, 800, 0, 3), kUntouched},
        {"largest size, metadata off", true, 0, box(99999, 99999, 3, 0), kStripped},
        {"turned, metadata kept", true, 1, box(99999, 99999, 3, 3), kUntouched},
        // Without its orientation tag it would show on its side.
        {"turned, metadata off", true, 1, box(99999, 99999, 3, 0), kRendered},
        {"larger than the box", true, 0, box(400, 400, 3, 3), kRendered},
        {"a WebP, which the service converts", true, 2, box(99999, 99999, 3, 3), kRendered},
        {"preference off", false, 0, box(99999, 99999, 3, 3), kRendered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // sendOriginals is an option of the host and not of the export call, so each row makes a
        // host of its own.
        HostOptions o = testing::hostOptions(0, false);
        o.sendOriginals = row.sendOriginals;
        LocalFilesHost host({jpeg, turned, png}, o);
        fs::path source = host.sourcePathAtIndex(row.index);
        fs::path dest = dir / (std::string(row.name) + ".out");
        ASSERT_TRUE(host.exportImageAtIndex(row.index, dest.string(), row.options));
        std::string sent = slurp(dest), original = slurp(source);
        auto info = Image::readInfo(dest);
        ASSERT_TRUE(info);
        // Compared with the width as shown: the turned photo sent untouched is stored 400 wide,
        // but its tag makes it 300.
        EXPECT_EQ(host.lastExportedImageSize().width, info->displayWidth());
        // A file the host did not render has no sums from it: the exporter reads the file.
        if (row.outcome == kUntouched) {
            EXPECT_EQ(host.lastExportedChecksums().written, "");
            EXPECT_EQ(host.lastExportedChecksums().source, "");
        }
        Exiv2::Image::AutoPtr written = Exiv2::ImageFactory::open(dest.string());
        written->readMetadata();
        switch (row.outcome) {
            case kUntouched:
                EXPECT_EQ(sent, original);
                break;
            case kStripped:
                EXPECT_NE(sent, original);
                // An equal scan proves that the metadata was removed without decoding the picture,
                // so no quality was lost.
                EXPECT_EQ(scanOf(sent), scanOf(original)) << "the picture was encoded again";
                // Two files without a scan would also compare equal above, so an empty one is
                // ruled out.
                EXPECT_FALSE(scanOf(sent).empty());
                EXPECT_TRUE(written->exifData().empty());
                EXPECT_TRUE(written->xmpData().empty());
                EXPECT_TRUE(written->iptcData().empty());
                break;
            case kRendered:
                EXPECT_NE(scanOf(sent), scanOf(original));
                // The turned photo without metadata relies on this: its pixels were turned, so
                // nothing is lost with the tag.
                EXPECT_EQ(info->orientation, 1);
                // Has real force in the 400 by 400 row, where the original is 800 wide.
                EXPECT_LE(info->width, row.options.width);
                break;
        }
    }
}

TEST_F(HostTest, MoviesAreCopiedAndOtherFormatsRefused) {
    fs::path movie = dir / "clip.mov";
    // The literal is split after \x14 because the f of ftyp is a hex digit and would be taken into
    // the escape. The length 22 is given because the text begins with null characters, which would
    // otherwise end the string at once.
    std::string bytes(
        "\0\0\0\x14"
        "ftypqt  movie data",
        22);
    spit(movie, bytes);
    fs::path still = sample("s.jpg", testing::sized(64, 64));
    LocalFilesHost host({movie, still}, testing::hostOptions(0, false));
    // The box has no effect on a movie: the copy is the same byte for byte.
    ASSERT_TRUE(host.exportImageAtIndex(0, (dir / "copy.mov").string(), box(100, 100)));
    EXPECT_EQ(slurp(dir / "copy.mov"), bytes);

    ImageExportOptions png = box(100, 100);
    // Another output format is turned down with false and no file, where a bad quality code
    // throws.
    png.format = fourCC("PNGf");
    EXPECT_FALSE(host.exportImageAtIndex(1, (dir / "s.png").string(), png));
    EXPECT_FALSE(fs::exists(dir / "s.png"));
    // A destination that cannot be written fails the call.
    EXPECT_FALSE(
        host.exportImageAtIndex(1, (dir / "no-such-folder" / "s.jpg").string(), box(100, 100)));
}

// Three photos go bad in different ways and a fourth stays good. The reason kept by the host must
// name the user's photo, and a later success must clear it.
TEST_F(HostTest, ARenderThatFailsIsReported) {
    // A sound header over a body cut short: the selection keeps it, the render fails.
    fs::path source = sample("cut.jpg", testing::sized(640, 480));
    std::string whole = slurp(source);
    fs::path cut = dir / "cut-short.jpg";
    // The first third still holds the header, so the photo has a size and is accepted.
    spit(cut, whole.substr(0, whole.size() / 3));
    fs::path gone = sample("gone.jpg", testing::sized(64, 64));
    fs::path replaced = sample("replaced.jpg", testing::sized(64, 64));
    fs::path fine = sample("fine.jpg", testing::sized(64, 64));
    LocalFilesHost host({cut, gone, replaced, fine}, testing::hostOptions(0, false));
    ASSERT_EQ(host.imageCount(), 4u);
    // Removed and overwritten only after the host has taken them in, as otherwise they could be
    // left out of the selection and the indexes in the table would shift.
    fs::remove(gone);
    spit(replaced, "a text the user saved over the photo");
    struct Row {
        const char* name;
        uint32_t index;
        ImageExportOptions options;
        std::string why;  // after "Cannot read <the photo's path>: "; empty: libvips' words
    };
    const Row rows[] = {
        {"gone since it was added", 1, box(64, 64), ""},
        // libvips may patch a short JPEG with grey while it shrinks; a whole-size render fails.
        {"cut short", 0, box(99999, 99999), ""},
        {"no longer a JPEG", 2, box(64, 64), "not a JPEG file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path out = dir / (std::string(row.name) + ".out");
        EXPECT_FALSE(host.exportImageAtIndex(row.index, out.string(), row.options));
        // A failed render leaves no partial file at the destination.
        EXPECT_FALSE(fs::exists(out));
        // The user's photo and what is wrong with it; the export's file is no concern of theirs.
        std::string said = host.lastExportFailure();
        std::string start = "Cannot read " + host.sourcePathAtIndex(row.index) + ": ";
        // An ASSERT, because the substr below throws if the text is shorter than its expected
        // start.
        ASSERT_EQ(said.substr(0, start.size()), start) << said;
        std::string why = said.substr(start.size());
        if (!row.why.empty()) {
            // Here the exact words are checked; with an empty why only their form is, since they
            // come from libvips.
            EXPECT_EQ(why, row.why);
        } else {
            // One line of libvips', without the name of its part ("VipsJpeg: ").
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
            EXPECT_NE(why.substr(0, 4), "Vips") << why;
        }
        // The destination is the exporter's own business and must not turn up in the message.
        EXPECT_EQ(said.find(out.string()), std::string::npos) << said;
    }
    // A success after them leaves no reason behind.
    ASSERT_TRUE(host.exportImageAtIndex(3, (dir / "fine.out").string(), box(64, 64)));
    EXPECT_EQ(host.lastExportFailure(), "");
}

// Follows one thumbnail from the first question through a second host over the same file to a
// change of the photo, watching path, file and folder.
TEST_F(HostTest, ThumbnailsAreMadeOnceInTheCacheAndReused) {
    fs::path a = sample("a.jpg", testing::sized(1000, 500));
    fs::path movie = dir / "m.mp4";
    spit(movie, "movie");
    fs::path thumbs = cache / "trovel" / "thumbnails";
    std::string first;
    {
        // Built with the default options, which put the thumbnails in the cache folder; nothing is
        // made until a path is asked for.
        LocalFilesHost host({a, movie});
        EXPECT_FALSE(fs::exists(thumbs)) << "made before anyone asked";
        first = host.thumbnailPathAtIndex(0);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(fs::path(first).parent_path(), thumbs);
        auto info = Image::readInfo(first);
        ASSERT_TRUE(info);
        // The longer side becomes 320: 1000 by 500 is scaled by 0.32 to 320 by 160.
        EXPECT_EQ(info->width, 320);
        EXPECT_EQ(info->height, 160);
        EXPECT_EQ(host.thumbnailPathAtIndex(0), first);
        struct stat st {};
        ASSERT_EQ(stat(thumbs.c_str(), &st), 0);
        // Only the owner may list or open the folder of thumbnails.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // The movie file holds only the word "movie", so no frame can come from it, yet the path
        // given leads to a readable image.
        std::string placeholder = host.thumbnailPathAtIndex(1);
        ASSERT_FALSE(placeholder.empty());
        EXPECT_TRUE(Image::readInfo(placeholder));
    }
    // Another host over the same file takes the cached one without writing it again.
    struct stat before {};
    ASSERT_EQ(stat(first.c_str(), &before), 0);
    {
        HostOptions elsewhere;
        // The same folder, this time named in the options, must lead to the same path as the
        // default did.
        elsewhere.thumbnailFolder = thumbs;
        LocalFilesHost host({a}, elsewhere);
        EXPECT_EQ(host.thumbnailPathAtIndex(0), first);
    }
    struct stat after {};
    ASSERT_EQ(stat(first.c_str(), &after), 0);
    // The inode would change if a new file were moved over the old one, and the modification time
    // if it were written in place; both must stay the same.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // A changed file gets a thumbnail of its own.
    sample("a.jpg", testing::sized(600, 600, 9));
    LocalFilesHost changed({a});
    std::string renewed = changed.thumbnailPathAtIndex(0);
    // The photo has the same path as before but other contents, so the path alone cannot decide
    // the thumbnail's name. A name used again would show the old picture.
    EXPECT_NE(renewed, first);
    auto info = Image::readInfo(renewed);
    ASSERT_TRUE(info);
    // The new photo is square, 600 by 600, so 320 by 320 shows that the thumbnail was made from
    // the new contents.
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 320);
    // No temporary files left behind.
    for (const auto& entry : fs::directory_iterator(thumbs))
        EXPECT_EQ(entry.path().extension(), ".jpg") << entry.path();
}

}  // namespace
}  // namespace trovel::host
