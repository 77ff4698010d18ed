// trovel upload of movies against the emulator: a movie alone goes through, and its bytes are
// sent from its own file (a hard link in the export folder, or the source itself across file
// systems), never copied.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "e2e/trovel_run.h"
#include "platform/crypto.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;
using e2e::Result;

void writeMovie(const fs::path& path, size_t bytes, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(random() & 0xFF));
}

// What the export folder held for one name while the run was under way.
struct SeenFile {
    ino_t inode = 0;
    dev_t device = 0;
};

class Movies : public e2e::TrovelRun {
protected:
    // Runs the upload while another thread watches every export folder of ours (wherever the
    // program keeps it under the private HOME) and notes each file it finds there.
    Result uploadWatchingTheExportFolder(const std::vector<std::string>& args,
                                         std::map<std::string, SeenFile>* seen) {
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done) {
                std::error_code ec;
                for (auto it = fs::recursive_directory_iterator(home_.root(), ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    std::string parent = it->path().parent_path().filename().string();
                    if (parent.rfind("TrovelForiPhoto-", 0) != 0) continue;
                    struct stat st {};
                    if (::lstat(it->path().c_str(), &st) == 0)
                        (*seen)[it->path().filename().string()] = {st.st_ino, st.st_dev};
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        Result r = run(args);
        done = true;
        watcher.join();
        return r;
    }
};

TEST_F(Movies, AMovieAloneIsUploadedWhole) {
    login();
    uint64_t id = createGallery("Clips");
    ASSERT_NE(id, 0u);
    fs::path movie = home_.root() / "movies" / "clip.mp4";
    writeMovie(movie, 300 * 1024, 7);

    Result up = run({"upload", movie.string(), "--gallery", std::to_string(id)});
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    EXPECT_NE(up.out.find("1 uploaded, 0 skipped, 0 failed"), std::string::npos) << up.out;
    auto stored = images(id);
    ASSERT_EQ(stored.size(), 1u) << stored;
    EXPECT_EQ(stored[0].value("Movie", false), true);
    EXPECT_EQ(stored[0].value("MD5Sum", ""), crypto::md5HexOfFile(movie).value_or("?"));
    EXPECT_EQ(stored[0].value("FileName", ""), "clip.mp4");
}

TEST_F(Movies, AMovieIsLinkedIntoTheExportFolderNotCopied) {
    login();
    uint64_t id = createGallery("Clips");
    ASSERT_NE(id, 0u);
    fs::path movie = home_.root() / "movies" / "long clip.mov";
    writeMovie(movie, 2 * 1024 * 1024, 8);
    struct stat source {};
    ASSERT_EQ(::stat(movie.c_str(), &source), 0);
    // The answer to the upload comes late, so the export folder is there to be looked at.
    ASSERT_GE(emulator_.injectFault({{"kind", "delay"}, {"match", "upload"}, {"ms", 1500}}), 0);

    std::map<std::string, SeenFile> seen;
    Result up = uploadWatchingTheExportFolder(
        {"upload", movie.string(), "--gallery", std::to_string(id)}, &seen);
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    ASSERT_EQ(seen.count("long clip.mov"), 1u) << "the export folder never held the movie";
    EXPECT_EQ(seen["long clip.mov"].inode, source.st_ino) << "the movie was copied";
    EXPECT_EQ(seen["long clip.mov"].device, source.st_dev);
    auto stored = images(id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value("MD5Sum", ""), crypto::md5HexOfFile(movie).value_or("?"));
}

TEST_F(Movies, AMovieOnAnotherFileSystemIsSentFromWhereItIs) {
    // /dev/shm is a tmpfs: no hard link reaches the export folder from there.
    std::string pattern = "/dev/shm/trovel-movie-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !mkdtemp(pattern.data()))
        GTEST_SKIP() << "no /dev/shm to hold a movie on another file system";
    fs::path elsewhere = pattern;
    struct stat shm {
    }, home{};
    ::stat(elsewhere.c_str(), &shm);
    ::stat(home_.root().c_str(), &home);
    if (shm.st_dev == home.st_dev) {
        fs::remove_all(elsewhere);
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary HOME";
    }
    login();
    uint64_t id = createGallery("Clips");
    fs::path movie = elsewhere / "far.mp4", photoMovie = home_.root() / "movies" / "near.mp4";
    writeMovie(movie, 2 * 1024 * 1024, 9);
    writeMovie(photoMovie, 64 * 1024, 10);
    ASSERT_GE(
        emulator_.injectFault({{"kind", "delay"}, {"match", "upload"}, {"ms", 800}, {"count", 2}}),
        0);

    std::map<std::string, SeenFile> seen;
    Result up = uploadWatchingTheExportFolder(
        {"upload", photoMovie.string(), movie.string(), "--gallery", std::to_string(id)}, &seen);
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    EXPECT_NE(up.out.find("2 uploaded, 0 skipped, 0 failed"), std::string::npos) << up.out;
    EXPECT_EQ(seen.count("far.mp4"), 0u) << "a copy of the movie was written to the export folder";
    EXPECT_EQ(seen.count("near.mp4"), 1u) << "the watcher saw no export folder at all";
    auto stored = images(id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].value("FileName", ""), "far.mp4");
    EXPECT_EQ(stored[1].value("Size", uint64_t{0}), 2u * 1024 * 1024);
}

}  // namespace
}  // namespace trovel
