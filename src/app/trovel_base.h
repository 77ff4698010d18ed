// The host-independent coordinator of an export: the session, the photos' records, login and
// account selection, the gallery menu, the upload run, progress and error reporting. Written
// against control models, so the Qt window, the command line and the tests drive the same code.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "platform/error.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"
#include "platform/sleep_inhibitor.h"
#include "platform/ui/alert_presenter.h"
#include "platform/ui/control_models.h"
#include "upload/error_store.h"
#include "upload/image_object.h"
#include "upload/upload_helper.h"
#include "upload/upload_manager.h"

namespace trovel {

extern const char* const AlbumAddedNotification;
extern const char* const CaptionFormatChangeNotification;
extern const char* const TitleFormatChangeNotification;
extern const char* const GalleryMenuFormatChangeNotification;
extern const char* const ReplaceMethodChangeNotification;
extern const char* const ReplaceOrDuplicateChangeNotification;
extern const char* const AccountManagerNotification;

class ZTTrovelBase : public ZTTrovelUploadHelper,
                     public std::enable_shared_from_this<ZTTrovelBase> {
public:
    ZTTrovelBase();
    ~ZTTrovelBase() override;
    ZTTrovelBase(const ZTTrovelBase&) = delete;
    ZTTrovelBase& operator=(const ZTTrovelBase&) = delete;

    // -- the pane's controls --
    ui::ButtonModel loginButton, preferencesButton, createGalleryButton;
    ui::TextFieldModel versionLabel;
    ui::ProgressModel albumLoadingProgress, loginProgress;
    ui::PopUpModel albumPicker, accountPicker;

    // What the front end shows for steps whose sheets it owns: the login of an account
    // without a usable token, and the list of the photos that failed (which calls finished()
    // when closed). Without a handler the login is logged and the list is skipped.
    std::function<void(std::shared_ptr<ZTSmugmugSession>)> loginSheetHandler;
    std::function<void(std::shared_ptr<ZTTrovelErrorStore>)> errorListHandler;
    // The other sheets the front end owns: the preferences (given the account's details),
    // the account manager (given the account names; it posts AccountManagerNotification when
    // it closes) and gallery creation (it posts AlbumAddedNotification).
    std::function<void(std::shared_ptr<ZTSmugMugAccount>)> preferencesSheetHandler;
    std::function<void(std::vector<std::string>)> accountManagerHandler;
    std::function<void(std::shared_ptr<ZTSmugmugSession>)> createGallerySheetHandler;

    // Whether showing the pane checks for updates (when the preference asks for it). A front
    // end with its own update command (the command line) turns it off, so a short run never
    // leaves a check behind.
    bool checksForUpdatesOnActivation = true;

    // -- lifecycle --
    void completeSetup();
    void updateVersionLabel();
    void preventSleep();
    void enableSleep();
    void tidyUp();
    void startObserving();
    void stopObserving();

    // -- login and accounts --
    void performLogin();
    void doLogin();
    void showLogin();
    void handleConnection();
    void addAccount();
    void accountSelectionChanged(const std::string& name);
    std::vector<std::string> accountNames();
    void buildAccountPopup();
    void manageAccounts();
    void showPreferences();
    void createGallery();
    // After the always-added or never-sent keyword lists changed: every record recombines.
    void updateKeywords();
    void loginComplete();
    void logoutComplete();

    // -- galleries --
    void buildPopup(ui::PopUpModel& button, const AlbumGroups& groups,
                    std::function<void(const ui::MenuItem&)> action);
    void setCurrentAlbum(std::shared_ptr<ZTSmugMugAlbum> album);
    std::shared_ptr<ZTSmugMugAlbum> currentAlbum() const;
    std::shared_ptr<ZTSmugMugAlbum> album() const { return currentAlbum(); }
    void albumChanged(const ui::MenuItem& item);
    void galleryMenuFormatChanged();
    void albumCreated(std::shared_ptr<ZTSmugMugAlbum> album);
    // The full title of a gallery: "Category > Subcategory > Title", or "Category > Title".
    static std::string fullTitle(const ZTSmugMugAlbum& album);

    // -- the upload run --
    void createUploadManager(int64_t count);
    void uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record);
    void updateMetaDataForImage(ZTSmugMugImageObject& record) override;
    void uploadComplete() override;
    void updateProgress(const std::string& message, int64_t index) override;
    void imageDataSent(const nlohmann::json& userInfo);
    virtual void finished();
    void reportError(const std::optional<Error>& error);
    bool isCancelled() const;
    void setCancelled(bool cancelled);
    void captionFormatChanged();
    void titleFormatChanged();
    void replaceImagesStatusChanged();

    // -- progress record, filled in by the host side --
    virtual void setProgressCurrentValue(uint64_t) {}
    virtual void setProgressTotalValue(uint64_t) {}
    virtual void setProgressMessage(const std::string&) {}
    virtual void setProgressMessage(const std::string&, uint64_t, uint64_t) {}
    virtual void closeProgress() {}
    virtual void cancelExport() {}
    virtual std::string pluginName() const { return {}; }

    // -- accessors --
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> imageDetails() const;
    std::shared_ptr<ZTSmugMugImageObject> imageDetailsForIndex(int64_t index) const;
    const std::string& tempDirectoryPath() const { return tempDirectoryPath_; }
    std::shared_ptr<ZTSmugmugSession> session() const;
    void setSession(std::shared_ptr<ZTSmugmugSession> session);
    int32_t exportCount() const { return exportCount_; }
    bool exporting() const { return exporting_; }
    std::shared_ptr<ZTTrovelUploadManager> uploadManager() const;
    OperationQueue& requestQueue() { return *requestQueue_; }
    bool holdsSleepInhibitor() const { return inhibitor_.isHeld(); }

protected:
    void setImageDetails(std::vector<std::shared_ptr<ZTSmugMugImageObject>> records);
    void loadLists();
    // Runs fn on the main thread without waiting, keeping this object alive until it has run.
    void onMain(std::function<void()> fn);

    mutable std::recursive_mutex progressLock_;
    std::atomic<int32_t> lockCount_{0};
    std::atomic<int32_t> exportCount_{0};
    std::atomic<bool> exporting_{false};

private:
    mutable std::mutex stateMutex_;
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> imageDetails_;
    std::string tempDirectoryPath_;
    std::unique_ptr<OperationQueue> requestQueue_;
    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<ZTSmugmugSession> newSession_;
    std::shared_ptr<ZTSmugMugAlbum> currentAlbum_;
    mutable std::recursive_mutex cancelledLock_;
    bool cancelled_ = false;
    std::shared_ptr<ZTTrovelUploadManager> uploadManager_;
    SleepInhibitor inhibitor_;
    std::vector<ObserverToken> observers_;
};

// The private folder of this user that an export's files are written to: a real directory,
// mode 0700, owned by the user, never reached through a link. Empty (with the reason) when no
// such folder can be had.
std::string privateExportFolder(const std::string& name, Error* error = nullptr);
// Removes a folder and its contents without following any link inside it.
bool removeTreeNoFollow(const std::string& path);

}  // namespace trovel
