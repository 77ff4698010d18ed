// The export window's layout, bindings and the flow of an export.
#include "export_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <set>

#include "app/ledger_records.h"
#include "binders.h"
#include "host/thumbnail_cache.h"
#include "photo_grid.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "settings/keyword_store.h"
#include "settings/preferences.h"
#include "token_field.h"
#include "upload/notice_delegate.h"

namespace trovel::gui {

namespace fs = std::filesystem;

namespace {
QString tx(const char* english) {
    return qs(localized(english));
}
}  // namespace

// The host's view of the exporter: the host's export button and its export thread reach the
// controller through this.
class ExportWindow::Exporter : public host::HostedExporter {
public:
    explicit Exporter(ZTTroveliPhotoController& c) : c_(c) {}
    std::string getDestinationPath() override { return c_.getDestinationPath(); }
    void startExport(const std::string& path) override { c_.startExport(path); }
    void performExport(const std::string& path) override { c_.performExport(path); }
    ExportProgress* progress() override { return c_.progress(); }
    void lockProgress() override { c_.lockProgress(); }
    void unlockProgress() override { c_.unlockProgress(); }

private:
    ZTTroveliPhotoController& c_;
};

ExportWindow::ExportWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tx("Trovel \u2014 Export to SmugMug"));
    setAccessibleName(windowTitle());
    setAcceptDrops(true);
    controller_ = std::make_shared<GuiController>(&host_);
    exporter_ = std::make_unique<Exporter>(*controller_);
    host_.setExporter(exporter_.get());
    view_ = ZTTrovelImageViewController::create();
    thumbnails_ = new ThumbnailLoader(host::ThumbnailCache::defaultFolder(), 320, this);
    addModel_.setTitle(localized("Add Photos\u2026"));
    removeModel_.setTitle(localized("Remove"));
    removeModel_.setEnabled(false);
    exportModel_.setTitle(localized("Export"));
    addAccountModel_.setTitle(localized("Add Account\u2026"));
    // Before the pane is shown: the start-up login turns the view off and on.
    controller_->setViewController(view_);
    buildPane();
    connectController();
    controller_->viewWillBeActivated();
    view_->setupBrowsing();
    view_->setImageDetails(controller_->imageDetails());
    refreshStatus();
    // Once the window is up, so the question stands over it.
    QMetaObject::invokeMethod(
        this, [this] { offerResume(); }, Qt::QueuedConnection);
}

ExportWindow::~ExportWindow() {
    host_.setExporter(nullptr);
    if (host_.current()) host_.current()->waitForExport();
    // Their tasks refer to the host; they end before it does.
    workers_.waitForDone();
    ZTTrovelNoticeDelegate::setFallbackSink(nullptr);
    for (auto [model, token] : observers_) model->removeObserver(token);
    controller_->loginSheetHandler = nullptr;
    controller_->errorListHandler = nullptr;
    controller_->preferencesSheetHandler = nullptr;
    controller_->accountManagerHandler = nullptr;
    controller_->createGallerySheetHandler = nullptr;
    controller_->viewWillBeDeactivated();
    // The widgets' binders refer to the models below: they go first.
    QList<QPointer<QWidget>> widgets;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) widgets << child;
    for (const auto& child : widgets) delete child.data();
    delete thumbnails_;
    thumbnails_ = nullptr;
}

void ExportWindow::buildPane() {
    auto* root = new QVBoxLayout(this);

    // The export pane's top rows: the selection's buttons, the account and the gallery.
    auto* top = new QHBoxLayout;
    auto* add = new QPushButton(this);
    add->setAccessibleName(tx("Add photos"));
    add->setToolTip(tx("Choose photos or movies to add to the export"));
    bindButton(add, addModel_, [this] { addPhotosDialog(); });
    auto* remove = new QPushButton(this);
    remove->setAccessibleName(tx("Remove the selected photos"));
    remove->setToolTip(tx("Take the selected photos out of the export (Delete)"));
    bindButton(remove, removeModel_,
               [this] { view_->imageBrowser.userRemove(view_->imageBrowser.selection()); });
    top->addWidget(add);
    top->addWidget(remove);
    auto* sep = new QFrame(this);
    sep->setFrameShape(QFrame::VLine);
    top->addWidget(sep);

    auto* accountLabel = new QLabel(tx("Account:"), this);
    accountButton_ = new QToolButton(this);
    accountButton_->setAccessibleName(tx("Account"));
    accountButton_->setMinimumWidth(140);
    accountLabel->setBuddy(accountButton_);
    bindPopUp(accountButton_, controller_->accountPicker, tx("No account"));
    loginButton_ = new QPushButton(this);
    loginButton_->setAccessibleName(tx("Log in or out"));
    loginButton_->setToolTip(tx("Log in to the account, or log out"));
    bindButton(loginButton_, controller_->loginButton, [this] { controller_->handleConnection(); });
    auto* addAccount = new QPushButton(this);
    addAccount->setAccessibleName(tx("Add an account"));
    bindButton(addAccount, addAccountModel_, [this] { controller_->addAccount(); });
    auto* loginSpinner = new QProgressBar(this);
    loginSpinner->setAccessibleName(tx("Logging in"));
    loginSpinner->setMaximumWidth(60);
    bindProgress(loginSpinner, controller_->loginProgress);
    top->addWidget(accountLabel);
    top->addWidget(accountButton_);
    top->addWidget(loginButton_);
    top->addWidget(addAccount);
    top->addWidget(loginSpinner);
    top->addStretch(1);
    root->addLayout(top);

    auto* second = new QHBoxLayout;
    auto* galleryLabel = new QLabel(tx("Gallery:"), this);
    galleryButton_ = new QToolButton(this);
    galleryButton_->setAccessibleName(tx("Destination gallery"));
    galleryButton_->setMinimumWidth(260);
    galleryButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    galleryLabel->setBuddy(galleryButton_);
    bindPopUp(galleryButton_, controller_->albumPicker, tx("Select Gallery"));
    auto* gallerySpinner = new QProgressBar(this);
    gallerySpinner->setAccessibleName(tx("Loading galleries"));
    gallerySpinner->setMaximumWidth(60);
    bindProgress(gallerySpinner, controller_->albumLoadingProgress);
    auto* newGallery = new QPushButton(tx("New Gallery\u2026"), this);
    newGallery->setAccessibleName(tx("Create a gallery"));
    bindButton(newGallery, controller_->createGalleryButton,
               [this] { controller_->createGallery(); });
    auto* prefs = new QPushButton(tx("Preferences\u2026"), this);
    prefs->setAccessibleName(tx("Preferences"));
    bindButton(prefs, controller_->preferencesButton, [this] { controller_->showPreferences(); });
    second->addWidget(galleryLabel);
    second->addWidget(galleryButton_, 1);
    second->addWidget(gallerySpinner);
    second->addWidget(newGallery);
    second->addWidget(prefs);
    root->addLayout(second);

    // The review grid and the selection's details.
    auto* split = new QSplitter(Qt::Horizontal, this);
    grid_ = new PhotoGridView(view_, split);
    grid_->setAccessibleName(tx("Photos to export"));
    photos_ = new PhotoListModel(view_, thumbnails_, grid_);
    grid_->attach(photos_);
    photos_->setOnShown([this](qint64 key) {
        auto index = static_cast<uint32_t>(key);
        if (unread_.count(index) && askedFirst_.insert(index).second)
            host_.current()->readFirst({index});
    });
    connect(grid_, &PhotoGridView::filesDropped, this, &ExportWindow::addPaths);
    connect(grid_, &PhotoGridView::exportKeyPressed, this, [this](char32_t key) {
        // As the button: the photos shown before their files are read are not ready to go.
        if (loading_ || exportRunning_) return;
        if (controller_->performKeyEquivalent(key)) afterExportClick();
    });

    auto* detail = new QWidget(split);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(6, 0, 0, 0);
    auto* form = new QFormLayout;
    detailLayout->addLayout(form);
    detailLayout->addStretch(1);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    preview_ = new QLabel(detail);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setMinimumSize(280, 200);
    preview_->setFrameShape(QFrame::StyledPanel);
    preview_->setAccessibleName(tx("Preview"));
    form->addRow(preview_);
    auto* size = new QLabel(detail);
    size->setAccessibleName(tx("Size"));
    size->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bindLabel(size, view_->sizeField);
    form->addRow(tx("Size:"), size);
    caption_ = new QPlainTextEdit(detail);
    caption_->setAccessibleName(tx("Caption"));
    caption_->setTabChangesFocus(true);
    caption_->setMaximumHeight(90);
    bindTextView(caption_, view_->captionField);
    form->addRow(tx("Caption:"), caption_);
    keywords_ = new TokenField(detail);
    keywords_->setAccessibleName(tx("Keywords"));
    bindTokenField(keywords_, view_->keywordField);
    form->addRow(tx("Keywords:"), keywords_);
    photoGalleryButton_ = new QToolButton(detail);
    photoGalleryButton_->setAccessibleName(tx("Gallery of the selected photos"));
    photoGalleryButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bindPopUp(photoGalleryButton_, view_->albumPicker, tx("Select Gallery"));
    form->addRow(tx("Its gallery:"), photoGalleryButton_);
    auto* replaceRow = new QHBoxLayout;
    auto* replace = new QCheckBox(detail);
    replace->setAccessibleName(tx("Replace the photo exported before"));
    bindCheckbox(replace, view_->replaceButton);
    updateMethodButton_ = new QToolButton(detail);
    updateMethodButton_->setAccessibleName(tx("What a replacement updates"));
    bindPopUp(updateMethodButton_, view_->updateButton);
    replaceRow->addWidget(replace);
    replaceRow->addWidget(updateMethodButton_, 1);
    form->addRow(replaceRow);
    observers_.emplace_back(&view_->replaceButton, view_->replaceButton.addObserver([this] {
        updateMethodButton_->setVisible(!view_->replaceButton.hidden());
    }));
    updateMethodButton_->setVisible(false);
    split->addWidget(grid_);
    split->addWidget(detail);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setCollapsible(0, false);
    split->setCollapsible(1, false);
    root->addWidget(split, 1);

    // The bottom row: the selection's summary, the version, Export.
    auto* bottom = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setAccessibleName(tx("Status"));
    bindLabel(status_, statusModel_);
    auto* version = new QLabel(this);
    version->setAccessibleName(tx("Version"));
    version->setEnabled(false);
    bindLabel(version, controller_->versionLabel);
    exportButton_ = new QPushButton(this);
    exportButton_->setAccessibleName(tx("Export"));
    exportButton_->setDefault(true);
    exportButton_->setToolTip(tx("Upload the photos to SmugMug"));
    bindButton(exportButton_, exportModel_, [this] { exportPressed(); });
    bottom->addWidget(status_, 1);
    bottom->addWidget(version);
    bottom->addWidget(exportButton_);
    // What Export will do, counted, on its own line right above the button.
    plan_ = new QLabel(this);
    plan_->setAccessibleName(tx("Export plan"));
    plan_->setToolTip(tx("What the export will do with the photos"));
    plan_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    plan_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bindLabel(plan_, controller_->planSummaryLabel);
    root->addWidget(plan_);
    root->addLayout(bottom);

    // Each photo's badge is what the coordinator's kept plan says of it, renewed with its line.
    photos_->setBadgeSource([this](qint64 index) -> std::optional<Badge> {
        auto outcome = controller_->plannedOutcomeForIndex(index);
        if (!outcome) return std::nullopt;
        Badge::Kind kind = Badge::Plain;
        switch (*outcome) {
            case PlannedOutcome::NewUpload:
                kind = Badge::Plain;
                break;
            case PlannedOutcome::ReplaceAgain:
            case PlannedOutcome::ReplaceAgainWithDetails:
            case PlannedOutcome::DetailsOnly:
                kind = Badge::Change;
                break;
            case PlannedOutcome::Skip:
                kind = Badge::Kept;
                break;
            case PlannedOutcome::Recompress:
                kind = Badge::Warning;
                break;
            case PlannedOutcome::TooLarge:
            case PlannedOutcome::MovieTooLarge:
            case PlannedOutcome::Unreadable:
                kind = Badge::Problem;
                break;
        }
        return Badge{qs(localized(badgeText(*outcome))), kind};
    });
    observers_.emplace_back(&controller_->planSummaryLabel,
                            controller_->planSummaryLabel.addObserver([this] {
                                QMetaObject::invokeMethod(
                                    this, [this] { photos_->badgesChanged(); }, Qt::AutoConnection);
                            }));

    observers_.emplace_back(&view_->imageBrowser, view_->imageBrowser.addObserver([this] {
        removeModel_.setEnabled(!view_->imageBrowser.selection().empty() && !exportRunning_);
        refreshStatus();
    }));
    observers_.emplace_back(&view_->imageView,
                            view_->imageView.addObserver([this] { refreshPreview(); }));
    connect(thumbnails_, &ThumbnailLoader::ready, this, [this](qint64 key) {
        if (key == view_->imageView.tag()) refreshPreview();
    });
    refreshPreview();

    QWidget* order[] = {add,
                        remove,
                        accountButton_,
                        loginButton_,
                        addAccount,
                        galleryButton_,
                        newGallery,
                        prefs,
                        grid_,
                        caption_,
                        keywords_->lineEdit(),
                        photoGalleryButton_,
                        replace,
                        updateMethodButton_,
                        exportButton_};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    resize(1100, 720);
}

void ExportWindow::connectController() {
    auto& c = *controller_;
    // One controller per sheet, kept with its view; a sheet already showing is not begun again.
    c.loginSheetHandler = [this](std::shared_ptr<ZTSmugmugSession> session) {
        if (!loginController_) {
            loginController_ = std::make_shared<ZTLoginSheetController>();
            loginController_->window = static_cast<QWidget*>(this);
            loginSheet_ = new LoginSheet(loginController_, this);
        }
        if (!loginController_->theSheet.shown())
            loginController_->showLoginSheetForSession(std::move(session));
    };
    c.errorListHandler = [this](std::shared_ptr<ZTTrovelErrorStore> store) {
        errorController_ = ZTTrovelErrorViewController::initWithErrors(std::move(store));
        errorController_->setMainController(controller_);
        if (errorDialog_) errorDialog_->deleteLater();
        errorDialog_ = new ErrorListDialog(errorController_, this);
        errorController_->show();
    };
    c.accountManagerHandler = [this](const std::vector<std::string>& names) {
        if (!accountDialog_) accountDialog_ = new AccountManagerDialog(accountManager_, this);
        accountManager_.showAccountManagerSheet(&names);
    };
    c.preferencesSheetHandler = [this](std::shared_ptr<ZTSmugMugAccount> account) {
        if (!preferencesController_) {
            preferencesController_ = std::make_shared<ZTTroveliPhotoPreferencesController>();
            preferencesController_->window = static_cast<QWidget*>(this);
            preferencesController_->setTrovelController(controller_);
            preferencesSheet_ = new PreferencesSheet(preferencesController_, this);
        }
        if (!preferencesController_->theSheet.shown())
            preferencesController_->showPreferenceSheetForAccount(std::move(account));
    };
    c.createGallerySheetHandler = [this](std::shared_ptr<ZTSmugmugSession> session) {
        if (!createGalleryController_) {
            createGalleryController_ = std::make_shared<ZTCreateGallerySheetController>();
            createGalleryController_->window = static_cast<QWidget*>(this);
            createGallerySheet_ = new CreateGallerySheet(createGalleryController_, this);
        }
        if (!createGalleryController_->theSheet.shown())
            createGalleryController_->showSheetForSession(std::move(session));
    };
    // The view's gallery menu follows the coordinator's, once the galleries are in.
    observers_.emplace_back(&c.albumPicker, c.albumPicker.addObserver([this] {
        if (photoMenuQueued_) return;
        photoMenuQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { refreshPhotoMenu(); }, Qt::QueuedConnection);
    }));
    QPointer<ExportWindow> self(this);
    ZTTrovelNoticeDelegate::setFallbackSink([self](const FallbackNotice& n) {
        QString text = qs(n.title) + QStringLiteral(": ") + qs(n.text);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                if (!self) return;
                self->notice_ = text;
                self->refreshStatus();
            },
            Qt::QueuedConnection);
    });
}

void ExportWindow::refreshPhotoMenu() {
    photoMenuQueued_ = false;
    view_->setAlbumMenu(controller_->albumPicker.menu());
    auto session = controller_->session();
    if (session->isLoggedIn() && controller_->albumPicker.enabled()) view_->setSession(session);
    continueResume();
}

void ExportWindow::refreshPreview() {
    int64_t tag = view_->imageView.tag();
    QImage image = tag >= 0 ? thumbnails_->previewImage(tag) : QImage();
    if (tag >= 0 && image.isNull()) {
        // Asks for it: the grid may not have shown this photo yet.
        for (const auto& r : view_->imageDetails())
            if (r->originalIndex() == tag)
                thumbnails_->pixmap(tag, qs(r->imageUID()), r->isMovie());
    }
    if (!image.isNull()) {
        preview_->setPixmap(QPixmap::fromImage(image.scaled(
            preview_->size() - QSize(8, 8), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        return;
    }
    preview_->setPixmap({});
    size_t selected = view_->imageBrowser.selection().size();
    preview_->setText(selected > 1
                          ? qs(format(localized("%d photos selected"), static_cast<int>(selected)))
                      : selected == 1 ? tx("Loading the preview\u2026")
                                      : tx("No photo selected"));
}

void ExportWindow::refreshStatus() {
    size_t shown = view_->imageDetails().size();
    QString text = shown == 0   ? tx("No photos")
                   : shown == 1 ? tx("1 photo")
                                : qs(format(localized("%d photos"), static_cast<int>(shown)));
    size_t selected = view_->imageBrowser.selection().size();
    if (selected > 1)
        text += qs(format(localized(" \u00b7 %d selected"), static_cast<int>(selected)));
    if (loading_) text += tx(" \u00b7 reading files\u2026");
    if (!notice_.isEmpty()) text += QStringLiteral(" \u00b7 ") + notice_;
    statusModel_.setText(text.toStdString());
    addModel_.setEnabled(!exportRunning_);
    exportModel_.setEnabled(!exportRunning_ && !loading_);
}

void ExportWindow::addPhotosDialog() {
    auto* dialog = new QFileDialog(this, tx("Add Photos"), QDir::homePath());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters({tx("Photos and movies (*.jpg *.jpeg *.png *.tif *.tiff *.gif *.webp "
                               "*.heic *.heif *.avif *.mov *.mp4 *.m4v *.avi *.mkv *.webm *.mpg "
                               "*.mpeg *.3gp *.JPG *.JPEG)"),
                            tx("All files (*)")});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, &ExportWindow::addPaths);
    dialog->open();
}

void ExportWindow::addPaths(const QStringList& paths) {
    queued_ << paths;
    if (!loading_ && !exportRunning_) startLoading();
}

void ExportWindow::startLoading() {
    if (queued_.isEmpty()) return;
    loading_ = true;
    refreshStatus();
    std::vector<fs::path> named;
    for (const auto& p : queued_) named.emplace_back(p.toStdString());
    queued_.clear();
    std::vector<fs::path> already = host_.files();
    QPointer<ExportWindow> self(this);
    // Originals when the preference asks, as the command line sends them. Unlike the command
    // line the window sets no expected export: rendering ahead while the selection is read
    // takes the cores the placeholders and the first thumbnails need (on two cores it put the
    // placeholders 0.35 s later and the peak 35 MiB higher), and the host plans the renders
    // at the first photo of the export anyway.
    host::HostOptions hostOptions;
    hostOptions.sendOriginals =
        ZTTrovelPreferences::sharedDefaults()->boolForKey(kTrovelSendOriginalsKey);
    // Even the folders' listing and a look at each file take a while for a large folder: off
    // the GUI thread.
    workers_.start([self, named, already, hostOptions] {
        std::set<fs::path> seen(already.begin(), already.end());
        std::vector<fs::path> files = already;
        for (const auto& f : expandSelection(named)) {
            std::error_code ec;
            fs::path absolute = fs::absolute(f, ec);
            if (seen.insert(absolute).second) files.push_back(absolute);
        }
        host::HostOptions options = hostOptions;
        options.thumbnails = false;
        // Only the files' names now: the grid shows them at once, and the files are read
        // while the window is up, those on screen first.
        options.deferMetadata = true;
        auto made = std::make_shared<std::unique_ptr<host::LocalFilesHost>>(
            std::make_unique<host::LocalFilesHost>(files, options));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, made] {
                if (self) self->mergeSelection(std::move(*made));
            },
            Qt::QueuedConnection);
    });
}

void ExportWindow::mergeSelection(std::unique_ptr<host::LocalFilesHost> made) {
    skipped_ = made->skippedFiles();
    std::map<std::string, std::shared_ptr<ZTSmugMugImageObject>> known;
    for (const auto& r : controller_->imageDetails()) known[r->imageUID()] = r;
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
            // Its caption and keywords come when its file is read (photoRead).
            r = ZTSmugMugImageObject::initWithImageProtocol(unread, i);
            unread_[i] = r;
            fresh.push_back(r);
        }
        r->setOriginalIndex(i);
        all.push_back(r);
    }
    if (auto account = controller_->session()->userName())
        if (auto ledger = controller_->ledger()) applyLedger(*ledger, *account, fresh);
    if (moved) thumbnails_->clear();
    controller_->setImageDetails(all);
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
    QPointer<ExportWindow> self(this);
    uint64_t generation = readGeneration_;
    host_.current()->readAhead([self, generation](uint32_t index) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, index] {
                if (self) self->photoRead(generation, index);
            },
            Qt::QueuedConnection);
    });
}

void ExportWindow::photoRead(uint64_t generation, uint32_t index) {
    if (generation != readGeneration_) return;
    read_.push_back(index);
    if (readsQueued_) return;
    readsQueued_ = true;
    // Photos are read faster than the grid is worth repainting: a few times a second is enough.
    QTimer::singleShot(40, this, [this] { applyReads(); });
}

void ExportWindow::applyReads() {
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
        controller_->setImageDetails(without(controller_->imageDetails()));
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

void ExportWindow::finishLoading() {
    ZTTrovelKeywordStore::sharedKeywordStore()->saveKeywords();
    loading_ = false;
    refreshStatus();
    if (!exportRunning_) controller_->refreshPlan();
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
    emit filesLoaded();
    if (!queued_.isEmpty()) startLoading();
    continueResume();
}

void ExportWindow::offerResume() {
    auto run = controller_->interruptedExport();
    auto presenter = AlertPresenter::installed();
    if (!run || run->photos.empty() || !presenter) return;
    QPointer<ExportWindow> self(this);
    presenter->present(
        {run->prompt,
         localized("Each photo not yet accounted for goes to its gallery with its choices; one "
                   "that may have reached SmugMug is looked up there before it is sent again."),
         {localized("Resume"), localized("Not Now")}},
        [self, run = *run](int button) {
            if (!self || button != 0) return;
            self->resume_ = run;
            QStringList files;
            for (const auto& p : run.photos) files << qs(p.source);
            self->addPaths(files);
        });
}

void ExportWindow::continueResume() {
    if (!resume_ || loading_ || exportRunning_ || !queued_.isEmpty()) return;
    auto session = controller_->session();
    // The run's galleries must be known first: the login's list loading would undo its choices.
    if (!session->isLoggedIn() || !controller_->albumPicker.enabled()) return;
    ZTTrovelBase::InterruptedExport run = std::move(*resume_);
    resume_.reset();
    auto album = session->albumForID(run.photos.front().albumId);
    if (!album || !controller_->applyResume(run)) {
        if (auto presenter = AlertPresenter::installed())
            presenter->present(
                {localized("The interrupted export cannot be resumed."),
                 !album ? localized("Its gallery is gone from SmugMug: export the photos again.")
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
    controller_->setCurrentAlbum(album);
    exportPressed();
}

void ExportWindow::exportPressed() {
    if (loading_ || exportRunning_) return;
    // What is typed but not yet a chip or not yet applied is part of the export. Only that:
    // the fields of several photos show none of their values, so writing the fields back
    // unasked would wipe every selected photo's keywords.
    if (!keywords_->lineEdit()->text().trimmed().isEmpty()) keywords_->commitTyped();
    if (caption_->hasFocus()) view_->captionField.userEndEditing();
    controller_->clickExport();
    afterExportClick();
}

void ExportWindow::afterExportClick() {
    if (!controller_->exporting() || exportRunning_) return;
    exportRunning_ = true;
    notice_.clear();
    refreshStatus();
    removeModel_.setEnabled(false);
    progress_ = new ProgressDialog(*controller_, this);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    connect(progress_, &ProgressDialog::ended, this, &ExportWindow::onExportEnded);
    progress_->open();
}

void ExportWindow::onExportEnded() {
    QPointer<ExportWindow> self(this);
    host::LocalFilesHost* running = host_.current();
    // The host's export thread returns soon after the run ends; waiting for it is not the GUI
    // thread's job.
    workers_.start([self, running] {
        running->waitForExport();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (!self) return;
                self->exportRunning_ = false;
                self->refreshStatus();
                if (!self->closeAfterExport_) {
                    // What the service now holds changes what the next export would do, and
                    // the photos sent can now replace their copies: the panel shows it.
                    self->controller_->refreshPlan();
                    if (!self->view_->imageBrowser.selection().empty())
                        self->view_->imageBrowserSelectionDidChange();
                }
                emit self->exportEnded();
                if (self->closeAfterExport_) {
                    // The cancel's tidy-up is queued; run it now, before the window goes.
                    self->controller_->tidyUp();
                    self->close();
                    return;
                }
                if (!self->queued_.isEmpty()) self->startLoading();
            },
            Qt::QueuedConnection);
    });
}

void ExportWindow::closeEvent(QCloseEvent* event) {
    if (!exportRunning_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeAfterExport_) return;  // already stopping; the window closes when it has
    auto* box =
        new QMessageBox(QMessageBox::Question, tx("An export is running"),
                        tx("Stop the export and close the window?"), QMessageBox::NoButton, this);
    box->setInformativeText(tx("Photos already uploaded stay on SmugMug."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* stop = box->addButton(tx("Stop and Close"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(tx("Keep Exporting"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setObjectName(QStringLiteral("closeDuringExport"));
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
        if (clicked != stop) return;
        closeAfterExport_ = true;
        if (progress_)
            progress_->cancelButton()->click();
        else
            controller_->cancelExport();
    });
    box->open();
}

void ExportWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ExportWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (!paths.isEmpty()) addPaths(paths);
    event->acceptProposedAction();
}

}  // namespace trovel::gui
