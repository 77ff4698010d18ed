// The copies darktable hands over ($XDG_CACHE_HOME/trovel/darktable/<export>/): held while a
// selection holds any of them, removed when the last selection lets them go, and pruned at
// start when a killed process left them; nothing outside those folders is ever removed.
#include "host/handed_copies.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_test_support.h"
#include "platform/export_folder.h"

namespace trovel::host {
namespace {

namespace fs = std::filesystem;
using testing::HostTest;
using testing::spit;

class HandedCopiesTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        root = handedCopiesRoot();
        ASSERT_EQ(root, cache / "trovel" / "darktable");
        fs::create_directories(root);
    }

    // A folder of the export target's, as darktable's script makes it, with photos in it.
    fs::path exportFolder(const std::string& name, std::initializer_list<const char*> photos) {
        fs::path folder = root / name;
        fs::create_directories(folder);
        for (const char* photo : photos) {
            Error error;
            EXPECT_TRUE(writeSamplePhoto(folder / photo, {}, &error)) << error.description();
            spit(folder / (std::string(photo) + ".xmp"), "<x:xmpmeta/>\n");
        }
        return folder;
    }

    static HostOptions deferred() {
        HostOptions o;
        o.deferMetadata = true;
        return o;
    }

    // Sets the entry's own change time (a link's, not its target's) days ago.
    static void ageBy(const fs::path& path, int days) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - days * 24 * 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    fs::path root;
};

TEST_F(HandedCopiesTest, TheFolderGoesWhenTheLastSelectionHoldingItEnds) {
    fs::path first = exportFolder("20261218-101500-123456", {"IMG_1.jpg", "IMG_2.jpg"});
    fs::path second = exportFolder("20261218-101600-654321", {"IMG_3.jpg"});
    fs::path own = sample("own.jpg");  // the user's own photo, beside the cache

    auto window = std::make_unique<LocalFilesHost>(
        std::vector<fs::path>{own, first / "IMG_1.jpg", first / "IMG_2.jpg"}, deferred());
    {
        // The window's next selection (photos added) is made before the one it replaces
        // goes, and another selection of the same folder comes and goes meanwhile.
        LocalFilesHost upload({first / "IMG_2.jpg", second / "IMG_3.jpg"}, deferred());
        EXPECT_EQ(upload.imageCount(), 2u);
    }
    EXPECT_TRUE(fs::exists(first / "IMG_2.jpg")) << "held by the window still";
    EXPECT_FALSE(fs::exists(second)) << "held by the upload alone";

    auto next = std::make_unique<LocalFilesHost>(std::vector<fs::path>{own, first / "IMG_1.jpg"},
                                                 deferred());
    window.reset();
    EXPECT_TRUE(fs::exists(first / "IMG_1.jpg"));
    next.reset();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(HandedCopiesTest, AFolderAnotherProcessHoldsStays) {
    fs::path folder = exportFolder("20261218-101500-111111", {"IMG_1.jpg"});
    // Another Trovel (a window beside an upload) holds it: its own open of the lock file.
    int other = ::open((folder / kHandedCopiesLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    { LocalFilesHost host({folder / "IMG_1.jpg"}, deferred()); }
    EXPECT_TRUE(fs::exists(folder / "IMG_1.jpg"));
    EXPECT_EQ(pruneHandedCopies(root, std::chrono::hours(0)), 0);
    EXPECT_TRUE(fs::exists(folder / "IMG_1.jpg"));
    ::close(other);
    { LocalFilesHost host({folder / "IMG_1.jpg"}, deferred()); }
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(HandedCopiesTest, OnlyRealFoldersOfTheRootAreRemoved) {
    // Elsewhere: a folder a link in the root leads to, and a folder deeper down.
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::path photo = sample("outside/IMG_9.jpg");
    fs::create_directory_symlink(outside, root / "20261218-101500-222222");
    fs::path deeper = exportFolder("20261218-101500-333333/nested", {"IMG_4.jpg"});
    fs::path elsewhere = dir / "trovel" / "darktable" / "20261218-101500-444444";
    fs::create_directories(elsewhere);
    Error error;
    ASSERT_TRUE(writeSamplePhoto(elsewhere / "IMG_5.jpg", {}, &error)) << error.description();
    {
        LocalFilesHost host({root / "20261218-101500-222222" / "IMG_9.jpg", deeper / "IMG_4.jpg",
                             elsewhere / "IMG_5.jpg"},
                            deferred());
        EXPECT_EQ(host.imageCount(), 3u);
    }
    EXPECT_TRUE(fs::exists(photo));
    EXPECT_TRUE(fs::exists(deeper / "IMG_4.jpg"));
    EXPECT_TRUE(fs::exists(elsewhere / "IMG_5.jpg"));
    EXPECT_FALSE(fs::exists(outside / kHandedCopiesLock)) << "nothing is made behind a link";
}

TEST_F(HandedCopiesTest, PruningTakesOnlyOldUnheldCopies) {
    fs::path old = exportFolder("20261210-090000-100000", {"IMG_1.jpg"});
    fs::path young = exportFolder("20261218-090000-200000", {"IMG_2.jpg"});
    fs::path held = exportFolder("20261209-090000-300000", {"IMG_3.jpg"});
    fs::path log = root / "20261209-090000-300000.log";
    spit(log, "trovel-gui: started\n");
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::path photo = sample("outside/IMG_9.jpg");
    fs::path link = root / "20261201-090000-400000";
    fs::create_directory_symlink(outside, link);
    for (const auto& path : {old, held, log, link}) ageBy(path, 5);
    ageBy(young, 2);

    // A window's first selection prunes once it holds its own (an old export it was handed);
    // pruning again, as a second process would, finds the same.
    LocalFilesHost window({held / "IMG_3.jpg"}, deferred());
    pruneHandedCopies(root, kHandedCopiesKeptFor);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(photo)) << "a link is removed, never what it leads to";
    EXPECT_TRUE(fs::exists(young / "IMG_2.jpg"));
    EXPECT_TRUE(fs::exists(held / "IMG_3.jpg"));
}

}  // namespace
}  // namespace trovel::host
