// trovel, the program, with what users and scripts hand it: the same file named twice, names
// after "--", names and captions with control characters, preferences out of range or of the
// wrong type, a second login, a reset, an update check from a script, notices without a
// desktop server, a cancel that must keep the keyword list, and --version.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "e2e/cli_fixture.h"

namespace trovel::e2e {
namespace {

using nlohmann::json;

using CliInput = CliFixture;

// Runs the trovel program as a child process against an emulator that each test gets for itself,
// and judges it by exit status, the two output streams, the emulator's state and the preference
// file. Tests that upload call login() first, then createGallery(), which reads the new id from
// the program's output, and hand that id to the upload. Files under the test's home carry over
// from one run to the next, so the order of runs inside a test matters. A setenv or unsetenv in a
// test body holds for the runs after it, because the child inherits the environment.
TEST_F(CliInput, VersionIsPrinted) {
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of stdout is compared, so the literal has to change with the program's version,
    // and one extra line fails the test.
    EXPECT_EQ(r.out, "trovel 1.4.0\n") << "the package's version";
}

// Six arguments name two pictures: Alpha by bare name, by "./", by absolute path, by symbolic link
// and by hard link, and Bravo once. The repeats must not show up in the skipped count either,
// hence "2 uploaded, 0 skipped".
TEST_F(CliInput, TheSameFileNamedTwiceIsUploadedOnce) {
    login();
    uint64_t id = createGallery("Once");
    auto a = photo("Alpha", 1);
    auto folder = a.parent_path();
    // The two links need different detection. Resolving the symbolic link leads back to Alpha's
    // path, but a hard link is a path of its own that shares only the file's identity, so
    // comparing resolved names would still upload it twice.
    std::filesystem::create_symlink(a, folder / "link.jpg");
    std::filesystem::create_hard_link(a, folder / "hard.jpg");
    auto b = photo("Bravo", 2);
    Result r = run({"upload", "Alpha.jpg", "./Alpha.jpg", a.string(), "link.jpg", "hard.jpg",
                    b.string(), "--gallery", std::to_string(id)},
                   "true", folder);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 uploaded, 0 skipped, 0 failed"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("./Alpha.jpg is the same file as Alpha.jpg"), std::string::npos) << r.err;
    auto g = gallery(id);
    ASSERT_TRUE(g.is_object());
    EXPECT_EQ(g["images"].size(), 2u);
}

// The run starts in the photo folder so that the argument can be the bare name "-rf.jpg". An
// absolute path would begin with a slash and could never be taken for an option.
TEST_F(CliInput, DoubleDashEndsTheOptions) {
    login();
    uint64_t id = createGallery("Dashes");
    auto ok = photo("ok", 3);
    auto dash = photo("-rf", 4);
    Result r = run({"upload", "ok.jpg", "--gallery", std::to_string(id), "--", "-rf.jpg"}, "true",
                   ok.parent_path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 uploaded"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dash)) << "a name is never an option";
    EXPECT_EQ(gallery(id)["images"].size(), 2u);
    // Before "--" an unknown option is still a mistake.
    Result wrong = run({"upload", "ok.jpg", "-rf.jpg"}, "true", ok.parent_path());
    // The same status as for an unknown command, so the leading dash alone made this a command
    // line error.
    EXPECT_EQ(wrong.status, 109) << wrong.out << wrong.err;
}

// Bytes that must never reach a terminal raw: C0 controls, DEL, C1 controls and bytes that
// are not UTF-8.
bool hasRawControl(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Newline is let through because the output consists of lines; tab and carriage return
        // count as raw. The cast to unsigned matters where char is signed: the 0xC3 that starts
        // "ü" would be -61, less than 0x20, and ordinary text would be reported.
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        // UTF-8 writes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F. So C2 9B (CSI) is
        // caught, while C2 A0 (no-break space) and C3 BC ("ü") pass. The length test keeps the
        // look-ahead inside the text.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

TEST_F(CliInput, PhotosWithAwkwardFileNamesAreEachUploadedUnderTheirNames) {
    // The upload's address is the file's name, percent-encoded; the name the service files
    // is the header's, with controls made spaces.
    struct Row {
        const char* file;
        const char* filed;
    };
    // Only the newline and the tab change, each into one space. Quotes, percent signs, non-ASCII
    // letters and the leading dash must arrive untouched, so neither shell quoting, format strings
    // nor percent-decoding may alter them. photo() writes ".jpg"; the filed name ends in ".jpeg".
    const Row rows[] = {
        {"new\nline", "new line.jpeg"},      {"tab\there", "tab here.jpeg"},
        {"q'uo\"te", "q'uo\"te.jpeg"},       {"per%d%s%@cent", "per%d%s%@cent.jpeg"},
        {"Zürich 東京", "Zürich 東京.jpeg"}, {"-leading dash", "-leading dash.jpeg"},
    };
    login();
    uint64_t id = createGallery("Awkward names");
    // The closing "--" is needed because one of the names added below begins with a dash.
    std::vector<std::string> args = {"upload", "--gallery", std::to_string(id), "--"};
    uint32_t seed = 60;
    // Each row gets its own seed, so the six pictures differ and none can be dropped as a repeat
    // of another. Only the bare file name is passed on, which is why the run has to start in the
    // photos folder.
    for (const Row& row : rows) args.push_back(photo(row.file, seed++).filename().string());
    Result r = run(args, "true", home_.root() / "photos");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    UploadSummary summary = uploadSummary(r.out);
    // Six is the number of rows above; a new row has to raise it.
    EXPECT_EQ(summary.uploaded, 6) << r.out << r.err;
    EXPECT_EQ(summary.failed, 0) << r.out;
    EXPECT_TRUE(summary.verified) << r.out;
    // Multisets make the comparison independent of the order in which the service lists the
    // images, yet a name filed twice still counts twice and fails it.
    std::multiset<std::string> filed, expected;
    for (const auto& image : images(id)) filed.insert(image.value("FileName", ""));
    for (const Row& row : rows) expected.insert(row.filed);
    EXPECT_EQ(filed, expected);
}

TEST_F(CliInput, ControlCharactersInNamesAndCaptionsAreEscaped) {
    struct Row {
        const char* name;
        std::string title, file;
        std::string shown;  // the title as the failure list shows it
    };
    // Titles travel through the photo's metadata, which keeps these; the other controls are
    // in the name of a file and in a gallery's title below.
    const Row rows[] = {
        {"newline", "two\nlines", "nl", "two\\nlines"},
        {"tab and carriage return", "a\tb\rc", "tab", "a\\tb\\rc"},
        {"C1 control (CSI)",
         "c1\xc2\x9b"
         "2J",
         "c1", "c1\\u009b2J"},
        {"ordinary UTF-8 stays", "Zürich", "zurich", "Zürich"},
    };
    login();
    // The title carries an escape (0x1b) and a bell (0x07), the bytes around a terminal's
    // set-title sequence. It is looked for twice below: on stderr during the upload and on stdout
    // in the gallery list.
    uint64_t id = createGallery("Odd \x1b]0;pwned\x07 names");
    std::vector<std::string> args = {"upload"};
    uint32_t seed = 40;
    for (const Row& row : rows) args.push_back(photo(row.file, seed++, row.title).string());
    // A file whose name holds a newline and an escape, and which is not a photo at all.
    auto notPhoto = home_.root() / "photos" / "bad\n\x1b[2J\x7f\a\xff.jpg";
    testing::writeBytes(notPhoto, "not a photo");
    args.push_back(notPhoto.string());
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // Makes each upload fail with status 500, so that the photos land in the failure list, where
    // their titles are printed and can be checked.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", -1}}),
              0);
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(hasRawControl(r.out)) << r.out;
    EXPECT_FALSE(hasRawControl(r.err)) << r.err;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The leading "  failed: " and the ": " after the title pin both of its ends, so a title
        // cut short or with something appended does not match.
        EXPECT_NE(r.out.find("  failed: " + row.shown + ": "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find("bad\\n\\x1b[2J\\x7f\\x07\\xff.jpg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Odd \\x1b]0;pwned\\x07 names"), std::string::npos) << r.err;

    Result listed = run({"galleries", "--list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(hasRawControl(listed.out)) << listed.out;
    EXPECT_NE(listed.out.find("Odd \\x1b]0;pwned\\x07 names"), std::string::npos) << listed.out;
}

TEST_F(CliInput, PrefsSetRefusesValuesOfTheWrongTypeOrOutOfRange) {
    struct Row {
        std::string key, value;
        int status;
        const char* says;      // on stderr; null: nothing
        const char* storedAs;  // what 'prefs get' prints afterwards
    };
    // The rows share one preference file and run in order. Refused values come before accepted
    // ones, so "3" and "99999" are the defaults, proving that the refusal stored nothing. Moving
    // the accepted quality "1" ahead of the refused "99" would make 'get' print 1 and fail that
    // row.
    const Row rows[] = {
        {"TroveliPhotoQuality", "99", 2, "TroveliPhotoQuality takes a whole number from 0 to 3",
         "3"},
        {"TroveliPhotoQuality", "-1", 2, "from 0 to 3", "3"},
        {"TroveliPhotoWidth", "0", 2, "TroveliPhotoWidth takes a whole number from 1 to 99999",
         "99999"},
        {"TroveliPhotoWidth", "-5", 2, "from 1 to 99999", "99999"},
        {"TroveliPhotoHeight", "0", 2, "from 1 to 99999", "99999"},
        {"TrovelAutoLogin", "yes", 2, "TrovelAutoLogin takes true or false", "true"},
        {"TrovelReplaceMethod", "5", 2, "from 0 to 2", nullptr},
        {"TrovelExcludedKeywords", "private", 2, "takes a list of texts", nullptr},
        {"TroveliPhotoQualty", "2", 2, "is not a preference of Trovel", nullptr},
        {"TrovelServiceAPI", "v3", 2, "TrovelServiceAPI takes one of 1.3.0, v2", nullptr},
        {"TrovelServiceAPI", "v2", 0, nullptr, "v2"},
        {"TroveliPhotoQuality", "1", 0, nullptr, "1"},
        {"TroveliPhotoWidth", "1280", 0, nullptr, "1280"},
        {"TrovelAutoLogin", "false", 0, nullptr, "false"},
        {"TrovelExcludedKeywords", "[\"private\",\"draft\"]", 0, nullptr,
         "[\"private\",\"draft\"]"},
        // A text key keeps the words as typed, and 'get' prints them bare, for scripts.
        {"TrovelLastSkipVersion", "1.5", 0, nullptr, "1.5"},
        {"TrovelCaptionItems", "kExportKeyVersionName,kExportKeyTitle", 0, nullptr,
         "kExportKeyVersionName,kExportKeyTitle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key + " " + row.value);
        Result set = run({"prefs", "set", row.key, row.value});
        EXPECT_EQ(set.status, row.status) << set.out << set.err;
        if (row.says) {
            EXPECT_NE(set.err.find(row.says), std::string::npos) << set.err;
            // One newline in all means that the refusal is a single line, without usage text after
            // it.
            EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
        }
        if (row.storedAs) {
            Result get = run({"prefs", "get", row.key});
            EXPECT_EQ(get.status, 0) << get.err;
            EXPECT_EQ(get.out, std::string(row.storedAs) + "\n");
        }
    }
}

TEST_F(CliInput, AFailureIsOneLineWithTheStatusTheManualGives) {
    std::string missing = (home_.root() / "no-such-photo.jpg").string();
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Statuses above 100 are for a command line that is malformed: unknown or missing commands,
    // bad option values, options that exclude each other. Status 2 is for a well-formed command
    // that cannot be carried out. The rows run before any login, so the missing photo has to be
    // reported ahead of the missing account.
    const Row rows[] = {
        {{"frobnicate"}, 109, "trovel: unknown command 'frobnicate'; the commands are login, "},
        {{"prefs", "frobnicate"}, 109, "'trovel --help' lists the commands"},
        {{"upload", "--update-method", "7", "a.jpg"}, 105, "--update-method"},
        {{"upload", "--replace", "--no-replace", "a.jpg"}, 108, "--replace excludes"},
        {{}, 106, "trovel: A subcommand is required"},
        {{"upload", missing, "--gallery", "1"}, 2, "no-such-photo.jpg"},
        {{"prefs", "set", "TroveliPhotoQuality", "9"}, 2, "from 0 to 3"},
        {{"prefs", "get", "NoSuchKey"}, 2, "no preference 'NoSuchKey'"},
        {{"prefs", "set", "NoSuchKey", "1"}, 2, "'NoSuchKey' is not a Trovel preference"},
        // An empty gallery is no gallery: never the one remembered from before.
        {{"upload", "-g", "", "a.jpg"}, 105, "--gallery"},
        {{"upload", "--gallery", "  ", "a.jpg"}, 105, "--gallery"},
    };
    for (const Row& row : rows) {
        std::string all;
        for (const auto& a : row.args) all += a + " ";
        SCOPED_TRACE(all);
        Result r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        // rfind with position 0 can match only at the start, so this asks that the message begin
        // with the program's name.
        EXPECT_EQ(r.err.rfind("trovel: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        // Catches a message whose closing full stop was left in place when a further clause was
        // joined on with a semicolon.
        EXPECT_EQ(r.err.find(".;"), std::string::npos) << r.err;
    }

    // A category or subcategory the account does not have: nothing was made.
    login();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create-gallery", "Summer", "--category", "Nope"},
          std::vector<std::string>{"create-subcategory", "Alps", "--category", "Nope"}}) {
        SCOPED_TRACE(args.back());
        Result refused = run(args);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("no category named 'Nope'"), std::string::npos) << refused.err;
    }

    // Without a consumer pair, the file to put it in is named as it is on this machine.
    unsetenv("TROVEL_CONSUMER_KEY");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    // Only the key was unset; the secret is still there, so half a pair counts as none. The next
    // test's SetUp sets the key again.
    Result r = run({"galleries"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(config) + "/trovel/service.json"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("$XDG"), std::string::npos) << r.err;
}

TEST_F(CliInput, PrefsListShowsEveryKeyAUserSetsInWordsAUserReads) {
    ASSERT_EQ(run({"prefs", "set", "TrovelReplaceExisting", "true"}).status, 0);
    ASSERT_EQ(run({"prefs", "set", "TrovelReplaceMethod", "1"}).status, 0);
    Result list = run({"prefs", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The first two lines show the values just set, the others the defaults. Most of these
    // patterns include the explanation in brackets, and the newline at the end shows that nothing
    // follows it.
    for (const char* line : {
             "TrovelReplaceExisting = true (replace them)\n",
             "TrovelReplaceMethod = 1 (Upload again and update the details)\n",
             "TroveliPhotoWidth = 99999 (no limit)\n",
             "TroveliPhotoQuality = 3 (Maximum)\n",
             "TrovelCaptionItems = kExportKeyVersionName (the photo's name)\n",
             "TrovelExcludedKeywords = []\n",
         }) {
        EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
    }
    // The program's own records are not settings.
    for (const char* key : {"TrovelLastGalleryID", "TrovelAccountListKey", "TrovelConnectionKey"})
        EXPECT_EQ(list.out.find(key), std::string::npos) << key << list.out;
}

TEST_F(CliInput, HandEditedExportSettingsOutOfRangeUploadAtTheDefaults) {
    login();
    uint64_t id = createGallery("Hand edited");
    // Starts from the file as it stands, because writePreferences() replaces all of it and the
    // login's account entries must survive for the upload.
    json all = preferences();
    all["TroveliPhotoQuality"] = 99;
    all["TroveliPhotoWidth"] = 0;
    all["TroveliPhotoHeight"] = -5;
    writePreferences(all);
    Result r = run({"upload", photo("Alpha", 50).string(), "--gallery", std::to_string(id)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 uploaded"), std::string::npos) << r.out << r.err;
    // The warnings are in the log, not on the terminal.
    std::ifstream in(home_.root() / "state" / "trovel" / "trovel.log");
    // The extra brackets round the first iterator keep this from being parsed as the declaration
    // of a function named log.
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* warning : {"TroveliPhotoQuality holds 99, outside 0 to 3",
                                "TroveliPhotoWidth holds 0, outside 1 to 99999"}) {
        EXPECT_NE(log.find(warning), std::string::npos) << log;
        EXPECT_EQ(r.err.find(warning), std::string::npos) << r.err;
    }
    EXPECT_EQ(gallery(id)["images"].size(), 1u);
    EXPECT_EQ(preferences()["TroveliPhotoQuality"], 99) << "the user's file is left as it is";
}

TEST_F(CliInput, LoggingInAgainKeepsTheAccountsRecord) {
    login();
    json all = preferences();
    // A reference into all, not a copy: the changes made through it below are what
    // writePreferences(all) stores. Indexing would quietly create a missing entry as null, which
    // the assertion after it catches.
    json& record = all["TrovelAccountListKey"]["Demo User"];
    ASSERT_TRUE(record.is_object()) << all.dump();
    std::string firstKey = record.value("TrovelConnectionKey", "");
    EXPECT_FALSE(firstKey.empty());
    // 4242 and 17 are marker values. Finding them after the second login shows that it updated the
    // existing record instead of writing a fresh one.
    record["TrovelLastGalleryID"] = 4242;
    record["TrovelLastThemeID"] = 17;
    writePreferences(all);

    login();
    json again = preferences()["TrovelAccountListKey"]["Demo User"];
    EXPECT_EQ(again.value("TrovelLastGalleryID", 0), 4242) << again.dump();
    EXPECT_EQ(again.value("TrovelLastThemeID", 0), 17) << again.dump();
    std::string secondKey = again.value("TrovelConnectionKey", "");
    EXPECT_FALSE(secondKey.empty());
    EXPECT_NE(secondKey, firstKey) << "the token is the new one";
    EXPECT_EQ(run({"galleries"}).status, 0) << "and it works";
}

TEST_F(CliInput, PrefsResetKeepsTheAccountsAndTheDefaultAccount) {
    login();
    ASSERT_EQ(run({"prefs", "set", "TrovelDefaultAccountKey", "Demo User"}).status, 0);
    ASSERT_EQ(run({"prefs", "set", "TroveliPhotoQuality", "1"}).status, 0);
    json before = preferences();
    Result reset = run({"prefs", "reset"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    json after = preferences();
    for (const char* key :
         {"TrovelDefaultAccountKey", "TrovelSmugMugUserName", "TrovelAccountListKey"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(before.contains(key));
        // value() gives null for a key the reset removed, which then differs from the saved value.
        // The check that before holds the key stops two absent entries from passing as equal.
        EXPECT_EQ(after.value(key, json()), before[key]);
    }
    EXPECT_EQ(after["TroveliPhotoQuality"], 3) << "the rest is back to the defaults";
    EXPECT_EQ(run({"galleries"}).status, 0) << "still logged in";
}

TEST_F(CliInput, CheckUpdateFromAScriptPrintsTheNewVersionAndOpensNothing) {
    auto browser = home_.root() / "recording-browser";
    auto opened = home_.root() / "opened";
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> ";
    script.append(quote(opened.string())).append("\n");
    testing::writeBytes(browser, script);
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    setenv("TROVEL_BROWSER", browser.c_str(), 1);
    std::string feedUrl = emulator_.plainBase();
    feedUrl.append("/downloads/TroveliPhotoVersion.xml");
    setenv("TROVEL_FEED_URL", feedUrl.c_str(), 1);
    // The feed offers 9.9, far above the 1.4.0 the program reports, so an update is found.
    ASSERT_TRUE(emulator_.setFeed(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrovelForiPhoto><Version major=\"9\" "
        "minor=\"9\" build=\"0\"><title>Trovel</title><description>Notes</description>"
        "<download url=\"https://trovel.example.com/download\"/></Version></TrovelForiPhoto>\n"));
    // Standard input answers "1" (Show Details) if anything asks: nothing may.
    Result r = run({"check-update"}, "echo 1");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Version 9.9"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("https://trovel.example.com/download"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("nothing chosen"), std::string::npos) << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a browser runs detached
    EXPECT_FALSE(std::filesystem::exists(opened)) << slurp(opened);
    EXPECT_FALSE(preferences().contains("TrovelLastSkipVersion")) << "no version was skipped";
}

TEST_F(CliInput, WithoutANotificationServerTheNoticesArePrinted) {
    login();
    uint64_t id = createGallery("Noticed");
    Result r = run({"upload", photo("Alpha", 60).string(), photo("Bravo", 61).string(), "--gallery",
                    std::to_string(id)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* notice : {"Upload succeeded, 1 of 2: Alpha", "Upload succeeded, 2 of 2: Bravo",
                               "Upload is complete: Uploaded 2 images"}) {
        SCOPED_TRACE(notice);
        EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
    }
}

TEST_F(CliInput, ACancelledUploadKeepsTheKeywordList) {
    // Puts a keyword into the list before any run, as an array of one text, so that its survival
    // can be told from what the upload adds.
    testing::writeBytes(keywordFile(), *plist::toXml(json{"from an earlier run"}));
    login();
    uint64_t id = createGallery("Cancelled");
    std::vector<std::string> args = {"upload"};
    for (uint32_t i = 0; i < 3; ++i)
        args.push_back(photo(std::string("K").append(std::to_string(i)), 70 + i).string());
    args.insert(args.end(), {"--gallery", std::to_string(id)});
    // Holding each upload for three seconds keeps the first one busy well beyond the half second
    // waited before the signal, so the cancel arrives in mid-upload.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "delay"}, {"match", "upload"}, {"ms", 3000}, {"count", -1}}),
              0);
    std::string command = commandFor(args);
    command.append(" </dev/null >/dev/null 2>&1");
    // commandFor() begins with exec, so the shell is replaced by trovel and pid is the program's
    // own. Both the folder names below and the SIGINT depend on that.
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers inherited from the test
        // process, which must not run a second time in the child.
        _exit(127);
    }
    auto folder = home_.root() / "runtime" / "trovel" / ("TrovelForiPhoto-" + std::to_string(pid));
    auto cacheFolder =
        home_.root() / "cache" / "trovel" / ("TrovelForiPhoto-" + std::to_string(pid));
    // Waits up to 200 times 25 ms, five seconds, for the run's working folder, which may appear
    // under either the runtime or the cache directory. Its name ends in the process id.
    for (int i = 0;
         i < 200 && !std::filesystem::exists(folder) && !std::filesystem::exists(cacheFolder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    // 130 is 128 plus 2, the number of SIGINT. Together with WIFEXITED it shows that the program
    // handled the signal and returned this status itself instead of being killed by it.
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    auto keywords = plist::readFile(keywordFile());
    ASSERT_TRUE(keywords.has_value());
    ASSERT_TRUE(keywords->is_array());
    EXPECT_NE(std::find(keywords->begin(), keywords->end(), json("from an earlier run")),
              keywords->end())
        << keywords->dump();
    // "e2e" is the keyword photo() gives every sample, so the cancelled run must have added its
    // own keywords to the old ones, not just left the file alone.
    EXPECT_NE(std::find(keywords->begin(), keywords->end(), json("e2e")), keywords->end())
        << keywords->dump();
}

}  // namespace
}  // namespace trovel::e2e
