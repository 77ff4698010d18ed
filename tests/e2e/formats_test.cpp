// trovel upload of HEIC, AVIF, WebP, TIFF, PNG and GIF photos: each goes to the service as a
// JPEG at the export size with its caption and keywords, or, with "TrovelSendOriginals", as
// its own file where the service keeps the format.
#include "host/formats.h"

#include "e2e/trovel_run.h"
#include "platform/crypto.h"
#include "platform/image.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using e2e::Result;

struct Kind {
    const char* extension;
    uint32_t format;
    bool keptAsIs;
};
constexpr Kind kKinds[] = {
    {"heic", host::kFormatHeic, true},  {"avif", host::kFormatAvif, false},
    {"webp", host::kFormatWebp, false}, {"tif", host::kFormatTiff, false},
    {"png", host::kFormatPng, true},    {"gif", host::kFormatGif, true},
};

class Formats : public e2e::TrovelRun {
protected:
    // A 600 by 400 photo with a caption and keywords, converted by the vips program into the
    // format of its extension (XMP and EXIF go with it where the format holds them).
    fs::path photo(const fs::path& folder, const Kind& kind) {
        host::SamplePhoto sample;
        sample.width = 600;
        sample.height = 400;
        // The title is the file's stem: the service's file name is the title where there is one.
        sample.title = std::string("shot-") + kind.extension;
        sample.keywords = {"pier", kind.extension};
        sample.comment = std::string("Caption of the ") + kind.extension;
        fs::create_directories(folder);
        fs::path jpeg = home_.root() / (std::string("source-") + kind.extension + ".jpg");
        Error error;
        EXPECT_TRUE(host::writeSamplePhoto(jpeg, sample, &error)) << error.description();
        fs::path path = folder / (std::string("shot-") + kind.extension + "." + kind.extension);
        std::string command = "vips copy " + e2e::quote(jpeg.string()) + " " +
                              e2e::quote(path.string()) + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // Uploads the folder to the gallery; the service's images by the extension of the photo
    // each came from (its file name is the photo's title, "shot-<extension>"), and what trovel
    // wrote to stderr.
    std::map<std::string, nlohmann::json> upload(const fs::path& folder, uint64_t id,
                                                 std::string& err) {
        Result up = run({"upload", folder.string(), "--gallery", std::to_string(id)});
        EXPECT_EQ(up.status, 0) << up.out << up.err;
        err = up.err;
        std::map<std::string, nlohmann::json> out;
        for (const auto& image : images(id))
            out[fs::path(image.value("FileName", "")).stem().string().substr(5)] = image;
        EXPECT_EQ(out.size(), std::size(kKinds)) << images(id);
        return out;
    }
};

TEST_F(Formats, EachFormatGoesUpAsAJpegAtTheExportSizeWithItsCaptionAndKeywords) {
    login();
    uint64_t id = createGallery("Formats");
    fs::path folder = home_.root() / "phone";
    for (const Kind& kind : kKinds) photo(folder, kind);
    ASSERT_EQ(run({"prefs", "set", "TroveliPhotoWidth", "300"}).status, 0);
    ASSERT_EQ(run({"prefs", "set", "TroveliPhotoHeight", "300"}).status, 0);
    ASSERT_EQ(run({"prefs", "set", "TrovelCaptionItems", "kExportKeyComments"}).status, 0);

    Result plan = run({"upload", folder.string(), "--gallery", std::to_string(id), "--dry-run"});
    EXPECT_NE(plan.out.find("6 photos \u00b7 6 converted to JPEG"), std::string::npos) << plan.out;
    std::string err;
    auto held = upload(folder, id, err);
    EXPECT_NE(err.find(": 6 photo(s) and movie(s)"), std::string::npos) << err;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.extension);
        const nlohmann::json& image = held.at(kind.extension);
        fs::path stored = image.value("StoredFile", "");
        EXPECT_EQ(host::stillFormatOfFile(stored), host::kFormatJpeg);
        auto info = Image::readInfo(stored);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, 300);
        EXPECT_EQ(info->height, 200);
        // GIF holds no XMP: only the file's name is known of it.
        if (kind.format == host::kFormatGif) continue;
        EXPECT_EQ(image.value("Caption", ""), std::string("Caption of the ") + kind.extension);
        std::string keywords = image.value("Keywords", "");
        EXPECT_NE(keywords.find("pier"), std::string::npos) << keywords;
        EXPECT_NE(keywords.find(kind.extension), std::string::npos) << keywords;
        auto metadata = host::readMetadata(stored);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->title, std::string("shot-") + kind.extension);
    }
}

TEST_F(Formats, OriginalsTheServiceKeepsGoUnchangedAndTheRestAreConverted) {
    login();
    uint64_t id = createGallery("Originals");
    fs::path folder = home_.root() / "originals";
    std::map<std::string, fs::path> sources;
    for (const Kind& kind : kKinds) sources[kind.extension] = photo(folder, kind);
    ASSERT_EQ(run({"prefs", "set", "TrovelSendOriginals", "true"}).status, 0);
    // The plan says which photos are converted, and from what.
    Result plan = run({"upload", folder.string(), "--gallery", std::to_string(id), "--dry-run"});
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("6 photos \u00b7 3 converted to JPEG"), std::string::npos) << plan.out;
    for (const char* kind : {"WEBP", "TIF", "AVIF"})
        EXPECT_NE(plan.out.find(std::string("new, ") + kind + " to JPEG"), std::string::npos)
            << kind << "\n"
            << plan.out;
    EXPECT_EQ(plan.out.find("HEIC to JPEG"), std::string::npos) << plan.out;

    std::string err;
    auto held = upload(folder, id, err);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.extension);
        const nlohmann::json& image = held.at(kind.extension);
        fs::path stored = image.value("StoredFile", "");
        if (kind.keptAsIs) {
            EXPECT_EQ(image.value("MD5Sum", ""),
                      crypto::md5HexOfFile(sources[kind.extension]).value_or("?"));
            EXPECT_EQ(host::stillFormatOfFile(stored), kind.format);
        } else {
            EXPECT_EQ(host::stillFormatOfFile(stored), host::kFormatJpeg);
        }
    }
}

TEST_F(Formats, AFolderOfHeicPhotosGoesUpWithTheKeywordsAndCaptionsOfTheirSidecars) {
    login();
    uint64_t id = createGallery("Phone");
    fs::path folder = home_.root() / "iphone";
    fs::create_directories(folder);
    fs::path plain = home_.root() / "plain.jpg";
    ASSERT_TRUE(host::writeSamplePhoto(plain, {}));
    // As a phone writes them (no caption or keywords inside), with the sidecars darktable
    // (IMG_0001.HEIC.xmp) and digiKam or Lightroom (IMG_0002.xmp) leave beside them.
    const char* sidecars[][2] = {{"IMG_0001.HEIC", "IMG_0001.HEIC.xmp"},
                                 {"IMG_0002.HEIC", "IMG_0002.xmp"}};
    int n = 1;
    for (const auto& [photo, sidecar] : sidecars) {
        std::string command = "vips copy " + e2e::quote(plain.string()) + " " +
                              e2e::quote((folder / photo).string() + "[strip]") + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ofstream(folder / sidecar)
            << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
               R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description )"
               R"(rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
               R"(xmlns:lr="http://ns.adobe.com/lightroom/1.0/"><dc:description><rdf:Alt>)"
               R"(<rdf:li xml:lang="x-default">Tram )"
            << n
            << R"(</rdf:li></rdf:Alt></dc:description><dc:subject><rdf:Bag><rdf:li>tram)"
               R"(</rdf:li></rdf:Bag></dc:subject><lr:hierarchicalSubject><rdf:Bag>)"
               R"(<rdf:li>Places|Portugal|Lisbon</rdf:li></rdf:Bag></lr:hierarchicalSubject>)"
               R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";
        ++n;
    }
    ASSERT_EQ(run({"prefs", "set", "TrovelCaptionItems", "kExportKeyComments"}).status, 0);
    Result up = run({"upload", folder.string(), "--gallery", std::to_string(id)});
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    EXPECT_NE(up.err.find(": 2 photo(s) and movie(s), 2 file(s) left out: 2 XMP sidecar (read "
                          "with its photo)"),
              std::string::npos)
        << up.err;
    auto held = images(id);
    ASSERT_EQ(held.size(), 2u) << held;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(held[i].value("Caption", ""), "Tram " + std::to_string(i + 1));
        std::string keywords = held[i].value("Keywords", "");
        EXPECT_NE(keywords.find("tram"), std::string::npos) << keywords;
        EXPECT_NE(keywords.find("Lisbon"), std::string::npos) << keywords;
        EXPECT_EQ(keywords.find("Places"), std::string::npos) << keywords;
    }
}

}  // namespace
}  // namespace trovel
