// trovel's subcommands over the coordinator: login, accounts, galleries, creation, prefs,
// the update check.
#include "commands.h"

#include <iostream>
#include <thread>

#include "api/smugmug_objects.h"
#include "api/trovel_errors.h"
#include "app/account_manager_controller.h"
#include "app/create_gallery_sheet_controller.h"
#include "app/login_sheet_controller.h"
#include "app/menus.h"
#include "app/preference_controller.h"
#include "coordinator_run.h"
#include "platform/format.h"
#include "platform/keychain.h"
#include "platform/localize.h"
#include "platform/main_queue.h"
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

// Keeps the alerts a sheet shows, so that the command reports them in its own one line.
class QuietAlerts {
public:
    QuietAlerts()
        : presenter_(std::make_shared<Recorder>()),
          previous_(AlertPresenter::install(presenter_)) {}
    ~QuietAlerts() { AlertPresenter::install(previous_); }
    QuietAlerts(const QuietAlerts&) = delete;
    QuietAlerts& operator=(const QuietAlerts&) = delete;

    const std::optional<Alert>& last() const { return presenter_->last; }
    // The last alert as one line, or the fallback when none was shown.
    std::string text(const std::string& fallback) const {
        if (!last()) return fallback;
        return last()->informativeText.empty()
                   ? last()->messageText
                   : last()->messageText + " (" + last()->informativeText + ")";
    }

private:
    struct Recorder : AlertPresenter {
        std::optional<Alert> last;
        void present(const Alert& alert, Completion completion) override {
            last = alert;
            completion(0);
        }
    };
    std::shared_ptr<Recorder> presenter_;
    std::shared_ptr<AlertPresenter> previous_;
};

// Our main loop, for a command that drives a sheet without the coordinator.
class SheetLoop {
public:
    SheetLoop() : loop_(std::make_shared<RunLoopMainQueue>()) {
        loop_->designateMainThread(std::this_thread::get_id());
        previous_ = MainQueue::install(loop_);
    }
    ~SheetLoop() {
        loop_->runUntil([this] { return loop_->pendingCount() == 0; }, std::chrono::seconds(5));
        MainQueue::install(previous_);
    }
    SheetLoop(const SheetLoop&) = delete;
    SheetLoop& operator=(const SheetLoop&) = delete;

    // Clicks the button and turns the loop until its call is done.
    void click(ui::PushButtonModel& button, const std::function<bool()>& done) {
        button.performClick();
        loop_->runUntil(done, std::chrono::hours(1));
    }

private:
    std::shared_ptr<RunLoopMainQueue> loop_;
    std::shared_ptr<MainQueue> previous_;
};

}  // namespace

int runLogin(const LoginOptions& options) {
    requireServiceConfig();
    ServiceConfig config = ServiceConfig::current();
    if (options.noBrowser) {
        config.browser = "true";  // the address is printed instead of opened
        ServiceConfig::setCurrent(config);
    }
    SheetLoop loop;
    QuietAlerts alerts;
    auto session = ZTSmugmugSession::initWithConsumer({config.consumerKey, config.consumerSecret});
    // Without a browser here, v2 shows the user a code to type instead of calling back.
    const bool typedCode = options.noBrowser && session->serviceAPI() == ServiceAPI::V2;
    session->setOutOfBand(typedCode);
    auto sheet = std::make_shared<ZTLoginSheetController>();
    if (!sheet->showLoginSheetForSession(session))
        throw CliError(localized("the login could not start; see the log"));
    loop.click(sheet->requestAuthorisationButton, [&] { return !sheet->busy(); });
    if (!session->requestToken())
        throw CliError(format(localized("%@; check the OAuth consumer pair"),
                              alerts.text(localized("no request token"))));
    std::cout << localized("Approve Trovel's access in the browser:") << "\n  "
              << printable(session->authorizationUrl()) << "\n"
              << (typedCode ? localized("Type the six-digit code SmugMug shows, then Enter:")
                            : localized("Press Enter when you have approved it."))
              << std::endl;
    std::string line;
    std::getline(std::cin, line);
    if (typedCode) {
        std::string code;
        for (char c : line)
            if (c >= '0' && c <= '9') code += c;
        if (code.size() != 6)
            throw CliError(localized("the code has six digits; run 'trovel login' again"));
        sheet->codeField.setText(code);
    }
    loop.click(sheet->confirmAuthorisationButton, [&] { return !sheet->busy(); });
    if (!session->accessToken())
        throw CliError(format(
            localized("%@; approve the access in the browser, then run 'trovel login' again"),
            alerts.text(localized("no access token"))));
    loop.click(sheet->loginButton, [&] { return !sheet->busy(); });
    if (sheet->stepThree.hidden())
        throw CliError(alerts.text(localized("the access check failed")));
    std::cout << format(localized("Logged in as %@"), printable(*session->userName())) << "\n";
    return 0;
}

int runAccountsList() {
    requireServiceConfig(false);
    EmptyHost host;
    CoordinatorRun run(&host);
    auto names = run.controller().accountNames();
    auto current = prefs()->stringForKey(kTrovelSmugMugUserNameKey);
    if (names.empty())
        std::cout << localized("No accounts; run 'trovel login' to add one.") << "\n";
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
        throw CliError(
            format(localized("no account named '%@'; 'trovel accounts' lists them"), name));
    prefs()->setObject(name, kTrovelSmugMugUserNameKey);
    if (auto record = prefs()->accountDetailsForAccount(name))
        if (auto key = record->connectionKey()) prefs()->setConnectionKey(*key);
    std::cout << format(localized("Using %@"), printable(name)) << "\n";
    return 0;
}

int runAccountsRemove(const std::string& name) {
    requireServiceConfig(false);
    EmptyHost host;
    CoordinatorRun run(&host);
    auto names = run.controller().accountNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw CliError(
            format(localized("no account named '%@'; 'trovel accounts' lists them"), name));
    // The account manager's removal, as the window's sheet does it; closing it announces the
    // change to the coordinator.
    ZTAccountManagerViewController manager;
    manager.showAccountManagerSheet(&names);
    manager.tableView.selectRow(
        static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    manager.removeAccount();
    manager.done();
    // The manager keeps the access token for a later login; the command line has always taken
    // it too, so that a removed account leaves no secret behind.
    if (auto keychain = Keychain::current())
        keychain->remove(ZTSmugmugSession::keychainServiceName(name));
    auto current = prefs()->stringForKey(kTrovelSmugMugUserNameKey);
    if (current && *current == name) prefs()->setObject("", kTrovelSmugMugUserNameKey);
    std::cout << format(localized("Removed %@"), printable(name)) << "\n";
    return 0;
}

int runGalleries(bool asList) {
    requireServiceConfig();
    EmptyHost host;
    CoordinatorRun run(&host);
    run.loginAndLoad();
    auto& c = run.controller();
    // The menu style is the user's preference for the window; the flag only changes this
    // listing, so the menu is built here in the style asked for and the preference file is
    // left alone (switching the preference to build it wrote the file twice).
    auto session = c.session();
    MenuContents menu = galleryMenu(asList ? GalleryMenuStyle::List : GalleryMenuStyle::Hierarchy,
                                    session->albums(), session->albumGroups(), {});
    // Item 0 is the menu's title in both styles, not a gallery.
    const auto& items = menu.items;
    printMenu(std::vector<ui::MenuItem>(items.begin() + (items.empty() ? 0 : 1), items.end()), 0);
    if (auto current = c.currentAlbum())
        std::cout << format(localized("Current: %@ [%@]"),
                            printable(ZTTrovelBase::fullTitle(*current)), current->albumId())
                  << "\n";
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
        // Not a number: there is no id to match, only the name that was not found.
    }
    // Nothing was made: as a gallery not found, a usage of the account's names.
    throw CliError(
        format(localized("no %@ named '%@'; 'trovel galleries' shows what the account has"),
               localized(what), wanted),
        2);
}

}  // namespace

namespace {

// The create-gallery sheet over the logged-in session, its lists loaded.
std::shared_ptr<ZTCreateGallerySheetController> showGallerySheet(ServiceCommand& command) {
    auto sheet = std::make_shared<ZTCreateGallerySheetController>();
    if (!sheet->showSheetForSession(command.session()))
        throw CliError(localized("the gallery sheet could not start; see the log"));
    command.run.runUntil([&] { return !sheet->busy(); }, std::chrono::hours(1));
    return sheet;
}

template <typename T, typename List>
void chooseByNameOrId(ui::PopUpModel& popup, const List& list, const std::string& wanted,
                      const char* what) {
    auto found = findByNameOrId<T>(list, wanted, what);
    auto it = std::find(list.begin(), list.end(), found);
    popup.chooseItemAtIndex(static_cast<size_t>(it - list.begin()));
}

// Runs a panel's create call and waits for it; the sheet's main panel shows again on success.
void createFromPanel(ServiceCommand& command, ZTCreateGallerySheetController& sheet,
                     ZTCreatePanelController& panel, const QuietAlerts& alerts) {
    panel.controlTextDidChange();
    panel.doCreate();
    command.run.runUntil([&] { return !panel.busy(); }, std::chrono::hours(1));
    if (sheet.mainView.currentPanel() != kContentView)
        throw CliError(alerts.text(localized("the service refused")));
}

}  // namespace

int runCreateGallery(const GalleryOptions& o) {
    requireServiceConfig();
    ServiceCommand command;
    QuietAlerts alerts;
    auto sheet = showGallerySheet(command);
    // Only what the options name is chosen: the sheet's remembered choices do not apply.
    if (!o.category.empty()) {
        chooseByNameOrId<ZTSmugMugCategory>(sheet->categoryPopup, sheet->categoryList(), o.category,
                                            TROVEL_N_("category"));
    } else {
        sheet->categoryPopup.selectItemAtIndex(std::nullopt);
        sheet->subCategoryPopup.selectItemAtIndex(std::nullopt);
    }
    if (!o.subcategory.empty()) {
        if (o.category.empty()) throw CliError(localized("--subcategory needs --category"));
        chooseByNameOrId<ZTSmugMugSubCategory>(sheet->subCategoryPopup, sheet->subCategoryList(),
                                               o.subcategory, TROVEL_N_("subcategory"));
    }
    if (!o.theme.empty())
        chooseByNameOrId<ZTSmugMugTheme>(sheet->themePopup, sheet->themeList(), o.theme,
                                         TROVEL_N_("theme"));
    else
        sheet->themePopup.selectItemAtIndex(std::nullopt);
    if (!o.albumTemplate.empty()) {
        chooseByNameOrId<ZTSmugMugAlbumTemplate>(sheet->templatePopup, sheet->templateList(),
                                                 o.albumTemplate, TROVEL_N_("template"));
    } else {
        sheet->templatePopup.selectItemAtIndex(std::nullopt);
        sheet->setTemplateFrom();
    }
    if (!o.sharegroup.empty())
        chooseByNameOrId<ZTSmugMugShareGroup>(sheet->sharegroupPopup, sheet->sharegroupList(),
                                              o.sharegroup, TROVEL_N_("sharegroup"));
    else
        sheet->sharegroupPopup.selectItemAtIndex(std::nullopt);
    sheet->privacyMatrix.selectCell(0, o.isPublic.value_or(true) ? 0 : 1);
    sheet->thumbnailsMatrix.selectCell(0, o.squareThumbs ? 0 : 1);
    if (o.askPassword) {
        // A template decides who may see the gallery: a password would not be sent.
        if (sheet->albumTemplate())
            throw CliError(
                localized("--password cannot go with --template: the template decides access"));
        auto password = readPassword(localized("Gallery password: "));
        if (!password) throw CliError(localized("no password given"));
        std::optional<std::string> retyped = password;
        if (stdinIsTerminal()) retyped = readPassword(localized("Retype the password: "));
        sheet->lockCheckbox.setOn(true);
        sheet->lockItDownChange();
        sheet->passwordField.setText(*password);
        sheet->retypePasswordField.setText(retyped.value_or(""));
    }
    sheet->titleField.setText(o.title);
    sheet->controlTextDidChange();
    if (o.askPassword && !sheet->isValid() &&
        sheet->password() != sheet->retypePasswordField.text())
        throw CliError(localized("the passwords do not match"));
    std::shared_ptr<ZTSmugMugAlbum> album;
    auto token = NotificationCenter::defaultCenter().addObserver(
        AlbumAddedNotification, nullptr,
        [&album](const Notification& n) { album = n.objectAs<ZTSmugMugAlbum>(); });
    // The command line keeps taking any title the service takes: Create is pressed as is.
    sheet->doCreate();
    command.run.runUntil([&] { return !sheet->busy(); }, std::chrono::hours(1));
    NotificationCenter::defaultCenter().removeObserver(token);
    if (!album) throw CliError(alerts.text(localized("the gallery was not created")));
    // Made, but not added to its sharegroup: a failure of the command all the same.
    if (alerts.last()) throw CliError(alerts.text(""));
    std::cout << format(localized("Created gallery %@ [%@]"), printable(album->title()),
                        album->albumId())
              << "\n";
    if (!sheet->createdAddress().empty())
        std::cout << "  " << printable(sheet->createdAddress()) << "\n";
    return 0;
}

int runCreateCategory(const std::string& name) {
    requireServiceConfig();
    ServiceCommand command;
    QuietAlerts alerts;
    auto sheet = showGallerySheet(command);
    sheet->createCategory();
    sheet->createCategoryController.nameField.setText(name);
    createFromPanel(command, *sheet, sheet->createCategoryController, alerts);
    auto category = sheet->category();
    std::cout << format(localized("Created category %@ [%@]"), printable(category->name()),
                        category->categoryId())
              << "\n";
    return 0;
}

int runCreateSubcategory(const std::string& name, const std::string& categoryName) {
    requireServiceConfig();
    ServiceCommand command;
    QuietAlerts alerts;
    auto sheet = showGallerySheet(command);
    chooseByNameOrId<ZTSmugMugCategory>(sheet->categoryPopup, sheet->categoryList(), categoryName,
                                        TROVEL_N_("category"));
    sheet->createSubCategory();
    sheet->createSubcategoryController.nameField.setText(name);
    createFromPanel(command, *sheet, sheet->createSubcategoryController, alerts);
    auto sub = sheet->subCategory();
    std::cout << format(localized("Created subcategory %@ [%@]"), printable(sub->name()),
                        sub->subCategoryId())
              << "\n";
    return 0;
}

int runCreateSharegroup(const std::string& name, const std::string& description) {
    requireServiceConfig();
    ServiceCommand command;
    QuietAlerts alerts;
    auto sheet = showGallerySheet(command);
    sheet->createSharegroup();
    sheet->createSharegroupController.nameField.setText(name);
    sheet->createSharegroupController.descriptionField.setText(description);
    createFromPanel(command, *sheet, sheet->createSharegroupController, alerts);
    auto group = sheet->sharegroup();
    std::cout << format(localized("Created sharegroup %@ [%@]"), printable(group->name()),
                        group->sharegroupId())
              << "\n";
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

// A key the preferences sheet has a control for is written by the sheet's controller, as the
// user's change of that control would be (the one writer, posting the sheet's notification
// for any coordinator of this process to hear). False for the other keys.
bool writeThroughSheet(const std::string& key, const nlohmann::json& value) {
    ZTTroveliPhotoPreferencesController sheet;
    sheet.configureInterface();
    return sheet.setAsUser(key, value);
}

}  // namespace

int runPrefsList() {
    auto p = prefs();
    // Every key a user sets, stored or not (then its default), with what its value means.
    for (const PreferenceKey& entry : knownPreferenceKeys()) {
        if (!entry.summary) continue;
        nlohmann::json value = p->objectForKey(entry.key);
        if (value.is_null()) value = entry.value;
        std::string line = printable(entry.key) + " = " +
                           (value.is_null() ? localized("(not set)") : valueText(value));
        if (auto meaning = preferenceValueMeaning(entry, value))
            line += " (" + printable(*meaning) + ")";
        std::cout << line << "\n    " << localized(entry.summary) << "\n";
    }
    return 0;
}

int runPrefsGet(const std::string& key) {
    nlohmann::json value = prefs()->objectForKey(key);
    if (value.is_null())
        throw CliError(format(localized("no preference '%@'; 'trovel prefs list' shows them"), key),
                       2);
    std::cout << valueText(value) << "\n";
    return 0;
}

int runPrefsSet(const std::string& key, const std::string& text) {
    if (key.rfind("Trovel", 0) != 0)
        throw CliError(
            format(localized("'%@' is not a Trovel preference (they begin with Trovel)"), key), 2);
    nlohmann::json value = valueForKey(key, text);
    if (auto problem = preferenceValueProblem(key, value))
        throw CliError(format(localized("%@; '%@' is not stored"), *problem, text), 2);
    // The sheet's writer reports no failure of its own: what is stored tells.
    bool written = writeThroughSheet(key, value) ? prefs()->objectForKey(key) == value
                                                 : prefs()->setObject(value, key);
    if (!written) throw CliError(localized("the preference could not be written; see the log"));
    return 0;
}

int runPrefsReset() {
    if (!prefs()->resetKeepingAccounts())
        throw CliError(localized("the preference could not be written; see the log"));
    std::cout << localized("Preferences reset to their defaults") << "\n";
    return 0;
}

int runCheckUpdate() {
    requireServiceConfig(false);
    if (ServiceConfig::current().feedUrl.empty()) {
        std::cout << localized(
                         "No update feed is set (TROVEL_FEED_URL or \"feed_url\" in service.json)")
                  << "\n";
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
            std::cout << format(localized("Trovel %@ is up to date"), result.currentVersion)
                      << "\n";
            return 0;
        case UpdateCheckOutcome::UpdateOffered:
        case UpdateCheckOutcome::Skipped:
            std::cout << format(result.outcome == UpdateCheckOutcome::Skipped
                                    ? localized("Version %@ is available (you run %@), skipped as "
                                                "you asked")
                                    : localized("Version %@ is available (you run %@)"),
                                printable(result.versionString), result.currentVersion)
                      << "\n";
            if (result.url) std::cout << "  " << printable(*result.url) << "\n";
            return 0;
        default:
            throw CliError(format(
                localized("the update check failed (%@): %@"), localized(describe(result.outcome)),
                result.error ? result.error.localizedDescription() : localized("no details")));
    }
}

}  // namespace trovel::cli
