// The coordinator: lifecycle, login and accounts, the gallery menu, the upload run.
#include "app/trovel_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api/trovel_errors.h"
#include "app/upload_history.h"
#include "platform/browser.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/service_config.h"
#include "platform/version.h"
#include "settings/account_preferences.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"
#include "updates/update_checker.h"
#include "upload/notice_delegate.h"
#include "upload/upload_request.h"

namespace trovel {

const char* const AlbumAddedNotification = "AlbumAddedNotification";
const char* const CaptionFormatChangeNotification = "CaptionFormatChangeNotification";
const char* const TitleFormatChangeNotification = "TitleFormatChangeNotification";
const char* const GalleryMenuFormatChangeNotification = "GalleryMenuFormatChangeNotification";
const char* const ReplaceMethodChangeNotification = "ReplaceMethodChangeNotification";
const char* const ReplaceOrDuplicateChangeNotification = "ReplaceOrDuplicateChangeNotification";
const char* const AccountManagerNotification = "AccountManagerNotification";

namespace {

std::shared_ptr<ZTTrovelPreferences> prefs() {
    return ZTTrovelPreferences::sharedDefaults();
}

// Creates dir (mode 0700) or checks the one there: a real directory of this user, no link.
bool ensurePrivateDirectory(const std::filesystem::path& dir, Error* error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error,
                 Error::make("org.trovel.posix", errno,
                             format("Cannot create %@: %@", dir.string(), std::strerror(errno))));
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        setError(error,
                 Error::make("org.trovel.posix", EPERM,
                             format("%@ is not a private folder of this user (a link, or someone "
                                    "else's); remove it and try again",
                                    dir.string())));
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        setError(error, Error::make("org.trovel.posix", errno,
                                    format("Cannot make %@ private", dir.string())));
        return false;
    }
    return true;
}

}  // namespace

std::string privateExportFolder(const std::string& name, Error* error) {
    // /tmp is shared by every user: the folder lives under the user's own runtime folder, or
    // their cache folder when there is none.
    std::filesystem::path base = paths::runtimeDir();
    if (base.empty()) {
        base = paths::cacheHome();
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
    }
    base /= "trovel";
    if (!ensurePrivateDirectory(base, error)) return {};
    return (base / format("%@-%d", name, static_cast<int>(::getpid()))).string();
}

bool removeTreeNoFollow(const std::string& path) {
    std::error_code ec;
    // remove_all does not follow symbolic links: a link inside is removed, not its target.
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return true;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

ZTTrovelBase::ZTTrovelBase() : requestQueue_(std::make_unique<OperationQueue>("RequestQueue", 0)) {
    Error error;
    tempDirectoryPath_ = privateExportFolder("TrovelForiPhoto", &error);
    if (tempDirectoryPath_.empty()) TROVEL_LOG_ERROR("No private folder for exports: %@", error);
    log::system(format("Config path is %@", log::configurationSource()));
    session_ = ZTSmugmugSession::init();
    loginButton.setTitle(localized("Log In"));
}

ZTTrovelBase::~ZTTrovelBase() {
    stopObserving();
    requestQueue_->cancelAllOperations();
    requestQueue_.reset();  // waits for work that still refers to this object
}

void ZTTrovelBase::onMain(std::function<void()> fn) {
    auto self = shared_from_this();
    MainQueue::main().async([self, fn = std::move(fn)] { fn(); });
}

// ---- lifecycle ----

void ZTTrovelBase::startObserving() {
    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    auto on = [&](const char* name,
                  std::function<void(ZTTrovelBase&, const Notification&)> handler) {
        observers_.push_back(
            center.addObserver(name, nullptr, [weak, handler](const Notification& n) {
                if (auto self = weak.lock()) handler(*self, n);
            }));
    };
    on(LoginNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMain([&b] { b.loginComplete(); }); });
    on(LogoutNotification,
       [](ZTTrovelBase& b, const Notification&) { b.onMain([&b] { b.logoutComplete(); }); });
    on(AlbumAddedNotification, [](ZTTrovelBase& b, const Notification& n) {
        if (auto album = n.objectAs<ZTSmugMugAlbum>()) b.albumCreated(album);
    });
    on(CaptionFormatChangeNotification,
       [](ZTTrovelBase& b, const Notification&) { b.captionFormatChanged(); });
    on(ReplaceOrDuplicateChangeNotification,
       [](ZTTrovelBase& b, const Notification&) { b.replaceImagesStatusChanged(); });
    on(ImageDataSentNotification,
       [](ZTTrovelBase& b, const Notification& n) { b.imageDataSent(n.userInfo); });
    on(GalleryMenuFormatChangeNotification,
       [](ZTTrovelBase& b, const Notification&) { b.galleryMenuFormatChanged(); });
    on(ReplaceMethodChangeNotification,
       [](ZTTrovelBase&, const Notification&) { TROVEL_LOG_DEBUG("replaceMethodChanged"); });
    on(TitleFormatChangeNotification,
       [](ZTTrovelBase& b, const Notification&) { b.titleFormatChanged(); });
    on(AccountManagerNotification,
       [](ZTTrovelBase& b, const Notification&) { b.buildAccountPopup(); });
}

void ZTTrovelBase::stopObserving() {
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void ZTTrovelBase::completeSetup() {
    buildAccountPopup();
    updateVersionLabel();
    log::system(format("Setting up images %lu", imageDetails().size()));
    if (checksForUpdatesOnActivation && prefs()->checkForUpdates()) {
        TROVEL_LOG_INFO("Checking for updates...");
        ZTTrovelUpdateChecker::sharedUpdateChecker()->checkForUpdates();
    }
    onMain([this] {
        try {
            performLogin();
        } catch (const std::exception& e) {
            TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        }
    });
}

void ZTTrovelBase::updateVersionLabel() {
    std::string text = format(localized("Version %@"), kTrovelShortVersionString);
    versionLabel.setText(text);
    TROVEL_LOG_DEBUG("%@", text);
}

void ZTTrovelBase::preventSleep() {
    inhibitor_ =
        SleepInhibitor::acquire(kTrovelApplicationName, localized("Exporting images to SmugMug"));
    if (inhibitor_.isHeld()) TROVEL_LOG_INFO("Prevent sleep");
}

void ZTTrovelBase::enableSleep() {
    if (!inhibitor_.isHeld()) return;
    inhibitor_.release();
    TROVEL_LOG_INFO("Re-enable sleep");
}

void ZTTrovelBase::tidyUp() {
    enableSleep();
    requestQueue_->cancelAllOperations();
    ZTTrovelKeywordStore::sharedKeywordStore()->saveKeywords();
    if (!tempDirectoryPath_.empty() && !removeTreeNoFollow(tempDirectoryPath_))
        log::system("Failed to remove temporary files");
    ZTTrovelKeywordStore::cleanup();
    ZTTrovelUpdateChecker::cleanup();
    ZTTrovelPreferences::cleanup();
    ZTTrovelNoticeDelegate::cleanup();
    TROVEL_LOG_INFO("Final lock count is %d", lockCount_.load());
}

// ---- login and accounts ----

void ZTTrovelBase::performLogin() {
    TROVEL_LOG_DEBUG("performLogin");
    auto s = session();
    if (prefs()->shouldLoginAutomatically() && s->canConnect()) {
        doLogin();
        return;
    }
    if (s->isLoggedIn()) return;
    loginButton.setEnabled(true);
    showLogin();
}

void ZTTrovelBase::doLogin() {
    loginButton.setEnabled(false);
    loginProgress.startAnimation();
    preferencesButton.setEnabled(false);
    createGalleryButton.setEnabled(false);
    require(requestQueue_ != nullptr, "Queue must exist");
    auto self = shared_from_this();
    requestQueue_->addOperationWithBlock([self] {
        auto s = self->session();
        Error error;
        bool connected = s->connect(&error);
        if (!connected) {
            TROVEL_LOG_INFO("Connection failed %@", error);
            if (!error.domain.empty()) self->onMain([self, error] { self->reportError(error); });
        }
        self->onMain([self, connected] {
            if (connected) self->createGalleryButton.setEnabled(true);
            self->loginProgress.stopAnimation();
            self->preferencesButton.setEnabled(true);
            if (self->session()->isLoggedIn() || self->isCancelled()) return;
            self->loginButton.setEnabled(true);
            try {
                self->showLogin();
            } catch (const std::exception& e) {
                TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
            }
        });
    });
}

void ZTTrovelBase::showLogin() {
    auto s = session();
    if (s->isLoggedIn()) return;
    if (loginSheetHandler)
        loginSheetHandler(s);
    else
        TROVEL_LOG_INFO("Login needed for %@", s->userName());
}

void ZTTrovelBase::handleConnection() {
    auto s = session();
    if (s->isLoggedIn())
        s->disconnect();
    else if (s->canConnect())
        doLogin();
    else if (loginSheetHandler)
        loginSheetHandler(s);
}

void ZTTrovelBase::addAccount() {
    TROVEL_LOG_INFO("Add account");
    const ServiceConfig& config = ServiceConfig::current();
    auto fresh = ZTSmugmugSession::initWithConsumer({config.consumerKey, config.consumerSecret});
    {
        std::lock_guard lock(stateMutex_);
        newSession_ = fresh;
    }
    if (loginSheetHandler) loginSheetHandler(fresh);
}

void ZTTrovelBase::accountSelectionChanged(const std::string& name) {
    TROVEL_LOG_INFO("Account change %@", name);
    prefs()->setObject(name, kTrovelSmugMugUserNameKey);
    setSession(ZTSmugmugSession::init());
    doLogin();
}

std::vector<std::string> ZTTrovelBase::accountNames() {
    auto p = prefs();
    nlohmann::json list = p->objectForKey("TrovelAccountListKey");
    if (list.is_object()) {
        std::vector<std::string> names;
        for (auto it = list.begin(); it != list.end(); ++it) names.push_back(it.key());
        return names;
    }
    auto name = p->stringForKey(kTrovelSmugMugUserNameKey);
    auto key = p->stringForKey("TrovelConnectionKey");
    if (!name || name->empty() || !key) return {};
    // Settings of the single-account layout move into the account list.
    ZTTrovelAccountPreferences record;
    record.setConnectionKey(*key);
    p->setAccountDetails(record, *name);
    p->setDefaultAccount(*name);
    return {*name};
}

void ZTTrovelBase::buildAccountPopup() {
    TROVEL_LOG_INFO("Build account popup");
    accountPicker.setEnabled(false);
    auto& menu = accountPicker.menu();
    menu.removeAllItems();
    menu.setShowsStateColumn(false);
    auto names = accountNames();
    auto current = prefs()->stringForKey(kTrovelSmugMugUserNameKey);
    std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
    std::optional<size_t> selected;
    for (const auto& name : names) {
        ui::MenuItem item;
        item.title = name;
        item.action = [weak](const ui::MenuItem& chosen) {
            if (auto self = weak.lock()) self->accountSelectionChanged(chosen.title);
        };
        if (current && *current == name) selected = menu.items().size();
        menu.addItem(std::move(item));
    }
    menu.addItem(ui::MenuItem::separatorItem());
    ui::MenuItem manage;
    manage.title = localized("Manage Accounts..");
    manage.action = [weak](const ui::MenuItem&) {
        if (auto self = weak.lock()) self->manageAccounts();
    };
    menu.addItem(std::move(manage));
    accountPicker.selectItemAtIndex(selected);
    if (!names.empty()) accountPicker.setEnabled(true);
}

void ZTTrovelBase::manageAccounts() {
    TROVEL_LOG_INFO("Manage accounts");
    if (accountManagerHandler) accountManagerHandler(accountNames());
}

void ZTTrovelBase::showPreferences() {
    if (preferencesSheetHandler) preferencesSheetHandler(session()->accountDetails());
}

void ZTTrovelBase::createGallery() {
    if (createGallerySheetHandler) createGallerySheetHandler(session());
}

void ZTTrovelBase::updateKeywords() {
    TROVEL_LOG_DEBUG("Update image keywords");
    for (const auto& record : imageDetails()) record->updateKeywords();
}

void ZTTrovelBase::loginComplete() {
    TROVEL_LOG_DEBUG("Logged in");
    std::shared_ptr<ZTSmugmugSession> added;
    {
        std::lock_guard lock(stateMutex_);
        added = std::move(newSession_);
        newSession_.reset();
    }
    if (added) {
        setSession(added);
        ZTTrovelAccountPreferences record;
        record.setConnectionKey(added->key());
        if (auto name = added->userName()) prefs()->setAccountDetails(record, *name);
    }
    buildAccountPopup();
    createGalleryButton.setEnabled(true);
    preferencesButton.setEnabled(true);
    albumPicker.setEnabled(false);
    albumLoadingProgress.startAnimation();
    auto self = shared_from_this();
    requestQueue_->addOperationWithBlock([self] { self->loadLists(); });
}

void ZTTrovelBase::loadLists() {
    auto s = session();
    try {
        if (auto subs = ZTSmugMugSubCategory::subCategoriesForSession(s))
            s->setSubCategories(*subs);
    } catch (const std::exception&) {
        TROVEL_LOG_WARN("Unexpected Exception loading subcategories ");
    }
    try {
        if (auto categories = ZTSmugMugCategory::categoriesForSession(s))
            s->setCategories(*categories);
    } catch (const std::exception&) {
        TROVEL_LOG_WARN("Unexpected Exception loading categories ");
    }
    Error error;
    auto albums = ZTSmugMugAlbum::albumsForSession(s, &error);
    auto self = shared_from_this();
    if (!albums) {
        onMain([self, error] {
            self->reportError(error);
            self->albumLoadingProgress.stopAnimation();
        });
        return;
    }
    if (isCancelled()) return;
    onMain([self, s, albums = *albums] {
        s->setAlbums(albums);
        for (const auto& record : self->imageDetails()) {
            auto image = record->smugMugImage();
            if (image->imageId() == 0 || s->albumForID(image->albumId())) continue;
            TROVEL_LOG_WARN(
                "Requested gallery is missing, probably deleted on SmugMug, treating as a new "
                "image");
            record->setReplaceExisting(false);
            image->setAlbumId(0);
            image->setImageId(0);
            // The checksum was of the copy that is gone: nothing to compare a new upload with.
            record->setCurrentMD5Sum(std::nullopt);
            record->setOriginalAlbumId(0);
        }
        std::weak_ptr<ZTTrovelBase> weak = self;
        self->buildPopup(self->albumPicker, s->albumGroups(), [weak](const ui::MenuItem& item) {
            if (auto me = weak.lock()) me->albumChanged(item);
        });
        int64_t last = prefs()->lastGalleryID();
        if (last != 0) {
            if (auto remembered = s->albumForID(static_cast<uint64_t>(last)))
                self->setCurrentAlbum(remembered);
        }
        self->albumPicker.synchronizeTitleAndSelectedItem();
        self->albumPicker.setEnabled(true);
        self->albumLoadingProgress.stopAnimation();
    });
}

void ZTTrovelBase::logoutComplete() {
    TROVEL_LOG_DEBUG("Not logged in");
    loginButton.setTitle(localized("Log In"));
    preferencesButton.setEnabled(true);
    createGalleryButton.setEnabled(false);
}

// ---- galleries ----

namespace {

ui::MenuItem galleryItem(const std::shared_ptr<ZTSmugMugAlbum>& album,
                         const std::function<void(const ui::MenuItem&)>& action) {
    ui::MenuItem item;
    item.title = album->title();
    item.tag = static_cast<long>(album->albumId());
    item.representedObject = album;
    item.action = action;
    return item;
}

void sortByTitle(AlbumList& albums) {
    std::stable_sort(albums.begin(), albums.end(),
                     [](const auto& a, const auto& b) { return a->title() < b->title(); });
}

bool lessCaseInsensitive(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace

void ZTTrovelBase::buildPopup(ui::PopUpModel& button, const AlbumGroups& groups,
                              std::function<void(const ui::MenuItem&)> action) {
    auto& menu = button.menu();
    menu.removeAllItems();
    menu.setShowsStateColumn(false);
    if (prefs()->showGalleriesAsList()) {
        AlbumList albums = session()->albums();
        if (albums.empty()) return;
        TROVEL_LOG_DEBUG("Build popup (list) : %lu", albums.size());
        sortByTitle(albums);
        for (const auto& album : albums) menu.addItem(galleryItem(album, action));
        return;
    }
    ui::MenuItem title;
    title.title = localized("Select Gallery");
    menu.addItem(std::move(title));
    std::vector<std::string> categories;
    for (const auto& [name, group] : groups) categories.push_back(name);
    std::sort(categories.begin(), categories.end(), lessCaseInsensitive);
    for (const auto& name : categories) {
        const AlbumGroup& group = groups.at(name);
        ui::MenuItem category;
        category.title = name;
        category.hasSubmenu = true;
        bool added = false;
        if (auto it = group.find(GALLERY_LIST); it != group.end()) {
            AlbumList own = it->second;
            sortByTitle(own);
            for (const auto& album : own) category.submenu.push_back(galleryItem(album, action));
            added = !own.empty();
        }
        if (added && group.size() >= 2) category.submenu.push_back(ui::MenuItem::separatorItem());
        std::vector<std::string> subs;
        for (const auto& [sub, list] : group)
            if (sub != GALLERY_LIST) subs.push_back(sub);
        std::sort(subs.begin(), subs.end(), lessCaseInsensitive);
        for (const auto& sub : subs) {
            TROVEL_LOG_DEBUG("Generating galleries for subcategory %@", sub);
            ui::MenuItem subItem;
            subItem.title = sub;
            subItem.hasSubmenu = true;
            AlbumList list = group.at(sub);
            sortByTitle(list);
            for (const auto& album : list) subItem.submenu.push_back(galleryItem(album, action));
            category.submenu.push_back(std::move(subItem));
        }
        menu.addItem(std::move(category));
    }
}

std::string ZTTrovelBase::fullTitle(const ZTSmugMugAlbum& album) {
    std::string categoryName = album.category() ? album.category()->name() : std::string();
    if (album.subCategory())
        return categoryName + format(" > %@ > %@", album.subCategory()->name(), album.title());
    return categoryName + format(" > %@", album.title());
}

void ZTTrovelBase::setCurrentAlbum(std::shared_ptr<ZTSmugMugAlbum> album) {
    TROVEL_LOG_INFO("Setting the current album %@", album);
    {
        std::lock_guard lock(stateMutex_);
        if (album != currentAlbum_) currentAlbum_ = album;
    }
    if (!album) return;
    std::string title = album->category() ? fullTitle(*album) : album->title();
    // Item 0 is the menu's title only in the hierarchy style; in the list style it is a
    // gallery, and the current one is shown by selecting its own item.
    const auto& items = albumPicker.menu().items();
    if (!items.empty() && !items[0].representedObject.has_value()) {
        albumPicker.menu().setItemTitle(0, title);
    } else {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].tag == static_cast<long>(album->albumId())) {
                albumPicker.selectItemAtIndex(i);
                break;
            }
    }
    TROVEL_LOG_INFO("Full title for current album %@", title);
    prefs()->setLastGalleryID(static_cast<int64_t>(album->albumId()));
}

std::shared_ptr<ZTSmugMugAlbum> ZTTrovelBase::currentAlbum() const {
    std::lock_guard lock(stateMutex_);
    return currentAlbum_;
}

void ZTTrovelBase::albumChanged(const ui::MenuItem& item) {
    auto album = std::any_cast<std::shared_ptr<ZTSmugMugAlbum>>(&item.representedObject);
    if (!album) return;
    setCurrentAlbum(*album);
    TROVEL_LOG_INFO("Set album : %@", currentAlbum());
}

void ZTTrovelBase::galleryMenuFormatChanged() {
    try {
        std::weak_ptr<ZTTrovelBase> weak = weak_from_this();
        buildPopup(albumPicker, session()->albumGroups(), [weak](const ui::MenuItem& item) {
            if (auto me = weak.lock()) me->albumChanged(item);
        });
    } catch (const std::exception& e) {
        TROVEL_LOG_WARN("Exception building galleries");
        log::system(format("Exception building galleries %@", e.what()));
    }
}

void ZTTrovelBase::albumCreated(std::shared_ptr<ZTSmugMugAlbum> album) {
    TROVEL_LOG_INFO("A new album was created");
    galleryMenuFormatChanged();
    setCurrentAlbum(std::move(album));
}

// ---- the upload run ----

void ZTTrovelBase::createUploadManager(int64_t count) {
    auto manager = ZTTrovelUploadManager::initWithTotalNumberOfImages(count, session());
    manager->setHelper(std::weak_ptr<ZTTrovelUploadHelper>(shared_from_this()));
    std::lock_guard lock(stateMutex_);
    uploadManager_ = std::move(manager);
}

void ZTTrovelBase::uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record) {
    if (auto manager = uploadManager()) manager->uploadImage(record);
}

void ZTTrovelBase::updateMetaDataForImage(ZTSmugMugImageObject&) {}

void ZTTrovelBase::updateProgress(const std::string& message, int64_t index) {
    TROVEL_LOG_DEBUG("uploadProgress %@ %d", message, index);
    auto record = imageDetailsForIndex(index);
    setProgressMessage(message, record ? static_cast<uint64_t>(record->imageDataSize()) : 0, 0);
}

void ZTTrovelBase::imageDataSent(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return;
    TROVEL_LOG_DEBUG("Notify %@", userInfo);
    uint64_t total = userInfo.value(ImageTotalBytes, uint64_t{0});
    uint64_t written = userInfo.value(ImageTotalBytesWritten, uint64_t{0});
    std::lock_guard lock(progressLock_);
    setProgressTotalValue(total);
    setProgressCurrentValue(written);
    if (static_cast<int32_t>(total) == static_cast<int32_t>(written))
        setProgressMessage(localized("Waiting for confirmation"));
}

void ZTTrovelBase::uploadComplete() {
    TROVEL_LOG_DEBUG("uploadComplete");
    setProgressMessage(localized("Upload complete"));
    exporting_ = false;
    auto manager = uploadManager();
    auto errors = manager ? manager->errorList() : nullptr;
    if (!errors || errors->numberOfErrors() < 1) {
        onMain([this] { finished(); });
        return;
    }
    TROVEL_LOG_WARN("Upload errors %@", errors->numberOfErrors());
    closeProgress();
    if (errorListHandler)
        errorListHandler(errors);
    else
        onMain([this] { finished(); });
}

void ZTTrovelBase::finished() {
    try {
        auto manager = uploadManager();
        if (prefs()->shouldOpenSmugMug()) {
            auto first = imageDetailsForIndex(0);
            if (first && !first->smugMugImage()->url().empty()) {
                TROVEL_LOG_DEBUG("Open SmugMug URL %@", first->smugMugImage()->url());
                openUrlInBrowser(first->smugMugImage()->url());
            }
        }
        if (auto account = session()->userName()) UploadHistory().record(*account, imageDetails());
        if (exportCount_ > 0 && manager) {
            int64_t success = manager->successCount();
            std::string text = success == 1 ? localized("Uploaded 1 image")
                                            : format(localized("Uploaded %d images"), success);
            ZTTrovelNoticeDelegate::defaultInstance()->postNoticeNotification(
                localized("Upload is complete"), text, "", NoticeImageExportComplete);
        }
        tidyUp();
    } catch (const std::exception& e) {
        TROVEL_LOG_WARN("Unexpected expection");
        log::system(format("Unexpected expection %@", e.what()));
    }
    closeProgress();
}

void ZTTrovelBase::reportError(const std::optional<Error>& error) {
    if (!error || error->domain.empty()) return;
    try {
        ErrorAlert content = errorAlertFor(*error);
        auto presenter = AlertPresenter::installed();
        if (!presenter) {
            TROVEL_LOG_WARN("%@ %@", content.message, content.informativeText);
            return;
        }
        presenter->present({content.message, content.informativeText, {localized("OK")}},
                           [](int) {});
    } catch (const std::exception&) {
        TROVEL_LOG_WARN("Exception generating error messages - BAD!");
    }
}

bool ZTTrovelBase::isCancelled() const {
    std::lock_guard lock(cancelledLock_);
    return cancelled_;
}

void ZTTrovelBase::setCancelled(bool cancelled) {
    std::lock_guard lock(cancelledLock_);
    cancelled_ = cancelled;
}

void ZTTrovelBase::captionFormatChanged() {
    for (const auto& record : imageDetails()) record->updateCaption();
}

void ZTTrovelBase::titleFormatChanged() {
    for (const auto& record : imageDetails()) record->updateTitle();
}

void ZTTrovelBase::replaceImagesStatusChanged() {
    bool replace = prefs()->shouldReplaceExistingImages();
    for (const auto& record : imageDetails()) record->setReplaceExisting(replace);
}

// ---- accessors ----

std::vector<std::shared_ptr<ZTSmugMugImageObject>> ZTTrovelBase::imageDetails() const {
    std::lock_guard lock(stateMutex_);
    return imageDetails_;
}

void ZTTrovelBase::setImageDetails(std::vector<std::shared_ptr<ZTSmugMugImageObject>> records) {
    std::lock_guard lock(stateMutex_);
    imageDetails_ = std::move(records);
}

std::shared_ptr<ZTSmugMugImageObject> ZTTrovelBase::imageDetailsForIndex(int64_t index) const {
    std::lock_guard lock(stateMutex_);
    for (const auto& record : imageDetails_)
        if (record->originalIndex() == index) return record;
    return nullptr;
}

std::shared_ptr<ZTSmugmugSession> ZTTrovelBase::session() const {
    std::lock_guard lock(stateMutex_);
    return session_;
}

void ZTTrovelBase::setSession(std::shared_ptr<ZTSmugmugSession> session) {
    std::lock_guard lock(stateMutex_);
    session_ = std::move(session);
}

std::shared_ptr<ZTTrovelUploadManager> ZTTrovelBase::uploadManager() const {
    std::lock_guard lock(stateMutex_);
    return uploadManager_;
}

}  // namespace trovel
