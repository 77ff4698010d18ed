// The coordinator: lifecycle, login and accounts, the gallery menu, the upload run.
#include "app/trovel_base.h"

#include <algorithm>
#include <utility>

#include "api/trovel_errors.h"
#include "app/export_page.h"
#include "app/ledger_records.h"
#include "app/menus.h"
#include "app/sheet_support.h"
#include "platform/application.h"
#include "platform/export_folder.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/service_config.h"
#include "platform/version.h"
#include "settings/account_preferences.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"
#include "updates/update_checker.h"
#include "upload/notice_delegate.h"
#include "upload/upload_request.h"

namespace trovel {

// Ties the window's controls, the session, the upload plan and the run together. Notifications and
// button actions arrive here, slow service calls go to requestQueue_, and their results come back
// through onMain, because widgets, plan and run are changed on the main thread. A login leads to
// loginComplete, which loads the galleries, restores the last one chosen and refreshes the plan. A
// run goes from createUploadManager through uploadImage and imageDidFinish to uploadComplete,
// completeRun and finished. The session, the current gallery and the list of records can be asked
// for from other threads, so stateMutex_ guards the shared fields.
const char* const AlbumAddedNotification = "AlbumAddedNotification";
const char* const CaptionFormatChangeNotification = "CaptionFormatChangeNotification";
const char* const TitleFormatChangeNotification = "TitleFormatChangeNotification";
const char* const GalleryMenuFormatChangeNotification = "GalleryMenuFormatChangeNotification";
const char* const ReplaceMethodChangeNotification = "ReplaceMethodChangeNotification";
const char* const ReplaceOrDuplicateChangeNotification = "ReplaceOrDuplicateChangeNotification";
const char* const AccountManagerNotification = "AccountManagerNotification";

namespace {

// Fetched at each use and not kept in a member, since tidyUp calls the preferences' cleanup at the
// end of a run.
std::shared_ptr<ZTTrovelPreferences> prefs() {
    return ZTTrovelPreferences::sharedDefaults();
}

GalleryMenuStyle menuStyle() {
    return prefs()->showGalleriesAsList() ? GalleryMenuStyle::List : GalleryMenuStyle::Hierarchy;
}

}  // namespace

// The first step of the methods that touch widgets, the plan or the run. Those have no lock here,
// so a call from a queue has to go through onMain or onMainNow.
void requireMainThread() {
    require(MainQueue::main().isMainThread(), "Must be called on the main thread");
}

// Does not observe notifications yet: startObserving takes a weak pointer to this object, which
// would be empty until a shared_ptr owns it. A missing export folder does not stop construction;
// the reason stays in folderError_ and the path stays empty.
ZTTrovelBase::ZTTrovelBase() : requestQueue_(std::make_unique<OperationQueue>("RequestQueue", 0)) {
    tempDirectoryPath_ = privateExportFolder(kTrovelApplicationName, &folderError_);
    if (tempDirectoryPath_.empty()) {
        TROVEL_LOG_ERROR("No private folder for exports: %@", folderError_);
    } else {
        // Sweeps folders left by earlier runs, and only once this run has a folder of its own.
        removeStaleExportFolders(exportFolderBase(), kTrovelApplicationName);
    }
    log::system(format("Config path is %@", log::configurationSource()));
    session_ = ZTSmugmugSession::init();
    loginButton.setTitle(localized("Log In"));
    // Until a login succeeds: a gallery cannot be made for nobody (a first login cancelled
    // left it on, and its sheet sent four calls the service refused).
    createGalleryButton.setEnabled(false);
}

// Observers go first so that no notification starts new work while the queue is being emptied.
// Cancelling before the reset shortens the wait for operations that have not begun.
ZTTrovelBase::~ZTTrovelBase() {
    stopObserving();
    requestQueue_->cancelAllOperations();
    requestQueue_.reset();  // waits for work that still refers to this object
}

// Queues fn for the main thread even when called there, so the caller's own code finishes first.
// The captured self keeps the object alive until fn has run, which is why callers may pass lambdas
// that hold only this or a reference. It needs a shared_ptr owner, so it cannot be used from the
// constructor or destructor.
void ZTTrovelBase::onMain(std::function<void()> fn) {
    auto self = shared_from_this();
    MainQueue::main().async([self, fn = std::move(fn)] { fn(); });
}

// Runs fn before returning when already on the main thread, otherwise later through onMain.
// Callers cannot count on the work being done when this returns unless they know their thread.
void ZTTrovelBase::onMainNow(std::function<void()> fn) {
    if (MainQueue::main().isMainThread()) {
        fn();
    } else {
        onMain(std::move(fn));
    }
}

// ---- lifecycle ----

void ZTTrovelBase::startObserving() {
    auto& center = NotificationCenter::defaultCenter();
    // Weak, because the observers outlast single calls: a strong pointer held by the notification
    // center would keep this object alive until stopObserving, which the destructor itself calls.
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    auto on = [&](const char* name,
                  const std::function<void(ZTTrovelBase&, const Notification&)>& handler) {
        observers_.push_back(
            center.addObserver(name, nullptr, [weak, handler](const Notification& n) {
                // The lock keeps the object alive while the handler runs; work the handler defers
                // is kept alive by onMain's own pointer.
                if (auto self = weak.lock()) {
                    handler(*self, n);
                }
            }));
    };
    // Login and logout go through onMain and not onMainNow, so the code that posted the
    // notification finishes before the buttons and lists change.
    on(LoginNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMain([&b] { b.loginComplete(); }); });
    on(LogoutNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMain([&b] { b.logoutComplete(); }); });
    // Posted on the request queue by whichever call heard it.
    on(ServiceVersionGoneNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMainNow([&b] { b.serviceVersionGone(); }); });
    on(AlbumAddedNotification, [](ZTTrovelBase& b, const Notification& n) {
        // A notification that carries no album is ignored. The album is captured by value because
        // the notification may be gone when the main thread gets to it.
        if (auto album = n.objectAs<ZTSmugMugAlbum>()) {
            b.onMainNow([&b, album] { b.albumCreated(album); });
        }
    });
    on(CaptionFormatChangeNotification, [](ZTTrovelBase& b, const Notification&) {
        b.onMainNow([&b] { b.captionFormatChanged(); });
    });
    on(ReplaceOrDuplicateChangeNotification, [](ZTTrovelBase& b, const Notification&) {
        b.onMainNow([&b] { b.replaceImagesStatusChanged(); });
    });
    // Posted on the upload thread while the body goes out: only the progress record changes.
    on(ImageDataSentNotification,
       [](ZTTrovelBase& b, const Notification& n) { b.imageDataSent(n.userInfo); });
    on(GalleryMenuFormatChangeNotification, [](ZTTrovelBase& b, const Notification&) {
        b.onMainNow([&b] { b.galleryMenuFormatChanged(); });
    });
    on(ReplaceMethodChangeNotification, [](ZTTrovelBase& b, const Notification&) {
        TROVEL_LOG_DEBUG("replaceMethodChanged");
        b.onMainNow([&b] { b.refreshPlan(); });
    });
    on(TitleFormatChangeNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMainNow([&b] { b.titleFormatChanged(); }); });
    on(AccountManagerNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMainNow([&b] { b.buildAccountPopup(); }); });
}

// May be called twice: the list is emptied, so a second call, such as the destructor's after an
// explicit one, finds nothing to remove.
void ZTTrovelBase::stopObserving() {
    // Also from the destructor, on whichever thread drops the last reference.
    for (auto token : observers_) {
        NotificationCenter::defaultCenter().removeObserver(token);
    }
    observers_.clear();
}

// Builds the account menu and version label before the login is queued, so the window has its
// controls while the service is being asked. The login runs in a later turn of the main queue,
// after this has returned.
void ZTTrovelBase::completeSetup() {
    requireMainThread();
    buildAccountPopup();
    updateVersionLabel();
    log::system(format("Setting up images %lu", imageDetails().size()));
    if (checksForUpdatesOnActivation && prefs()->checkForUpdates()) {
        TROVEL_LOG_INFO("Checking for updates...");
        ZTTrovelUpdateChecker::sharedUpdateChecker()->checkForUpdates();
    }
    // The main queue's barrier logs an exception of the login as "Unexpected Exception".
    onMain([this] { performLogin(); });
}

void ZTTrovelBase::updateVersionLabel() {
    requireMainThread();
    std::string text = format(localized("Version %@"), kTrovelShortVersionString);
    versionLabel.setText(text);
    TROVEL_LOG_DEBUG("%@", text);
}

// An inhibitor that could not be had is no error: the export goes on without it and nothing is
// logged. enableSleep then finds nothing held and returns.
void ZTTrovelBase::preventSleep() {
    requireMainThread();
    inhibitor_ =
        SleepInhibitor::acquire(kTrovelApplicationName, localized("Exporting images to SmugMug"));
    if (inhibitor_.isHeld()) {
        TROVEL_LOG_INFO("Prevent sleep");
    }
}

void ZTTrovelBase::enableSleep() {
    requireMainThread();
    if (!inhibitor_.isHeld()) {
        return;
    }
    inhibitor_.release();
    TROVEL_LOG_INFO("Re-enable sleep");
}

// Ends what a run used. Keywords are saved before the keyword store is cleaned up, and queued
// requests are cancelled before the temporary folder goes. The folder is removed without following
// links, so a link inside it does not lead the removal elsewhere. A folder that cannot be removed
// is logged and the remaining steps still run.
void ZTTrovelBase::tidyUp() {
    requireMainThread();
    enableSleep();
    requestQueue_->cancelAllOperations();
    ZTTrovelKeywordStore::sharedKeywordStore()->saveKeywords();
    if (!tempDirectoryPath_.empty() && !removeTreeNoFollow(tempDirectoryPath_)) {
        log::system("Failed to remove temporary files");
    }
    ZTTrovelKeywordStore::cleanup();
    ZTTrovelUpdateChecker::cleanup();
    ZTTrovelPreferences::cleanup();
    ZTTrovelNoticeDelegate::cleanup();
    TROVEL_LOG_INFO("Final lock count is %d", progress_.lockCount());
}

// ---- login and accounts ----

void ZTTrovelBase::performLogin() {
    // Three outcomes: log in with what the session already has, when the preference allows it; do
    // nothing when already logged in; otherwise enable the button and show the login sheet.
    requireMainThread();
    TROVEL_LOG_DEBUG("performLogin");
    auto s = session();
    if (prefs()->shouldLoginAutomatically() && s->canConnect()) {
        doLogin();
        return;
    }
    if (s->isLoggedIn()) {
        return;
    }
    loginButton.setEnabled(true);
    showLogin();
}

// Disables what depends on an account, connects on requestQueue_ and restores the controls on the
// main thread. A success is completed by loginComplete through the login notification; a failure
// ends in the login sheet, or in the offer to switch the service version.
void ZTTrovelBase::doLogin() {
    requireMainThread();
    // Until the connection succeeds there is no account to log out (a switch of accounts
    // comes here logged in to the one before).
    loginButton.setTitle(localized("Log In"));
    loginButton.setEnabled(false);
    loginProgress.startAnimation();
    preferencesButton.setEnabled(false);
    createGalleryButton.setEnabled(false);
    setViewEnabled(false);
    require(requestQueue_ != nullptr, "Queue must exist");
    auto self = shared_from_this();
    requestQueue_->addOperationWithBlock([self] {
        // Taken once, so the whole attempt speaks to one session. The later check in the main
        // thread block asks for the session again, as it may have been exchanged meanwhile.
        auto s = self->session();
        Error error;
        bool connected = s->connect(&error);
        // Kept as a plain flag because the block below runs after this one has ended and needs
        // only this fact about the error.
        const bool gone = error.is(TrovelErrorDomain, kTrovelErrorServiceVersionGone);
        if (!connected) {
            TROVEL_LOG_INFO("Connection failed %@", error);
            if (error) {
                // Queued before the block that restores the controls, so the alert is asked for
                // before a login sheet can appear. Version errors are held back by reportError
                // when the switch is on offer.
                self->onMain([self, error] { self->reportError(error); });
            }
        }
        self->onMain([self, connected, gone] {
            if (connected) {
                self->createGalleryButton.setEnabled(true);
                self->setViewEnabled(true);
            }
            // Must come before the call to serviceVersionGone below, which does nothing while this
            // indicator is running.
            self->loginProgress.stopAnimation();
            self->preferencesButton.setEnabled(true);
            // Logged in, the remaining controls are loginComplete's to set. Cancelled, no login
            // sheet is wanted. Either way the button is left as it is.
            if (self->session()->isLoggedIn() || self->isCancelled()) {
                return;
            }
            self->loginButton.setEnabled(true);
            // A 1.3.0 login would fail as the check did: the alert offers v2 instead.
            if (gone && self->offersServiceSwitch) {
                self->serviceVersionGone();
                return;
            }
            self->showLogin();
        });
    });
}

// May be called for each request that hears the version is gone, so it presents one alert at a
// time. It does nothing for a session that already speaks another API, which also covers late
// notifications that arrive after the switch.
void ZTTrovelBase::serviceVersionGone() {
    requireMainThread();
    // A login under way presents it once it has ended, so the switch cannot overtake it.
    if (!offersServiceSwitch || versionGoneAlertUp_ || loginProgress.running() ||
        session()->serviceAPI() != ServiceAPI::V130)
        return;
    auto presenter = AlertPresenter::installed();
    if (!presenter) {
        TROVEL_LOG_WARN("%@", "SmugMug no longer answers API 1.3.0; set TrovelServiceAPI to v2");
        return;
    }
    // Set before present and cleared in the deferred answer, so further notifications in between
    // do not stack a second alert.
    versionGoneAlertUp_ = true;
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    presenter->present(
        {localized("SmugMug no longer answers API 1.3.0, which Trovel is set to speak."),
         localized("Trovel can speak API v2 instead and log in again."),
         {localized("Switch to v2"), localized("Not Now")}},
        [weak](int button) {
            auto self = weak.lock();
            if (!self) return;
            // Not inside the presenter's call.
            self->onMain([self, button] {
                self->versionGoneAlertUp_ = false;
                // Buttons are numbered in the order given above: 0 is the switch and 1 is Not Now.
                // Declining changes nothing, and a later notification may ask again.
                if (button == 0) self->switchToV2();
            });
        });
}

// Changes the stored preference and the session in hand. The login that follows uses this same
// session, so the preference alone would not reach it.
void ZTTrovelBase::switchToV2() {
    requireMainThread();
    TROVEL_LOG_INFO("Switching to API v2");
    ZTTrovelPreferences::sharedDefaults()->setObject(serviceAPIText(ServiceAPI::V2),
                                                     kTrovelServiceAPIKey);
    auto s = session();
    s->setServiceAPI(ServiceAPI::V2);
    // A token from the 1.3.0 login is tried first; refused, the account logs in anew.
    if (s->canConnect())
        doLogin();
    else
        showLogin();
}

// Asks for the login sheet unless the session is already logged in. Without a registered sheet,
// show returns false and the need for a login is only logged.
void ZTTrovelBase::showLogin() {
    requireMainThread();
    auto s = session();
    if (s->isLoggedIn()) {
        return;
    }
    if (!sheetRegistry.show(sheets::login, s)) {
        TROVEL_LOG_INFO("Login needed for %@", s->userName());
    }
}

// One button serves three states: logged in, it disconnects; with a usable token, it logs in
// again; without one, it opens the login sheet. The logged in case is tested first, since such a
// session may also be able to connect.
void ZTTrovelBase::handleConnection() {
    requireMainThread();
    auto s = session();
    if (s->isLoggedIn()) {
        s->disconnect();
    } else if (s->canConnect()) {
        doLogin();
    } else {
        sheetRegistry.show(sheets::login, s);
    }
}

// The new session is kept apart in newSession_ and the current one stays in use while the sheet is
// up. When the login notification comes, loginComplete makes it the current session and stores its
// account.
void ZTTrovelBase::addAccount() {
    requireMainThread();
    TROVEL_LOG_INFO("Add account");
    const ServiceConfig& config = ServiceConfig::current();
    auto fresh = ZTSmugmugSession::initWithConsumer({config.consumerKey, config.consumerSecret});
    {
        std::lock_guard lock(stateMutex_);
        newSession_ = fresh;
    }
    sheetRegistry.show(sheets::login, fresh);
}

// The name is stored before init is called, because init takes no name as an argument. The fresh
// session then replaces the old one and is logged in; doLogin disables the controls that belonged
// to the previous account.
void ZTTrovelBase::accountSelectionChanged(const std::string& name) {
    requireMainThread();
    TROVEL_LOG_INFO("Account change %@", name);
    prefs()->setObject(name, kTrovelSmugMugUserNameKey);
    setSession(ZTSmugmugSession::init());
    doLogin();
}

std::vector<std::string> ZTTrovelBase::accountNames() {
    return prefs()->accountNames();
}

// Rebuilds the whole menu from the stored names and marks the stored user name as the current one.
// Called at setup, after a login and when the account manager closes. With no names the picker
// stays disabled.
void ZTTrovelBase::buildAccountPopup() {
    requireMainThread();
    TROVEL_LOG_INFO("Build account popup");
    accountPicker.setEnabled(false);
    auto names = accountNames();
    // The picker is part of this object and keeps the callbacks, so a strong pointer in them would
    // form a cycle and the object would never be destroyed.
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    applyMenu(accountPicker, accountMenu(
                                 names, prefs()->stringForKey(kTrovelSmugMugUserNameKey),
                                 [weak](const ui::MenuItem& chosen) {
                                     if (auto self = weak.lock()) {
                                         self->accountSelectionChanged(chosen.title);
                                     }
                                 },
                                 [weak](const ui::MenuItem&) {
                                     if (auto self = weak.lock()) {
                                         self->manageAccounts();
                                     }
                                 }));
    if (!names.empty()) {
        accountPicker.setEnabled(true);
    }
}

void ZTTrovelBase::manageAccounts() {
    requireMainThread();
    TROVEL_LOG_INFO("Manage accounts");
    sheetRegistry.show(sheets::accountManager, accountNames());
}

void ZTTrovelBase::showPreferences() {
    requireMainThread();
    sheetRegistry.show(sheets::preferences, session()->accountDetails());
}

void ZTTrovelBase::createGallery() {
    requireMainThread();
    sheetRegistry.show(sheets::createGallery, session());
}

// Gives every record the keywords that are gone, then has the browser selection announced again so
// the view takes up the changed records. Without a view only the records change.
void ZTTrovelBase::updateKeywords(const std::vector<std::string>& noLongerIncluded) {
    requireMainThread();
    TROVEL_LOG_DEBUG("Update image keywords");
    for (const auto& record : imageDetails()) {
        record->keywordListsChanged(noLongerIncluded);
    }
    // Not the view's keywordsDidChange: the field already gave each edit to the records, and
    // with several photos selected it is empty, which would take every keyword from them.
    if (auto view = viewController()) {
        view->imageBrowserSelectionDidChange();
    }
}

// Finishes a login, whether it came from doLogin or from a sheet. A newly added account becomes
// the current session first, because the account menu and the gallery lists below are built from
// the current state.
void ZTTrovelBase::loginComplete() {
    requireMainThread();
    TROVEL_LOG_DEBUG("Logged in");
    std::shared_ptr<ZTSmugmugSession> added;
    {
        // The lock covers only the exchange. Taking the pointer and emptying the field in one step
        // means a second login notification finds no added session and leaves the current one
        // alone.
        std::lock_guard lock(stateMutex_);
        added = std::move(newSession_);
        newSession_.reset();
    }
    if (added) {
        setSession(added);
        ZTTrovelAccountPreferences record;
        record.setConnectionKey(added->key());
        // Stored before buildAccountPopup, which reads the account names from the preferences; the
        // other way round the new account would be absent from the menu. A session without a user
        // name becomes current but gets no stored record.
        if (auto name = added->userName()) {
            prefs()->setAccountDetails(record, *name);
        }
    }
    buildAccountPopup();
    // The button logs the account out now, and says so.
    loginButton.setTitle(localized("Log Out"));
    loginButton.setEnabled(true);
    createGalleryButton.setEnabled(true);
    preferencesButton.setEnabled(true);
    setViewEnabled(true);
    // Disabled until loadLists has put this account's galleries in the menu, so no gallery of the
    // account before can be chosen meanwhile.
    albumPicker.setEnabled(false);
    albumLoadingProgress.startAnimation();
    auto self = shared_from_this();
    requestQueue_->addOperationWithBlock([self] { self->loadLists(); });
}

// Runs on requestQueue_, since both list calls go to the service, and hands everything that
// touches widgets or records to the main thread.
void ZTTrovelBase::loadLists() {
    // Held for the whole load, so the lists go to the session they were asked with even if the
    // user switches accounts before they arrive.
    auto s = session();
    ZTSmugMugCategory::loadListsIntoSession(s);
    Error error;
    auto albums = ZTSmugMugAlbum::albumsForSession(s, &error);
    auto self = shared_from_this();
    // No list means the request failed, which differs from an account with no galleries: that
    // gives an empty list and goes on below. After a failure the picker stays disabled.
    if (!albums) {
        onMain([self, error] {
            self->reportError(error);
            self->albumLoadingProgress.stopAnimation();
        });
        return;
    }
    if (isCancelled()) {
        return;
    }
    onMain([self, s, albums = *albums] {
        // The albums go into the session first, because the menu groups and the look-up of the
        // remembered gallery read them from there. Records whose gallery is missing are corrected
        // before the plan is refreshed, so the plan does not count copies that are gone.
        s->setAlbums(albums);
        forgetCopiesInMissingGalleries(self->imageDetails(), *s);
        self->rebuildGalleryMenu(s->albumGroups());
        int64_t last = prefs()->lastGalleryID();
        auto remembered = last != 0 ? s->albumForID(static_cast<uint64_t>(last)) : nullptr;
        // setCurrentAlbum refreshes the plan itself, so the other branch does it only when no
        // gallery is restored. A stored id of 0 means none is remembered, and an id the account
        // does not have is treated the same.
        if (remembered) {
            self->setCurrentAlbum(remembered);
        } else if (!self->exporting()) {
            // The account's limits and the galleries that are gone change the plan too.
            self->refreshPlan();
        }
        self->albumPicker.synchronizeTitleAndSelectedItem();
        self->albumPicker.setEnabled(true);
        self->albumLoadingProgress.stopAnimation();
    });
}

void ZTTrovelBase::logoutComplete() {
    requireMainThread();
    TROVEL_LOG_DEBUG("Not logged in");
    loginButton.setTitle(localized("Log In"));
    // A known account logs in again with it.
    loginButton.setEnabled(true);
    preferencesButton.setEnabled(true);
    createGalleryButton.setEnabled(false);
    setViewEnabled(false);
}

// The view is held weakly, so a closed window does not live on through this object, and users of
// the view must lock it first. Passing null detaches the present view.
void ZTTrovelBase::setViewController(const std::shared_ptr<ZTTrovelImageViewController>& view) {
    requireMainThread();
    viewController_ = view;
    if (!view) {
        return;
    }
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    view->recordsChanged = [weak] {
        // Changes to the records during an export do not redraw the plan, whose photo sizes the
        // progress of the run still reads.
        if (auto self = weak.lock(); self && !self->exporting()) {
            self->refreshPlan();
        }
    };
}

void ZTTrovelBase::setViewEnabled(bool enabled) {
    if (auto view = viewController_.lock()) {
        view->setEnabled(enabled);
    }
}

// ---- galleries ----

void ZTTrovelBase::buildPopup(ui::PopUpModel& button, const AlbumGroups& groups,
                              const std::function<void(const ui::MenuItem&)>& action) {
    requireMainThread();
    applyMenu(button, galleryMenu(menuStyle(), session()->albums(), groups, action));
}

// Replaces every item of the menu, including the title at item 0. Callers put the chosen gallery's
// title back afterwards.
void ZTTrovelBase::rebuildGalleryMenu(const AlbumGroups& groups) {
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    buildPopup(albumPicker, groups, [weak](const ui::MenuItem& item) {
        if (auto me = weak.lock()) {
            me->albumChanged(item);
        }
    });
}

// Makes the gallery the target for the plan and the next run, and remembers its id for the next
// login. Null clears the current gallery but leaves the menu title, the remembered id and the plan
// as they were.
void ZTTrovelBase::setCurrentAlbum(const std::shared_ptr<ZTSmugMugAlbum>& album) {
    requireMainThread();
    TROVEL_LOG_INFO("Setting the current album %@", album);
    {
        // Guards only the pointer; the menu, preferences and plan below are used without holding
        // the lock.
        std::lock_guard lock(stateMutex_);
        if (album != currentAlbum_) {
            currentAlbum_ = album;
        }
    }
    if (!album) {
        return;
    }
    std::string title = galleryMenuTitle(album.get());
    // Item 0 is the title item in both styles; a menu without one (empty) has nothing to
    // label, and a gallery's own item never takes another gallery's name.
    if (hasTitleItem(albumPicker.menu().items())) {
        albumPicker.menu().setItemTitle(0, title);
    }
    TROVEL_LOG_INFO("Full title for current album %@", title);
    prefs()->setLastGalleryID(static_cast<int64_t>(album->albumId()));
    // During an export the new gallery is stored but the plan is left alone, because the run takes
    // its planned sizes from it.
    if (!exporting()) {
        refreshPlan();
    }
}

void ZTTrovelBase::albumChanged(const ui::MenuItem& item) {
    requireMainThread();
    // The pointer form of any_cast gives null instead of throwing when an item carries something
    // other than an album, so such items are ignored.
    auto album = std::any_cast<std::shared_ptr<ZTSmugMugAlbum>>(&item.representedObject);
    if (!album) {
        return;
    }
    setCurrentAlbum(*album);
    TROVEL_LOG_INFO("Set album : %@", currentAlbum());
}

void ZTTrovelBase::galleryMenuFormatChanged() {
    requireMainThread();
    try {
        rebuildGalleryMenu(session()->albumGroups());
        // Another style of the same menu: the gallery chosen stays its title.
        if (auto album = currentAlbum(); album && hasTitleItem(albumPicker.menu().items())) {
            albumPicker.menu().setItemTitle(0, galleryMenuTitle(album.get()));
        }
    } catch (const std::exception& e) {
        // The menu stays as far as it got; the caller goes on to its next step.
        TROVEL_LOG_WARN("Exception building galleries");
        log::system(format("Exception building galleries %@", e.what()));
    }
}

// The menu is rebuilt before the gallery is chosen, because the rebuild would overwrite the title
// that setCurrentAlbum writes.
void ZTTrovelBase::albumCreated(const std::shared_ptr<ZTSmugMugAlbum>& album) {
    requireMainThread();
    TROVEL_LOG_INFO("A new album was created");
    galleryMenuFormatChanged();
    setCurrentAlbum(album);
}

// ---- the upload run ----

void ZTTrovelBase::createUploadManager(int64_t count) {
    requireMainThread();
    run_.begin(count, session(), std::weak_ptr<ZTTrovelUploadHelper>(shared_from_this()));
    uint64_t bytes = 0;
    // The total is what the plan expects to send. Planned photos of 4,000,000 and 2,000,000 bytes
    // make 6,000,000, from which imageDidFinish later takes each photo's share.
    for (const auto& photo : plan_.plan().photos) bytes += photo.size;
    progress_.beginRun(static_cast<uint64_t>(count), bytes);
    auto account = session()->userName();
    auto ledger = this->ledger();
    auto current = currentAlbum();
    std::filesystem::path ledgerFile = ledgerFilePath();
    book_.begin(account, ledger, imageDetails(), current ? current->albumId() : 0,
                std::exchange(resumeRunId_, std::nullopt), ledgerFile.string() + ".unrecorded",
                [s = session()](uint64_t id) { return s->albumKeyFor(id); });
    // A look-up never takes the copy the ledger knows as another photo's for this one.
    if (auto manager = uploadManager())
        for (const auto& row : book_.ledgerRows()) manager->noteCopy(row.source, row.imageId);
}

// Closes one photo in the book and in the progress. The book is told before the progress changes,
// and the book is also told when the service has stopped answering.
void ZTTrovelBase::imageDidFinish(ZTSmugMugImageObject& record, AttemptResult last) {
    requireMainThread();
    std::string reason;
    if (auto manager = uploadManager()) {
        // Each pass overwrites the one before, so a photo with several errors is recorded with the
        // last message in the list; without errors the reason stays empty.
        for (const auto& e : manager->errorList()->errorsFor(&record)) reason = e->errorMessage();
        if (manager->stoppedAnswering()) book_.stoppedAnswering();
    }
    book_.finished(record, last, std::move(reason));
    // Only a body that went counts as bytes done; a photo skipped or failed takes its
    // planned bytes out of what is left to send.
    bool sent = last == AttemptResult::Accepted && (record.outcome() == PhotoOutcome::Uploaded ||
                                                    record.outcome() == PhotoOutcome::Replaced);
    // The planned size is used for sent and unsent photos alike, so it matches what
    // createUploadManager added to the total. A skipped photo planned at 4,000,000 bytes is
    // reported as not sent with 4,000,000. A photo the plan does not know counts as 0 bytes.
    const PlannedPhoto* planned = plan_.plan().forIndex(record.originalIndex());
    progress_.photoEnded(sent, planned ? planned->size : 0);
}

// Both an account name and a ledger are needed to look for a run that did not end; lacking either,
// the answer is that there is none.
std::optional<ZTTrovelBase::InterruptedExport> ZTTrovelBase::interruptedExport() {
    auto account = session()->userName();
    auto ledger = this->ledger();
    return account && ledger ? interruptedExportOf(*ledger, *account) : std::nullopt;
}

// Applies the choices journaled by the interrupted run to the present records. The run id is kept
// for createUploadManager only when some record took a choice; otherwise the next run is not tied
// to the old one.
bool ZTTrovelBase::applyResume(const InterruptedExport& run) {
    requireMainThread();
    bool any = applyJournalChoices(imageDetails(), run);
    if (any) {
        resumeRunId_ = run.runId;
    }
    return any;
}

void ZTTrovelBase::uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record) {
    // What the photo is made from, and its copy on the service, from the run's own rows.
    book_.handedOver(*record);
    run_.uploadImage(record);
}

// Collects what the plan depends on: the records, the current gallery, the preferences, the
// account's limits and the ledger. It must run again whenever one of them changes, which is why so
// many handlers here end in refreshPlan.
PlanDraft ZTTrovelBase::planDraft() {
    auto s = session();
    auto current = currentAlbum();
    auto p = prefs();
    ExportSize box = p->exportSize();
    auto ledger = this->ledger();
    auto account = s->userName();
    PlanRowFor rowFor;
    // Without a ledger or an account name rowFor stays empty, so the draft has no earlier copies
    // to look up. The lambda holds the ledger, account name and session by value, so look-ups stay
    // tied to them after this method has returned.
    if (ledger && account) {
        rowFor = [ledger, account = *account, s](const ZTSmugMugImageObject& record,
                                                 uint64_t gallery) {
            return ledgerRowFor(*ledger, account, record.imageUID(), ledgerGalleryOf(*s, gallery),
                                s->dialect().api());
        };
    }
    return draftPlan(imageDetails(), rowFor, current ? current->albumId() : 0,
                     PlanPreferences{.resizeLargeImages = p->shouldResizeLargeImages()},
                     accountLimitsFor(s->accountDetails().get()), box.width, box.height,
                     [this](const ZTSmugMugImageObject& record) { return convertedFrom(record); });
}

// Takes the draft on the main thread and lets plan_ use requestQueue_ for the rest, with results
// returned through onMain. The callback holds self, so the object outlives a refresh still under
// way.
void ZTTrovelBase::refreshPlan() {
    requireMainThread();
    plan_.refresh(
        planDraft(), *requestQueue_,
        [self = shared_from_this()](std::function<void()> fn) { self->onMain(std::move(fn)); },
        planSummaryLabel);
}

std::optional<PlannedOutcome> ZTTrovelBase::plannedOutcomeForIndex(int64_t index) const {
    requireMainThread();
    return plan_.outcomeForIndex(index);
}

// Called once the service has accepted the photo. The record must already have its service image,
// which is used here without a check for null.
void ZTTrovelBase::updateMetaDataForImage(ZTSmugMugImageObject& record) {
    requireMainThread();
    // The record knows where its copy lies now, as the ledger would tell a later run: the
    // next export from the same window replaces or skips it there, never sends it elsewhere.
    record.setOriginalAlbumId(record.smugMugImage()->albumId());
    // Written now, before the next photo starts; a photo of no run of ours (the host's own
    // call) gets its row all the same.
    if (!book_.accepted(record)) {
        recordAccepted(this->ledger().get(), session()->userName(), record,
                       session()->albumKeyFor(record.smugMugImage()->albumId()));
    }
}

// Keeps two runs for one account from overlapping. True also when the lock is already held or when
// no account name is known, in which case there is nothing to lock on. On false the caller must
// not start the run; busy is passed on to the lock. completeRun lets the lock go.
bool ZTTrovelBase::holdRunLock(std::string* busy) {
    requireMainThread();
    auto account = session()->userName();
    if (runLock_ || !account) {
        return true;
    }
    runLock_ = RunLock::tryTakeForAccount(ledgerFilePath(), *account, busy);
    return runLock_.has_value();
}

void ZTTrovelBase::updateProgress(const std::string& message, int64_t index) {
    requireMainThread();
    TROVEL_LOG_DEBUG("uploadProgress %@ %d", message, index);
    auto record = imageDetailsForIndex(index);
    UploadRunCounts counts = run_.counts();
    // An index with no record gives a size of 0. The total is signed and is raised to 0 before the
    // cast, because -1 would otherwise become 18446744073709551615 photos.
    progress_.setStep(message, record ? static_cast<uint64_t>(record->imageDataSize()) : 0,
                      static_cast<uint64_t>(std::max<int64_t>(counts.total, 0)),
                      static_cast<uint64_t>(counts.handled));
}

void ZTTrovelBase::imageDataSent(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) {
        return;
    }
    TROVEL_LOG_DEBUG("Notify %@", userInfo);
    auto number = [&](const char* key) {
        auto it = userInfo.find(key);
        // A missing key counts as 0, and so does a number stored as signed: is_number_unsigned is
        // false for a json value made from an int, even a positive one. Whoever posts the
        // notification must put unsigned values in.
        return it != userInfo.end() && it->is_number_unsigned() ? it->get<uint64_t>() : uint64_t{0};
    };
    progress_.setBytesSent(number(ImageTotalBytesWritten), number(ImageTotalBytes),
                           localized("Waiting for confirmation"));
}

// Ends in completeRun exactly once on each path: when the closing check starts, it calls
// completeRun itself after its answers are in, so this returns at once; when it is switched off,
// does not start or throws, completeRun is called here.
void ZTTrovelBase::uploadComplete() {
    requireMainThread();
    TROVEL_LOG_DEBUG("uploadComplete");
    try {
        // After a cancel too: what the stopped run counts is what the service holds.
        if (verifiesUploads && startClosingCheck()) {
            return;
        }
    } catch (const std::exception& e) {
        // Whatever the check did, the run must end: completeRun below.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
    }
    completeRun();
}

// Compares the book of the run with what the service holds, on requestQueue_. The message appears
// only if there was something to check, so a run that ends directly does not show it.
bool ZTTrovelBase::startClosingCheck() {
    bool started = checkWhatTheServiceHolds(
        book_, uploadManager(), session(), *requestQueue_,
        [self = shared_from_this()](std::function<void()> fn) { self->onMain(std::move(fn)); },
        [this] { completeRun(); });
    if (started) setProgressMessage(localized("Checking what SmugMug holds"));
    return started;
}

// Closes the run in the book, frees the account and chooses how the window gets to finished():
// directly, or through the error list.
void ZTTrovelBase::completeRun() {
    requireMainThread();
    auto manager = uploadManager();
    auto errors = manager ? manager->errorList() : nullptr;
    // Comes before the lock is released, so another run for the account cannot start while this
    // one is still being written down.
    book_.end(isCancelled(), errors.get());
    runLock_.reset();  // the next run for the account may start
    try {
        UploadRunCounts counts = run_.counts();
        progress_.setRunEnded(localized("Upload complete"),
                              static_cast<uint64_t>(std::max<int64_t>(counts.total, 0)),
                              static_cast<uint64_t>(counts.handled));
    } catch (const std::exception& e) {
        // A progress text that fails must not keep the run from ending.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
    }
    run_.setExporting(false);
    // No manager counts as no errors. finished() is queued and not called, so it runs after this
    // method has returned.
    if (!errors || errors->numberOfErrors() < 1) {
        onMain([this] { finished(); });
        return;
    }
    TROVEL_LOG_WARN("Upload errors %@", errors->numberOfErrors());
    closeProgress();
    try {
        // When the sheet is shown, closing it calls finished(), so queueing it here as well would
        // end the run twice. With no sheet registered, or one that throws, control falls through
        // to the call below.
        if (sheetRegistry.show(sheets::errorList, errors)) {
            return;
        }
    } catch (const std::exception& e) {
        // The list could not be shown: the run still ends.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
    }
    onMain([this] { finished(); });
}

// The last step of a run, with or without errors: opens the export page if the user wants it,
// posts the notice and cleans up. The steps share one try block, so a failure in an earlier one
// skips the later ones, tidyUp included, but not the two calls after the block.
void ZTTrovelBase::finished() {
    requireMainThread();
    try {
        auto manager = uploadManager();
        if (prefs()->shouldOpenSmugMug()) {
            openExportPage(imageDetails(), *session());
        }
        // No notice is posted for an export of no photos or for one that never had an upload
        // manager.
        if (exportCount() > 0 && manager) {
            ZTTrovelNoticeDelegate::defaultInstance()->postNoticeNotification(
                book_.noticeTitle(isCancelled()), book_.noticeText(), "",
                NoticeImageExportComplete);
        }
        // After the page and the notice, because it runs the cleanup of the preferences and of the
        // notice delegate used just above.
        tidyUp();
    } catch (const std::exception& e) {
        // The progress sheet still closes below, whatever the browser or the notice did.
        TROVEL_LOG_WARN("Unexpected expection");
        log::system(format("Unexpected expection %@", e.what()));
    }
    followExportGalleryAgain();
    closeProgress();
}

void ZTTrovelBase::followExportGalleryAgain() {
    requireMainThread();
    book_.followExportGalleryAgain();
}

// An empty error is ignored, so callers may pass on whatever a call left behind. The alert is
// asked for without waiting for its dismissal.
void ZTTrovelBase::reportError(const Error& error) {
    requireMainThread();
    if (!error) {
        return;
    }
    // The notification's alert says it, with the switch to v2.
    if (offersServiceSwitch && error.is(TrovelErrorDomain, kTrovelErrorServiceVersionGone)) return;
    try {
        presentErrorAlert(error);
    } catch (const std::exception&) {
        // Callers go on after the alert (spinners stop, buttons come back).
        TROVEL_LOG_WARN("Exception generating error messages - BAD!");
    }
}

void ZTTrovelBase::captionFormatChanged() {
    requireMainThread();
    for (const auto& record : imageDetails()) {
        record->updateCaption();
    }
}

void ZTTrovelBase::titleFormatChanged() {
    requireMainThread();
    for (const auto& record : imageDetails()) {
        record->updateTitle();
    }
}

// Every record takes the new setting before the plan is refreshed, since the draft is made from
// the records and would otherwise show the old choice.
void ZTTrovelBase::replaceImagesStatusChanged() {
    requireMainThread();
    bool replace = prefs()->shouldReplaceExistingImages();
    for (const auto& record : imageDetails()) {
        record->setReplaceExisting(replace);
    }
    refreshPlan();
}

// ---- accessors ----

std::shared_ptr<ZTSmugMugImageObject> ZTTrovelBase::imageDetailsForIndex(int64_t index) const {
    // Locked because this method has no main thread check. The index is the photo's originalIndex
    // and not its place in the list: in a list holding indexes 3 and 5, asking for 5 gives the
    // second record and asking for 1 gives null.
    std::lock_guard lock(stateMutex_);
    for (const auto& record : imageDetails_) {
        if (record->originalIndex() == index) {
            return record;
        }
    }
    return nullptr;
}

}  // namespace trovel
