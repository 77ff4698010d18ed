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
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace trovel::gui {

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

class ErrorListDialog : public QDialog {
    Q_OBJECT
public:
    ErrorListDialog(std::shared_ptr<ZTTrovelErrorViewController> controller, QWidget* parent);
    QTableView* table() const { return table_; }

private:
    std::shared_ptr<ZTTrovelErrorViewController> controller_;
    QTableView* table_;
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
