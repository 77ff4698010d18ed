// darktable's "SmugMug (Trovel)" target with its gallery field filled: the storage script hands
// darktable's renders to "trovel upload --gallery G", which sends each with the caption and
// keywords darktable gave it (through the sidecar the script writes).
#include <thread>

#include "e2e/trovel_run.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

class DarktableUpload : public e2e::TrovelRun {};

TEST_F(DarktableUpload, TheRendersGoToTheGalleryWithDarktablesCaptionsAndTags) {
    login();
    uint64_t id = createGallery("From darktable");
    ASSERT_EQ(run({"prefs", "set", "TrovelCaptionItems", "kExportKeyComments"}).status, 0);
    // darktable's renders: temporary files without metadata of their own.
    fs::path renders = home_.root() / "darktable-tmp";
    fs::create_directories(renders);
    std::vector<std::string> args = {std::string(TROVEL_SOURCE_DIR) + "/data/darktable/trovel.lua",
                                     TROVEL_CLI_PATH, std::to_string(id)};
    for (const char* name : {"DSC_0001", "DSC_0002"}) {
        host::SamplePhoto plain;
        plain.blocks = {false, false, false};
        fs::path file = renders / (std::string(name) + ".jpg");
        ASSERT_TRUE(host::writeSamplePhoto(file, plain));
        args.push_back(file.string());
    }
    std::string command = "lua5.4 " + e2e::quote(std::string(TROVEL_SOURCE_DIR) +
                                                 "/tests/desktop/darktable_upload.lua");
    for (const auto& a : args) command += " " + e2e::quote(a);
    command += " >" + e2e::quote((home_.root() / "lua.out").string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << e2e::slurp(home_.root() / "lua.out");

    // The upload runs in the background, as it does beside darktable.
    ASSERT_TRUE(waitForImages(id, 2, std::chrono::seconds(90)))
        << e2e::slurp(home_.root() / "lua.out");
    auto held = images(id);
    for (size_t i = 0; i < 2; ++i) {
        std::string stem = i == 0 ? "DSC_0001" : "DSC_0002";
        SCOPED_TRACE(stem);
        EXPECT_EQ(held[i].value("Caption", ""), "Described in darktable: " + stem);
        std::string keywords = held[i].value("Keywords", "");
        EXPECT_NE(keywords.find("dt-" + stem), std::string::npos) << keywords;
        EXPECT_NE(keywords.find("Lisbon"), std::string::npos) << keywords;
        EXPECT_EQ(keywords.find("darktable"), std::string::npos) << keywords;
    }
    // The copies the script kept for the upload go once it has ended: nothing but the
    // export folders' parent stays in the cache.
    fs::path copies = home_.root() / "cache" / "trovel" / "darktable";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!fs::is_empty(copies, ec) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::is_directory(copies));
    for (const auto& entry : fs::directory_iterator(copies, ec))
        ADD_FAILURE() << "left in the cache: " << entry.path();
}

}  // namespace
}  // namespace trovel
