// The window's small windows: progress, the error list and the account manager; and the alert
// presenter over message boxes. The login, new-gallery and preferences sheets are in sheets/.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/account_manager_controller.h"
#include "app/iphoto_controller.h"
#include "platform/ui/alert_presenter.h"

class QDialogButtonBox;
class QLabel;
class QMessageBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace trovel::gui {

class ThumbnailLoader;

// Widens the box to its title as the title bar shows it (with the program's name), beside the
// bar's icon and buttons: a message box sizes to its texts only, and the window manager would
// cut a longer title short ("An export i… ng").
void fitTitle(QMessageBox* box);

// Alerts as window-modal message boxes over the window given.
class QtAlertPresenter : public AlertPresenter {
public:
    void setParentWindow(QWidget* window) { window_ = window; }
    void present(const Alert& alert, Completion completion) override;

private:
    QPointer<QWidget> window_;
};

// Reads the progress record under its lock every 100 ms, as the host's progress display does.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(ZTTroveliPhotoController& controller, QWidget* parent);

    // Whether the run is over: the record closed, or, after a cancel, the uploads stopped.
    bool runEnded() const;
    QPushButton* cancelButton() const { return cancel_; }
    void poll();

signals:
    void ended();

private:
    ZTTroveliPhotoController& controller_;
    QLabel* message_;
    QProgressBar* bar_;
    QLabel* count_;
    QLabel* figures_;
    QPushButton* cancel_;
    QTimer timer_;
    bool cancelled_ = false;
};

// The photos a run could not export, each by its thumbnail (the grid's, from thumbnails), its
// file, its title and the reason; OK finishes the run, Try These Again exports them again.
class ErrorListDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kThumbnailSide = 64;

    ErrorListDialog(std::shared_ptr<ZTTrovelErrorViewController> controller,
                    ThumbnailLoader* thumbnails, QWidget* parent);
    QTableView* table() const { return table_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }

private:
    std::shared_ptr<ZTTrovelErrorViewController> controller_;
    QTableView* table_;
    QPushButton* tryAgain_;
};

class AccountManagerDialog : public QDialog {
    Q_OBJECT
public:
    AccountManagerDialog(ZTAccountManagerViewController& controller, QWidget* parent);
    QTableView* table() const { return table_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* doneButton() const { return done_; }

private:
    QTableView* table_;
    QPushButton* remove_;
    QPushButton* done_;
};

}  // namespace trovel::gui
