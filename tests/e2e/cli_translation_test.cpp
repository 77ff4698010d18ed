// trovel speaks the user's language: German from the catalogue compiled beside the program
// under LANGUAGE=de (its one-line errors, its help, a login and an upload with a failure listed
// against the emulator), English under LANGUAGE=en or none; and the check every build runs
// refuses a template that lacks a marked text and a catalogue that lacks or garbles one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace trovel {
namespace {

using e2e::quote;
using e2e::Result;
using e2e::slurp;

constexpr auto npos = std::string::npos;

// The language trovel runs in. LANG is a locale other than "C", where gettext would ignore
// LANGUAGE; nothing more specific overrides it.
void speak(const char* language) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    if (language)
        setenv("LANGUAGE", language, 1);
    else
        unsetenv("LANGUAGE");
}

class Translation : public e2e::CliFixture {
protected:
    void TearDown() override { speak(nullptr); }
};

TEST_F(Translation, OneLineErrorsAndHelpFollowTheLanguage) {
    const std::vector<std::string> german = {
        "trovel: kein Konto namens „nobody“; „trovel accounts“ listet sie auf\n",
        "trovel: Fotos an SmugMug-Galerien senden",
        "die Version ausgeben und beenden",
        "Fotos und Filme in eine Galerie hochladen",
        "ID der Galerie oder „Kategorie > Unterkategorie > Titel“",
        "mit --replace: 0 erneut hochladen, 1 hochladen und die Angaben aktualisieren",
    };
    const std::vector<std::string> english = {
        "trovel: no account named 'nobody'; 'trovel accounts' lists them\n",
        "trovel: send photos to SmugMug galleries",
        "print the version and exit",
        "upload photos and movies to a gallery",
        "gallery id, or \"Category > Subcategory > Title\"",
        "with --replace: 0 upload again, 1 upload and update the details",
    };
    struct Row {
        const char* name;
        const char* language;
        const std::vector<std::string>& shown;
        const std::vector<std::string>& absent;
    };
    const Row rows[] = {
        {"German", "de", german, english},
        {"Austrian German falls back to German", "de_AT", german, english},
        {"English", "en", english, german},
        {"no language", nullptr, english, german},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        speak(row.language);
        Result error = run({"accounts", "use", "nobody"});
        EXPECT_EQ(error.status, 1) << error.err;
        Result help = run({"--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        Result uploadHelp = run({"upload", "--help"});
        EXPECT_EQ(uploadHelp.status, 0) << uploadHelp.err;
        const std::string all = error.err + help.out + uploadHelp.out;
        for (const auto& text : row.shown) EXPECT_NE(all.find(text), npos) << text << "\n" << all;
        for (const auto& text : row.absent) EXPECT_EQ(all.find(text), npos) << text << "\n" << all;
    }
}

TEST_F(Translation, ALoginAndAnUploadWithAFailureReportInGerman) {
    speak("de");
    login("Angemeldet als Demo User");
    uint64_t id = createGallery("Übersetzt", "Travel");
    ASSERT_NE(id, 0u);
    auto a = photo("Alpha", 41), b = photo("Bravo", 42);
    // The first upload meets an HTTP 500: the error list names it with the code's text.
    ASSERT_GE(emulator_.injectFault(
                  {{"kind", "status"}, {"match", "upload"}, {"status", 500}, {"count", 1}}),
              0);
    Result up = run({"upload", a, b, "--gallery", std::to_string(id)});
    EXPECT_EQ(up.status, 1) << up.out << up.err;
    // The closing check ran: the summary says so.
    EXPECT_NE(up.out.find("1 hochgeladen, 0 übersprungen, 1 fehlgeschlagen, geprüft\n"), npos)
        << up.out;
    EXPECT_NE(up.out.find("  fehlgeschlagen: Alpha: Die Anfrage an SmugMug zum Hochladen eines "
                          "Bildes ist fehlgeschlagen."),
              npos)
        << up.out;
    EXPECT_NE(up.err.find("2 Datei(en) werden nach Travel > Übersetzt hochgeladen\n"), npos)
        << up.err;
    EXPECT_NE(up.err.find("] Foto 2/2 100% "), npos) << up.err;
    EXPECT_EQ((up.out + up.err).find(" uploaded, "), npos) << up.out << up.err;
    EXPECT_EQ(images(id).size(), 1u);

    // The plan of another run: without --replace the one held goes up as a second copy.
    Result plan = run({"upload", a, b, "--gallery", std::to_string(id), "--dry-run"});
    EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("Ergebnis"), npos) << plan.out;
    EXPECT_NE(plan.out.find("neu: 1\nneue Kopie: 1\n"), npos) << plan.out;
    EXPECT_EQ(plan.out.find("outcome"), npos) << plan.out;

    // The same run in English, for the texts above.
    speak("en");
    Result again = run({"upload", a, "--gallery", "4711"});
    EXPECT_NE(again.err.find("trovel: no gallery '4711': 'trovel galleries' lists them"), npos)
        << again.err;
}

class TranslatedWait : public e2e::DialectFixture {
protected:
    void TearDown() override { speak(nullptr); }
};
INSTANTIATE_TEST_SUITE_P(Dialects, TranslatedWait, ::testing::Values("1.3.0", "v2"),
                         e2e::DialectFixture::dialectName);

// Off a terminal the progress goes one line per photo; a wait SmugMug asked for holds the run
// and gets a line of its own, whichever call was told to wait and whatever the language.
TEST_P(TranslatedWait, AWaitSmugMugAsksForHasItsOwnLineInGerman) {
    speak("de");
    login("Angemeldet als Demo User");
    struct Row {
        const char* name;
        const char* match;  // the call answered 429 with Retry-After: 1
        bool v2Only;        // 1.3.0's API calls have no such answer
    };
    const Row rows[] = {
        {"the upload", "upload", false},
        {"the listing of the gallery's photos", "v2 album!images", true},
    };
    const std::regex ownLine(
        R"((^|\n)\[[#-]+\] Foto 1/1 +[0-9]+% SmugMug bittet, 1 s zu warten\n)");
    uint32_t seed = 70;
    for (const Row& row : rows) {
        if (row.v2Only && !v2()) continue;
        SCOPED_TRACE(row.name);
        auto file = photo("Wartend " + std::to_string(seed), seed);
        ++seed;
        ASSERT_GT(emulator_.injectFault(
                      {{"kind", "status"}, {"status", 429}, {"match", row.match}, {"ms", 1000}}),
                  0);
        Result up =
            run({"upload", file, "--gallery", std::to_string(galleryNumber(2001, "xCXXu"))});
        EXPECT_EQ(up.status, 0) << up.out << up.err;
        EXPECT_TRUE(std::regex_search(up.err, ownLine)) << up.err;
    }
}

// The check each build runs for a catalogue (cmake -P), on a source tree and a catalogue.
class TranslationCheck : public ::testing::Test {
protected:
    Result check(const std::filesystem::path& sourceDir, const std::filesystem::path& catalogue) {
        auto out = home_.root() / "check.txt";
        std::string command = quote(TROVEL_CMAKE_COMMAND);
        command.append(" -DXGETTEXT=xgettext -DMSGFMT=msgfmt -DMSGCMP=msgcmp -DMSGCAT=msgcat")
            .append(" -DSOURCE_DIR=")
            .append(quote(sourceDir.string()))
            .append(" -DWORK_DIR=")
            .append(quote((home_.root() / "work").string()))
            .append(" -DCATALOGUE=")
            .append(quote(catalogue.string()))
            .append(" -DOUTPUT=")
            .append(quote(mo_.string()))
            .append(" -P ")
            .append(quote(std::string(TROVEL_SOURCE_DIR) + "/cmake/TrovelCheckTranslation.cmake"))
            .append(" >")
            .append(quote(out.string()))
            .append(" 2>&1");
        std::filesystem::remove(mo_);
        int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // CMake wraps its messages: one space for each run of blanks.
        std::string said = slurp(out);
        for (char c : said) {
            bool blank = c == ' ' || c == '\n';
            if (!blank || r.err.empty() || r.err.back() != ' ') r.err += blank ? ' ' : c;
        }
        return r;
    }

    // The German catalogue with one edit, as a file of the temporary folder.
    std::filesystem::path catalogueWith(const std::string& name, const std::string& from,
                                        const std::string& to) {
        std::string text = slurp(std::string(TROVEL_SOURCE_DIR) + "/po/de.po");
        size_t at = text.find(from);
        EXPECT_NE(at, npos) << from;
        if (at != npos) text.replace(at, from.size(), to);
        auto path = home_.root() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A source tree of one file that marks the text, with the real template.
    std::filesystem::path treeMarking(const std::string& name, const std::string& text) {
        auto root = home_.root() / name;
        std::filesystem::create_directories(root / "src");
        std::filesystem::create_directories(root / "po");
        std::filesystem::copy_file(std::string(TROVEL_SOURCE_DIR) + "/po/trovel.pot",
                                   root / "po" / "trovel.pot");
        std::ofstream(root / "src" / "shown.cpp")
            << "// A text shown to the user.\n#include \"platform/localize.h\"\n"
            << "std::string shown() { return trovel::localized(\"" << text << "\"); }\n";
        return root;
    }

    testing::TempHome home_;
    std::filesystem::path mo_ = home_.root() / "out" / "de.mo";
};

TEST_F(TranslationCheck, PassesTheCatalogueAsItIsAndRefusesOneThatLacksOrGarblesAText) {
    const std::filesystem::path source = TROVEL_SOURCE_DIR;
    struct Row {
        const char* name;
        std::filesystem::path sourceDir;
        std::filesystem::path catalogue;
        const char* says;  // nullptr: the check passes
    };
    const Row rows[] = {
        {"the catalogue as it is", source, source / "po" / "de.po", nullptr},
        {"a text of the template left out", source,
         catalogueWith("lacks.po", "msgid \"Yes\"\nmsgstr \"Ja\"\n", ""),
         "does not translate every text"},
        {"a text left untranslated", source,
         catalogueWith("untranslated.po", "msgid \"Yes\"\nmsgstr \"Ja\"\n",
                       "msgid \"Yes\"\nmsgstr \"\"\n"),
         "does not translate every text"},
        {"placeholders swapped", source,
         catalogueWith("swapped.po", "msgstr \"%d Datei(en) werden nach %@ hochgeladen\"",
                       "msgstr \"Nach %@ werden %d Datei(en) hochgeladen\""),
         "changes the directives"},
        {"a placeholder dropped", source,
         catalogueWith("dropped.po", "msgstr \"Angemeldet als %@\"", "msgstr \"Angemeldet\""),
         "changes the directives"},
        {"a marked text the template has", treeMarking("known", "Yes"), source / "po" / "de.po",
         nullptr},
        // The window writes "…" as \u2026: the extraction must keep it.
        {"a marked text beyond ASCII the template has",
         treeMarking("known-utf8", "Add Photos\\u2026"), source / "po" / "de.po", nullptr},
        {"a marked text missing from the template",
         treeMarking("unknown", "A text nobody put in the template"), source / "po" / "de.po",
         "missing from po/trovel.pot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result r = check(row.sourceDir, row.catalogue);
        if (!row.says) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::filesystem::is_regular_file(mo_)) << r.err;
        } else {
            EXPECT_NE(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(row.says), npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(mo_)) << r.err;
        }
    }
}

}  // namespace
}  // namespace trovel
