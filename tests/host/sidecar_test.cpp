// XMP sidecars: keywords, title, caption and rating from photo.ext.xmp (darktable, digiKam) or
// photo.xmp (Lightroom) where the photo itself lacks them, the photo winning field by field.
#include <gtest/gtest.h>

#include "host/local_files_host.h"
#include "host/metadata.h"
#include "host_test_support.h"

namespace trovel::host {
namespace {

namespace fs = std::filesystem;
using testing::HostTest;
using testing::spit;

// An XMP packet as darktable and digiKam write them; empty arguments leave the field out.
std::string packet(const std::string& title, const std::vector<std::string>& subjects,
                   const std::vector<std::string>& hierarchical, const std::string& description,
                   const std::string& rating) {
    std::string x = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:lr="http://ns.adobe.com/lightroom/1.0/")";
    if (!rating.empty()) x += " xmp:Rating=\"" + rating + "\"";
    x += ">\n";
    if (!title.empty())
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title +
             "</rdf:li></rdf:Alt></dc:title>\n";
    if (!description.empty())
        x += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description +
             "</rdf:li></rdf:Alt></dc:description>\n";
    auto bag = [&](const char* name, const std::vector<std::string>& items) {
        if (items.empty()) return;
        x += std::string("<") + name + "><rdf:Bag>";
        for (const auto& item : items) x += "<rdf:li>" + item + "</rdf:li>";
        x += std::string("</rdf:Bag></") + name + ">\n";
    };
    bag("dc:subject", subjects);
    bag("lr:hierarchicalSubject", hierarchical);
    x += "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return x;
}

TEST_F(HostTest, SidecarsFillWhatThePhotoLacks) {
    SamplePhoto bare = testing::sized(200, 150);
    SamplePhoto titled = testing::sized(200, 150);
    titled.title = "Own title";
    titled.keywords = {"own"};
    const std::string dt =
        packet("Sidecar title", {"harbour", "Lisbon"},
               {"Places|Europe|Lisbon", "darktable|format|jpg", "boats"}, "Sidecar caption", "4");
    struct Row {
        const char* name;
        SamplePhoto photo;
        std::vector<std::pair<std::string, std::string>> sidecars;  // suffix, packet
        std::optional<std::string> title;
        std::vector<std::string> keywords;
        std::optional<std::string> comments;
        std::optional<long> rating;
    } rows[] = {
        {"darktable's photo.ext.xmp",
         bare,
         {{".jpg.xmp", dt}},
         "Sidecar title",
         // The hierarchy's leaves after the flat keywords, once each; darktable's own tags out.
         {"harbour", "Lisbon", "boats"},
         "Sidecar caption",
         4},
        {"digiKam's or Lightroom's photo.xmp",
         bare,
         {{".xmp", dt}},
         "Sidecar title",
         {"harbour", "Lisbon", "boats"},
         "Sidecar caption",
         4},
        {"both: photo.ext.xmp first, photo.xmp for what it lacks",
         bare,
         {{".jpg.xmp", packet("First", {}, {}, "", "")},
          {".xmp", packet("Second", {"second"}, {}, "From the second", "2")}},
         "First",
         {"second"},
         "From the second",
         2},
        {"the photo's own title and keywords win",
         titled,
         {{".jpg.xmp", dt}},
         "Own title",
         {"own"},
         "Sidecar caption",
         4},
        {"a broken sidecar is passed over",
         bare,
         {{".jpg.xmp", "<x:xmpmeta"}, {".xmp", dt}},
         "Sidecar title",
         {"harbour", "Lisbon", "boats"},
         "Sidecar caption",
         4},
        {"a sidecar of another photo is not read",
         bare,
         {{".png.xmp", dt}},
         std::nullopt,
         {},
         std::nullopt,
         std::nullopt},
        {"a rating out of range is none",
         bare,
         {{".jpg.xmp", packet("", {}, {}, "", "9")}},
         std::nullopt,
         {},
         std::nullopt,
         std::nullopt},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path folder = dir / std::to_string(n++);
        fs::create_directories(folder);
        fs::path photo = folder / "photo.jpg";
        ASSERT_TRUE(writeSamplePhoto(photo, row.photo));
        for (const auto& [suffix, text] : row.sidecars) spit(folder / ("photo" + suffix), text);

        auto m = readMetadata(photo);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->title, row.title);
        EXPECT_EQ(m->keywords, row.keywords);
        EXPECT_EQ(m->comments, row.comments);
        if (row.rating)
            EXPECT_EQ(m->exif.value("Rating", -99L), *row.rating);
        else
            EXPECT_FALSE(m->exif.contains("Rating"));
    }
}

TEST_F(HostTest, TheHostTakesCaptionAndKeywordsFromTheSidecarOfAHeicPhoto) {
    fs::path photo = dir / "IMG_0001.HEIC";
    {
        fs::path jpeg = sample("plain.jpg", testing::sized(320, 240));
        ASSERT_EQ(std::system(("vips copy '" + jpeg.string() + "' '" + photo.string() +
                               "[compression=hevc]' 2>/dev/null")
                                  .c_str()),
                  0);
    }
    spit(dir / "IMG_0001.HEIC.xmp",
         packet("Tram 28", {"tram"}, {"Places|Lisbon"}, "Up the hill", "5"));
    LocalFilesHost host({photo}, testing::hostOptions(0, false));
    ASSERT_EQ(host.imageCount(), 1u);
    EXPECT_EQ(host.imageTitleAtIndex(0), "Tram 28");
    EXPECT_EQ(host.imageKeywordsAtIndex(0), (std::vector<std::string>{"tram", "Lisbon"}));
    EXPECT_EQ(host.imageCommentsAtIndex(0), "Up the hill");
    EXPECT_EQ(host.imageExifPropertiesAtIndex(0).value("Rating", 0), 5);
}

}  // namespace
}  // namespace trovel::host
