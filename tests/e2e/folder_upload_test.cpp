// trovel upload of folders: their photos and movies in name order, subfolders with
// --recursive, and a count of the files left out and why.
#include "e2e/trovel_run.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

class FolderUpload : public e2e::TrovelRun {
protected:
    // The ASSERTs here return from this helper only, so a failed write is reported but the calling
    // test runs on. Parent folders are made first, which lets callers name nested paths directly.
    void write(const fs::path& path, uint32_t seed) {
        host::SamplePhoto sample;
        sample.seed = seed;
        sample.width = 320;
        sample.height = 240;
        // The title is the file's stem because the service names an image by its title where there
        // is one; heldNames relies on that.
        sample.title = path.stem().string();
        fs::create_directories(path.parent_path());
        Error error;
        ASSERT_TRUE(host::writeSamplePhoto(path, sample, &error)) << error.description();
    }
    // Keeps the order in which images() lists the gallery, so comparing the result checks upload
    // order as well as content.
    std::vector<std::string> heldNames(uint64_t id) {
        std::vector<std::string> names;
        nlohmann::json held = images(id);
        for (const auto& image : held)
            names.push_back(fs::path(image.value("FileName", "")).stem().string());
        return names;
    }
};

TEST_F(FolderUpload, AFolderGivesItsPhotosAndMoviesInNameOrder) {
    login();
    uint64_t id = createGallery("Folder");
    fs::path shoot = home_.root() / "shoot";
    // Written out of name order, so creation order cannot pass for the sorted order expected
    // below.
    write(shoot / "charlie.jpg", 3);
    write(shoot / "alpha.jpg", 1);
    write(shoot / ".hidden.jpg", 9);
    write(shoot / "sub" / "delta.jpg", 4);
    write(shoot / "sub" / "deeper" / "echo.jpg", 5);
    std::ofstream(shoot / "notes.txt") << "not a photo";
    // Filler bytes, not a real movie: the .mov name is enough for it to be counted and sent.
    std::ofstream(shoot / "bravo.mov", std::ios::binary) << std::string(4096, 'm');

    e2e::Result r = run({"upload", shoot.string(), "--gallery", std::to_string(id)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(heldNames(id), (std::vector<std::string>{"alpha", "bravo", "charlie"})) << r.err;
    // The three left out are .hidden.jpg, notes.txt and sub, which counts once although it holds
    // two photos.
    EXPECT_NE(r.err.find(": 3 photo(s) and movie(s), 3 file(s) left out: 1 hidden, 1 not a "
                         "photo or movie, 1 subfolder (--recursive takes them)"),
              std::string::npos)
        << r.err;

    e2e::Result deep = run(
        {"upload", shoot.string(), "--gallery", std::to_string(id), "--recursive", "--replace"});
    EXPECT_EQ(deep.status, 0) << deep.out << deep.err;
    // The first run's three are skipped, and only echo and delta are new. Echo leads because
    // "deeper" sorts before "delta.jpg": "dee" comes before "del".
    EXPECT_NE(deep.out.find("2 uploaded, 3 skipped, 0 failed"), std::string::npos) << deep.out;
    // By path: sub/deeper/echo.jpg comes before sub/delta.jpg.
    EXPECT_EQ(heldNames(id),
              (std::vector<std::string>{"alpha", "bravo", "charlie", "echo", "delta"}));
    EXPECT_NE(deep.err.find(": 5 photo(s) and movie(s), 2 file(s) left out: 1 hidden, 1 not a "
                            "photo or movie"),
              std::string::npos)
        << deep.err;
}

TEST_F(FolderUpload, AFolderWithNothingToUploadFailsClearly) {
    login();
    uint64_t id = createGallery("Empty");
    fs::path empty = home_.root() / "empty";
    fs::create_directories(empty);
    // The folder exists and holds a file, so the failure comes from finding nothing to upload, not
    // from a bad path.
    std::ofstream(empty / "readme.txt") << "nothing here";
    e2e::Result r = run({"upload", empty.string(), "--gallery", std::to_string(id)});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("1 not a photo or movie"), std::string::npos) << r.err;
    EXPECT_EQ(imagesIn(id), 0u);
}

}  // namespace
}  // namespace trovel
