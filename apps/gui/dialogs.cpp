// The window's dialogs.
#include "dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "api/trovel_errors.h"
#include "app/trovel_base.h"
#include "binders.h"
#include "photo_grid.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/notification_center.h"
#include "settings/preferences.h"

namespace trovel::gui {

namespace {
// Shows alerts as message boxes and builds the progress, error-list and account dialogs. The error
// list and the account dialog are opened and closed by their controllers' models, and their
// buttons only call the controllers. The progress dialog has no such model: a timer polls the
// shared record, copies it under its lock, redraws from the copy and ends the dialog itself. A
// cancel changes both what the poll shows and how it decides that the run is over.
QString tx(const char* english) {
    return qs(localized(english));
}

}  // namespace

// Works by adding a spacer of no height in a new last row across all columns, whose minimum width
// the layout must respect. The title has to be set before the call, since it is measured here. A
// box whose layout is not a grid is left as it is.
void fitTitle(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) return;
    // Title bars set their text bold, most a little larger than the dialog's.
    QFont font = box->font();
    // Measured bold so the estimate errs on the wide side of a plain title bar.
    font.setBold(true);
    QFontMetrics metrics(font);
    QString shown = box->windowTitle();
    QString name = QGuiApplication::applicationDisplayName();
    // The display name is added only where the title does not already end in it, so a title
    // carrying it is not measured with the name twice.
    if (!name.isEmpty() && !shown.endsWith(name)) shown += QStringLiteral(" \u2014 ") + name;
    // The bar's icon and three buttons, each about a line high, and its margins.
    int width = metrics.horizontalAdvance(shown) * 11 / 10 + 5 * metrics.height();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Returns at once, because open() does not block; the answer comes later through completion, which
// runs once per box. It gets the index of the button in alert.buttonTitles, or kNoButton when the
// box closes without one. With no titles given, the single OK button is index 0.
void QtAlertPresenter::present(const Alert& alert, Completion completion) {
    // Over the sheet that is up (the alert is about it), else over the window.
    QWidget* parent = window_;
    // Only a modal widget whose direct parent is this window counts; with another one active, the
    // box still goes over the window.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && window_ && modal->parentWidget() == window_)
        parent = modal;
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Trovel"));
    box->setText(qs(alert.messageText));
    box->setInformativeText(qs(alert.informativeText));
    box->setAccessibleName(qs(alert.messageText));
    fitTitle(box);
    std::vector<QAbstractButton*> buttons;
    auto titles =
        alert.buttonTitles.empty() ? std::vector<std::string>{localized("OK")} : alert.buttonTitles;
    for (size_t i = 0; i < titles.size(); ++i) {
        // The first title accepts, the second rejects and later ones are destructive. Qt orders
        // buttons on screen by role and platform, so the index is found from the list of pointers
        // and not from the position.
        auto role = i == 0 ? QMessageBox::AcceptRole
                           : (i == 1 ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
        QPushButton* b = box->addButton(qs(titles[i]), role);
        if (i == 0) box->setDefaultButton(b);
        buttons.push_back(b);
    }
    // A click emits buttonClicked and then finished as well. Both handlers share this flag, so the
    // second one to run does nothing; without it completion would be called twice.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(
        box, &QMessageBox::buttonClicked, box,
        [buttons, completion, answered](QAbstractButton* clicked) {
            if (*answered) return;
            *answered = true;
            auto it = std::find(buttons.begin(), buttons.end(), clicked);
            completion(it == buttons.end() ? kNoButton : static_cast<int>(it - buttons.begin()));
        });
    QObject::connect(box, &QDialog::finished, box, [completion, answered] {
        if (*answered) return;
        *answered = true;
        completion(kNoButton);
    });
    box->open();
}

// The button box's own rejected signal is not connected, so pressing Cancel does not close the
// dialog: it stays up until poll() finds the run over. The poll at the end fills the labels and
// the bar without waiting for the timer's first tick.
ProgressDialog::ProgressDialog(ZTTroveliPhotoController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
    setWindowTitle(tx("Exporting to SmugMug"));
    // Not modal: a modal sheet would swallow the window's close box, which must ask whether to
    // stop the export. The window turns its pane off meanwhile instead.
    setWindowModality(Qt::NonModal);
    setAccessibleName(tx("Export progress"));
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setMinimumWidth(420);
    message_->setAccessibleName(tx("Progress message"));
    bar_ = new QProgressBar(this);
    bar_->setAccessibleName(tx("Progress"));
    bar_->setTextVisible(false);
    count_ = new QLabel(this);
    count_->setAccessibleName(tx("Photo count"));
    figures_ = new QLabel(this);
    figures_->setAccessibleName(tx("Whole export"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    cancel_->setAccessibleName(tx("Cancel the export"));
    layout->addWidget(message_);
    layout->addWidget(bar_);
    layout->addWidget(count_);
    layout->addWidget(figures_);
    layout->addWidget(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (cancelled_) return;
        // Set before cancelExport(), as poll() and runEnded() both read it: from here on the
        // record's message no longer replaces the one set below.
        cancelled_ = true;
        cancel_->setEnabled(false);
        message_->setText(tx("Cancelling\u2026"));
        controller_.cancelExport();
    });
    // Escape is Cancel, never a silent close that leaves the run going.
    connect(this, &QDialog::rejected, this, [this] {
        if (!runEnded()) {
            cancel_->click();
            show();
        }
    });
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &ProgressDialog::poll);
    timer_.start();
    poll();
}

bool ProgressDialog::runEnded() const {
    auto& c = controller_;
    // After a cancel, once the run book is closed: each photo then has its state.
    if (cancelled_) return !c.exporting();
    // Both conditions are needed: a closed record while exporting() is still true keeps the dialog
    // up.
    return c.progressClosed() && !c.exporting();
}

// Everything is drawn from the copy, so the lock is held for the copying alone and not while
// widgets repaint. The end is tested last, after the labels have taken their final figures.
void ProgressDialog::poll() {
    controller_.lockProgress();
    ExportProgress p = *controller_.progress();
    controller_.unlockProgress();
    if (!cancelled_) message_->setText(qs(p.message));
    // While SmugMug has asked to wait nothing moves: the bar says the run is busy, not stuck.
    if (p.indeterminateProgress || p.totalItems == 0 || p.waitSeconds > 0) {
        // A range of 0 to 0 is how QProgressBar shows an indeterminate bar.
        bar_->setRange(0, 0);
    } else {
        // The bar counts in kilobytes, so a large file stays within int.
        bar_->setRange(0, static_cast<int>(p.totalItems / 1024 + 1));
        // The current count is held to the total, so a count that runs past it cannot push the
        // value out of range.
        bar_->setValue(static_cast<int>(std::min(p.currentItem, p.totalItems) / 1024));
    }
    // Without an upload manager both labels keep what they last showed.
    if (controller_.uploadManager()) {
        count_->setText(qs(controller_.runBook().progressCount(cancelled_)));
        figures_->setText(qs(controller_.wholeRunText()));
    }
    if (runEnded()) {
        // The timer stops first so that no later tick emits ended() again. The range of 0 to 1
        // then fills the bar, even one that was indeterminate until now.
        timer_.stop();
        bar_->setRange(0, 1);
        bar_->setValue(1);
        done(QDialog::Accepted);
        emit ended();
    }
}

// The table is bound first, then the columns are sized, and the window's size is taken from the
// result, so that order matters.
ErrorListDialog::ErrorListDialog(std::shared_ptr<ZTTrovelErrorViewController> controller,
                                 ThumbnailLoader* thumbnails, QWidget* parent)
    : QDialog(parent), controller_(std::move(controller)) {
    setWindowTitle(tx("Photos not exported"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tx("These photos could not be exported:"), this);
    table_ = new QTableView(this);
    table_->setAccessibleName(tx("Photos and reasons"));
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(true);
    table_->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    table_->verticalHeader()->setDefaultSectionSize(kThumbnailSide + 8);
    QPixmap placeholder(kThumbnailSide, kThumbnailSide);
    placeholder.fill(palette().color(QPalette::Midlight));
    auto* adapter =
        bindTable(table_, controller_->errorTable,
                  [thumbnails, placeholder](const ui::TextTableModel::Picture& p) {
                      // With no loader, or a picture not made yet, the row gets the grey
                      // placeholder. When the loader emits ready, the adapter redraws the row and
                      // this function is asked again.
                      const QPixmap* made =
                          thumbnails ? thumbnails->pixmap(p.key, qs(p.file), p.movie) : nullptr;
                      return made ? *made : placeholder;
                  });
    if (thumbnails)
        connect(thumbnails, &ThumbnailLoader::ready, adapter, &TableAdapter::pictureReady);
    // A list to read, not to pick from: Tab goes on to the buttons instead of from cell to cell.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setTabKeyNavigation(false);
    // Without a selection a cell can still be the current one, so that is cleared too.
    table_->setCurrentIndex({});
    table_->resizeColumnToContents(0);
    table_->resizeColumnToContents(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setAccessibleName(tx("Close the list"));
    ok->setDefault(true);
    tryAgain_ = buttons->addButton(tx("Try These Again"), QDialogButtonBox::ActionRole);
    tryAgain_->setAccessibleName(tx("Export these photos again"));
    // Keeps this button from becoming the default when it has the focus; OK stays the one that
    // Enter presses.
    tryAgain_->setAutoDefault(false);
    layout->addWidget(intro);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    // Columns 700 wide give 740, while 300 is raised to 520 and 1200 held to 960. Three rows of 72
    // give a height of 216 + 140 = 356.
    int width = std::clamp(table_->horizontalHeader()->length() + 40, 520, 960);
    resize(width, std::clamp(table_->verticalHeader()->length() + 140, 220, 640));
    auto c = controller_;
    // The closures hold their own reference to the controller, so it lasts as long as they do,
    // even when the window has moved on to another one.
    connect(buttons, &QDialogButtonBox::accepted, this, [c] { c->done(); });
    bindButton(tryAgain_, controller_->tryAgainButton, [c] { c->tryAgain(); });
    bindShown(this, controller_->windowShown, [c] { c->done(); });
}

// The closures keep a plain reference to the controller, which must therefore outlive the dialog.
// Done, Escape and the close box all end in the same controller.done().
AccountManagerDialog::AccountManagerDialog(ZTAccountManagerViewController& controller,
                                           QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tx("Accounts"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableView(this);
    table_->setAccessibleName(tx("Accounts"));
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    bindTable(table_, controller.tableView);
    // Remove stands apart from Done, on the left, so it is never pressed for the other.
    auto* row = new QHBoxLayout;
    remove_ = new QPushButton(tx("Remove"), this);
    remove_->setAccessibleName(tx("Remove the selected account"));
    auto* buttons = new QDialogButtonBox(this);
    done_ = buttons->addButton(tx("Done"), QDialogButtonBox::AcceptRole);
    done_->setDefault(true);
    row->addWidget(remove_);
    row->addStretch(1);
    row->addWidget(buttons);
    bindButton(remove_, controller.removeButton, [&controller] { controller.removeAccount(); });
    connect(done_, &QPushButton::clicked, this, [&controller] { controller.done(); });
    layout->addWidget(new QLabel(tx("The SmugMug accounts Trovel knows:"), this));
    layout->addWidget(table_);
    layout->addLayout(row);
    resize(360, 280);
    bindShown(this, controller.sheetShown, [&controller] { controller.done(); });
}

}  // namespace trovel::gui
