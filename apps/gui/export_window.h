// The export window: the export pane (accounts, galleries, the sheets' buttons, version), the
// review grid with its detail panel, and Export with its progress, error list and account
// manager. Every control is bound to a control model of the coordinator or the review view.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/account_manager_controller.h"
#include "app/image_view_controller.h"
#include "app/iphoto_controller.h"
#include "dialogs.h"
#include "selection_host.h"
#include "sheets/create_gallery_sheet.h"
#include "sheets/login_sheet.h"
#include "sheets/preferences_sheet.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QCheckBox;
class QToolButton;

namespace trovel::gui {

class PhotoGridView;
class PhotoListModel;
class ThumbnailLoader;
class TokenField;

// The controller with the records settable, so photos added later keep the records (and the
// edits) of those already there.
class GuiController : public ZTTroveliPhotoController {
public:
    using ZTTrovelBase::setImageDetails;
    using ZTTroveliPhotoController::ZTTroveliPhotoController;
};

class ExportWindow : public QWidget {
    Q_OBJECT
public:
    explicit ExportWindow(QWidget* parent = nullptr);
    ~ExportWindow() override;

    // Adds files and the supported files of folders; they are read off the GUI thread, and a
    // file that cannot be read is named in a message and left out.
    void addPaths(const QStringList& paths);
    // Files are being added: until every file is read (its metadata in its record) Export
    // waits. The grid shows the photos, with their names as captions, before that.
    bool loading() const { return loading_; }
    // The host's Export button.
    void exportPressed();
    bool exportRunning() const { return exportRunning_; }

    GuiController& controller() { return *controller_; }
    ZTTrovelImageViewController& reviewView() { return *view_; }
    ZTAccountManagerViewController& accountManager() { return accountManager_; }
    PhotoGridView* grid() const { return grid_; }
    ThumbnailLoader* thumbnails() const { return thumbnails_; }
    QToolButton* accountButton() const { return accountButton_; }
    QToolButton* galleryButton() const { return galleryButton_; }
    QToolButton* photoGalleryButton() const { return photoGalleryButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPlainTextEdit* captionEdit() const { return caption_; }
    TokenField* keywordField() const { return keywords_; }
    QLabel* statusLabel() const { return status_; }
    // The plan's count line above Export.
    QLabel* planLabel() const { return plan_; }
    PhotoListModel* photoModel() const { return photos_; }
    ProgressDialog* progressDialog() const { return progress_; }
    ErrorListDialog* errorDialog() const { return errorDialog_; }
    AccountManagerDialog* accountDialog() const { return accountDialog_; }
    // The sheets, made on first use and kept with their controllers.
    LoginSheet* loginSheet() const { return loginSheet_; }
    CreateGallerySheet* createGallerySheet() const { return createGallerySheet_; }
    PreferencesSheet* preferencesSheet() const { return preferencesSheet_; }

signals:
    void filesLoaded();
    void exportEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Exporter;

    void buildPane();
    void connectController();
    void startLoading();
    void mergeSelection(std::unique_ptr<host::LocalFilesHost> host);
    // A photo of the host (of this generation of reads) has been read.
    void photoRead(uint64_t generation, uint32_t index);
    // The photos read since the last call reach their records and the grid.
    void applyReads();
    void finishLoading();
    void afterExportClick();
    void onExportEnded();
    void refreshPhotoMenu();
    void refreshPreview();
    void refreshStatus();
    void addPhotosDialog();
    // At start: the account's interrupted export, offered; once its photos are read and the
    // galleries are in, it goes on.
    void offerResume();
    void continueResume();

    SelectionHost host_;
    // Reading files and waiting for the host's export thread, off the GUI thread.
    QThreadPool workers_;
    std::unique_ptr<Exporter> exporter_;
    std::shared_ptr<GuiController> controller_;
    std::shared_ptr<ZTTrovelImageViewController> view_;
    ZTAccountManagerViewController accountManager_;
    std::shared_ptr<ZTTrovelErrorViewController> errorController_;
    ui::ButtonModel removeModel_, addModel_, exportModel_, addAccountModel_;
    ui::TextFieldModel statusModel_;
    std::vector<std::pair<ui::Observable*, int>> observers_;

    ThumbnailLoader* thumbnails_ = nullptr;
    PhotoListModel* photos_ = nullptr;
    PhotoGridView* grid_ = nullptr;
    QToolButton* accountButton_ = nullptr;
    QToolButton* galleryButton_ = nullptr;
    QToolButton* photoGalleryButton_ = nullptr;
    QToolButton* updateMethodButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QPlainTextEdit* caption_ = nullptr;
    TokenField* keywords_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* plan_ = nullptr;
    QPointer<ProgressDialog> progress_;
    QPointer<ErrorListDialog> errorDialog_;
    QPointer<AccountManagerDialog> accountDialog_;
    std::shared_ptr<ZTLoginSheetController> loginController_;
    std::shared_ptr<ZTCreateGallerySheetController> createGalleryController_;
    std::shared_ptr<ZTTroveliPhotoPreferencesController> preferencesController_;
    QPointer<LoginSheet> loginSheet_;
    QPointer<CreateGallerySheet> createGallerySheet_;
    QPointer<PreferencesSheet> preferencesSheet_;

    std::optional<ZTTrovelBase::InterruptedExport> resume_;
    QStringList queued_;
    bool loading_ = false;
    // Records made before their photo's file was read, by the photo's index in the host.
    std::map<uint32_t, std::shared_ptr<ZTSmugMugImageObject>> unread_;
    std::vector<uint32_t> read_;
    std::set<uint32_t> askedFirst_;
    size_t toRead_ = 0;
    uint64_t readGeneration_ = 0;
    bool readsQueued_ = false;
    std::vector<host::SkippedFile> skipped_;
    bool exportRunning_ = false;
    bool closeAfterExport_ = false;
    bool photoMenuQueued_ = false;
    QString notice_;
};

}  // namespace trovel::gui
