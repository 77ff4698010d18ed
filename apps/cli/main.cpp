// trovel: the command-line front end. Parses the subcommands, reports a failure in one line
// with a non-zero exit status, never with a stack trace.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "coordinator_run.h"
#include "emulator/emulator.h"
#include "integrate.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/version.h"
#include "terminal.h"
#include "upload/notice_delegate.h"

namespace {

// A message as the one line after "trovel: ": its lines joined, and no "." before a ";"
// (a reason that ends in a full stop, followed by what to do about it).
std::string errorText(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Only line breaks inside the text are left by now, the trailing ones being cut above: "no
    // access\nto a.jpg \n" becomes "no access to a.jpg".
    for (char& c : text)
        if (c == '\n') c = ' ';
    // Each pass drops one full stop and searches again from the start, so "wait...; retry" shrinks
    // to "wait; retry". The text gets shorter every time, which ends the loop.
    for (size_t at; (at = text.find(".;")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// Declares the options, parses, then runs the one command chosen and returns its exit status. A
// parse error returns the parser's code, a CliError its own status, a ConsistencyError 2 and any
// other exception 3.
int runTrovel(int argc, char** argv) {
    using namespace trovel::cli;
    using trovel::format;
    using trovel::localized;
    // "trovel emulator …" hands its own flags to the emulator.
    if (argc >= 2 && std::string(argv[1]) == "emulator")
        return trovel::emulator::runMain(argc - 1, argv + 1);

    // The parser keeps references to the variables bound below and fills them during parse(). They
    // must therefore live in this function until the command has run, and hold their defaults
    // before parsing.
    CLI::App app{localized("trovel: send photos to SmugMug galleries")};
    // Before the subcommands, which take it over.
    app.set_help_flag("-h,--help", localized("Print this help message and exit"));
    // --help and --version leave parse() as a ParseError with exit code 0, so both are printed in
    // the catch block below and no command runs.
    app.set_version_flag("--version", std::string("trovel ") + TROVEL_PACKAGE_VERSION,
                         localized("print the version and exit"));
    // Exactly one command: plain "trovel" is a parse error, and so are two commands in one call.
    app.require_subcommand(1);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 localized("show the log's warnings on the terminal, not only in the log file"));
    // The flag may follow the command too ("trovel upload -v …").
    app.fallthrough();

    LoginOptions login;
    auto* loginCmd = app.add_subcommand(
        "login", localized("authorise a SmugMug account in the browser and keep its token"));
    loginCmd->add_flag("--no-browser", login.noBrowser,
                       localized("print the address to approve instead of opening it"));

    // Neither "use" nor "remove" is required, so "trovel accounts" alone is valid and lists the
    // accounts.
    auto* accounts = app.add_subcommand(
        "accounts", localized("list the accounts, choose the current one, or remove one"));
    auto* accountsUse =
        accounts->add_subcommand("use", localized("make an account the current one"));
    // Shared by "use" and "remove"; the branch taken after parsing decides what is done with the
    // name.
    std::string accountName;
    accountsUse->add_option("name", accountName, localized("the account's name"))->required();
    auto* accountsRemove =
        accounts->add_subcommand("remove", localized("forget an account and its token"));
    accountsRemove->add_option("name", accountName, localized("the account's name"))->required();

    bool asList = false;
    auto* galleries =
        app.add_subcommand("galleries", localized("show the current account's galleries"));
    galleries->add_flag("--list", asList,
                        localized("one flat list instead of categories and subcategories"));

    GalleryOptions gallery;
    // Two plain flags, copied into gallery.isPublic only when given. With neither, the value
    // GalleryOptions starts with stays, so "not said" remains distinct from "private".
    bool isPublic = false, isPrivate = false;
    auto* createGallery = app.add_subcommand("create-gallery", localized("create a gallery"));
    createGallery->add_option("title", gallery.title, localized("the gallery's title"))->required();
    createGallery->add_option("--category", gallery.category, localized("category name or id"));
    createGallery->add_option("--subcategory", gallery.subcategory,
                              localized("subcategory name or id (with --category)"));
    createGallery->add_option("--theme", gallery.theme, localized("theme name or id"));
    createGallery->add_option("--template", gallery.albumTemplate,
                              localized("gallery template name or id"));
    createGallery->add_option("--sharegroup", gallery.sharegroup,
                              localized("add the gallery to this sharegroup"));
    createGallery->add_flag("--public", isPublic, localized("a public gallery"));
    createGallery->add_flag("--private", isPrivate, localized("a private gallery"))
        ->excludes("--public");
    createGallery->add_flag("--square-thumbs", gallery.squareThumbs,
                            localized("square thumbnails"));
    // A flag without a value, so the password never stands on the command line, where the shell's
    // history and the process list would show it.
    createGallery->add_flag("--password", gallery.askPassword,
                            localized("protect with a password (asked for, not echoed)"));

    // One set of variables for the three create commands below. Only one of those commands can be
    // given per call, so they cannot overwrite each other.
    std::string name, parent, description;
    auto* createCategory = app.add_subcommand("create-category", localized("create a category"));
    createCategory->add_option("name", name, localized("the category's name"))->required();
    auto* createSub = app.add_subcommand("create-subcategory", localized("create a subcategory"));
    createSub->add_option("name", name, localized("the subcategory's name"))->required();
    createSub->add_option("--category", parent, localized("its category's name or id"))->required();
    auto* createShare = app.add_subcommand("create-sharegroup", localized("create a sharegroup"));
    createShare->add_option("name", name, localized("the sharegroup's name"))->required();
    createShare->add_option("--description", description, localized("its description"));

    UploadOptions upload;
    bool replace = false, noReplace = false;
    // -1 lies outside the accepted range of 0 to 2 and so means that the option was not given.
    int updateMethod = -1;
    auto* uploadCmd =
        app.add_subcommand("upload", localized("upload photos and movies to a gallery"));
    // Required, but checked below: files named after "--" are added to it after parsing.
    uploadCmd->add_option("files", upload.files,
                          localized("photo and movie files (after --: any name)"));
    // An empty name is refused, not read as "not given": the gallery remembered from before
    // would take its place unasked.
    uploadCmd
        ->add_option("-g,--gallery", upload.gallery,
                     localized("gallery id, or \"Category > Subcategory > Title\""))
        ->check(CLI::Validator(
            [](const std::string& value) {
                // A validator answers with an error text, and an empty string accepts the value. A
                // name of spaces and tabs only is refused; " Travel" passes, since one other
                // character is enough.
                bool blank = value.find_first_not_of(" \t") == std::string::npos;
                return blank ? localized(
                                   "names no gallery; give its id or "
                                   "\"Category > Subcategory > Title\"")
                             : std::string();
            },
            "GALLERY"));
    uploadCmd->add_flag("--replace", replace, localized("replace the copies uploaded earlier"));
    uploadCmd->add_flag("--no-replace", noReplace, localized("upload as new photos"))
        ->excludes("--replace");
    uploadCmd
        ->add_option(
            "--update-method", updateMethod,
            localized("with --replace: 0 upload again, 1 upload and update the details, 2 only "
                      "update the details"))
        ->check(CLI::Range(0, 2));
    uploadCmd->add_flag("--dry-run", upload.dryRun,
                        localized("print what would happen to each photo; send nothing"));
    // The flag is phrased as a refusal, so it is turned round when copied to upload.verify: the
    // check runs unless --no-verify is given.
    bool noVerify = false;
    uploadCmd->add_flag("--no-verify", noVerify,
                        localized("skip the closing check of what SmugMug holds"));
    // The one case in which the file list may be empty; see the check after parsing.
    uploadCmd->add_flag("--resume", upload.resume,
                        localized("continue the interrupted upload with the photos not yet sent"));
    uploadCmd->add_flag("--no-wait", upload.noWait,
                        localized("refuse instead of waiting while another upload for the account "
                                  "is under way"));
    uploadCmd->add_flag("-r,--recursive", upload.recursive,
                        localized("for folders: the photos and movies of their subfolders too"));

    auto* prefs = app.add_subcommand("prefs", localized("show or change the preferences"));
    // None or one: plain "trovel prefs" falls through to the list, the same as "prefs list".
    prefs->require_subcommand(0, 1);
    prefs->add_subcommand("list", localized("every preference and its value"));
    // Shared by "get" and "set". The value is passed on as typed; nothing here checks that it is
    // JSON.
    std::string key, value;
    auto* prefsGet = prefs->add_subcommand("get", localized("one preference"));
    prefsGet->add_option("key", key)->required();
    auto* prefsSet = prefs->add_subcommand(
        "set", localized("change one preference (JSON values: true, 3, 0.8, [\"a\"])"));
    prefsSet->add_option("key", key)->required();
    prefsSet->add_option("value", value)->required();
    prefs->add_subcommand("reset", localized("back to the defaults (accounts stay)"));

    app.add_subcommand("check-update", localized("ask the update feed for a newer version"));
    // Adds its own subcommand and binds the parser to its own member, so the object must stay
    // where it is until run() has been called.
    IntegrateCommand integrate(app);
    // Entered so that the help and the list of commands name it. "trovel emulator ..." itself has
    // been handed over at the top of this function.
    app.add_subcommand("emulator",
                       localized("run the SmugMug emulator (see 'trovel emulator --help')"))
        ->allow_extras();

    std::string demoFolder;
    bool keepDemo = false;
    auto* demo = app.add_subcommand(
        "demo", localized("the whole story against the emulator: login, galleries, export"));
    demo->add_option(
        "--folder", demoFolder,
        localized("work folder to use (default: a temporary one, removed afterwards)"));
    demo->add_flag("--keep", keepDemo, localized("keep the work folder"));

    // "--" ends the options. CLI11 2.1 honours it only while a positional still wants values, so
    // "upload a.jpg --gallery 1 -- -b.jpg" would fail: the names after it are taken here.
    std::vector<const char*> head(argv, argv + argc);
    std::vector<std::string> namedAfterMark;
    if (argc >= 2 && std::string(argv[1]) == "upload") {
        // Comparing with a string_view compares the characters, not the pointers. The search
        // starts after the program's name and "upload"; the first "--" counts, and a later one is
        // taken as a file name.
        auto mark = std::find(head.begin() + 2, head.end(), std::string_view("--"));
        if (mark != head.end()) {
            // The names are copied before the erase, which makes mark invalid. For "trovel upload
            // a.jpg --gallery 1 -- -b.jpg" the parser sees the first five words and "-b.jpg" is
            // kept aside.
            namedAfterMark.assign(mark + 1, head.end());
            head.erase(mark, head.end());
        }
    }
    try {
        app.parse(static_cast<int>(head.size()), head.data());
        if (*uploadCmd) {
            // Appended last, which keeps the files in the order they were typed.
            upload.files.insert(upload.files.end(), namedAfterMark.begin(), namedAfterMark.end());
            // Thrown inside the try, so a missing file list is reported just like the parser's own
            // errors.
            if (upload.files.empty() && !upload.resume) throw CLI::RequiredError("files");
        }
    } catch (const CLI::ParseError& e) {
        // --help and --version print what was asked for.
        if (e.get_exit_code() == 0) {
            // The parser writes into strings rather than straight to the terminal, so that its
            // error text can be escaped before it is shown.
            std::ostringstream out, err;
            int status = app.exit(e, out, err);
            std::cout << out.str();
            std::cerr << printableLines(err.str());
            return status;
        }
        // A mistyped argument is printed back in one line: escaped, like everything else from
        // outside.
        std::string commands;
        bool known = false;
        // The first argument that does not begin with "-" is taken for the command: in "trovel -v
        // uplod a.jpg" that is "uplod". If there is none, first equals argv + argc and must not be
        // dereferenced.
        auto first = std::find_if(argv + 1, argv + argc, [](const char* a) { return *a != '-'; });
        // With a filter the parser returns every registered subcommand that passes it; without one
        // it would return only those found on the command line.
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
            commands += (commands.empty() ? "" : ", ") + command->get_name();
            known = known || (first != argv + argc && command->get_name() == *first);
        }
        // A misspelt command gets the list of commands instead of the parser's message. When the
        // word is a real command, the fault lies in its arguments and the parser's message below
        // is the useful one.
        if (first != argv + argc && !known) {
            std::cerr << "trovel: "
                      << printable(format(localized("unknown command '%@'; the commands are %@"),
                                          std::string(*first), commands))
                      << "\n";
            return static_cast<int>(CLI::ExitCodes::ExtrasError);
        }
        std::cerr << "trovel: " << printable(errorText(e.what())) << "; "
                  << localized("'trovel --help' lists the commands and their options") << "\n";
        return e.get_exit_code();
    }
    // Needs the parsed --verbose, and comes before any command that might log.
    routeTerminalLog(verbose);
    // Without a desktop notification server the notices are printed.
    trovel::ZTTrovelNoticeDelegate::setFallbackSink([](const trovel::FallbackNotice& notice) {
        // A photo whose details alone were updated has a notice with no title (a desktop shows
        // its name): its line says what was done, as the other photos' lines do.
        bool detailsOnly = notice.kind == trovel::NoticeImageExported && notice.title.empty();
        printNotice(detailsOnly ? localized("Details updated") : notice.title, notice.text);
    });

    try {
        // A subcommand converts to true when it was on the command line, so this chain picks the
        // command to run.
        if (*loginCmd) return runLogin(login);
        if (*accounts) {
            if (*accountsUse) return runAccountsUse(accountName);
            if (*accountsRemove) return runAccountsRemove(accountName);
            return runAccountsList();
        }
        if (*galleries) return runGalleries(asList);
        if (*createGallery) {
            // Set only when the flag was given; the parser has already refused both together.
            if (isPublic) gallery.isPublic = true;
            if (isPrivate) gallery.isPublic = false;
            return runCreateGallery(gallery);
        }
        if (*createCategory) return runCreateCategory(name);
        if (*createSub) return runCreateSubcategory(name, parent);
        if (*createShare) return runCreateSharegroup(name, description);
        if (*uploadCmd) {
            // The same pattern for the upload: an option that was not given leaves the value in
            // UploadOptions untouched instead of forcing a default over it.
            if (replace) upload.replace = true;
            if (noReplace) upload.replace = false;
            if (updateMethod >= 0) upload.updateMethod = updateMethod;
            upload.verify = !noVerify;
            return runUpload(upload);
        }
        if (*prefs) {
            if (*prefsGet) return runPrefsGet(key);
            if (*prefsSet) return runPrefsSet(key, value);
            // "reset" and "list" have no variable of their own: "reset" is looked up by name, and
            // "list" is what remains.
            if (prefs->got_subcommand("reset")) return runPrefsReset();
            return runPrefsList();
        }
        if (app.got_subcommand("check-update")) return runCheckUpdate();
        if (*demo) return runDemo(demoFolder, keepDemo);
        if (integrate) return integrate.run();
    } catch (const CliError& e) {
        // The handlers are tried in order, so the specific types must stand before std::exception.
        // Messages may quote file names or server replies, hence printable().
        std::cerr << "trovel: " << printable(errorText(e.what())) << "\n";
        return e.status();
    } catch (const trovel::ConsistencyError& e) {
        std::cerr << "trovel: " << printable(errorText(e.what())) << "\n";
        // A fixed status of its own, so a script can tell this case from an unexpected failure,
        // which gives 3.
        return 2;
    } catch (const std::exception& e) {
        // Anything else ends the command with one line and its own exit status.
        std::cerr << "trovel: " << format(localized("unexpected failure: %@"), printable(e.what()))
                  << "\n";
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the character set and language from the user's environment, before any text is built
    // or printed.
    std::setlocale(LC_ALL, "");
    // A command's own failures are told in runTrovel; this catches what comes before or outside
    // one (the building of the options, the emulator's run), so that it too ends in one line.
    try {
        return runTrovel(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "trovel: "
                  << trovel::format(trovel::localized("unexpected failure: %@"),
                                    trovel::cli::printable(e.what()))
                  << "\n";
    } catch (...) {
        // Something thrown that is not a std::exception has no what() to print, so a fixed text
        // takes its place.
        std::cerr << "trovel: "
                  << trovel::format(trovel::localized("unexpected failure: %@"),
                                    "(not a std::exception)")
                  << "\n";
    }
    // Reached only from the two handlers, with the same status runTrovel gives for an unexpected
    // failure.
    return 3;
}
