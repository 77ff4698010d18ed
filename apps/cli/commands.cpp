// trovel's subcommands over the coordinator: login, accounts, galleries, creation, prefs,
// the update check.
#include "commands.h"

#include <iostream>
#include <thread>

#include "api/smugmug_objects.h"
#include "api/trovel_errors.h"
#include "coordinator_run.h"
#include "platform/format.h"
#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/preference_domain.h"
#include "platform/service_config.h"
#include "settings/account_preferences.h"
#include "settings/preference_keys.h"
#include "settings/preferences.h"
#include "terminal.h"
#include "updates/update_checker.h"

namespace trovel::cli {
namespace {

std::shared_ptr<ZTTrovelPreferences> prefs() {
    return ZTTrovelPreferences::sharedDefaults();
}

// A host with no photos: the coordinator for commands that only talk to the service.
class EmptyHost : public ExportImageProtocol {
public:
    uint32_t imageCount() const override { return 0; }
    std::string thumbnailPathAtIndex(uint32_t) override { return {}; }
    std::string imageTitleAtIndex(uint32_t) const override { return {}; }
    std::vector<std::string> imageKeywordsAtIndex(uint32_t) const override { return {}; }
    std::optional<std::string> imageCommentsAtIndex(uint32_t) const override { return {}; }
    PixelSize imageSizeAtIndex(uint32_t) const override { return {}; }
    nlohmann::json imageExifPropertiesAtIndex(uint32_t) const override {
        return nlohmann::json::object();
    }
    std::string sourcePathAtIndex(uint32_t) const override { return {}; }
    bool originalIsMovieAtIndex(uint32_t) const override { return false; }
    std::string imageFileNameAtIndex(uint32_t) const override { return {}; }
    uint32_t originalImageFormatAtIndex(uint32_t) const override { return 0; }
    std::string getExtensionForImageFormat(uint32_t) const override { return "jpg"; }
    bool exportImageAtIndex(uint32_t, const std::string&, const ImageExportOptions&) override {
        return false;
    }
    PixelSize lastExportedImageSize() const override { return {}; }
    void clickExport() override {}
    void startExport() override {}
};

// A logged-in coordinator over no photos, its galleries loaded: what the commands that only
// talk to the service work with.
struct ServiceCommand {
    EmptyHost host;
    CoordinatorRun run{&host};
    ServiceCommand() { run.loginAndLoad(); }
    std::shared_ptr<ZTSmugmugSession> session() { return run.controller().session(); }
};

// Runs a blocking service call off the main thread while the main loop turns.
template <typename Fn>
auto offMain(CoordinatorRun& run, Fn fn) {
    using Result = decltype(fn());
    std::optional<Result> result;
    std::thread worker([&] { result = fn(); });
    run.runUntil([&] { return result.has_value(); }, std::chrono::hours(1));
    worker.join();
    return std::move(*result);
}

std::string errorText(const Error& error) {
    ErrorAlert alert = errorAlertFor(error);
    return alert.informativeText.empty() ? alert.message
                                         : alert.message + " (" + alert.informativeText + ")";
}

void printMenu(const std::vector<ui::MenuItem>& items, int depth) {
    for (const auto& item : items) {
        std::string indent(static_cast<size_t>(depth) * 2, ' ');
        if (item.separator) continue;
        if (item.hasSubmenu) {
            std::cout << indent << printable(item.title) << "\n";
            printMenu(item.submenu, depth + 1);
        } else if (item.representedObject.has_value()) {
            std::cout << indent << printable(item.title) << "  [" << item.tag << "]\n";
        }
    }
}

}  // namespace

int runLogin(const LoginOptions& options) {
    requireServiceConfig();
    ServiceConfig config = ServiceConfig::current();
    if (options.noBrowser) {
        config.browser = "true";  // the address is printed instead of opened
        ServiceConfig::setCurrent(config);
    }
    auto session = ZTSmugmugSession::initWithConsumer({config.consumerKey, config.consumerSecret});
    session->beginAuthentication();
    if (auto error = session->oauthError())
        throw CliError(errorText(*error) + "; check the OAuth consumer pair");
    std::cout << "Approve Trovel's access in the browser:\n  "
              << printable(session->authorizationUrl()) << "\n"
              << "Press Enter when you have approved it." << std::endl;
    std::string line;
    std::getline(std::cin, line);
    session->requestAccessToken();
    if (auto error = session->oauthError())
        throw CliError(errorText(*error) +
                       "; approve the access in the browser, then run 'trovel login' again");
    Error error;
    if (!session->checkAccess(&error)) throw CliError(errorText(error));
    if (!session->storeAccessToken(&error)) throw CliError(error.localizedDescription());
    // Logging in again renews the token; the account's remembered gallery and choices stay.
    if (!prefs()->setConnectionKeyForAccount(session->key(), *session->userName()))
        throw CliError("the account could not be recorded in the preferences; see the log");
    std::cout << "Logged in as " << printable(*session->userName()) << "\n";
    return 0;
}

int runAccountsList() {
    requireServiceConfig(false);
    EmptyHost host;
    CoordinatorRun run(&host);
    auto names = run.controller().accountNames();
    auto current = prefs()->stringForKey(kTrovelSmugMugUserNameKey);
    if (names.empty()) std::cout << "No accounts; run 'trovel login' to add one.\n";
    for (const auto& name : names)
        std::cout << (current && *current == name ? "* " : "  ") << printable(name) << "\n";
    return 0;
}

int runAccountsUse(const std::string& name) {
    requireServiceConfig(false);
    EmptyHost host;
    CoordinatorRun run(&host);
    auto names = run.controller().accountNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw CliError(format("no account named '%@'; 'trovel accounts' lists them", name));
    prefs()->setObject(name, kTrovelSmugMugUserNameKey);
    if (auto record = prefs()->accountDetailsForAccount(name))
        if (auto key = record->connectionKey()) prefs()->setConnectionKey(*key);
    std::cout << "Using " << printable(name) << "\n";
    return 0;
}

int runAccountsRemove(const std::string& name) {
    requireServiceConfig(false);
    EmptyHost host;
    CoordinatorRun run(&host);
    auto names = run.controller().accountNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw CliError(format("no account named '%@'; 'trovel accounts' lists them", name));
    prefs()->removeDetailsForAccount(name);
    if (auto keychain = Keychain::current())
        keychain->remove(ZTSmugmugSession::keychainServiceName(name));
    auto current = prefs()->stringForKey(kTrovelSmugMugUserNameKey);
    if (current && *current == name) prefs()->setObject("", kTrovelSmugMugUserNameKey);
    std::cout << "Removed " << printable(name) << "\n";
    return 0;
}

int runGalleries(bool asList) {
    requireServiceConfig();
    EmptyHost host;
    CoordinatorRun run(&host);
    bool before = prefs()->showGalleriesAsList();
    run.loginAndLoad();
    auto& c = run.controller();
    if (asList != before) {
        // The menu style is the user's preference; the flag only changes this listing.
        prefs()->setBool(asList, "TrovelShowGalleriesAsList");
        c.galleryMenuFormatChanged();
        prefs()->setBool(before, "TrovelShowGalleriesAsList");
    }
    // Item 0 is the menu's title in both styles, not a gallery.
    const auto& items = c.albumPicker.menu().items();
    printMenu(std::vector<ui::MenuItem>(items.begin() + (items.empty() ? 0 : 1), items.end()), 0);
    if (auto current = c.currentAlbum())
        std::cout << "Current: " << printable(ZTTrovelBase::fullTitle(*current)) << " ["
                  << current->albumId() << "]\n";
    return 0;
}

namespace {

template <typename T, typename List>
std::shared_ptr<T> findByNameOrId(const List& list, const std::string& wanted, const char* what) {
    for (const auto& item : list) {
        if (item->name() == wanted) return item;
    }
    try {
        uint64_t id = std::stoull(wanted);
        for (const auto& item : list)
            if (item->allValues().value("id", uint64_t{0}) == id) return item;
    } catch (const std::exception&) {
    }
    throw CliError(
        format("no %@ named '%@'; 'trovel galleries' shows what the account has", what, wanted));
}

}  // namespace

int runCreateGallery(const GalleryOptions& o) {
    requireServiceConfig();
    ServiceCommand command;
    auto& run = command.run;
    auto session = command.session();
    nlohmann::json options = nlohmann::json::object();
    std::shared_ptr<ZTSmugMugCategory> category;
    std::shared_ptr<ZTSmugMugSubCategory> sub;
    if (!o.category.empty()) {
        category = findByNameOrId<ZTSmugMugCategory>(session->categories(), o.category, "category");
        options[SM_CATEGORY_ID_KEY] = category->categoryId();
    }
    if (!o.subcategory.empty()) {
        if (!category) throw CliError("--subcategory needs --category");
        sub = findByNameOrId<ZTSmugMugSubCategory>(category->subCategories(), o.subcategory,
                                                   "subcategory");
        options[SM_SUBCATEGORY_ID_KEY] = sub->subCategoryId();
    }
    Error error;
    if (!o.theme.empty()) {
        auto themes =
            offMain(run, [&] { return ZTSmugMugTheme::themesForSession(session, &error); });
        if (!themes) throw CliError(errorText(error));
        options[SM_THEME_ID_KEY] =
            findByNameOrId<ZTSmugMugTheme>(*themes, o.theme, "theme")->themeId();
    }
    if (!o.albumTemplate.empty()) {
        auto templates = offMain(
            run, [&] { return ZTSmugMugAlbumTemplate::albumTemplatesForSession(session, &error); });
        if (!templates) throw CliError(errorText(error));
        options[SM_TEMPLATE_ID_KEY] =
            findByNameOrId<ZTSmugMugAlbumTemplate>(*templates, o.albumTemplate, "template")
                ->templateId();
    }
    std::shared_ptr<ZTSmugMugShareGroup> sharegroup;
    if (!o.sharegroup.empty()) {
        auto groups = offMain(
            run, [&] { return ZTSmugMugShareGroup::sharegroupsForSession(session, &error); });
        if (!groups) throw CliError(errorText(error));
        sharegroup = findByNameOrId<ZTSmugMugShareGroup>(*groups, o.sharegroup, "sharegroup");
    }
    if (o.isPublic) options[SM_PUBLIC_KEY] = *o.isPublic ? SM_TRUE_VALUE : SM_FALSE_VALUE;
    if (o.squareThumbs) options[SM_SQUARE_THUMBS_KEY] = SM_TRUE_VALUE;
    if (o.askPassword) {
        auto password = readPassword("Gallery password: ");
        if (!password) throw CliError("no password given");
        options[SM_PASSWORD_KEY] = *password;
    }
    auto album = offMain(run, [&] {
        return ZTSmugMugAlbum::createAlbumForSession(session, o.title, options, &error);
    });
    if (!album) throw CliError(errorText(error));
    album->setCategory(category);
    album->setSubCategory(sub);
    session->addAlbum(album);
    if (sharegroup && sharegroup->sharegroupId() != 0) {
        bool added =
            offMain(run, [&] { return sharegroup->addAlbumToSharegroup(*album, session, &error); });
        if (!added) throw CliError(errorText(error));
    }
    NotificationCenter::defaultCenter().post(AlbumAddedNotification, album);
    std::cout << "Created gallery " << printable(album->title()) << " [" << album->albumId()
              << "]\n";
    return 0;
}

int runCreateCategory(const std::string& name) {
    requireServiceConfig();
    ServiceCommand command;
    auto& run = command.run;
    auto session = command.session();
    Error error;
    auto category = offMain(run, [&] {
        return ZTSmugMugCategory::createCategoryForSession(session, name, nullptr, &error);
    });
    if (!category) throw CliError(errorText(error));
    session->addCategory(category);
    std::cout << "Created category " << printable(category->name()) << " ["
              << category->categoryId() << "]\n";
    return 0;
}

int runCreateSubcategory(const std::string& name, const std::string& categoryName) {
    requireServiceConfig();
    ServiceCommand command;
    auto& run = command.run;
    auto session = command.session();
    auto category =
        findByNameOrId<ZTSmugMugCategory>(session->categories(), categoryName, "category");
    Error error;
    auto sub = offMain(run, [&] {
        return ZTSmugMugSubCategory::createSubcategoryForSession(
            session, name, category->categoryId(), nullptr, &error);
    });
    if (!sub) throw CliError(errorText(error));
    category->addSubCategory(sub);
    std::cout << "Created subcategory " << printable(sub->name()) << " [" << sub->subCategoryId()
              << "]\n";
    return 0;
}

int runCreateSharegroup(const std::string& name, const std::string& description) {
    requireServiceConfig();
    ServiceCommand command;
    auto& run = command.run;
    auto session = command.session();
    nlohmann::json options = nlohmann::json::object();
    if (!description.empty()) options["Description"] = description;
    Error error;
    auto group = offMain(run, [&] {
        return ZTSmugMugShareGroup::createSharegroupForSession(session, name, options, &error);
    });
    if (!group) throw CliError(errorText(error));
    session->addSharegroup(group);
    std::cout << "Created sharegroup " << printable(group->name()) << " [" << group->sharegroupId()
              << "]\n";
    return 0;
}

namespace {

// A stored value as a script reads it: a text bare, anything else as JSON.
std::string valueText(const nlohmann::json& value) {
    if (value.is_string()) return printable(value.get_ref<const std::string&>());
    return printable(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The value typed for a key: JSON when the key takes anything but a text (true, 3, 0.8,
// ["a"]); for a text key the words as typed, so that 1.5 stays "1.5".
nlohmann::json valueForKey(const std::string& key, const std::string& text) {
    const PreferenceKey* entry = preferenceKey(key);
    if (entry && entry->type == PreferenceType::String) return text;
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return text;
    return value;
}

}  // namespace

int runPrefsList() {
    auto p = prefs();
    PreferenceDomain domain(p->domainPath());
    nlohmann::json all = domain.dictionary();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key() == kTrovelAccountListKey) continue;  // per-account records: 'trovel accounts'
        std::cout << printable(it.key()) << " = " << valueText(it.value()) << "\n";
    }
    return 0;
}

int runPrefsGet(const std::string& key) {
    nlohmann::json value = prefs()->objectForKey(key);
    if (value.is_null())
        throw CliError(format("no preference '%@'; 'trovel prefs list' shows them", key));
    std::cout << valueText(value) << "\n";
    return 0;
}

int runPrefsSet(const std::string& key, const std::string& text) {
    if (key.rfind("Trovel", 0) != 0)
        throw CliError(format("'%@' is not a Trovel preference (they begin with Trovel)", key));
    nlohmann::json value = valueForKey(key, text);
    if (auto problem = preferenceValueProblem(key, value))
        throw CliError(format("%@; '%@' is not stored", *problem, text), 2);
    if (!prefs()->setObject(value, key))
        throw CliError("the preference could not be written; see the log");
    return 0;
}

int runPrefsReset() {
    auto p = prefs();
    PreferenceDomain domain(p->domainPath());
    domain.update([](nlohmann::json& all) {
        nlohmann::json kept = nlohmann::json::object();
        // Accounts stay: a reset of the settings is not a logout.
        for (const char* key : {kTrovelAccountListKey, kTrovelSmugMugUserNameKey,
                                kTrovelConnectionKey, kTrovelDefaultAccountKey})
            if (all.contains(key)) kept[key] = all[key];
        all = kept;
    });
    ZTTrovelPreferences::cleanup();
    prefs()->resetToDefaults();
    std::cout << "Preferences reset to their defaults\n";
    return 0;
}

int runCheckUpdate() {
    requireServiceConfig(false);
    if (ServiceConfig::current().feedUrl.empty()) {
        std::cout << "No update feed is set (TROVEL_FEED_URL or \"feed_url\" in service.json)\n";
        return 0;
    }
    EmptyHost host;
    CoordinatorRun run(&host);
    auto checker = ZTTrovelUpdateChecker::sharedUpdateChecker();
    UpdateCheckResult result = offMain(run, [&] { return checker->checkNow(); });
    // An offered update's alert waits on the main queue: let it be answered.
    run.runUntil([] { return false; }, std::chrono::milliseconds(200));
    switch (result.outcome) {
        case UpdateCheckOutcome::UpToDate:
            std::cout << "Trovel " << result.currentVersion << " is up to date\n";
            return 0;
        case UpdateCheckOutcome::UpdateOffered:
        case UpdateCheckOutcome::Skipped:
            std::cout << "Version " << printable(result.versionString) << " is available (you run "
                      << result.currentVersion << ")"
                      << (result.outcome == UpdateCheckOutcome::Skipped ? ", skipped as you asked"
                                                                        : "")
                      << "\n";
            if (result.url) std::cout << "  " << printable(*result.url) << "\n";
            return 0;
        default:
            throw CliError(format("the update check failed (%@): %@", describe(result.outcome),
                                  result.error.domain.empty()
                                      ? std::string("no details")
                                      : result.error.localizedDescription()));
    }
}

}  // namespace trovel::cli
