// The chosen photos between exports: adding, reading, leaving out broken files, resuming.
#include "app/selection/selection_controller.h"

#include <algorithm>
#include <utility>

#include "app/ledger_records.h"
#include "app/selection/pane_reasons.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/main_queue.h"
#include "platform/ui/alert_presenter.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"

namespace trovel {

namespace fs = std::filesystem;

ResumeResult resumeInterrupted(ZTTrovelBase& coordinator,
                               const ZTTrovelBase::InterruptedExport& run) {
    if (run.photos.empty()) return ResumeResult::NothingReadable;
    auto album = coordinator.session()->albumForID(run.photos.front().albumId);
    // Looked at before anything changes: a run that cannot go on leaves the records alone.
    if (!album) return ResumeResult::GalleryGone;
    if (!coordinator.applyResume(run)) return ResumeResult::NothingReadable;
    coordinator.setCurrentAlbum(album);
    return ResumeResult::Resumed;
}

std::shared_ptr<SelectionController> SelectionController::create(
    std::shared_ptr<SelectionCoordinator> coordinator,
    std::shared_ptr<ZTTrovelImageViewController> view, SelectionHost& host, Hooks hooks) {
    auto controller = std::make_shared<SelectionController>(std::move(coordinator), std::move(view),
                                                            host, std::move(hooks));
    std::weak_ptr<SelectionController> weak = controller;
    auto follow = [&](ui::Observable& model) {
        controller->observers_.emplace_back(&model, model.addObserver([weak] {
            // The models are the main thread's, but a change may be told from elsewhere.
            if (!MainQueue::main().isMainThread())
                return MainQueue::main().async([weak] {
                    if (auto self = weak.lock()) self->refreshStatus();
                });
            if (auto self = weak.lock()) self->refreshStatus();
        }));
    };
    follow(controller->view_->imageBrowser);
    follow(controller->coordinator_->loginButton);
    follow(controller->coordinator_->accountPicker);
    // The reasons follow the login, the galleries' loading and the replace choice.
    follow(controller->coordinator_->loginProgress);
    follow(controller->coordinator_->albumPicker);
    follow(controller->view_->replaceButton);
    // Renewed whenever the gallery changes (and whatever else changes the plan).
    follow(controller->coordinator_->planSummaryLabel);
    controller->refreshStatus();
    return controller;
}

SelectionController::SelectionController(std::shared_ptr<SelectionCoordinator> coordinator,
                                         std::shared_ptr<ZTTrovelImageViewController> view,
                                         SelectionHost& host, Hooks hooks)
    : coordinator_(std::move(coordinator)),
      view_(std::move(view)),
      host_(host),
      hooks_(std::move(hooks)) {
    addButton.setTitle(localized("Add Photos\u2026"));
    removeButton.setTitle(localized("Remove"));
    removeButton.setEnabled(false);
    exportButton.setTitle(localized("Export"));
    if (!hooks_.scheduleReads)
        hooks_.scheduleReads = [](std::function<void()> step) {
            MainQueue::main().async(std::move(step));
        };
}

SelectionController::~SelectionController() {
    for (auto [model, token] : observers_) model->removeObserver(token);
    queue_.waitUntilAllOperationsAreFinished();
}

void SelectionController::addFiles(const std::vector<fs::path>& files) {
    queued_.insert(queued_.end(), files.begin(), files.end());
    if (!loading_ && !exportRunning_) startLoading();
}

void SelectionController::startLoading() {
    if (queued_.empty()) return;
    loading_ = true;
    refreshStatus();
    std::vector<fs::path> named = std::move(queued_);
    queued_.clear();
    std::vector<fs::path> already = host_.files();
    // Originals when the preference asks, as the command line sends them. No expected export:
    // rendering ahead while the selection is read takes the cores the placeholders and the first
    // thumbnails need (on two cores it put the placeholders 0.35 s later and the peak 35 MiB
    // higher), and the host plans the renders at the first photo of the export anyway.
    host::HostOptions options;
    options.sendOriginals =
        ZTTrovelPreferences::sharedDefaults()->boolForKey(kTrovelSendOriginalsKey);
    options.thumbnails = false;
    // Only the files' names now: the grid shows them at once, and the files are read while the
    // window is up, those on screen first.
    options.deferMetadata = true;
    std::weak_ptr<SelectionController> weak = weak_from_this();
    // Even the folders' listing and a look at each file take a while for a large folder.
    queue_.addOperationWithBlock([weak, named, already, options] {
        std::set<fs::path> seen(already.begin(), already.end());
        std::vector<fs::path> files = already;
        for (const auto& f : expandSelection(named)) {
            std::error_code ec;
            // "./a.jpg" and "a.jpg" are one photo: it must not go out twice.
            fs::path absolute = fs::absolute(f, ec).lexically_normal();
            if (seen.insert(absolute).second) files.push_back(absolute);
        }
        auto made = std::make_shared<std::unique_ptr<host::LocalFilesHost>>(
            std::make_unique<host::LocalFilesHost>(files, options));
        MainQueue::main().async([weak, made] {
            if (auto self = weak.lock()) self->merge(std::move(*made));
        });
    });
}

void SelectionController::merge(std::unique_ptr<host::LocalFilesHost> made) {
    skipped_ = made->skippedFiles();
    std::map<std::string, std::shared_ptr<ZTSmugMugImageObject>> known;
    for (const auto& r : coordinator_->imageDetails()) known[r->imageUID()] = r;
    // The photos shown already were read by the host before: only the new ones are read.
    if (host_.current()) made->takeReadsFrom(*host_.current());
    host_.replace(std::move(made));

    std::vector<std::shared_ptr<ZTSmugMugImageObject>> all, fresh;
    bool moved = false;
    UnreadAnswers unread(host_);
    ++readGeneration_;
    unread_.clear();
    read_.clear();
    askedFirst_.clear();
    for (uint32_t i = 0; i < host_.imageCount(); ++i) {
        auto it = known.find(host_.sourcePathAtIndex(i));
        std::shared_ptr<ZTSmugMugImageObject> r;
        if (it != known.end()) {
            r = it->second;
            moved |= r->originalIndex() != i;
        } else {
            // Its caption and keywords come when its file is read (applyReads).
            r = ZTSmugMugImageObject::initWithImageProtocol(unread, i);
            unread_[i] = r;
            fresh.push_back(r);
        }
        r->setOriginalIndex(i);
        all.push_back(r);
    }
    if (auto account = coordinator_->session()->userName())
        if (auto ledger = coordinator_->ledger())
            applyLedger(*ledger, *account, fresh, coordinator_->session()->dialect().api());
    if (moved && hooks_.indexesMoved) hooks_.indexesMoved();
    coordinator_->setImageDetails(all);
    // The view keeps its own order (the user's); the new photos come after.
    auto shown = view_->imageDetails();
    shown.insert(shown.end(), fresh.begin(), fresh.end());
    view_->setImageDetails(shown);
    if (view_->session() && view_->imageBrowser.selection().empty() && !shown.empty()) {
        view_->imageBrowser.setSelection({0});
        view_->imageBrowserSelectionDidChange();
    }
    refreshStatus();
    // Every photo is reported, those taken from the host before at once: Export waits for all
    // of them, since the host answers its questions only once it has read them.
    toRead_ = host_.imageCount();
    if (toRead_ == 0) return finishLoading();
    std::weak_ptr<SelectionController> weak = weak_from_this();
    uint64_t generation = readGeneration_;
    host_.current()->readAhead([weak, generation](uint32_t index) {
        MainQueue::main().async([weak, generation, index] {
            if (auto self = weak.lock()) self->photoRead(generation, index);
        });
    });
}

void SelectionController::photoShown(uint32_t index) {
    if (unread_.count(index) && askedFirst_.insert(index).second && host_.current())
        host_.current()->readFirst({index});
}

void SelectionController::photoRead(uint64_t generation, uint32_t index) {
    if (generation != readGeneration_) return;
    read_.push_back(index);
    if (readsQueued_) return;
    readsQueued_ = true;
    std::weak_ptr<SelectionController> weak = weak_from_this();
    hooks_.scheduleReads([weak] {
        if (auto self = weak.lock()) self->applyReads();
    });
}

void SelectionController::applyReads() {
    readsQueued_ = false;
    auto keywords = ZTTrovelKeywordStore::sharedKeywordStore();
    std::set<ZTSmugMugImageObject*> broken;
    bool shownChanged = false;
    auto selected = view_->imageBrowser.selection();
    std::shared_ptr<ZTSmugMugImageObject> current =
        selected.size() == 1 ? view_->itemAtIndex(selected[0]) : nullptr;
    host::LocalFilesHost* host = host_.current();
    for (uint32_t index : read_) {
        --toRead_;
        auto it = unread_.find(index);
        if (it == unread_.end()) continue;
        auto record = it->second;
        unread_.erase(it);
        if (Error failure = host->readFailure(index)) {
            skipped_.push_back({host->sourcePathAtIndex(index), failure});
            broken.insert(record.get());
            continue;
        }
        record->takeMetadataFrom(*ZTSmugMugImageObject::initWithImageProtocol(host_, index));
        keywords->addKeywords(record->imageKeywords());
        shownChanged |= record == current;
    }
    read_.clear();
    if (!broken.empty()) {
        // Out of both lists, as if never added; the photos selected stay selected.
        auto without = [&](std::vector<std::shared_ptr<ZTSmugMugImageObject>> list) {
            std::erase_if(list, [&](const auto& r) { return broken.count(r.get()) > 0; });
            return list;
        };
        std::vector<std::shared_ptr<ZTSmugMugImageObject>> chosen;
        for (size_t i : selected)
            if (auto r = view_->itemAtIndex(i); r && !broken.count(r.get())) chosen.push_back(r);
        coordinator_->setImageDetails(without(coordinator_->imageDetails()));
        auto shown = without(view_->imageDetails());
        view_->setImageDetails(shown);
        std::vector<size_t> rows;
        for (size_t i = 0; i < shown.size(); ++i)
            if (std::find(chosen.begin(), chosen.end(), shown[i]) != chosen.end())
                rows.push_back(i);
        if (rows.empty() && view_->session() && !shown.empty()) rows.push_back(0);
        view_->imageBrowser.setSelection(rows);
        shownChanged = true;
    } else {
        // Captions read from the files replace the names under the thumbnails.
        view_->imageBrowser.reloadData();
    }
    // The fields show the photo's caption and keywords as read; an edit there is the record's
    // already, so nothing typed is lost.
    if (shownChanged) view_->imageBrowserSelectionDidChange();
    if (toRead_ == 0) finishLoading();
}

void SelectionController::finishLoading() {
    ZTTrovelKeywordStore::sharedKeywordStore()->saveKeywords();
    loading_ = false;
    refreshStatus();
    if (!exportRunning_) coordinator_->refreshPlan();
    if (!skipped_.empty()) {
        std::string list;
        for (const auto& s : skipped_)
            list += format("%@: %@\n", s.path.filename().string(), s.error.localizedDescription());
        std::string message =
            skipped_.size() == 1
                ? localized("One file could not be read and was left out.")
                : format(localized("%d files could not be read and were left out."),
                         static_cast<int>(skipped_.size()));
        skipped_.clear();
        if (auto presenter = AlertPresenter::installed())
            presenter->present({message, list, {localized("OK")}}, [](int) {});
    }
    if (hooks_.loaded) hooks_.loaded();
    if (!queued_.empty()) startLoading();
    continueResume();
}

void SelectionController::prepareExport() {
    auto ordered = view_->imageDetails();
    std::set<const ZTSmugMugImageObject*> shown;
    for (const auto& r : ordered) shown.insert(r.get());
    for (const auto& r : coordinator_->imageDetails())
        if (!shown.count(r.get())) ordered.push_back(r);
    coordinator_->setImageDetails(std::move(ordered));
}

void SelectionController::exportStarted() {
    exportRunning_ = true;
    notice_.clear();
    refreshStatus();
}

void SelectionController::exportEnded(std::function<void(bool close)> done) {
    std::weak_ptr<SelectionController> weak = weak_from_this();
    host::LocalFilesHost* running = host_.current();
    // The host's export thread returns soon after the run ends; waiting for it is not the main
    // thread's job. The host stays: none is replaced while an export runs.
    queue_.addOperationWithBlock([weak, running, done = std::move(done)] {
        if (running) running->waitForExport();
        MainQueue::main().async([weak, done] {
            auto self = weak.lock();
            if (!self) return;
            // Read now, not when the run ended: Stop and Close may come while the thread ends.
            bool closing = std::exchange(self->closeAfterExport_, false);
            self->exportRunning_ = false;
            self->markSittingOutAgain();
            self->refreshStatus();
            if (!closing) {
                // What the service now holds changes what the next export would do, and the
                // photos sent can now replace their copies: the panel shows it.
                self->coordinator_->refreshPlan();
                if (!self->view_->imageBrowser.selection().empty())
                    self->view_->imageBrowserSelectionDidChange();
            }
            if (done) done(closing);
            if (!closing && !self->queued_.empty()) self->startLoading();
            if (!closing) self->continueSendAgain();
        });
    });
}

SelectionController::CloseAnswer SelectionController::closeRequested() const {
    if (!exportRunning_) return CloseAnswer::Close;
    return closeAfterExport_ ? CloseAnswer::Wait : CloseAnswer::Ask;
}

bool SelectionController::stopAndClose() {
    // The question may outlive the run it asked about: nothing is left to stop.
    if (!exportRunning_) return true;
    closeAfterExport_ = true;
    return false;
}

void SelectionController::galleriesChanged() {
    refreshStatus();
    view_->setAlbumMenu(coordinator_->albumPicker.menu());
    auto session = coordinator_->session();
    if (session->isLoggedIn() && coordinator_->albumPicker.enabled()) view_->setSession(session);
    continueResume();
}

void SelectionController::setNotice(std::string notice) {
    notice_ = std::move(notice);
    refreshStatus();
}

void SelectionController::runTick() {
    if (exportRunning_) refreshStatus();
}

void SelectionController::offerResume() {
    auto run = coordinator_->interruptedExport();
    auto presenter = AlertPresenter::installed();
    if (!run || run->photos.empty() || !presenter) return;
    std::weak_ptr<SelectionController> weak = weak_from_this();
    presenter->present(
        {run->prompt,
         localized("Each photo not yet accounted for goes to its gallery with its choices; one "
                   "that may have reached SmugMug is looked up there before it is sent again."),
         {localized("Resume"), localized("Not Now")}},
        [weak, run = *run](int button) {
            auto self = weak.lock();
            if (!self || button != 0) return;
            self->resume_ = run;
            std::vector<fs::path> files;
            for (const auto& p : run.photos) files.emplace_back(p.source);
            self->addFiles(files);
        });
}

void SelectionController::continueResume() {
    if (!resume_ || loading_ || exportRunning_ || !queued_.empty()) return;
    auto session = coordinator_->session();
    // The run's galleries must be known first: the login's list loading would undo its choices.
    if (!session->isLoggedIn() || !coordinator_->albumPicker.enabled()) return;
    ZTTrovelBase::InterruptedExport run = std::move(*resume_);
    resume_.reset();
    ResumeResult result = resumeInterrupted(*coordinator_, run);
    if (result != ResumeResult::Resumed) {
        if (auto presenter = AlertPresenter::installed())
            presenter->present(
                {localized("The interrupted export cannot be resumed."),
                 result == ResumeResult::GalleryGone
                     ? localized("Its gallery is gone from SmugMug: export the photos again.")
                     : localized("None of its photos can be read any more."),
                 {localized("OK")}},
                [](int) {});
        return;
    }
    // The grid shows what goes: photos of this window that are not the run's leave it.
    std::vector<size_t> others;
    const auto& shown = view_->imageDetails();
    for (size_t i = 0; i < shown.size(); ++i)
        if (!shown[i]->shouldExport()) others.push_back(i);
    if (!others.empty()) view_->removeItemsAtIndexes(others);
    if (hooks_.exportNow) hooks_.exportNow();
}

void SelectionController::sendAgain(std::vector<std::shared_ptr<ZTSmugMugImageObject>> photos) {
    sendAgain_ = std::move(photos);
    continueSendAgain();
}

void SelectionController::continueSendAgain() {
    if (!sendAgain_ || loading_ || exportRunning_ || !queued_.empty()) return;
    std::set<const ZTSmugMugImageObject*> chosen;
    for (const auto& r : *sendAgain_) chosen.insert(r.get());
    sendAgain_.reset();
    bool any = false;
    for (const auto& r : coordinator_->imageDetails()) {
        if (!r->shouldExport()) continue;  // taken out of the window: not the user's to send
        if (chosen.count(r.get())) {
            any = true;
        } else {
            r->setShouldExport(false);
            sittingOut_.push_back(r);
        }
    }
    if (!any) {
        markSittingOutAgain();
        return;
    }
    // The plan, its badges and the run's byte count are of the photos that go.
    coordinator_->refreshPlan();
    if (hooks_.exportNow) hooks_.exportNow();
    // Refused (logged out meanwhile, the account busy): the alert said why; nothing sits out.
    if (!exportRunning_) {
        markSittingOutAgain();
        coordinator_->refreshPlan();
    }
}

void SelectionController::markSittingOutAgain() {
    for (const auto& r : std::exchange(sittingOut_, {})) r->setShouldExport(true);
}

void SelectionController::refreshStatus() {
    // What the desktop could not show belongs to the account it was about.
    auto session = coordinator_->session();
    auto account = session->userName();
    if (account != account_) {
        account_ = account;
        notice_.clear();
    }
    size_t shown = view_->imageDetails().size();
    std::string text = shown == 0   ? localized("No photos")
                       : shown == 1 ? localized("1 photo")
                                    : format(localized("%d photos"), static_cast<int>(shown));
    size_t selected = view_->imageBrowser.selection().size();
    if (selected > 1) text += format(localized(" \u00b7 %d selected"), static_cast<int>(selected));
    if (loading_) text += localized(" \u00b7 reading files\u2026");

    PaneState state;
    state.loggedIn = session->isLoggedIn();
    state.loggingIn = coordinator_->loginProgress.running();
    state.galleriesLoaded = coordinator_->albumPicker.enabled();
    state.galleryChosen = coordinator_->currentAlbum() != nullptr;
    state.readingFiles = loading_;
    state.exportRunning = exportRunning_;
    state.photos = shown;
    state.selected = selected;
    // As the review view decides whether its gallery menu is off.
    state.selectionReplacing = selected > 0 && view_->replaceButton.on();
    PaneReasons reasons = paneReasons(state);

    // Why Export would refuse, said before it is pressed.
    if (shown > 0 && !loading_ && !exportRunning_ && !reasons.exportRefusal.empty())
        text += " \u00b7 " + reasons.exportRefusal;
    // The whole export as it goes, once the run knows what it sends: its own count of photos
    // stands for the selection's.
    if (exportRunning_) {
        RunFigures figures = coordinator_->wholeRunFigures();
        if (figures.photosTotal > 0) text = runFiguresText(figures);
    }
    if (!notice_.empty()) text += " \u00b7 " + notice_;
    statusLine.setText(text);
    addButton.setEnabled(!exportRunning_);
    exportButton.setEnabled(canExport());
    removeButton.setEnabled(!view_->imageBrowser.selection().empty() && !exportRunning_);
    view_->sortMenu.setEnabled(!exportRunning_ && !loading_);

    addButton.setReason(reasons.addButton);
    removeButton.setReason(reasons.removeButton);
    exportButton.setReason(reasons.exportButton);
    coordinator_->loginButton.setReason(reasons.loginButton);
    coordinator_->preferencesButton.setReason(reasons.preferencesButton);
    coordinator_->createGalleryButton.setReason(reasons.newGalleryButton);
    coordinator_->albumPicker.setReason(reasons.galleryMenu);
    view_->albumPicker.setReason(reasons.photoGalleryMenu);
    view_->sortMenu.setReason(reasons.sortMenu);
}

}  // namespace trovel
