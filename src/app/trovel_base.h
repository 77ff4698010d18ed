// The host-independent coordinator of an export: the session, the photos' records, login and
// account selection, the gallery menu, the upload run, progress and error reporting. Written
// against control models, so the Qt window, the command line and the tests drive the same code.
//
// A façade over its parts: the progress record (app/progress_record.h), the run with its
// manager, counts and cancel flag (app/upload_run.h), the run's bookkeeping and closing check
// (app/run_book/), the kept plan (app/plan_keeper.h), the menus' layouts (app/menus.h) and the
// private export folder (platform/export_folder.h). Each member says which thread may call
// it; the main-thread ones check it (ConsistencyError "Must be called on the main thread").
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "api/smugmug_session.h"
#include "app/export_plan.h"
#include "app/image_view_controller.h"
#include "app/menus.h"
#include "app/plan_keeper.h"
#include "app/progress_record.h"
#include "app/run_book/ledger_access.h"
#include "app/run_book/resume.h"
#include "app/run_book/run_book.h"
#include "app/run_book/run_lock.h"
#include "app/sheet_registry.h"
#include "app/upload_ledger.h"
#include "app/upload_run.h"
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

// Throws ConsistencyError unless called on the main queue's thread.
void requireMainThread();

class ZTTrovelBase : public ZTTrovelUploadHelper,
                     public std::enable_shared_from_this<ZTTrovelBase> {
public:
    // Main thread. Removes the export folders of our own runs whose process is gone.
    ZTTrovelBase();
    ~ZTTrovelBase() override;
    ZTTrovelBase(const ZTTrovelBase&) = delete;
    ZTTrovelBase& operator=(const ZTTrovelBase&) = delete;

    // -- the pane's controls: read and changed on the main thread only --
    ui::ButtonModel loginButton, preferencesButton, createGalleryButton;
    ui::TextFieldModel versionLabel;
    ui::ProgressModel albumLoadingProgress, loginProgress;
    ui::PopUpModel albumPicker, accountPicker;
    // The plan's one line above the Export button ("12 photos · 3 will be skipped · 1 too
    // large"), renewed by refreshPlan().
    ui::TextFieldModel planSummaryLabel;

    // The sheets the front end owns, one factory per kind (app/sheet_registry.h): the login of
    // an account without a usable token, the list of the photos that failed (which calls
    // finished() when closed), the preferences, the account manager and gallery creation.
    // Without a login sheet the login is logged; without an error list the list is skipped.
    // Main thread.
    SheetRegistry sheetRegistry;

    // The review view of the pane, when the front end has one: it is turned off while no
    // account is logged in, and its edits renew the plan. Main thread.
    void setViewController(const std::shared_ptr<ZTTrovelImageViewController>& view);
    std::shared_ptr<ZTTrovelImageViewController> viewController() const {
        return viewController_.lock();
    }

    // Whether showing the pane checks for updates (when the preference asks for it). A front
    // end with its own update command (the command line) turns it off, so a short run never
    // leaves a check behind. Main thread.
    bool checksForUpdatesOnActivation = true;
    // Whether a run ends with the closing check of what the service holds (one image list
    // per gallery the run touched). Main thread.
    bool verifiesUploads = true;

    // -- lifecycle: main thread --
    void completeSetup();
    void updateVersionLabel();
    void preventSleep();
    void enableSleep();
    void tidyUp();
    // The ten notifications; each handler runs on the main thread whatever the posting thread,
    // except imageDataSent, which runs on the poster's (the upload thread).
    void startObserving();
    void stopObserving();

    // -- login and accounts: main thread unless said --
    void performLogin();
    void doLogin();
    void showLogin();
    void handleConnection();
    void addAccount();
    void accountSelectionChanged(const std::string& name);
    // Any thread.
    std::vector<std::string> accountNames();
    void buildAccountPopup();
    void manageAccounts();
    void showPreferences();
    void createGallery();
    // After the always-added or never-sent keyword lists changed (noLongerIncluded: taken off
    // the always-added list): every record takes the lists (keeping what the user typed) and
    // the review view shows the records' keywords again.
    void updateKeywords(const std::vector<std::string>& noLongerIncluded = {});
    void loginComplete();
    void logoutComplete();
    // Set by a front end that offers the switch to v2 in an alert (the window); without it the
    // error's own alert says the command to run instead (the command line).
    bool offersServiceSwitch = false;
    // The service answered that API 1.3.0 is gone (ServiceVersionGoneNotification): one alert
    // says so and offers the switch to v2, which sets the preference and logs in again.
    void serviceVersionGone();
    // Sets the preference and the session to v2, then logs in again in it.
    void switchToV2();

    // -- galleries: main thread unless said --
    void buildPopup(ui::PopUpModel& button, const AlbumGroups& groups,
                    const std::function<void(const ui::MenuItem&)>& action);
    void setCurrentAlbum(const std::shared_ptr<ZTSmugMugAlbum>& album);
    // Any thread.
    std::shared_ptr<ZTSmugMugAlbum> currentAlbum() const {
        std::lock_guard lock(stateMutex_);
        return currentAlbum_;
    }
    std::shared_ptr<ZTSmugMugAlbum> album() const { return currentAlbum(); }
    void albumChanged(const ui::MenuItem& item);
    void galleryMenuFormatChanged();
    void albumCreated(const std::shared_ptr<ZTSmugMugAlbum>& album);
    // The full title of a gallery: "Category > Subcategory > Title", or "Category > Title".
    // Any thread.
    static std::string fullTitle(const ZTSmugMugAlbum& album) { return galleryFullTitle(album); }

    // -- the upload run --
    // Main thread: a new run of count photos.
    void createUploadManager(int64_t count);
    // The host's export thread.
    void uploadImage(const std::shared_ptr<ZTSmugMugImageObject>& record);
    // Main thread (the upload engine's calls). updateMetaDataForImage records the photo the
    // service just accepted in the upload ledger, before the next photo starts.
    void updateMetaDataForImage(ZTSmugMugImageObject& record) override;
    // Runs the closing check first when verifiesUploads is set (on the request queue), then
    // ends the run as before.
    void uploadComplete() override;
    void updateProgress(const std::string& message, int64_t index) override;
    // The record says a wait is under way, with its length, where the bar and the counts are.
    void serviceAsksToWait(long seconds, const std::string& message, int64_t /*index*/) override {
        progress_.setWait(seconds, message);
    }
    // The run book follows each photo: sending before its file goes, then its outcome.
    void willSendImage(ZTSmugMugImageObject& record) override {
        requireMainThread();
        book_.willSend(record);
    }
    void imageDidFinish(ZTSmugMugImageObject& record, AttemptResult last) override;
    // The upload thread (ImageDataSentNotification): the progress record only, under its lock.
    void imageDataSent(const nlohmann::json& userInfo);
    // Main thread.
    virtual void finished();
    void reportError(const Error& error);
    // Any thread: the run's one cancel flag.
    bool isCancelled() const { return run_.isCancelled(); }
    void setCancelled(bool cancelled) { run_.setCancelled(cancelled); }
    // Main thread.
    void captionFormatChanged();
    void titleFormatChanged();
    void replaceImagesStatusChanged();

    // -- the progress record: any thread; each setter takes the record's lock --
    void setProgressCurrentValue(uint64_t value) { progress_.setCurrentValue(value); }
    void setProgressTotalValue(uint64_t value) { progress_.setTotalValue(value); }
    void setProgressMessage(const std::string& message) { progress_.setMessage(message); }
    void setProgressMessage(const std::string& message, uint64_t total, uint64_t current) {
        progress_.setMessage(message, total, current);
    }
    void closeProgress() { progress_.close(); }
    // Any thread: "2 of 5 photos · 3.1 MB of 12.0 MB · 450 KB/s · about 20 s left" for the run
    // under way, for the progress sheet and the window's status line.
    std::string wholeRunText() const { return runFiguresText(progress_.runFigures()); }
    RunFigures wholeRunFigures() const { return progress_.runFigures(); }
    // Any thread.
    virtual void cancelExport() {}
    virtual std::string pluginName() const { return {}; }
    // The kind of file a photo is converted from on its way out ("HEIC"), for the plan; empty
    // when it goes in its own format or the host cannot say yet.
    virtual std::string convertedFrom(const ZTSmugMugImageObject& /*record*/) { return {}; }

    // -- accessors: any thread --
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> imageDetails() const {
        std::lock_guard lock(stateMutex_);
        return imageDetails_;
    }
    std::shared_ptr<ZTSmugMugImageObject> imageDetailsForIndex(int64_t index) const;
    // Empty when no private folder could be had (folderError() says why).
    const std::string& tempDirectoryPath() const { return tempDirectoryPath_; }
    const Error& folderError() const { return folderError_; }
    std::shared_ptr<ZTSmugmugSession> session() const {
        std::lock_guard lock(stateMutex_);
        return session_;
    }
    void setSession(std::shared_ptr<ZTSmugmugSession> session) {
        std::lock_guard lock(stateMutex_);
        session_ = std::move(session);
    }
    int32_t exportCount() const { return run_.exportCount(); }
    bool exporting() const { return run_.exporting(); }
    std::shared_ptr<ZTTrovelUploadManager> uploadManager() const { return run_.manager(); }
    UploadRunCounts runCounts() const { return run_.counts(); }
    OperationQueue& requestQueue() { return *requestQueue_; }
    bool holdsSleepInhibitor() const { return inhibitor_.isHeld(); }

    // -- the export plan --
    // Any thread: what will happen to each photo marked for export, from the ledger, the
    // records' choices, the preferences and the account's limits. Reads the source files'
    // checksums where the ledger has a copy to compare with.
    ExportPlan exportPlan() { return finishPlan(planDraft()); }
    // Main thread: the plan worked out again and kept for the window (its badges and
    // planSummaryLabel). Called when the records, the gallery or a setting that changes the
    // plan changes. When files must be read for their checksums that is done on the request
    // queue: the label says so meanwhile, and the plan and label are set when it is done.
    void refreshPlan();
    // Main thread: the kept plan's outcome of the photo at the host's index, if planned.
    std::optional<PlannedOutcome> plannedOutcomeForIndex(int64_t index) const;
    const ExportPlan& currentPlan() const { return plan_.plan(); }
    // Any thread, once a run has ended: the photos it was started for and never dealt with
    // (a cancel came first), in the records' order.
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> notSent() const {
        return book_.inState(PhotoState::NotSent);
    }
    // Main thread: whether the last run's closing check ran over every gallery it touched.
    bool lastRunVerified() const { return book_.verified(); }
    // Any thread: the last run's bookkeeping (each photo's state, the counts, the summary).
    const RunBook& runBook() const { return book_; }

    // -- resuming an interrupted run --
    using InterruptedExport = trovel::InterruptedExport;
    // Any thread: the account's latest run that was killed, crashed, lost the network or was
    // cancelled before every photo was accounted for.
    std::optional<InterruptedExport> interruptedExport();
    // Main thread, with the records of those photos loaded: gives each its gallery and
    // choices from the journal, marks the ones whose upload may have reached the service for
    // a look-up before they are sent, leaves the others out, and makes the next export
    // continue that run. False when none of the records is one of its photos.
    bool applyResume(const InterruptedExport& run);

    // -- one run at a time per account --
    // Main thread: holds the account's run lock for the next run (kept until the run ends);
    // false, with the text naming the process that holds it, when another run has it.
    bool holdRunLock(std::string* busy);
    // Main thread: a lock the front end took (waiting for it) before the coordinator's run.
    void adoptRunLock(RunLock lock) {
        requireMainThread();
        runLock_ = std::move(lock);
    }
    // The lock file of the account, beside the ledger; and what to say of its holder.
    static std::filesystem::path runLockPath(const std::filesystem::path& ledgerFile,
                                             const std::string& account) {
        return RunLock::pathFor(ledgerFile.parent_path(), account);
    }
    static std::string runLockBusyText(const std::string& account, const RunLock::Holder& holder) {
        return RunLock::busyText(account, holder);
    }

    // -- the upload ledger: any thread --
    // Opened on first use ($XDG_DATA_HOME/Trovel/Uploads.sqlite, or the path set before);
    // nothing when no database can be had (ledgerNotice() then says so).
    std::shared_ptr<UploadLedger> ledger() { return ledger_.get(); }
    void setLedgerPath(std::filesystem::path path) { ledger_.setPath(std::move(path)); }
    // What the user is to be told about the ledger (a damaged file moved aside, a ledger that
    // cannot be opened), once: the front end shows it (the command line as one line on stderr).
    std::optional<std::string> ledgerNotice() { return ledger_.takeNotice(); }

protected:
    // Main thread: the run is over, its photos of no gallery of their own follow the export's
    // gallery again.
    void followExportGalleryAgain();
    void setImageDetails(std::vector<std::shared_ptr<ZTSmugMugImageObject>> records) {
        std::lock_guard lock(stateMutex_);
        imageDetails_ = std::move(records);
    }
    // The request queue.
    void loadLists();
    // Any thread, as exportPlan: the plan's facts from the records, the ledger, the
    // preferences and the account, without reading any file.
    PlanDraft planDraft();
    // Runs fn on the main thread without waiting, keeping this object alive until it has run.
    void onMain(std::function<void()> fn);
    // Runs fn now when on the main thread, else as onMain does.
    void onMainNow(std::function<void()> fn);

    ProgressRecord progress_;
    UploadRun run_;

private:
    mutable std::mutex stateMutex_;  // guards the records, the sessions and the current album
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> imageDetails_;
    std::string tempDirectoryPath_;
    Error folderError_;
    std::unique_ptr<OperationQueue> requestQueue_;
    std::shared_ptr<ZTSmugmugSession> session_;
    std::shared_ptr<ZTSmugmugSession> newSession_;
    std::shared_ptr<ZTSmugMugAlbum> currentAlbum_;
    std::weak_ptr<ZTTrovelImageViewController> viewController_;  // main thread
    void setViewEnabled(bool enabled);
    // The gallery menu built again from the groups; choosing an item sets the current album.
    void rebuildGalleryMenu(const AlbumGroups& groups);
    SleepInhibitor inhibitor_;
    std::vector<ObserverToken> observers_;  // main thread
    // While the alert that 1.3.0 is gone is up: no second one. Main thread.
    bool versionGoneAlertUp_ = false;
    LedgerAccess ledger_;
    std::filesystem::path ledgerFilePath() { return ledger_.file(); }
    PlanKeeper plan_;  // main thread
    RunBook book_;
    std::optional<RunLock> runLock_;      // main thread
    std::optional<int64_t> resumeRunId_;  // main thread: the run the next export continues
    // The end of a run after the closing check: the progress, the error list, finished().
    void completeRun();
    // Main thread: starts the closing check; false when there is nothing to check.
    bool startClosingCheck();
};

}  // namespace trovel
