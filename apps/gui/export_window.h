// The export window: the export pane (accounts, galleries, the sheets' buttons, version), the
// review grid with its detail panel, and Export with its progress, error list and account
// manager. Every control is bound to a control model of the coordinator or the review view.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/account_manager_controller.h"
#include "app/image_view_controller.h"
#include "app/selection/selection_controller.h"
#include "app/sheet_registry.h"
#include "dialogs.h"
#include "sheets/create_gallery_sheet.h"
#include "sheets/login_sheet.h"
#include "sheets/preferences_sheet.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QCheckBox;
class QSlider;
class QToolButton;

namespace trovel::gui {

class PhotoGridView;
class PhotoListModel;
class ThumbnailLoader;
class TokenField;

// The coordinator with its records settable (the selection's merges set them).
using GuiController = SelectionCoordinator;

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
    bool loading() const { return selection_->loading(); }
    // The host's Export button.
    void exportPressed();
    bool exportRunning() const { return selection_->exportRunning(); }

    GuiController& controller() { return *controller_; }
    SelectionController& selection() { return *selection_; }
    ZTTrovelImageViewController& reviewView() { return *view_; }
    ZTAccountManagerViewController& accountManager() { return accountManager_; }
    PhotoGridView* grid() const { return grid_; }
    ThumbnailLoader* thumbnails() const { return thumbnails_; }
    QToolButton* accountButton() const { return accountButton_; }
    QToolButton* galleryButton() const { return galleryButton_; }
    QToolButton* photoGalleryButton() const { return photoGalleryButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    QToolButton* sortButton() const { return sortButton_; }
    QSlider* zoomSlider() const { return zoomSlider_; }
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
    // One factory per kind of sheet the coordinator shows.
    void registerSheets();
    // A sheet whose controller and view are made at its first showing and kept with the window.
    template <typename View, typename Controller, typename Owner, typename Argument>
    Sheet<Argument> keptSheet(std::shared_ptr<Controller>& controller, QPointer<View>& view,
                              bool (Owner::*show)(Argument));
    void afterExportClick();
    void onExportEnded();
    void refreshPreview();
    void addPhotosDialog();

    SelectionHost host_;
    std::unique_ptr<Exporter> exporter_;
    std::shared_ptr<GuiController> controller_;
    std::shared_ptr<ZTTrovelImageViewController> view_;
    std::shared_ptr<SelectionController> selection_;
    ZTAccountManagerViewController accountManager_;
    std::shared_ptr<ZTTrovelErrorViewController> errorController_;
    ui::ButtonModel addAccountModel_;
    std::vector<std::pair<ui::Observable*, int>> observers_;

    ThumbnailLoader* thumbnails_ = nullptr;
    PhotoListModel* photos_ = nullptr;
    PhotoGridView* grid_ = nullptr;
    QToolButton* accountButton_ = nullptr;
    QToolButton* galleryButton_ = nullptr;
    QToolButton* photoGalleryButton_ = nullptr;
    QToolButton* updateMethodButton_ = nullptr;
    QToolButton* sortButton_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QTimer runTimer_;
    QPushButton* exportButton_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QPlainTextEdit* caption_ = nullptr;
    TokenField* keywords_ = nullptr;
    QLabel* preview_ = nullptr;
    QWidget* body_ = nullptr;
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

    bool photoMenuQueued_ = false;
};

}  // namespace trovel::gui
