// The private export folder: on disk under the cache folder, 0700 and owned, never through a
// link; removal that leaves a link's target alone; and the clean-up of folders whose run died.
#include "platform/export_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "settings/test_support.h"

namespace trovel {
namespace {

namespace fs = std::filesystem;

// Runs the export folder functions on real folders below the TempHome root and checks what is left
// on disk: permission bits, links and remaining folders. Modes are read with lstat, so a link
// would report itself and not its target. Run folders end in a process id, and the clean-up test
// builds such names from an ended process, the parent and the test process to cover dead and live
// owners.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Makes missing parent folders too, so one call can build a whole run folder with a file in it.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// The pid of a process that has ended and been reaped.
pid_t endedPid() {
    pid_t pid = fork();
    // _exit skips the exit handlers and stream buffers that the child copied from the test
    // process.
    if (pid == 0) _exit(0);
    int status = 0;
    // Without this wait the child would stay a zombie, and its id would still belong to an
    // existing process.
    waitpid(pid, &status, 0);
    return pid;
}

class ExportFolderTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees another's folders.
    testing::TempHome home_;
};

TEST_F(ExportFolderTest, LivesOnDiskUnderTheCacheFolderNotTheRuntimeFolder) {
    fs::path runtime = home_.root() / "runtime";
    fs::create_directories(runtime);
    // The runtime folder exists and is announced, so the code could pick it; the test shows that
    // it does not.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Error error;
    std::string folder = privateExportFolder("TrovelForiPhoto", &error);
    // Unset before the first ASSERT, which leaves the test on failure and would let the variable
    // reach later tests.
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(folder.empty()) << error.description();
    fs::path base = home_.root() / "cache" / "trovel";
    EXPECT_EQ(fs::path(folder),
              base / ("TrovelForiPhoto-" + std::to_string(static_cast<int>(::getpid()))));
    // Checked before makeExportFolder is called, so privateExportFolder must already have made the
    // base with this mode.
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_FALSE(fs::exists(runtime / "trovel"));
    ASSERT_TRUE(makeExportFolder(folder, &error)) << error.description();
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(ExportFolderTest, AFolderThatIsNotPrivateIsRefusedOrNarrowed) {
    struct Row {
        const char* name;
        // Puts the path into its starting state before ensurePrivateDirectory sees it.
        std::function<void(const fs::path&)> prepare;
        bool usable;
    };
    fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);  // a chmod through the link would narrow it
    const Row rows[] = {
        {"missing: made 0700", [](const fs::path&) {}, true},
        {"too open: narrowed",
         [](const fs::path& p) {
             fs::create_directories(p);
             ::chmod(p.c_str(), 0755);
         },
         true},
        {"a link to a folder",
         [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }, false},
        {"a plain file", [](const fs::path& p) { touch(p); }, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path dir = home_.root() / ("case" + std::to_string(n++));
        row.prepare(dir);
        Error error;
        EXPECT_EQ(ensurePrivateDirectory(dir, &error), row.usable);
        if (row.usable) {
            EXPECT_EQ(modeOf(dir), 0700u);
        } else {
            EXPECT_TRUE(error);
            EXPECT_EQ(modeOf(elsewhere), 0755u);
        }
    }
    // No parent: the run's folder cannot be made, with the reason.
    Error error;
    EXPECT_FALSE(makeExportFolder("", &error));
    EXPECT_TRUE(error);
}

TEST_F(ExportFolderTest, TheBaseAsALinkGivesNoFolder) {
    fs::path target = home_.root() / "someone-elses";
    // The target is a real folder, so the refusal cannot come from a dangling link.
    fs::create_directories(target);
    fs::create_directories(home_.root() / "cache");
    fs::create_directory_symlink(target, home_.root() / "cache" / "trovel");
    Error error;
    EXPECT_TRUE(privateExportFolder("TrovelForiPhoto", &error).empty());
    EXPECT_NE(error.localizedDescription().find("not a private folder"), std::string::npos)
        << error.localizedDescription();
}

TEST_F(ExportFolderTest, RemovalTakesTheLinkNotItsTarget) {
    fs::path keep = home_.root() / "keep.jpg";
    touch(keep);
    fs::path tree = home_.root() / "tree";
    touch(tree / "a.jpg");
    fs::create_symlink(keep, tree / "link.jpg");
    // This link points at the tree's own parent; a removal that followed it would also delete
    // keep.jpg.
    fs::create_directory_symlink(home_.root(), tree / "up");
    EXPECT_TRUE(removeTreeNoFollow(tree.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(keep));
    // A path that does not exist counts as removed, not as a failure.
    EXPECT_TRUE(removeTreeNoFollow((home_.root() / "nothing-here").string()));
}

TEST_F(ExportFolderTest, FoldersOfEndedRunsGoThoseOfLiveOnesStay) {
    fs::path base = home_.root() / "base";
    std::string ended = "TrovelForiPhoto-" + std::to_string(endedPid());
    // The parent stands for another live process, so the clean-up must spare more than its own
    // folder.
    std::string live = "TrovelForiPhoto-" + std::to_string(static_cast<int>(::getppid()));
    std::string own = "TrovelForiPhoto-" + std::to_string(static_cast<int>(::getpid()));
    struct Row {
        std::string name;
        bool removed;
    };
    // Only the first row has the right prefix, an all-digit id and an ended process. "12x" is not
    // a process id, and the "Other-" folder stays despite its dead id because its prefix differs.
    const Row rows[] = {
        {ended, true},
        {live, false},
        {own, false},
        {"TrovelForiPhoto-12x", false},
        {"Other-" + std::to_string(endedPid()), false},
    };
    // Each folder holds a file, so the clean-up has to remove a folder that is not empty.
    for (const Row& row : rows) touch(base / row.name / "photo.jpg");
    // A link of the dead run's folder to a file outside stays outside.
    fs::path outside = home_.root() / "outside.jpg";
    touch(outside);
    fs::create_symlink(outside, base / ended / "link.jpg");

    // The result is the number of folders removed, here just the ended run's.
    EXPECT_EQ(removeStaleExportFolders(base, "TrovelForiPhoto"), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fs::exists(base / row.name), !row.removed);
    }
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace trovel
