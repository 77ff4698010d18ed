// The host's selection: metadata read from XMP, IPTC and EXIF, sample photos read back exactly,
// files left out by name, movies and the format codes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// exiv2 0.27's interface hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <functional>

#include "host/formats.h"
#include "host/local_files_host.h"
#include "host_test_support.h"

namespace trovel::host {
namespace {

namespace fs = std::filesystem;
using testing::HostTest;
using testing::spit;

// Edits a file's metadata with exiv2 directly, for combinations the sample writer does not make.
void editMetadata(const fs::path& path, const std::function<void(Exiv2::Image&)>& edit) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    edit(*image);
    image->writeMetadata();
}

struct MetadataCase {
    const char* name;
    SamplePhoto sample;
    std::function<void(Exiv2::Image&)> edit;
    std::string title;
    std::vector<std::string> keywords;
    std::optional<std::string> comments;
    std::optional<std::string> latitude;
    std::optional<std::string> longitude;
};

SamplePhoto described(MetadataBlocks blocks, std::optional<double> lat = {},
                      std::optional<double> lon = {}) {
    SamplePhoto s;
    s.width = 320;
    s.height = 240;
    s.title = "Harbour at dusk";
    s.keywords = {"harbour", "boats", "Wellington"};
    s.comment = "Taken from the hill";
    s.latitude = lat;
    s.longitude = lon;
    s.blocks = blocks;
    return s;
}

TEST_F(HostTest, MetadataComesFromEachSourceInItsOrder) {
    const std::vector<std::string> all{"harbour", "boats", "Wellington"};
    std::vector<MetadataCase> cases{
        {"all", described({}, -41.3, 174.8), nullptr, "Harbour at dusk", all, "Taken from the hill",
         "41.300000 S", "174.800000 E"},
        {"xmp-only",
         described({true, false, false}),
         nullptr,
         "Harbour at dusk",
         all,
         "Taken from the hill",
         {},
         {}},
        {"iptc-only",
         described({false, true, false}),
         nullptr,
         "Harbour at dusk",
         all,
         "Taken from the hill",
         {},
         {}},
        // EXIF has no title or keywords: the file name stands in for the title.
        {"exif-only",
         described({false, false, true}, 48.8584, -2.2945),
         nullptr,
         "exif-only",
         {},
         "Taken from the hill",
         "48.858400 N",
         "2.294500 W"},
        {"none", described({false, false, false}), nullptr, "none", {}, {}, {}, {}},
        {"keywords-merged",
         described({false, true, false}),
         [](Exiv2::Image& image) {
             Exiv2::XmpArrayValue subjects(Exiv2::xmpBag);
             subjects.read("boats");  // also in IPTC: once only
             subjects.read("sunset");
             image.xmpData().add(Exiv2::XmpKey("Xmp.dc.subject"), &subjects);
         },
         "Harbour at dusk",
         {"harbour", "boats", "Wellington", "sunset"},
         "Taken from the hill",
         {},
         {}},
        {"xmp-before-iptc",
         described({false, true, false}),
         [](Exiv2::Image& image) {
             image.xmpData()["Xmp.dc.title"] = "lang=x-default XMP title";
             image.xmpData()["Xmp.dc.description"] = "lang=x-default XMP description";
         },
         "XMP title",
         all,
         "XMP description",
         {},
         {}},
        {"user-comment",
         described({false, false, false}),
         [](Exiv2::Image& image) {
             // Cameras pad the description with spaces; a blank one gives way to UserComment.
             image.exifData()["Exif.Image.ImageDescription"] = "          ";
             image.exifData()["Exif.Photo.UserComment"] = "charset=Ascii From the ferry";
         },
         "user-comment",
         {},
         "From the ferry",
         {},
         {}},
        {"latin1-iptc",
         described({false, false, false}),
         [](Exiv2::Image& image) {
             Exiv2::Iptcdatum keyword{Exiv2::IptcKey("Iptc.Application2.Keywords")};
             keyword.setValue("Z\xfcrich");
             image.iptcData().add(keyword);
         },
         "latin1-iptc",
         {"Z\xc3\xbcrich"},
         {},
         {},
         {}},
        {"south-west-no-seconds",
         described({false, false, true}, -33.5, -70.25),
         nullptr,
         "south-west-no-seconds",
         {},
         "Taken from the hill",
         "33.500000 S",
         "70.250000 W"},
    };
    std::vector<fs::path> files;
    for (auto& c : cases) {
        files.push_back(sample(std::string(c.name) + ".jpg", c.sample));
        if (c.edit) editMetadata(files.back(), c.edit);
    }
    LocalFilesHost host(files);
    ASSERT_EQ(host.imageCount(), cases.size());
    EXPECT_TRUE(host.skippedFiles().empty());
    for (uint32_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.imageTitleAtIndex(i), c.title);
        EXPECT_EQ(host.imageKeywordsAtIndex(i), c.keywords);
        EXPECT_EQ(host.imageCommentsAtIndex(i), c.comments);
        nlohmann::json exif = host.imageExifPropertiesAtIndex(i);
        ASSERT_TRUE(exif.is_object());
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!exif.contains(key)) return std::nullopt;
            return exif[key].get<std::string>();
        };
        EXPECT_EQ(text("Latitude"), c.latitude);
        EXPECT_EQ(text("Longitude"), c.longitude);
        EXPECT_EQ(host.imageSizeAtIndex(i).width, 320);
        EXPECT_EQ(host.imageSizeAtIndex(i).height, 240);
        EXPECT_FALSE(host.originalIsMovieAtIndex(i));
        EXPECT_EQ(host.sourcePathAtIndex(i), files[i].string());
        EXPECT_EQ(host.imageFileNameAtIndex(i), files[i].filename().string());
    }
}

TEST_F(HostTest, SamplePhotoReadsBackAsWritten) {
    SamplePhoto s;
    s.title = "Ünïcode title – with dash";
    s.keywords = {"one", "two words", "drei"};
    s.comment = "A comment\nover two lines";
    s.latitude = -41.2865;
    s.longitude = 174.7762;
    fs::path path = sample("sample.jpg", s);
    auto size = fs::file_size(path);
    // A few hundred kilobytes, as the demo's uploads should be.
    EXPECT_GT(size, 100u * 1024);
    EXPECT_LT(size, 1024u * 1024);
    Error error;
    auto m = readMetadata(path, &error);
    ASSERT_TRUE(m) << error.description();
    EXPECT_EQ(m->title, s.title);
    EXPECT_EQ(m->keywords, s.keywords);
    EXPECT_EQ(m->comments, s.comment);
    EXPECT_EQ(m->exif.value("Latitude", ""), "41.286500 S");
    EXPECT_EQ(m->exif.value("Longitude", ""), "174.776200 E");
    EXPECT_EQ(m->exif.value("Software", ""), "Trovel sample");
    EXPECT_EQ(m->exif.value("ImageDescription", ""), *s.comment);
    // Equal seeds, equal pictures; another seed, another picture.
    SamplePhoto other = s;
    EXPECT_EQ(testing::slurp(sample("again.jpg", s)), testing::slurp(path));
    other.seed = 2;
    EXPECT_NE(testing::slurp(sample("other.jpg", other)), testing::slurp(path));
}

TEST_F(HostTest, UnreadableFilesAreLeftOutByName) {
    fs::path good1 = sample("good1.jpg", testing::sized(64, 48));
    fs::path corrupt = dir / "corrupt.jpg";
    spit(corrupt, "this is not a JPEG at all, only text with a picture's name");
    fs::path missing = dir / "missing.jpg";
    fs::path folder = dir / "folder.jpg";
    fs::create_directory(folder);
    fs::path empty = dir / "empty.png";
    spit(empty, "");
    fs::path good2 = sample("good2.jpg", testing::sized(64, 48));

    LocalFilesHost host({good1, corrupt, missing, folder, empty, good2});
    ASSERT_EQ(host.imageCount(), 2u);
    EXPECT_EQ(host.sourcePathAtIndex(0), good1.string());
    EXPECT_EQ(host.sourcePathAtIndex(1), good2.string());

    struct Expected {
        fs::path path;
        long code;
    };
    std::vector<Expected> expected{{corrupt, kHostFileUnreadable},
                                   {missing, kHostFileMissing},
                                   {folder, kHostFileMissing},
                                   {empty, kHostFileUnreadable}};
    ASSERT_EQ(host.skippedFiles().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path.string());
        const SkippedFile& skipped = host.skippedFiles()[i];
        EXPECT_EQ(skipped.path, expected[i].path);
        EXPECT_TRUE(skipped.error.is(kHostErrorDomain, expected[i].code))
            << skipped.error.description();
        EXPECT_NE(skipped.error.localizedDescription().find(expected[i].path.string()),
                  std::string::npos)
            << skipped.error.localizedDescription();
    }
    EXPECT_THROW(host.imageTitleAtIndex(2), ConsistencyError);
}

// Root reads a file whatever its mode: while one lives, the calling thread (and the threads it
// starts) gives up that power, so a file of mode 000 is as closed to it as to any user.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~WithoutReadOverride() {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool active_ = false;
};

TEST_F(HostTest, FilesThatCannotBeOpenedAreLeftOutWithTheSystemsReason) {
    fs::path closed = sample("closed.jpg", testing::sized(64, 48));
    fs::permissions(closed, fs::perms::none);
    fs::path loop = dir / "loop.jpg";
    fs::create_symlink(dir / "round.jpg", loop);
    fs::create_symlink(loop, dir / "round.jpg");
    fs::path good = sample("good.jpg", testing::sized(64, 48));

    WithoutReadOverride notRoot;
    ASSERT_FALSE(std::ifstream(closed)) << "the test cannot close a file to itself";
    LocalFilesHost host({closed, loop, good});
    ASSERT_EQ(host.imageCount(), 1u);
    // One line with the system's own words: not a decoder's message once for each format it
    // tried, nor "no such file" for a file that is there.
    const std::pair<fs::path, std::string> expected[] = {
        {closed, "Cannot read " + closed.string() + ": Permission denied"},
        {loop, "Cannot read " + loop.string() + ": Too many levels of symbolic links"},
    };
    ASSERT_EQ(host.skippedFiles().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SkippedFile& skipped = host.skippedFiles()[i];
        EXPECT_EQ(skipped.path, expected[i].first);
        EXPECT_TRUE(skipped.error.is(kHostErrorDomain, kHostFileUnreadable))
            << skipped.error.description();
        EXPECT_EQ(skipped.error.localizedDescription(), expected[i].second);
    }
}

TEST_F(HostTest, RelativeNamesBecomeAbsolutePaths) {
    sample("relative.jpg", testing::sized(32, 32));
    fs::path before = fs::current_path();
    fs::current_path(dir);
    LocalFilesHost host({"relative.jpg"});
    fs::current_path(before);
    ASSERT_EQ(host.imageCount(), 1u);
    EXPECT_EQ(host.sourcePathAtIndex(0), (dir / "relative.jpg").string());
}

TEST_F(HostTest, MoviesAreReportedWithTheirFormats) {
    struct MovieCase {
        const char* name;
        uint32_t format;
        const char* extension;
    };
    std::vector<MovieCase> cases{
        {"clip.mp4", fourCC("mpg4"), "mp4"},  {"CLIP2.MOV", fourCC("MooV"), "mov"},
        {"phone.m4v", fourCC("M4V "), "m4v"}, {"old.avi", fourCC("VfW "), "avi"},
        {"film.mkv", fourCC("MKV "), "mkv"},  {"web.webm", fourCC("WEBM"), "webm"},
    };
    std::vector<fs::path> files;
    for (const auto& c : cases) {
        files.push_back(dir / c.name);
        spit(files.back(), std::string("movie bytes of ") + c.name);
    }
    files.push_back(sample("still.jpg", testing::sized(40, 30)));
    LocalFilesHost host(files);
    ASSERT_EQ(host.imageCount(), cases.size() + 1);
    for (uint32_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(host.originalIsMovieAtIndex(i));
        EXPECT_EQ(host.originalImageFormatAtIndex(i), cases[i].format);
        EXPECT_EQ(host.getExtensionForImageFormat(host.originalImageFormatAtIndex(i)),
                  cases[i].extension);
        EXPECT_EQ(host.imageTitleAtIndex(i), fs::path(cases[i].name).stem().string());
        EXPECT_EQ(host.imageFileNameAtIndex(i), cases[i].name);
    }
    EXPECT_FALSE(host.originalIsMovieAtIndex(6));
    EXPECT_EQ(host.originalImageFormatAtIndex(6), kFormatJpeg);
}

TEST(HostFormats, CodesAndExtensions) {
    struct Row {
        const char* path;
        uint32_t movie;
    };
    for (const Row& row : std::vector<Row>{{"a.mp4", fourCC("mpg4")},
                                           {"a.MP4", fourCC("mpg4")},
                                           {"a.qt", fourCC("MooV")},
                                           {"a.mpeg", fourCC("MPEG")},
                                           {"a.jpg", 0},
                                           {"a", 0},
                                           {"a.", 0},
                                           {".mp4", 0}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(movieFormatForPath(row.path), row.movie);
    }
    EXPECT_EQ(extensionForFormat(kFormatJpeg), "jpg");
    EXPECT_EQ(extensionForFormat(fourCC("PNGf")), "png");
    EXPECT_EQ(extensionForFormat(fourCC("MPEG")), "mpg");
    EXPECT_EQ(extensionForFormat(fourCC("MooV")), "mov");
    EXPECT_EQ(extensionForFormat(0), "");
    EXPECT_EQ(stillFormatForLoader("jpegload_source"), kFormatJpeg);
    EXPECT_EQ(stillFormatForLoader("tiffload"), fourCC("TIFF"));
    EXPECT_EQ(stillFormatForLoader("svgload"), 0u);
}

TEST(HostFormats, QualityCodesMapToJpegQualities) {
    EXPECT_EQ(jpegQualityForExportCode(0), 50);
    EXPECT_EQ(jpegQualityForExportCode(1), 70);
    EXPECT_EQ(jpegQualityForExportCode(2), 85);
    EXPECT_EQ(jpegQualityForExportCode(3), 95);
    for (int32_t bad : {-1, 4, 99}) {
        SCOPED_TRACE(bad);
        try {
            jpegQualityForExportCode(bad);
            ADD_FAILURE() << "no exception";
        } catch (const ConsistencyError& e) {
            EXPECT_STREQ(e.what(), "Invalid export quality");
        }
    }
}

}  // namespace
}  // namespace trovel::host
