// trovel, the program, against the emulator: login, galleries, creation, uploads with a
// failure listed, re-exports that skip or update, a deleted gallery, cancel by signal, and the
// one-line errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "api/smugmug_session.h"
#include "e2e/cli_fixture.h"
#include "platform/keychain.h"

namespace trovel {
namespace {

using e2e::quote;
using e2e::Result;
using e2e::slurp;

class Cli : public e2e::CliFixture {
protected:
    // Hides the fixture's two-argument form, so a call to that one has to be qualified, as here.
    // All galleries made this way land in the category "Travel", which the tests rely on when they
    // name a gallery by its path.
    uint64_t createGallery(const std::string& title) {
        return CliFixture::createGallery(title, "Travel");
    }
};

// The runs every dialect of the service must give alike.
class CliInEachDialect : public e2e::DialectFixture {
protected:
    uint64_t createGallery(const std::string& title) {
        return CliFixture::createGallery(title, "Travel");
    }
    // The emulator's name for the dialect's details-only call.
    std::string detailsCall() const {
        // The emulator logs the call under a different name in each dialect. The re-export test
        // counts these entries to prove that the details were sent.
        return v2() ? "v2 image patch" : "smugmug.images.changeSettings";
    }
};

// Runs each TEST_P of this class twice, once with "1.3.0" and once with "v2" as the parameter, and
// lets dialectName make the readable suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Dialects, CliInEachDialect, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

TEST_P(CliInEachDialect, LoginGalleriesCreateAndUploadWithAFailureListed) {
    login();
    Result accounts = run({"accounts"});
    EXPECT_NE(accounts.out.find("* Demo User"), std::string::npos) << accounts.out;

    Result galleries = run({"galleries"});
    ASSERT_EQ(galleries.status, 0) << galleries.err;
    EXPECT_NE(galleries.out.find("Travel"), std::string::npos) << galleries.out;
    // The two leading spaces are part of the check: the name has to be printed indented, as an
    // entry below a category is, and not merely appear somewhere.
    EXPECT_NE(galleries.out.find("  Europe"), std::string::npos) << galleries.out;

    uint64_t id = createGallery("E2E & friends");
    ASSERT_NE(id, 0u);
    Result listed = run({"galleries", "--list"});
    EXPECT_NE(listed.out.find("E2E & friends  [" + std::to_string(id) + "]"), std::string::npos)
        << listed.out;

    auto a = photo("Alpha", 1), b = photo("Bravo", 2), c = photo("Charlie", 3);
    // The first upload meets an HTTP 500, which is not retried; the others go through.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    // The gallery is given by its path here and by its id in most other tests, so this run also
    // covers the look-up by "Category > Title".
    Result up = run({"upload", a, b, c, "--gallery", "Travel > E2E & friends"});
    // A run in which some photos went up still ends with 1 as soon as one has failed, so a script
    // can tell it from a full success.
    EXPECT_EQ(up.status, 1) << up.out << up.err;
    EXPECT_NE(up.out.find("2 uploaded, 0 skipped, 1 failed"), std::string::npos)
        << up.out << up.err;
    EXPECT_NE(up.out.find("failed: Alpha: SmugMug request to upload an image failed."),
              std::string::npos)
        << up.out;
    auto g = gallery(id);
    ASSERT_TRUE(g.is_object());
    // Alpha met the fault, so the gallery holds only the other two, in the order they were given.
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(g["images"].size(), 2u);
    EXPECT_EQ(g["images"][0]["Caption"], "Bravo");
    EXPECT_EQ(g["images"][1]["Caption"], "Charlie");
    EXPECT_EQ(g["images"][0]["Keywords"], "e2e");
}

TEST_F(Cli, TheDemoCountsItsDetailsOnlyReExportAsAnUpdate) {
    // No login comes first: the demo has to work from the fresh state of the fixture. Its one
    // output must hold both summaries, that of the first export with three uploads and that of the
    // re-export with one update.
    e2e::Result r = run({"demo"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 uploaded, 0 skipped, 0 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 updated, 0 failed"), std::string::npos) << r.out;
}

TEST_F(Cli, ListingTheGalleriesLeavesThePreferenceFileAlone) {
    login();
    uint64_t id = createGallery("Listed");
    struct Row {
        const char* name;
        bool storedAsList;
        std::vector<std::string> args;
        bool listed;  // one line per gallery, else each under its category
    };
    // The first two rows ask for the view opposite to the stored one, where a program that saved
    // the last view would change the file. The third asks for the stored view, where even a
    // rewrite with the same content must not happen.
    const Row rows[] = {
        {"the hierarchy, shown as a list", false, {"galleries", "--list"}, true},
        {"a list, shown as the hierarchy", true, {"galleries"}, false},
        {"the hierarchy, shown as it is", false, {"galleries"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Changes one key in the preferences as they stand and writes all of them back, so that
        // whatever the login stored there is kept for the run below.
        nlohmann::json all = preferences();
        all["TrovelShowGalleriesAsList"] = row.storedAsList;
        writePreferences(all);
        // Dated back, so that any write, however soon, shows in the time as in the file's
        // identity (every write puts a new file in place).
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Has to come after writePreferences, which would set a fresh time, and before the stat,
        // which records the inode that the file must still have after the run.
        ASSERT_EQ(utimensat(AT_FDCWD, preferenceFile().c_str(), old, 0), 0);
        struct stat before {};
        ASSERT_EQ(stat(preferenceFile().c_str(), &before), 0);

        Result r = run(row.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The brackets are escaped because the text goes into a regular expression: id 12 gives
        // "Listed  \[12\]" and a line end.
        const std::string item = "Listed  \\[" + std::to_string(id) + "\\]\n";
        // In the list the title starts its line. In the hierarchy at least one space comes before
        // it and another line stands above it. The two patterns exclude each other for a single
        // entry, so each row expects exactly one to match.
        EXPECT_EQ(std::regex_search(r.out, std::regex("(^|\n)" + item)), row.listed) << r.out;
        EXPECT_EQ(std::regex_search(r.out, std::regex("\n +" + item)), !row.listed) << r.out;

        struct stat after {};
        ASSERT_EQ(stat(preferenceFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the preference file was replaced";
        EXPECT_EQ(after.st_mtim.tv_sec, old[1].tv_sec) << "the preference file was written";
        // The fallback is the opposite of the stored value, so a key that has vanished from the
        // file fails the check as a changed one does.
        EXPECT_EQ(preferences().value("TrovelShowGalleriesAsList", !row.storedAsList),
                  row.storedAsList);
    }
}

TEST_P(CliInEachDialect, ReExportsSkipUnchangedPhotosAndUpdateDetails) {
    login();
    uint64_t id = createGallery("Again");
    auto a = photo("Alpha", 7);
    // The later runs depend on this one: it puts the photo into the gallery, so that they have
    // something to skip or to update.
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(id)}).status, 0);
    ASSERT_EQ(gallery(id)["images"].size(), 1u);

    Result skip = run({"upload", a, "--gallery", std::to_string(id), "--replace"});
    EXPECT_EQ(skip.status, 0) << skip.out << skip.err;
    EXPECT_NE(skip.out.find("0 uploaded, 1 skipped, 0 failed"), std::string::npos)
        << skip.out << skip.err;
    EXPECT_EQ(gallery(id)["images"].size(), 1u);
    // Without the flag the preference decides.
    ASSERT_EQ(run({"prefs", "set", "TrovelReplaceExisting", "true"}).status, 0);
    // The same command without --replace. Had the preference just set been ignored, the photo
    // would have gone up as a second copy instead of being skipped.
    Result byPreference = run({"upload", a, "--gallery", std::to_string(id)});
    EXPECT_NE(byPreference.out.find("0 uploaded, 1 skipped, 0 failed"), std::string::npos)
        << byPreference.out;

    // The emulator's count covers the whole test, so the check below compares it with this
    // starting value. Update method 2 must add exactly one details call although the photo has not
    // changed, and the gallery must still hold one image.
    size_t before = calls(detailsCall());
    Result update =
        run({"upload", a, "--gallery", std::to_string(id), "--replace", "--update-method", "2"});
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    EXPECT_EQ(gallery(id)["images"].size(), 1u) << "an update sends no file";
    EXPECT_EQ(calls(detailsCall()), before + 1);
}

TEST_F(Cli, WithoutABrowserAV2LoginTakesTheSixDigitCode) {
    // Must be set before the login, which takes its dialect from this preference.
    ASSERT_EQ(run({"prefs", "set", "TrovelServiceAPI", "v2"}).status, 0);
    // The user: approves the pending request on the service's page (here its control address)
    // and types the code it shows.
    const std::string base = emulator_.plainBase();
    // Asks for the emulator's state until a token is pending, at most 600 times with 0.05 s
    // between, so about 30 s plus the time of the requests. The limit keeps a login that never
    // asks for a token from hanging the test.
    std::string user = "i=0; t=''; while [ -z \"$t\" ] && [ $i -lt 600 ]; do ";
    user.append("t=$(curl -s ").append(quote(base + "/_emulator/state"));
    // With -n and the p flag, sed prints only where the pattern matches. The variable t therefore
    // stays empty, and the loop goes on, until the state shows a pending token.
    user.append(" | sed -n 's/.*\"state\":\"pending\",\"token\":\"\\([0-9a-f]*\\)\".*/\\1/p'); ");
    user.append("[ -z \"$t\" ] && sleep 0.05; i=$((i+1)); done; ");
    // Approving the token answers with the verifier. Its digits are the only thing this shell text
    // prints, and that output is what trovel reads as the typed code.
    user.append("curl -s -d \"oauth_token=$t\" ").append(quote(base + "/_emulator/approve"));
    user.append(" | sed -n 's/.*\"verifier\":\"\\([0-9]*\\)\".*/\\1/p'");
    Result r = run({"login", "--no-browser"}, user);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Type the six-digit code SmugMug shows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Logged in as Demo User"), std::string::npos) << r.out;
    // Out of band: the request token was asked for with "oob", and no callback was listened for.
    bool oob = false;
    for (const auto& e : entries("getRequestToken"))
        oob =
            oob || e.value("authorization", "").find("oauth_callback=\"oob\"") != std::string::npos;
    EXPECT_TRUE(oob);

    // Two digits instead of six: the code must be turned down with a message about its length and
    // a failing exit status.
    Result wrong = run({"login", "--no-browser"}, "echo 12");
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.err.find("the code has six digits"), std::string::npos) << wrong.err;
}

TEST_F(Cli, WhenSmugMugSays1_3_0IsGoneTheUserIsToldHowToSwitch) {
    login();
    // Each fault has a count of 1, so the run that meets it uses it up and the next status starts
    // with a service that answers normally.
    for (int status : {410, 404}) {
        ASSERT_GE(emulator_.injectFault({{"kind", "status"},
                                         {"match", "smugmug.auth.checkAccessToken"},
                                         {"status", status},
                                         {"count", 1}}),
                  0);
        Result r = run({"galleries"});
        EXPECT_NE(r.status, 0);
        // The two streams are joined because this test fixes the wording of the advice, not the
        // stream it is written to.
        std::string all = r.out + r.err;
        EXPECT_NE(all.find("SmugMug no longer answers API 1.3.0, which Trovel is set to speak."),
                  std::string::npos)
            << status << ": " << all;
        EXPECT_NE(all.find("trovel prefs set TrovelServiceAPI v2"), std::string::npos) << all;
    }
    // Any other refusal is not taken for the end of the version.
    ASSERT_GE(emulator_.injectFault({{"kind", "status"},
                                     {"match", "smugmug.auth.checkAccessToken"},
                                     {"status", 503},
                                     {"count", 1}}),
              0);
    Result outage = run({"galleries"});
    // A 503 is a passing outage. Advice to switch versions would mislead the user here, so the
    // text must not name the version at all.
    EXPECT_EQ((outage.out + outage.err).find("API 1.3.0"), std::string::npos) << outage.err;
}

TEST_F(Cli, ADeletedGalleryTurnsAReExportIntoANewUpload) {
    login();
    uint64_t first = createGallery("Soon gone");
    uint64_t second = createGallery("Still here");
    auto a = photo("Alpha", 9);
    ASSERT_EQ(run({"upload", a, "--gallery", std::to_string(first)}).status, 0);
    // Deletes the gallery in the emulator directly, so trovel is not told and still has its own
    // record of the first upload when the next run starts.
    ASSERT_TRUE(emulator_.deleteGallery(first));
    // With --replace an unchanged photo is normally skipped. Here the copy it was known by is
    // gone, so it must be sent to the second gallery as a new upload.
    Result again = run({"upload", a, "--gallery", std::to_string(second), "--replace"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("1 uploaded"), std::string::npos) << again.out;
    EXPECT_EQ(gallery(second)["images"].size(), 1u);
}

TEST_F(Cli, CtrlCCancelsTheRunAndRemovesItsFiles) {
    login();
    uint64_t id = createGallery("Slow");
    std::vector<std::string> args = {"upload"};
    // The seeds 20 to 23 give each photo its own content as well as its own name, P0 to P3.
    for (uint32_t i = 0; i < 4; ++i)
        args.push_back(photo(std::string("P").append(std::to_string(i)), 20 + i));
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // Every upload's answer is held back, so the run is surely under way when the signal comes.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "delay"}, {"match", "upload"}, {"ms", 3000}, {"count", -1}}),
              0);

    // The command is started by hand rather than through run(), because the test needs the process
    // id while trovel is still working.
    std::string command = quote(TROVEL_CLI_PATH);
    for (const auto& a : args) command.append(" ").append(quote(a));
    pid_t pid = fork();
    if (pid == 0) {
        // The shell's "exec" replaces the shell with trovel under the same process id. Without it
        // the signal could reach only the shell, and the folder looked for below, which is named
        // after the id, might not match.
        execl("/bin/sh", "sh", "-c", ("exec " + command + " </dev/null >/dev/null 2>&1").c_str(),
              nullptr);
        // Reached only when execl fails. _exit ends the child at once, without running the test
        // program's exit handlers or letting the child go on with the test.
        _exit(127);
    }
    auto folder = home_.root() / "cache" / "trovel" / ("TrovelForiPhoto-" + std::to_string(pid));
    // Polls for at most 200 times 25 ms, or 5 s, until the run has made its temporary folder. Only
    // then does its absence at the end show that it was removed.
    for (int i = 0; i < 200 && !std::filesystem::exists(folder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Gives the run time to get from making the folder to sending. Half a second is well within
    // the 3 s for which each answer is held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int raw = 0;
    auto start = std::chrono::steady_clock::now();
    waitpid(pid, &raw, 0);
    // Four answers held for 3 s each, one after another, would take 12 s, so a run that ignored
    // the signal and finished its work would miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(raw)) << "trovel must end by itself, not by the signal";
    // 130 is the shell convention for a program ended by Ctrl-C: 128 plus SIGINT's number, 2. As
    // the line above requires a normal exit, trovel has to return this value itself.
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the temporary files are removed";
    EXPECT_LT(gallery(id)["images"].size(), 4u);
}

// The columns a UTF-8 text takes on a terminal, by the C library's own table; npos when the
// text is no whole UTF-8 (a character cut).
size_t displayColumns(const std::string& text) {
    // uselocale changes the locale of the calling thread only, so the rest of the test program
    // keeps its own. mbstowcs and wcswidth both depend on it.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    locale_t previous = uselocale(utf8);
    // A UTF-8 character takes at least one byte, so the text never yields more wide characters
    // than it has bytes. The extra place is for the terminator.
    std::wstring wide(text.size() + 1, L'\0');
    size_t count = mbstowcs(wide.data(), text.c_str(), wide.size());
    // mbstowcs gives -1 for a broken sequence and wcswidth gives -1 for an unprintable character,
    // and both end as npos. Two Chinese characters, for example, are six bytes, two wide
    // characters and four columns.
    int columns = count == static_cast<size_t>(-1) ? -1 : wcswidth(wide.c_str(), count);
    // The previous locale has to be back in force before the other is freed, since freeing a
    // locale still in use is undefined.
    uselocale(previous);
    freelocale(utf8);
    return columns < 0 ? std::string::npos : static_cast<size_t>(columns);
}

TEST_F(Cli, TheProgressLineFitsANarrowTerminalWithoutCuttingACharacter) {
    login();
    // Wide characters where the line meets the terminal's edge.
    uint64_t id = createGallery("\u6e2f\u53e3\u6e2f\u53e3\u6e2f\u53e3 Gr\u00f6\u00dfe H\u00e4fen");
    std::string upload = commandFor({"upload", photo("Alpha", 1), "--gallery", std::to_string(id)});
    auto out = home_.root() / "tty.txt";
    // script gives trovel a terminal of 85 columns; what trovel wrote to it lands in out.
    std::string command = "script -qefc " + quote("stty cols 85 rows 24; " + upload) + " " +
                          quote(out.string()) + " </dev/null >/dev/null 2>&1";
    // The timeout ends a hung run after 60 s and kills it 5 s later if need be. With -e, script
    // passes on the status of its command, so 0 also means that the upload succeeded.
    ASSERT_EQ(std::system(("timeout -k 5 60 " + command).c_str()), 0) << slurp(out);
    std::string printed = slurp(out);
    EXPECT_NE(printed.find("1 uploaded"), std::string::npos) << printed;
    size_t bars = 0;
    // Each redraw: a carriage return, the line, the erase to its end.
    std::vector<std::string> pieces(1);
    // A redraw starts with a carriage return and ordinary output ends with a line feed, so
    // splitting at both gives every state of the line its own piece. The list starts with one
    // empty piece so that back() is valid from the first character.
    for (char c : printed) {
        if (c == '\r' || c == '\n')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    for (const auto& piece : pieces) {
        // The erase sequence takes no room on the screen, but wcswidth would reject its escape
        // character and the whole line would count as broken.
        std::string line = std::regex_replace(piece, std::regex("\x1b\\[K"), "");
        // Keeps the progress lines only: they start with the bar's bracket and have "] photo "
        // after it. Other output may be longer than the terminal is wide.
        if (line.rfind("[", 0) != 0 || line.find("] photo ") == std::string::npos) continue;
        ++bars;
        SCOPED_TRACE(line);
        size_t columns = displayColumns(line);
        EXPECT_NE(columns, std::string::npos) << "a character cut";
        // One less than the terminal's 85 columns, so the last column stays free.
        EXPECT_LE(columns, 84u);
    }
    // At least three progress lines must have been measured; otherwise the loop above could pass
    // without having checked anything.
    EXPECT_GT(bars, 2u) << printed;
    EXPECT_NE(printed.find("\u6e2f\u53e3"), std::string::npos)
        << "the gallery's name is shown in part";
}

TEST_F(Cli, WithoutATerminalTheProgressIsOneLinePerPhotoThatNeverGoesBack) {
    login();
    uint64_t id = createGallery("Progress lines");
    std::vector<std::string> args = {"upload", "--gallery", std::to_string(id), "--replace"};
    // The size of the argument list serves as the seed. It starts at four and grows with each
    // photo, so the seeds are 4, 5 and 6 and the contents differ.
    for (const char* name : {"Alpha", "Bravo", "Charlie"})
        args.push_back(photo(name, static_cast<uint32_t>(args.size())).string());
    struct Row {
        const char* name;
        bool sent;  // the photos go to the service (the second run finds them unchanged)
    };
    // The order matters: both rows run the same command, and the second finds the photos unchanged
    // only because the first has uploaded them.
    for (const Row& row : {Row{"first run", true}, Row{"unchanged, skipped", false}}) {
        SCOPED_TRACE(row.name);
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.err);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[", 0) == 0 && line.find("] photo ") != std::string::npos)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << r.err;
        // Starts below zero so that a first line at 0% is accepted.
        int lastPercent = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_NE(line.find("] photo " + std::to_string(i + 1) + "/3 "), std::string::npos)
                << line;
            // Skips the three characters of "/3 ". stoi then passes over any padding and stops at
            // the percent sign, so "photo 2/3  66%" gives 66.
            int percent = std::stoi(line.substr(line.find("/3 ") + 3));
            EXPECT_GE(percent, lastPercent) << line;
            lastPercent = percent;
            EXPECT_NE(line.back(), ' ') << "'" << line << "'";
        }
        // Skipped photos count as finished work too, so the second run must also end at 100.
        EXPECT_EQ(lastPercent, 100) << r.err;
        if (!row.sent) {
            EXPECT_EQ(r.err.find("Waiting for confirmation"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Cli, MistakesGetOneClearLineAndAnExitStatus) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // These rows must run before the login below, since the first one is about a user without an
    // account.
    const Row before[] = {
        {"not logged in", {"galleries"}, 1, "run 'trovel login' first"},
        {"unknown flag", {"upload", "x.jpg", "--frobnicate"}, 109, "frobnicate"},
        {"missing file", {"upload", "/nonexistent/x.jpg"}, 2, "No such file /nonexistent/x.jpg"},
    };
    for (const Row& row : before) {
        SCOPED_TRACE(row.name);
        Result r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.err + r.out).find(row.says), std::string::npos) << r.err;
    }
    login();
    auto a = photo("Alpha", 30);
    Result unknown = run({"upload", a, "--gallery", "No > Such > Gallery"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no gallery 'No > Such > Gallery'"), std::string::npos)
        << unknown.err;
    // Exactly one line end in the whole error output: the message stands alone, with no usage text
    // or second line after it.
    EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;

    // The test sets its own environment, which the trovel processes it starts inherit. Nothing is
    // expected to listen on port 1 of this machine, so both addresses act as a service out of
    // reach.
    setenv("TROVEL_API_BASE", "http://127.0.0.1:1", 1);
    setenv("TROVEL_SECURE_API_BASE", "http://127.0.0.1:1", 1);
    Result offline = run({"galleries"});
    EXPECT_NE(offline.status, 0);
    EXPECT_NE(offline.err.find("trovel: "), std::string::npos) << offline.err;
    // Now the plain base names a host other than this machine. Unencrypted http to it must be
    // refused as a mistake in the settings, with status 2, and the message must say why.
    setenv("TROVEL_API_BASE", "http://example.com", 1);
    Result refused = run({"galleries"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("plain http"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace trovel

namespace trovel {
namespace {

// Removing an account goes through the account manager: the account leaves the list (and is no
// longer the current one), its access token leaves the keyring, and a new login brings it back.
TEST_F(Cli, RemovingAnAccountForgetsItAndItsToken) {
    login();
    // Opens the keyring from the test itself, so the token is looked up where it is stored and not
    // judged by what trovel prints.
    auto keychain = Keychain::make("secret-service");
    ASSERT_NE(keychain, nullptr);
    const std::string service = ZTSmugmugSession::keychainServiceName("Demo User");
    // Shows that the token is there under this name before the removal. Without this, its absence
    // later would prove nothing.
    ASSERT_TRUE(keychain->find(service).has_value());

    Result removed = run({"accounts", "remove", "Demo User"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_NE(removed.out.find("Removed Demo User"), std::string::npos) << removed.out;
    Result accounts = run({"accounts"});
    EXPECT_NE(accounts.out.find("No accounts"), std::string::npos) << accounts.out;
    EXPECT_FALSE(keychain->find(service).has_value());

    // Removing the same account twice is an error that names the account, not a silent success.
    Result again = run({"accounts", "remove", "Demo User"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("no account named 'Demo User'"), std::string::npos) << again.err;

    login();
    EXPECT_NE(run({"accounts"}).out.find("* Demo User"), std::string::npos);
}

}  // namespace
}  // namespace trovel
