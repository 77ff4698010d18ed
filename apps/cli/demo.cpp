// trovel demo: the emulator on a free loopback port, sample photos, the whole OAuth flow, the
// galleries, a new gallery, an export with progress, a metadata-only re-export, and what the
// emulator then holds. Everything lives in a work folder of its own; nothing stays running.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "api/smugmug_objects.h"
#include "commands.h"
#include "emulator/emulator.h"
#include "export_run.h"
#include "host/metadata.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/main_queue.h"
#include "platform/service_config.h"
#include "settings/account_preferences.h"
#include "settings/preferences.h"

namespace trovel::cli {

std::shared_ptr<ZTSmugMugAlbum> findGallery(ZTTrovelBase& coordinator, const std::string& wanted);

namespace {

// The flush makes the heading appear before the step's work begins, so a slow step shows what it
// is waiting for.
void step(const std::string& text) {
    std::cout << "\n== " << text << "\n" << std::flush;
}

// The demo's own HOME and XDG folders, so it never touches the user's settings or keyring.
void useFolder(const std::filesystem::path& root) {
    // Folders that already exist are accepted, so a --folder from an earlier run can be used
    // again.
    for (const char* sub : {"config", "data", "cache", "runtime"})
        std::filesystem::create_directories(root / sub);
    // The mode is replaced, not added to: group and others lose all access, as the XDG rules
    // demand of a runtime folder.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    // The last argument, 1, overwrites a value inherited from the user's shell. The change holds
    // for the whole process, so this must run before anything looks up one of these folders.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ZTTrovelPreferences::cleanup();
}

}  // namespace

// Returns 0, or 1 when a photo failed in either export; a step that cannot go on throws CliError
// instead. An empty folderOption asks for a temporary folder, and keep matters only for that one.
int runDemo(const std::string& folderOption, bool keep) {
    std::filesystem::path root = folderOption;
    bool made = false;
    if (root.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "trovel-demo-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, which is why it gets the string's own
        // buffer and root is taken from pattern only afterwards. The new folder is open to its
        // owner alone.
        if (!mkdtemp(pattern.data()))
            throw CliError(localized("cannot make a work folder for the demo"));
        root = pattern;
        made = true;
    }
    // Comes before the emulator, the session and the preferences are used, so that what they store
    // lands under root.
    useFolder(root);

    step(localized("Starting the SmugMug emulator on loopback"));
    emulator::EmulatorOptions options;
    options.service.dataDir = root / "emulator";
    options.writeCertificate = (root / "emulator-ca.pem").string();
    emulator::Emulator service(options);
    std::string problem;
    if (!service.start(&problem))
        throw CliError(format(localized("the emulator did not start: %@"), problem));
    // front() needs at least one consumer in the started emulator. Its key and secret serve twice:
    // in the service configuration and for the session that logs in.
    auto consumer = service.service().consumers().front();
    std::cout << format(localized("plain API, OAuth and uploads: %@"), service.plainBase()) << "\n"
              << format(localized("secure API:                   %@"), service.secureBase())
              << "\n";

    ServiceConfig config;
    // The emulator answers API, OAuth and upload calls at one plain address; only the secure API
    // has an address of its own.
    config.apiBase = config.oauthBase = config.uploadBase = service.plainBase();
    config.secureApiBase = service.secureBase();
    // The same path the emulator was told to write its certificate to, so the client can check the
    // secure address against it.
    config.caFile = options.writeCertificate;
    config.consumerKey = consumer.key;
    config.consumerSecret = consumer.secret;
    config.keychain = "memory";
    config.browser =
        "true";  // the demo approves in the emulator itself, as a user would in a browser
    config.webDomain = service.plainBase();
    // Must precede the session below, which is given only the consumer's key and secret and no
    // address.
    ServiceConfig::setCurrent(config);

    step(localized("Making sample photos"));
    std::filesystem::path photos = root / "photos";
    std::filesystem::create_directories(photos);
    struct Sample {
        const char* file;
        const char* title;
        std::vector<std::string> keywords;
        const char* comment;
        double lat, lon;
        const char* taken;  // not in the files' order, so the window's date sort shows
    };
    // The dates run 14, 2 and 9 March, so sorting by date gives glacier, lighthouse, harbour.
    // Southern latitudes are negative. The order of this table is the order in which the files are
    // handed to the host.
    const Sample samples[] = {
        {"harbour.jpg",
         "Wellington harbour",
         {"sea", "boats"},
         "Evening light on the water",
         -41.2865,
         174.7762,
         "2024:03:14 18:40:00"},
        {"glacier.jpg",
         "Franz Josef glacier",
         {"ice", "mountains"},
         "A long walk up the valley",
         -43.4667,
         170.1833,
         "2024:03:02 10:15:00"},
        {"lighthouse.jpg",
         "Cape Reinga lighthouse",
         {"coast"},
         "The top of the north island",
         -34.4286,
         172.6800,
         "2024:03:09 07:05:00"},
    };
    std::vector<std::filesystem::path> files;
    // Counts up once per sample: harbour gets 1, glacier 2 and lighthouse 3, the same on every
    // run.
    uint32_t seed = 1;
    for (const auto& s : samples) {
        host::SamplePhoto sample;
        sample.seed = seed++;
        sample.title = s.title;
        sample.keywords = s.keywords;
        sample.comment = s.comment;
        sample.latitude = s.lat;
        sample.longitude = s.lon;
        sample.taken = s.taken;
        Error error;
        if (!host::writeSamplePhoto(photos / s.file, sample, &error))
            throw CliError(error.localizedDescription());
        files.push_back(photos / s.file);
        std::cout << "  " << s.file << ": \"" << s.title << "\" at " << s.lat << ", " << s.lon
                  << "\n";
    }

    step(localized("Logging in: request token, approval, access token, access check"));
    auto session = ZTSmugmugSession::initWithConsumer({consumer.key, consumer.secret});
    // Returns no result to test: a failure is read from oauthError(), here and again after the
    // access token request. The check must come before requestToken() is dereferenced for the
    // approval.
    session->beginAuthentication();
    if (auto error = session->oauthError())
        throw CliError(format(localized("request token: %@"), error.localizedDescription()));
    std::cout << format(localized("authorisation page: %@"), session->authorizationUrl()) << "\n";
    // The request token's key ties the approval to this login. It has to fall between the two
    // token requests, since an access token is granted only for an approved request token.
    if (!service.service().approve(session->requestToken()->key, "", "Full", "Modify", &problem))
        throw CliError(format(localized("approval: %@"), problem));
    std::cout << localized("approved in the emulator, as the user would in the browser") << "\n";
    session->requestAccessToken();
    if (auto error = session->oauthError())
        throw CliError(format(localized("access token: %@"), error.localizedDescription()));
    Error error;
    // The token is stored only if the access check succeeded, because || stops at the first
    // failure. Both calls report through the same error.
    if (!session->checkAccess(&error) || !session->storeAccessToken(&error))
        throw CliError(format(localized("access check: %@"), error.localizedDescription()));
    // The account is recorded in the preferences before the coordinator starts: loginAndLoad()
    // below is passed no account name or token.
    ZTTrovelAccountPreferences record;
    record.setConnectionKey(session->key());
    ZTTrovelPreferences::sharedDefaults()->setAccountDetails(record, *session->userName());
    std::cout << format(localized("logged in as %@ (%@)"), *session->userName(),
                        session->accountDetails()->nickName())
              << "\n";

    int status = 0;
    {
        // This block ends before service.stop(), so the run is torn down while the emulator still
        // answers. Within it the host is declared first and thus outlives the run that holds a
        // pointer to it.
        host::LocalFilesHost photoHost(files);
        CoordinatorRun run(&photoHost);
        run.loginAndLoad();
        auto& c = run.controller();

        step(localized("Galleries of the account"));
        for (const auto& album : c.session()->albums())
            std::cout << "  "
                      << (album->category() ? ZTTrovelBase::fullTitle(*album) : album->title())
                      << " [" << album->albumId() << "]\n";

        step(localized("Creating a gallery"));
        auto s = c.session();
        // May find nothing; the gallery is then created without a CategoryID and the demo goes on.
        auto travel = s->categoryForID(10);
        nlohmann::json galleryOptions = {{"Public", "true"}};
        if (travel) galleryOptions["CategoryID"] = travel->categoryId();
        auto album = ZTSmugMugAlbum::createAlbumForSession(s, "New Zealand (Trovel demo)",
                                                           galleryOptions, &error);
        if (!album)
            throw CliError(format(localized("create gallery: %@"), error.localizedDescription()));
        album->setCategory(travel);
        // The gallery joins the session's list before the notification goes out, so an observer
        // that looks it up there finds it.
        s->addAlbum(album);
        NotificationCenter::defaultCenter().post(AlbumAddedNotification, album);
        // Runs the main loop until the controller has taken up the new gallery, for five seconds
        // at most. Running out of time is no error, as the next line selects the gallery in either
        // case; the export goes to the current one.
        run.runUntil([&] { return c.currentAlbum() == album; }, std::chrono::seconds(5));
        c.setCurrentAlbum(album);
        std::cout << format(localized("created %@ [%@]"), ZTTrovelBase::fullTitle(*album),
                            album->albumId())
                  << "\n";

        step(localized("Exporting the photos"));
        ExportOutcome first = runExport(run, photoHost, true);
        std::cout << format(localized("%ld uploaded, %ld skipped, %ld failed"),
                            static_cast<long>(first.uploaded), static_cast<long>(first.skipped),
                            static_cast<long>(first.failed))
                  << "\n";
        // A failed photo does not end the demo: the status is remembered and the remaining steps
        // still run.
        if (first.failed) status = 1;

        step(localized("Re-exporting the first photo as a metadata-only update"));
        auto records = c.imageDetails();
        // The records are reached through pointers, so these marks are seen by the controller.
        // With only record 0 marked, runExport counts one photo for its progress bar.
        for (size_t i = 0; i < records.size(); ++i) records[i]->setShouldExport(i == 0);
        records[0]->setReplaceExisting(true);
        // 2 is the value that "upload --update-method 2" sets: only the details are updated. It
        // applies to a replacement, hence setReplaceExisting(true) before it.
        records[0]->setUpdateMethodOnReplace(2);
        records[0]->setImageTitle("Wellington harbour at dusk (caption changed by the re-export)");
        ExportOutcome second = runExport(run, photoHost, true);
        std::cout << format(localized("%ld updated, %ld failed"), static_cast<long>(second.updated),
                            static_cast<long>(second.failed))
                  << "\n";
        if (second.failed) status = 1;

        step(localized("What the emulator now holds"));
        // Read after both exports, so the caption printed below should be the changed one while
        // the image is still listed once.
        nlohmann::json state = service.service().stateJson();
        for (const auto& account : state["accounts"]) {
            for (const auto& g : account["galleries"]) {
                if (g.value("id", uint64_t{0}) != album->albumId()) continue;
                std::cout << "gallery \"" << g.value("Title", std::string()) << "\", "
                          << g["images"].size() << " image(s):\n";
                for (const auto& image : g["images"]) {
                    // value() prints its default when a field is absent, and the default's type
                    // fixes the type read: uint64_t keeps large ids and sizes whole.
                    std::cout << "  #" << image.value("Position", 0) << " "
                              << image.value("FileName", std::string()) << " ["
                              << image.value("id", uint64_t{0}) << "], "
                              << image.value("Size", uint64_t{0}) << " bytes, MD5 "
                              << image.value("MD5Sum", std::string()) << "\n"
                              << "     caption \"" << image.value("Caption", std::string())
                              << "\", keywords \"" << image.value("Keywords", std::string())
                              << "\", position " << image.value("Latitude", 0.0) << ", "
                              << image.value("Longitude", 0.0) << "\n"
                              << "     " << image.value("URL", std::string()) << "\n";
                }
                std::cout << format(localized("gallery address: %@"), g.value("URL", std::string()))
                          << "\n";
            }
        }
    }
    // Stopped before the folder is removed, since the emulator's data folder lies inside it.
    service.stop();
    // Only a folder made here is ever deleted. One named with --folder stays, with or without
    // --keep, because it may hold other things.
    if (made && !keep)
        std::filesystem::remove_all(root);
    else
        std::cout << "\n" << format(localized("work folder kept: %@"), root.string()) << "\n";
    return status;
}

}  // namespace trovel::cli
