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
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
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
// Lays out the export window, binds its widgets to the models and carries an export from click to
// end. An export starts from the button or from a key on the grid; both paths meet in
// afterExportClick(), which turns the body off and shows the progress dialog. That dialog's ended
// signal leads to onExportEnded(), which turns the body on again and may close the window. A close
// during a run is refused by closeEvent(), which asks first. The callbacks refer to the window and
// its models, so the destructor detaches them and deletes the widgets before the models go.
QString tx(const char* english) {
    return qs(localized(english));
}
}  // namespace

// The host's view of the exporter: the host's export button and its export thread reach the
// controller through this.
class ExportWindow::Exporter : public host::HostedExporter {
public:
    // Keeps a plain reference, so the controller must outlive it. The host in turn gets a raw
    // pointer to this object, which the window's destructor takes back.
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

// The order matters: the controller and the view come first, then the selection that joins them,
// then the widgets bound to all three. The controller is activated only after its observers and
// sheet makers are in place, so a sheet it asks for while coming up can be found.
ExportWindow::ExportWindow(QWidget* parent) : QWidget(parent) {
    // Ending in the program's name, so a desktop that adds the application's name to a title
    // (Qt does on X11 when a display name is set) does not add it a second time.
    setWindowTitle(tx("Export to SmugMug \u2014 Trovel"));
    setAccessibleName(windowTitle());
    setAcceptDrops(true);
    controller_ = std::make_shared<GuiController>(&host_);
    controller_->offersServiceSwitch = true;
    exporter_ = std::make_unique<Exporter>(*controller_);
    host_.setExporter(exporter_.get());
    view_ = ZTTrovelImageViewController::create();
    thumbnails_ = new ThumbnailLoader(host::ThumbnailCache::defaultFolder(), 320, this);
    // The hooks are kept by the selection, which is shared and may be held by others too, so they
    // go through a guarded pointer and do nothing once the window is gone.
    QPointer<ExportWindow> self(this);
    SelectionController::Hooks hooks;
    // Photos are read faster than the grid is worth repainting: a few times a second is enough.
    hooks.scheduleReads = [self](std::function<void()> step) {
        // The window is the timer's context object, so a step still waiting out its 40 ms is
        // dropped if the window is destroyed.
        if (self) QTimer::singleShot(40, self.data(), std::move(step));
    };
    hooks.indexesMoved = [self] {
        // Thumbnails are looked up by the photo's index; once the indexes move, the pictures kept
        // would appear on the wrong photos.
        if (self) self->thumbnails_->clear();
    };
    hooks.loaded = [self] {
        if (self) emit self->filesLoaded();
    };
    hooks.exportNow = [self] {
        if (self) self->exportPressed();
    };
    selection_ = SelectionController::create(controller_, view_, host_, std::move(hooks));
    // The status line's figures of the run, a few times a second: enough for a speed.
    runTimer_.setInterval(250);
    connect(&runTimer_, &QTimer::timeout, this, [this] { selection_->runTick(); });
    addAccountModel_.setTitle(localized("Add Account\u2026"));
    // Before the pane is shown: the start-up login turns the view off and on.
    controller_->setViewController(view_);
    buildPane();
    connectController();
    registerSheets();
    controller_->viewWillBeActivated();
    view_->setupBrowsing();
    view_->setImageDetails(controller_->imageDetails());
    // Once the window is up, so the question stands over it.
    QMetaObject::invokeMethod(
        this, [this] { selection_->offerResume(); }, Qt::QueuedConnection);
}

// Takes things down in order of dependence: the host's way in, the running export, the callbacks,
// the widgets, the thumbnail loader and last the selection. Moving a step up can leave something
// calling into an object already destroyed.
ExportWindow::~ExportWindow() {
    // The host holds a raw pointer to the exporter, which is a member of this window.
    host_.setExporter(nullptr);
    if (host_.current()) host_.current()->waitForExport();
    ZTTrovelNoticeDelegate::setFallbackSink(nullptr);
    // These observers capture the window, so they are removed while the models still exist, before
    // the deletions below could set one off.
    for (auto [model, token] : observers_) model->removeObserver(token);
    // The sheet makers capture the window as well, and the controller is shared, so it could
    // outlast them.
    controller_->sheetRegistry.clear();
    controller_->viewWillBeDeactivated();
    // The widgets' binders refer to the models below: they go first.
    QList<QPointer<QWidget>> widgets;
    // Direct children are enough, as each takes its own children along. The guarded pointers turn
    // null if deleting one child also removes another in the list, and deleting null does nothing.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) widgets << child;
    for (const auto& child : widgets) delete child.data();
    // Goes after the widgets, because the photo list model and the error list's picture source
    // hold plain pointers to it.
    delete thumbnails_;
    thumbnails_ = nullptr;
    // Its work refers to the host; it ends before the host does.
    selection_.reset();
}

// Builds the widgets from top to bottom, binding each to its model as it is made. Many are created
// with the window as parent, but move into the body when its layout takes them over, and so are
// turned off with it. The models must exist before this runs, and the tab order is set last, when
// all the widgets are there.
void ExportWindow::buildPane() {
    // Everything but the sheets sits in the body, which is turned off while an export runs: the
    // progress is no modal sheet, so the window's close box still reaches closeEvent.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    body_ = new QWidget(this);
    outer->addWidget(body_);
    auto* root = new QVBoxLayout(body_);

    // The export pane's top rows: the selection's buttons, the account and the gallery.
    auto* top = new QHBoxLayout;
    // Made without a text, which comes from the model's title; the gallery and preferences buttons
    // further down bring their own.
    auto* add = new QPushButton(this);
    add->setAccessibleName(tx("Add photos"));
    add->setToolTip(tx("Choose photos or movies to add to the export"));
    bindButton(add, selection_->addButton, [this] { addPhotosDialog(); });
    auto* remove = new QPushButton(this);
    remove->setAccessibleName(tx("Remove the selected photos"));
    remove->setToolTip(tx("Take the selected photos out of the export (Delete)"));
    // The selection is read at the click, not when the button is bound.
    bindButton(remove, selection_->removeButton,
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
    // One button serves both logging in and logging out; which of the two a click does is left to
    // the controller.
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

    // The review grid under its sort menu and zoom slider, and the selection's details.
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* gridPane = new QWidget(split);
    auto* gridLayout = new QVBoxLayout(gridPane);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(4);
    auto* arrange = new QHBoxLayout;
    sortButton_ = new QToolButton(gridPane);
    sortButton_->setAccessibleName(tx("Sort the photos"));
    sortButton_->setToolTip(tx("The photos go up in the grid's order"));
    bindPopUp(sortButton_, view_->sortMenu);
    auto* smaller = new QLabel(gridPane);
    auto* larger = new QLabel(gridPane);
    // The style's file icon stands in where the icon theme has no picture icon. The same icon at
    // 12 and 20 pixels marks the small and large ends of the slider.
    QIcon picture = QIcon::fromTheme(QStringLiteral("image-x-generic"),
                                     style()->standardIcon(QStyle::SP_FileIcon));
    smaller->setPixmap(picture.pixmap(12, 12));
    larger->setPixmap(picture.pixmap(20, 20));
    zoomSlider_ = new QSlider(Qt::Horizontal, gridPane);
    zoomSlider_->setAccessibleName(tx("Thumbnail size"));
    zoomSlider_->setToolTip(tx("The size of the thumbnails"));
    zoomSlider_->setMaximumWidth(160);
    // The slider is bound in a hundred steps, so a page key moves it by a tenth of its range.
    zoomSlider_->setPageStep(10);
    bindSlider(zoomSlider_, view_->zoomSlider);
    arrange->addWidget(sortButton_);
    arrange->addStretch(1);
    arrange->addWidget(smaller);
    arrange->addWidget(zoomSlider_);
    arrange->addWidget(larger);
    gridLayout->addLayout(arrange);
    grid_ = new PhotoGridView(view_, gridPane);
    gridLayout->addWidget(grid_, 1);
    grid_->setAccessibleName(tx("Photos to export"));
    photos_ = new PhotoListModel(view_, thumbnails_, grid_);
    grid_->attach(photos_);
    // The list's key is the photo's index in 64 bits, narrowed here to the 32 bits that
    // photoShown() is given.
    photos_->setOnShown([this](qint64 key) { selection_->photoShown(static_cast<uint32_t>(key)); });
    connect(grid_, &PhotoGridView::filesDropped, this, &ExportWindow::addPaths);
    connect(grid_, &PhotoGridView::exportKeyPressed, this, [this](char32_t key) {
        // As the button: the photos shown before their files are read are not ready to go.
        if (!selection_->canExport()) return;
        selection_->prepareExport();
        // The controller says whether the key was one it acts on. Any other key starts nothing, so
        // the step after the click is left out.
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
    // Tab leaves the caption for the next field instead of typing a tab into it.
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
    photoGalleryButton_->setMinimumWidth(120);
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
    // The pop-up's own binding does not follow the check box, so this observer hides and shows it
    // together with the replace model. The token is kept so the destructor can remove the
    // observer.
    observers_.emplace_back(&view_->replaceButton, view_->replaceButton.addObserver([this] {
        updateMethodButton_->setVisible(!view_->replaceButton.hidden());
    }));
    // Hidden to begin with; the observer above changes that when the replace model next reports a
    // change.
    updateMethodButton_->setVisible(false);
    split->addWidget(gridPane);
    split->addWidget(detail);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Neither side can be dragged shut, so the grid and the details stay reachable.
    split->setCollapsible(0, false);
    split->setCollapsible(1, false);
    root->addWidget(split, 1);

    // The bottom row: the selection's summary, the version, Export.
    auto* bottom = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setAccessibleName(tx("Status"));
    bindLabel(status_, selection_->statusLine);
    auto* version = new QLabel(this);
    version->setAccessibleName(tx("Version"));
    version->setEnabled(false);
    bindLabel(version, controller_->versionLabel);
    exportButton_ = new QPushButton(this);
    exportButton_->setAccessibleName(tx("Export"));
    exportButton_->setDefault(true);
    exportButton_->setToolTip(tx("Upload the photos to SmugMug"));
    // Goes to exportPressed() and not straight to the controller, so that typed text is taken in
    // and the selection prepared first.
    bindButton(exportButton_, selection_->exportButton, [this] { exportPressed(); });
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
    // Outside the body, which is off while an export runs: the status line shows the export's
    // figures then, and greyed they would hardly read.
    auto* foot = new QVBoxLayout;
    // The outer layout has no margins, so the body's left, right and bottom ones are copied to
    // line these rows up with the rows above.
    foot->setContentsMargins(root->contentsMargins().left(), 0, root->contentsMargins().right(),
                             root->contentsMargins().bottom());
    foot->addWidget(plan_);
    foot->addLayout(bottom);
    outer->addLayout(foot);

    // Each photo's badge is what the coordinator's kept plan says of it, renewed with its line.
    photos_->setBadgeSource([this](qint64 index) -> std::optional<Badge> {
        auto outcome = controller_->plannedOutcomeForIndex(index);
        // A photo the plan says nothing about gets no badge at all, which differs from a plain
        // one.
        if (!outcome) return std::nullopt;
        // Plain is also the starting value, so an outcome without a case in the switch would still
        // show its text, on a plain badge.
        Badge::Kind kind = Badge::Plain;
        switch (*outcome) {
            case PlannedOutcome::NewUpload:
                kind = Badge::Plain;
                break;
            // Sending the photo again and changing only its details look alike: both alter
            // something that was exported before.
            case PlannedOutcome::ReplaceAgain:
            case PlannedOutcome::ReplaceAgainWithDetails:
            case PlannedOutcome::DetailsOnly:
                kind = Badge::Change;
                break;
            case PlannedOutcome::Skip:
                kind = Badge::Kept;
                break;
            case PlannedOutcome::NewCopy:
            case PlannedOutcome::Recompress:
                kind = Badge::Warning;
                break;
            // The outcomes in which the photo or movie is too large or cannot be read share the
            // strongest kind.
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
                                // The automatic connection runs the call at once when the model
                                // changes on the window's own thread and queues it otherwise, so
                                // the photo list is touched only on the window's thread.
                                QMetaObject::invokeMethod(
                                    this, [this] { photos_->badgesChanged(); }, Qt::AutoConnection);
                            }));

    observers_.emplace_back(&view_->imageView,
                            view_->imageView.addObserver([this] { refreshPreview(); }));
    // The loader reports every picture it finishes, most of them for the grid; the preview is
    // redrawn only for the photo it is showing. This is also how a preview requested by
    // refreshPreview() arrives.
    connect(thumbnails_, &ThumbnailLoader::ready, this, [this](qint64 key) {
        if (key == view_->imageView.tag()) refreshPreview();
    });
    refreshPreview();

    // The Tab order, from the top row to Export. The keyword field is entered through its line
    // edit, the part that takes typing. A new control has to be put in this array to get its
    // proper place.
    QWidget* order[] = {add,
                        remove,
                        accountButton_,
                        loginButton_,
                        addAccount,
                        galleryButton_,
                        newGallery,
                        prefs,
                        sortButton_,
                        zoomSlider_,
                        grid_,
                        caption_,
                        keywords_->lineEdit(),
                        photoGalleryButton_,
                        replace,
                        updateMethodButton_,
                        exportButton_};
    // Links each widget to the one before it, starting from the second: with 17 entries that makes
    // 16 links.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    // Ctrl+W and Ctrl+Q close the window, asking first while an export runs; from the progress
    // sheet too, which is a window of its own.
    // The desktop's bindings as well (Ctrl+F4 is Close's first binding on some).
    QList<QKeySequence> keys = {QKeySequence(Qt::CTRL | Qt::Key_W),
                                QKeySequence(Qt::CTRL | Qt::Key_Q)};
    for (auto standard : {QKeySequence::Close, QKeySequence::Quit})
        for (const auto& key : QKeySequence::keyBindings(standard))
            if (!keys.contains(key)) keys << key;
    auto* closing = new QShortcut(this);
    closing->setKeys(keys);
    // Application-wide, because the progress dialog is a separate window and a shortcut tied to
    // this one would not fire while that dialog has the focus.
    closing->setContext(Qt::ApplicationShortcut);
    connect(closing, &QShortcut::activated, this, &QWidget::close);
    resize(1100, 720);
}

// Connects two outside sources to the selection: the controller's gallery menu and the upload
// notices. Both are passed on through the event loop, so the selection is not called from inside
// the code that reported the change.
void ExportWindow::connectController() {
    auto& c = *controller_;
    // The view's gallery menu follows the coordinator's, once the galleries are in.
    observers_.emplace_back(&c.albumPicker, c.albumPicker.addObserver([this] {
        // Many changes in a row become one update: if the menu changes ten times before the event
        // loop runs, the first queues the call and the other nine return here.
        if (photoMenuQueued_) return;
        photoMenuQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the call, so a change that galleriesChanged() itself brings about
                // queues another update and is not lost.
                photoMenuQueued_ = false;
                selection_->galleriesChanged();
            },
            Qt::QueuedConnection);
    }));
    QPointer<ExportWindow> self(this);
    // The sink may be called when the window is already gone, so the call is posted to the
    // application object, and the window is checked only when the call runs there.
    ZTTrovelNoticeDelegate::setFallbackSink([self](const FallbackNotice& n) {
        QString text = qs(n.title) + QStringLiteral(": ") + qs(n.text);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                if (self) self->selection_->setNotice(text.toStdString());
            },
            Qt::QueuedConnection);
    });
}

// Makes a sheet's view over a controller kept by the window, and returns two closures: one opens
// the sheet for an argument, the other tells whether it is up. The controller is reused if it
// exists, while the view is made anew at each call as a child of the window. The opening method is
// passed as a member pointer, so sheets whose methods have different names can share this code.
template <typename View, typename Controller, typename Owner, typename Argument>
Sheet<Argument> ExportWindow::keptSheet(std::shared_ptr<Controller>& controller,
                                        QPointer<View>& view, bool (Owner::*opens)(Argument)) {
    // A caller that needs its controller set up beforehand stores it first, and it is then used as
    // it is; the preferences sheet does so.
    if (!controller) controller = std::make_shared<Controller>();
    controller->window = static_cast<QWidget*>(this);
    view = new View(controller, this);
    // The closures hold the controller weakly, so keeping them does not keep it alive. Once it is
    // gone, opening does nothing and the sheet counts as not shown.
    std::weak_ptr<Controller> weak = controller;
    return {[weak, opens](Argument argument) {
                if (auto c = weak.lock()) ((*c).*opens)(std::move(argument));
            },
            [weak] {
                auto c = weak.lock();
                return c && c->theSheet.shown();
            }};
}

// Registers makers, not sheets: nothing is built here, and a sheet's widgets come into being when
// its maker is run. The makers capture the window, which is why the destructor clears the
// registry.
void ExportWindow::registerSheets() {
    auto& registry = controller_->sheetRegistry;
    registry.add(sheets::login, [this] {
        return keptSheet(loginController_, loginSheet_,
                         &ZTLoginSheetController::showLoginSheetForSession);
    });
    registry.add(sheets::createGallery, [this] {
        return keptSheet(createGalleryController_, createGallerySheet_,
                         &ZTCreateGallerySheetController::showSheetForSession);
    });
    registry.add(sheets::preferences, [this] {
        // Replaced each time the maker runs, and given the main controller before the view is
        // built on it, so keptSheet() finds a controller and does not make a bare one.
        preferencesController_ = std::make_shared<ZTTroveliPhotoPreferencesController>();
        preferencesController_->setTrovelController(controller_);
        return keptSheet(preferencesController_, preferencesSheet_,
                         &ZTTroveliPhotoPreferencesController::showPreferenceSheetForAccount);
    });
    registry.add(sheets::accountManager, [this] {
        accountDialog_ = new AccountManagerDialog(accountManager_, this);
        // The names are passed by address and belong to the caller, so the pointer is good only
        // during the call. The empty second member means this sheet offers no test of whether it
        // is shown.
        return Sheet<std::vector<std::string>>{[this](const std::vector<std::string>& names) {
                                                   accountManager_.showAccountManagerSheet(&names);
                                               },
                                               {}};
    });
    // A new list for each run's errors.
    registry.add(sheets::errorList, [this] {
        return Sheet<std::shared_ptr<ZTTrovelErrorStore>>{
            [this](std::shared_ptr<ZTTrovelErrorStore> store) {
                // Made when a list is opened, not when the maker runs, as every run brings its own
                // store of errors.
                errorController_ = ZTTrovelErrorViewController::initWithErrors(std::move(store));
                errorController_->setMainController(controller_);
                // Captures the selection itself and not the window, so the selection stays alive
                // for as long as this controller can ask to send photos again.
                errorController_->sendAgain = [s = selection_](auto p) { s->sendAgain(p); };
                // Deleted from the event loop and not at once: the old dialog may still be inside
                // one of its own button handlers, as when trying again leads to a new list.
                if (errorDialog_) errorDialog_->deleteLater();
                errorDialog_ = new ErrorListDialog(errorController_, thumbnails_, this);
                // Comes after the dialog is built and bound, so there is a window to follow the
                // controller's shown state.
                errorController_->show();
            },
            {}};
    });
}

// Works in two passes when the picture is not ready: the first asks the loader for it and shows a
// text, and the loader's ready signal brings a second call that finds the image. A negative tag
// means that there is no one photo to preview, and the text then depends on the size of the
// selection.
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
        // Eight pixels less than the label each way leave room for its frame, so the picture does
        // not press the label larger. A label of 280 by 200 offers 272 by 192, and an image of 400
        // by 300 is then drawn at 256 by 192.
        preview_->setPixmap(QPixmap::fromImage(image.scaled(
            preview_->size() - QSize(8, 8), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        return;
    }
    // The old picture is taken away first, so it does not stay up for a photo it does not belong
    // to.
    preview_->setPixmap({});
    size_t selected = view_->imageBrowser.selection().size();
    // Three photos give their count, one gives the loading text and none says that nothing is
    // selected.
    preview_->setText(selected > 1
                          ? qs(format(localized("%d photos selected"), static_cast<int>(selected)))
                      : selected == 1 ? tx("Loading the preview\u2026")
                                      : tx("No photo selected"));
}

// Does not wait for the choice: open() returns at once and the files arrive later in addPaths(),
// the same way as dropped ones. Cancelling emits no filesSelected, so nothing is added.
void ExportWindow::addPhotosDialog() {
    auto* dialog = new QFileDialog(this, tx("Add Photos"), QDir::homePath());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Upper-case JPG and JPEG are listed as well because a filter may tell case apart; files with
    // other upper-case endings are reached through the second filter.
    dialog->setNameFilters({tx("Photos and movies (*.jpg *.jpeg *.png *.tif *.tiff *.gif *.webp "
                               "*.heic *.heif *.avif *.mov *.mp4 *.m4v *.avi *.mkv *.webm *.mpg "
                               "*.mpeg *.3gp *.JPG *.JPEG)"),
                            tx("All files (*)")});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, &ExportWindow::addPaths);
    dialog->open();
}

// The common entry for files from the dialog, the grid and drops on the window. The names go into
// the paths as UTF-8.
void ExportWindow::addPaths(const QStringList& paths) {
    std::vector<fs::path> files;
    for (const auto& p : paths) files.emplace_back(p.toStdString());
    selection_->addFiles(files);
}

// The order is fixed: typed text is applied, then the selection is prepared, then the controller
// is clicked. Text applied after prepareExport() could miss the export.
void ExportWindow::exportPressed() {
    // Tested here too, since the selection's exportNow hook also calls this without going through
    // the button and its enabled state.
    if (!selection_->canExport()) return;
    // What is typed but not yet a chip or not yet applied is part of the export. Only that:
    // the fields of several photos show none of their values, so writing the fields back
    // unasked would wipe every selected photo's keywords.
    if (!keywords_->lineEdit()->text().trimmed().isEmpty()) keywords_->commitTyped();
    // Leaving the field would normally end the editing, but an export started by a shortcut or a
    // hook leaves the focus where it is.
    if (caption_->hasFocus()) view_->captionField.userEndEditing();
    selection_->prepareExport();
    controller_->clickExport();
    afterExportClick();
}

// Called after each attempt, whether or not it led to a run. It goes on only when the controller
// is exporting and the selection does not yet know of a run, so a refused click changes nothing
// and a run gets one progress dialog.
void ExportWindow::afterExportClick() {
    if (!controller_->exporting() || selection_->exportRunning()) return;
    selection_->exportStarted();
    // The status line, the plan and Export lie outside the body and are not turned off by this.
    body_->setEnabled(false);
    runTimer_.start();
    progress_ = new ProgressDialog(*controller_, this);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    connect(progress_, &ProgressDialog::ended, this, &ExportWindow::onExportEnded);
    // Shown, not opened: open() would make it window-modal.
    progress_->show();
}

// Hands the selection a continuation instead of reading a result, so the selection can finish its
// own work, even at a later time, before the window comes back to life. By then the window may be
// gone, hence the guarded pointer.
void ExportWindow::onExportEnded() {
    QPointer<ExportWindow> self(this);
    runTimer_.stop();
    selection_->exportEnded([self](bool close) {
        if (!self) return;
        self->body_->setEnabled(true);
        // Sent after the body is on again, so a listener finds the window usable, and before a
        // close that was asked for during the run.
        emit self->exportEnded();
        if (close) {
            // The cancel's tidy-up is queued; run it now, before the window goes.
            self->controller_->tidyUp();
            // Passes through closeEvent() once more, so the selection is asked again and has the
            // last word.
            self->close();
        }
    });
}

void ExportWindow::closeEvent(QCloseEvent* event) {
    using Answer = SelectionController::CloseAnswer;
    Answer answer = selection_->closeRequested();
    if (answer == Answer::Close) {
        event->accept();
        return;
    }
    // The box below does not block, so its answer comes long after this event is over. The close
    // is refused now and, if the user agrees, started afresh later.
    event->ignore();
    if (answer == Answer::Wait) return;  // already stopping; the window closes when it has
    auto* box = new QMessageBox(QMessageBox::Question, tx("An export is running"),
                                tx("Stop the export and close?"), QMessageBox::NoButton, this);
    box->setInformativeText(tx("Photos already uploaded stay on SmugMug."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* stop = box->addButton(tx("Stop and Close"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(tx("Keep Exporting"), QMessageBox::RejectRole);
    // Enter keeps the export going, and the reject role gives Escape the same meaning, so stopping
    // takes a deliberate choice.
    box->setDefaultButton(keep);
    box->setObjectName(QStringLiteral("closeDuringExport"));
    fitTitle(box);
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
        if (clicked != stop) return;
        // True means that the window can close without a cancel. Otherwise the export is cancelled
        // below and the close has to wait for onExportEnded().
        if (selection_->stopAndClose()) {
            // Queued: the box that asked is still being answered.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            return;
        }
        // Pressing the dialog's own button also puts the dialog in its cancelled state, with its
        // message and its different test for the end. Cancelling only at the controller would
        // leave it waiting for the record to close. If it was pressed before, the button is
        // disabled and the click does nothing.
        if (progress_)
            progress_->cancelButton()->click();
        else
            controller_->cancelExport();
    });
    box->open();
}

// Takes any drag that carries URLs, remote ones included; which of them are files on this machine
// is sorted out at the drop.
void ExportWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ExportWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    // Links to other places are passed over: two files dropped together with a web address add two
    // photos, and a web address alone adds none.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (!paths.isEmpty()) addPaths(paths);
    event->acceptProposedAction();
}

}  // namespace trovel::gui
