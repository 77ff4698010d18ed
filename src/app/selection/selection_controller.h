// The photos a front end has chosen for export and what it does with them between exports:
// files added are listed off the main thread and merged with the records already there (by file,
// so edits survive), each file is read in the background and taken into its record, files found
// broken leave the selection, and the account's interrupted export is offered and resumed. The
// window binds its status line and its Add, Remove and Export buttons to the models here; the
// command line's resume goes through resumeInterrupted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/iphoto_controller.h"
#include "app/selection/selection_host.h"
#include "platform/operation_queue.h"
#include "platform/ui/control_models.h"

namespace trovel {

// The coordinator with its records settable, so photos added later keep the records (and the
// edits) of those already there.
class SelectionCoordinator : public ZTTroveliPhotoController {
public:
    using ZTTrovelBase::setImageDetails;
    using ZTTroveliPhotoController::ZTTroveliPhotoController;
};

// What became of a resume.
enum class ResumeResult {
    Resumed,          // the records carry the run's choices and its first gallery is current
    GalleryGone,      // the run's gallery is no longer on the service: nothing was changed
    NothingReadable,  // none of the records is one of the run's photos
};

// Main thread, logged in with the galleries loaded and the run's photos among the records:
// gives them the journal's choices (ZTTrovelBase::applyResume) and makes the run's first
// gallery current.
ResumeResult resumeInterrupted(ZTTrovelBase& coordinator,
                               const ZTTrovelBase::InterruptedExport& run);

class SelectionController : public std::enable_shared_from_this<SelectionController> {
public:
    struct Hooks {
        // How the photos read meanwhile are taken into their records: step is run later on the
        // main thread (by default as the main queue's next task; the window waits a little, so
        // a burst of reads repaints the grid once).
        std::function<void(std::function<void()> step)> scheduleReads;
        // The photos' positions in the host changed: what is kept by index is stale.
        std::function<void()> indexesMoved;
        // Every file added so far has been read.
        std::function<void()> loaded;
        // The resumed run is ready to go: the front end presses its Export.
        std::function<void()> exportNow;
    };

    // Made through create(); the coordinator runs over host. Main thread.
    static std::shared_ptr<SelectionController> create(
        std::shared_ptr<SelectionCoordinator> coordinator,
        std::shared_ptr<ZTTrovelImageViewController> view, SelectionHost& host, Hooks hooks);
    SelectionController(std::shared_ptr<SelectionCoordinator> coordinator,
                        std::shared_ptr<ZTTrovelImageViewController> view, SelectionHost& host,
                        Hooks hooks);
    // Waits for its listing of files; reads of the host still under way are then ignored.
    ~SelectionController();
    SelectionController(const SelectionController&) = delete;
    SelectionController& operator=(const SelectionController&) = delete;

    // -- the window's controls: main thread --
    ui::ButtonModel addButton, removeButton, exportButton;
    // "3 photos · 2 selected · reading files…", with the last notice that had no desktop
    // (until the account changes), and why Export cannot go yet ("Log in first", "Choose a
    // gallery"); while an export runs, its figures instead ("1 of 3 photos · 2.1 MB of 6.0 MB
    // · 1.2 MB/s · about 3 s left"), renewed at each runTick.
    // The pane's buttons and menus, the coordinator's and the review view's too, carry the
    // reason they are off (paneReasons) for their tooltips.
    ui::TextFieldModel statusLine;

    // -- main thread --
    // Adds files and the supported files of folders named, after those there (each file once).
    // While files are read or an export runs they wait, then go in.
    void addFiles(const std::vector<std::filesystem::path>& files);
    // Until every file added is read Export waits: a record not yet read would go out with its
    // file name as its caption.
    bool loading() const { return loading_; }
    bool exportRunning() const { return exportRunning_; }
    bool canExport() const { return !loading_ && !exportRunning_; }
    // A photo shown before its file was read is read before the others.
    void photoShown(uint32_t index);
    // Just before Export: the coordinator's records take the review view's order (the grid's,
    // which the user may have changed by dragging), so the photos go up in that order; the
    // photos taken out of the view follow, not to be exported.
    void prepareExport();
    // A run has started.
    void exportStarted();
    // The run has ended: once the host's export thread has returned (waited for off the main
    // thread) the plan and the panel follow what the service holds now, unless the front end is
    // closing, then done runs on the main thread, told whether the front end closes now (Stop
    // and Close was chosen during the run); files added meanwhile go in after it.
    void exportEnded(std::function<void(bool close)> done);

    // -- closing the front end while an export runs: main thread --
    enum class CloseAnswer {
        Close,  // no export runs: close now
        Ask,    // ask whether to stop the export and close
        Wait,   // Stop and Close was chosen: the front end closes once the run has ended
    };
    CloseAnswer closeRequested() const;
    // Stop and Close was chosen. True: close now (the run ended while the question stood).
    // False: the front end stops the run; exportEnded then tells it to close. Either way the
    // choice lasts until that close and never into a later run.
    bool stopAndClose();
    // The coordinator's gallery menu changed: the review view's copy follows, the view gets the
    // session once the galleries are in, and a resume waiting for them goes on.
    void galleriesChanged();
    // A notice the desktop could not show, for the status line.
    void setNotice(std::string notice);
    // While an export runs, the front end calls this a few times a second: the status line's
    // figures follow the run.
    void runTick();

    // "Try These Again": an export of just these photos, to the galleries and with the choices
    // their records hold, once the run before has ended (at once when it has). The window's
    // other photos sit that export out and are marked for export again when it ends; a photo
    // taken out of the window meanwhile is not sent.
    void sendAgain(std::vector<std::shared_ptr<ZTSmugMugImageObject>> photos);

    // At start: offers the account's interrupted export; Resume adds its files and, once they
    // are read and the galleries are in, resumes it and asks the front end to export.
    void offerResume();

private:
    void startLoading();
    void merge(std::unique_ptr<host::LocalFilesHost> made);
    void photoRead(uint64_t generation, uint32_t index);
    void applyReads();
    void finishLoading();
    void continueResume();
    void continueSendAgain();
    // The photos that sat a "Try These Again" out are marked for export again.
    void markSittingOutAgain();
    void refreshStatus();

    std::shared_ptr<SelectionCoordinator> coordinator_;
    std::shared_ptr<ZTTrovelImageViewController> view_;
    SelectionHost& host_;
    Hooks hooks_;
    std::vector<std::filesystem::path> queued_;
    bool loading_ = false;
    bool exportRunning_ = false;
    bool closeAfterExport_ = false;
    // Records made before their photo's file was read, by the photo's index in the host.
    std::map<uint32_t, std::shared_ptr<ZTSmugMugImageObject>> unread_;
    std::vector<uint32_t> read_;
    std::set<uint32_t> askedFirst_;
    size_t toRead_ = 0;
    // Each new host is a generation: reads reported by the one before are ignored.
    uint64_t readGeneration_ = 0;
    bool readsQueued_ = false;
    std::vector<host::SkippedFile> skipped_;
    std::optional<ZTTrovelBase::InterruptedExport> resume_;
    std::optional<std::vector<std::shared_ptr<ZTSmugMugImageObject>>> sendAgain_;
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> sittingOut_;
    std::string notice_;
    // On the review view's selection and the coordinator's login and account: Remove and the
    // status line follow them.
    std::vector<std::pair<ui::Observable*, int>> observers_;
    std::optional<std::string> account_;
    // Lists the files named and makes the new host, off the main thread. Last: it waits for its
    // work before the members above go.
    OperationQueue queue_{"SelectionQueue", 1};
};

}  // namespace trovel
