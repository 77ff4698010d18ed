// Photos in HEIC, AVIF, WebP, TIFF, PNG and GIF: told apart by their bytes, read with their
// metadata, rendered to JPEG in the export box, thumbnailed, sent as originals where the service
// keeps the format, and named with the reason when this system's libvips cannot read them.
#include "host/formats.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "host/local_files_host.h"
#include "host_test_support.h"
#include "platform/image.h"

namespace trovel::host {
namespace {

namespace fs = std::filesystem;
using testing::HostTest;
using testing::slurp;

ImageExportOptions box(int width, int height, int32_t metadata = 3) {
    ImageExportOptions o;
    o.quality = 2;
    o.width = width;
    o.height = height;
    o.metadata = metadata;
    return o;
}

struct Kind {
    const char* extension;
    uint32_t format;
    bool keptAsIs;  // the service stores it unconverted
};
constexpr Kind kKinds[] = {
    {"heic", kFormatHeic, true}, {"avif", kFormatAvif, false}, {"webp", kFormatWebp, false},
    {"tif", kFormatTiff, false}, {"png", kFormatPng, true},    {"gif", kFormatGif, true},
};

class FormatsTest : public HostTest {
protected:
    // A photo with a title, keywords and a caption, written by libvips in the format of the
    // extension (libvips carries the JPEG's XMP and EXIF where the format holds them).
    fs::path photoAs(const std::string& stem, const char* extension) {
        SamplePhoto s;
        s.width = 640;
        s.height = 480;
        s.title = "Harbour";
        s.keywords = {"harbour", "boats"};
        s.comment = "At dawn";
        fs::path jpeg = sample(stem + ".source.jpg", s);
        fs::path path = dir / (stem + "." + extension);
        VipsImage* image = vips_image_new_from_file(jpeg.c_str(), nullptr);
        EXPECT_NE(image, nullptr) << vips_error_buffer();
        if (!image) return path;
        EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
        g_object_unref(image);
        fs::remove(jpeg);
        return path;
    }
};

TEST_F(FormatsTest, EachFormatIsReadRenderedAsJpegAndThumbnailed) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.extension);
        fs::path path = photoAs(std::string("photo-") + kind.extension, kind.extension);
        EXPECT_EQ(stillFormatOfFile(path), kind.format);
        EXPECT_TRUE(canReadFormat(kind.format));

        LocalFilesHost host({path}, testing::hostOptions(0, false));
        ASSERT_EQ(host.imageCount(), 1u)
            << (host.skippedFiles().empty() ? std::string()
                                            : host.skippedFiles()[0].error.description());
        EXPECT_EQ(host.originalImageFormatAtIndex(0), kind.format);
        EXPECT_EQ(host.imageSizeAtIndex(0).width, 640);
        // GIF holds no XMP; the others keep what the photo said.
        if (kind.format != kFormatGif) {
            EXPECT_EQ(host.imageTitleAtIndex(0), "Harbour");
            EXPECT_EQ(host.imageKeywordsAtIndex(0), (std::vector<std::string>{"harbour", "boats"}));
            EXPECT_EQ(host.imageCommentsAtIndex(0), "At dawn");
        }

        fs::path out = dir / (std::string("out-") + kind.extension + ".jpg");
        ASSERT_TRUE(host.exportImageAtIndex(0, out.string(), box(320, 320)));
        auto info = Image::readInfo(out);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->loader.rfind("jpegload", 0), 0u) << info->loader;
        EXPECT_EQ(info->width, 320);
        EXPECT_EQ(info->height, 240);
        if (kind.format != kFormatGif) {
            auto written = readMetadata(out);
            ASSERT_TRUE(written);
            EXPECT_EQ(written->title, "Harbour") << "the render kept no metadata";
        }
        auto stripped = dir / (std::string("bare-") + kind.extension + ".jpg");
        ASSERT_TRUE(host.exportImageAtIndex(0, stripped.string(), box(320, 320, 0)));
        auto bare = readMetadata(stripped);
        ASSERT_TRUE(bare);
        EXPECT_FALSE(bare->title);

        std::string thumbnail = host.thumbnailPathAtIndex(0);
        ASSERT_FALSE(thumbnail.empty());
        auto small = Image::readInfo(thumbnail);
        ASSERT_TRUE(small);
        EXPECT_LE(std::max(small->width, small->height), 320);
    }
}

TEST_F(FormatsTest, OriginalsGoUnchangedOnlyInTheFormatsTheServiceKeeps) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.extension);
        fs::path path = photoAs(std::string("original-") + kind.extension, kind.extension);
        HostOptions o = testing::hostOptions(0, false);
        o.sendOriginals = true;
        LocalFilesHost host({path}, o);
        ASSERT_EQ(host.imageCount(), 1u);
        ImageExportOptions fits = box(99999, 99999);
        fs::path out = dir / (std::string("sent-") + kind.extension);
        ASSERT_TRUE(host.exportImageAtIndex(0, out.string(), fits));
        if (kind.keptAsIs) {
            EXPECT_EQ(slurp(out), slurp(path));
            EXPECT_EQ(host.exportedImageFormatAtIndex(0, fits), kind.format);
        } else {
            EXPECT_EQ(stillFormatOfFile(out), kFormatJpeg);
            EXPECT_EQ(host.exportedImageFormatAtIndex(0, fits), kFormatJpeg);
        }
        // Too large for the box: rendered, whatever the format.
        ImageExportOptions smaller = box(320, 320);
        EXPECT_EQ(host.exportedImageFormatAtIndex(0, smaller), kFormatJpeg);
        ASSERT_TRUE(host.exportImageAtIndex(0, out.string(), smaller));
        EXPECT_EQ(stillFormatOfFile(out), kFormatJpeg);
        // Without metadata only what exiv2 can rewrite goes as the original.
        ImageExportOptions bare = box(99999, 99999, 0);
        bool original = kind.format == kFormatPng;
        EXPECT_EQ(host.exportedImageFormatAtIndex(0, bare), original ? kind.format : kFormatJpeg);
        ASSERT_TRUE(host.exportImageAtIndex(0, out.string(), bare));
        EXPECT_EQ(stillFormatOfFile(out), original ? kind.format : kFormatJpeg);
        auto left = readMetadata(out);
        ASSERT_TRUE(left);
        EXPECT_FALSE(left->title);
    }
}

TEST_F(FormatsTest, FileKindsComeFromTheBytesNotTheName) {
    fs::path heic = photoAs("heic-named-avif", "heic");
    fs::path avif = photoAs("avif-named-heic", "avif");
    fs::rename(heic, dir / "a.avif");
    fs::rename(avif, dir / "b.heic");
    EXPECT_EQ(stillFormatOfFile(dir / "a.avif"), kFormatHeic);
    EXPECT_EQ(stillFormatOfFile(dir / "b.heic"), kFormatAvif);
    LocalFilesHost host({dir / "a.avif", dir / "b.heic"}, testing::hostOptions(0, false));
    ASSERT_EQ(host.imageCount(), 2u);
    EXPECT_EQ(host.originalImageFormatAtIndex(0), kFormatHeic);
    EXPECT_EQ(host.originalImageFormatAtIndex(1), kFormatAvif);
    EXPECT_EQ(host.getExtensionForImageFormat(kFormatAvif), "avif");

    // The brands of the file type box, whichever comes first.
    using namespace std::string_literals;
    testing::spit(dir / "generic-first.avif",
                  "\0\0\0\x18"
                  "ftypmif1\0\0\0\0mif1avif"s);
    testing::spit(dir / "generic.heic",
                  "\0\0\0\x18"
                  "ftypmif1\0\0\0\0mif1heic"s);
    EXPECT_EQ(stillFormatOfFile(dir / "generic-first.avif"), kFormatAvif);
    EXPECT_EQ(stillFormatOfFile(dir / "generic.heic"), kFormatHeic);
    testing::spit(dir / "text.heic", "not a picture at all, only words");
    testing::spit(dir / "short", "II");
    EXPECT_EQ(stillFormatOfFile(dir / "text.heic"), 0u);
    EXPECT_EQ(stillFormatOfFile(dir / "short"), 0u);
    EXPECT_EQ(stillFormatOfFile(dir / "missing"), 0u);
}

TEST_F(FormatsTest, AFormatThisSystemCannotReadIsListedWithThatReason) {
    fs::path heic = photoAs("phone", "heic");
    fs::path broken = dir / "broken.heic";
    {
        std::string bytes = slurp(heic);
        testing::spit(broken, bytes.substr(0, 40));  // the file type box and little more
    }
    // As on a system without libheif's module: libvips has no usable HEIF loader.
    vips_operation_block_set("VipsForeignLoadHeif", TRUE);
    EXPECT_FALSE(canReadFormat(kFormatHeic));
    EXPECT_TRUE(canReadFormat(kFormatWebp));
    LocalFilesHost host({heic}, testing::hostOptions(0, false));
    vips_operation_block_set("VipsForeignLoadHeif", FALSE);
    EXPECT_EQ(host.imageCount(), 0u);
    ASSERT_EQ(host.skippedFiles().size(), 1u);
    EXPECT_EQ(host.skippedFiles()[0].error.localizedDescription(),
              "Cannot read " + heic.string() +
                  ": this system cannot read HEIC photos (libvips has no loader for them)");

    // With the loader there, a damaged file is a damaged file.
    EXPECT_TRUE(canReadFormat(kFormatHeic));
    LocalFilesHost again({heic, broken}, testing::hostOptions(0, false));
    EXPECT_EQ(again.imageCount(), 1u);
    ASSERT_EQ(again.skippedFiles().size(), 1u);
    EXPECT_EQ(again.skippedFiles()[0].error.localizedDescription().find("this system cannot"),
              std::string::npos);
}

}  // namespace
}  // namespace trovel::host

// libx265 (writing the HEIC samples) keeps one block of its encoder to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:x265_malloc\n";
}
