// The window's dialogs.
#include "dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

#include "api/trovel_errors.h"
#include "app/trovel_base.h"
#include "binders.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/notification_center.h"
#include "settings/account_preferences.h"
#include "settings/preferences.h"

namespace trovel::gui {

namespace {
QString tx(const char* english) {
    return qs(localized(english));
}

// Runs work on a pool thread and then done on the GUI thread, if the receiver still exists.
template <typename Work, typename Done>
void offGuiThread(QObject* receiver, Work work, Done done) {
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work, done]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            guard.data() ? guard.data() : QCoreApplication::instance(),
            [guard, done, result]() mutable {
                if (guard) done(result);
            },
            Qt::QueuedConnection);
    });
}
}  // namespace

void QtAlertPresenter::present(const Alert& alert, Completion completion) {
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Trovel"));
    box->setText(qs(alert.messageText));
    box->setInformativeText(qs(alert.informativeText));
    box->setAccessibleName(qs(alert.messageText));
    std::vector<QAbstractButton*> buttons;
    auto titles =
        alert.buttonTitles.empty() ? std::vector<std::string>{localized("OK")} : alert.buttonTitles;
    for (size_t i = 0; i < titles.size(); ++i) {
        auto role = i == 0 ? QMessageBox::AcceptRole
                           : (i == 1 ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
        QPushButton* b = box->addButton(qs(titles[i]), role);
        if (i == 0) box->setDefaultButton(b);
        buttons.push_back(b);
    }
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

ProgressDialog::ProgressDialog(ZTTroveliPhotoController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
    setWindowTitle(tx("Exporting to SmugMug"));
    setWindowModality(Qt::WindowModal);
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
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    cancel_->setAccessibleName(tx("Cancel the export"));
    layout->addWidget(message_);
    layout->addWidget(bar_);
    layout->addWidget(count_);
    layout->addWidget(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (cancelled_) return;
        cancelled_ = true;
        cancel_->setEnabled(false);
        message_->setText(tx("Cancelling\u2026"));
        controller_.cancelExport();
    });
    // Escape is Cancel, never a silent close that leaves the run going.
    connect(this, &QDialog::rejected, this, [this] {
        if (!runEnded()) {
            cancel_->click();
            open();
        }
    });
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &ProgressDialog::poll);
    timer_.start();
    poll();
}

bool ProgressDialog::runEnded() const {
    auto& c = controller_;
    auto manager = c.uploadManager();
    if (cancelled_)
        return !c.exporting() || !manager ||
               manager->uploadCount() >= manager->totalNumberOfImages() || c.progressClosed();
    return c.progressClosed() && !c.exporting();
}

void ProgressDialog::poll() {
    controller_.lockProgress();
    ExportProgress p = *controller_.progress();
    controller_.unlockProgress();
    if (!cancelled_) message_->setText(qs(p.message));
    if (p.indeterminateProgress || p.totalItems == 0) {
        bar_->setRange(0, 0);
    } else {
        // The bar counts in kilobytes, so a large file stays within int.
        bar_->setRange(0, static_cast<int>(p.totalItems / 1024 + 1));
        bar_->setValue(static_cast<int>(std::min(p.currentItem, p.totalItems) / 1024));
    }
    if (auto manager = controller_.uploadManager()) {
        int64_t total = manager->totalNumberOfImages();
        int64_t current = std::min(manager->uploadCount() + 1, total);
        count_->setText(qs(format(localized("photo %d of %d"), current, total)));
    }
    if (runEnded()) {
        timer_.stop();
        bar_->setRange(0, 1);
        bar_->setValue(1);
        done(QDialog::Accepted);
        emit ended();
    }
}

ErrorListDialog::ErrorListDialog(std::shared_ptr<ZTTrovelErrorViewController> controller,
                                 QWidget* parent)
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
    bindTable(table_, controller_->errorTable);
    // A list to read, not to pick from.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setCurrentIndex({});
    table_->resizeColumnToContents(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(tx("Close the list"));
    layout->addWidget(intro);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    int width = std::clamp(table_->horizontalHeader()->length() + 40, 420, 900);
    resize(width, std::clamp(table_->verticalHeader()->length() + 140, 200, 600));
    auto c = controller_;
    connect(buttons, &QDialogButtonBox::accepted, this, [c] { c->done(); });
    bindShown(this, controller_->windowShown, [c] { c->done(); });
}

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

LoginDialog::LoginDialog(std::shared_ptr<ZTSmugmugSession> session, QWidget* parent)
    : QDialog(parent), session_(std::move(session)) {
    setWindowTitle(tx("Log in to SmugMug"));
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(tx("Asking SmugMug for an approval page\u2026"), this);
    status_->setWordWrap(true);
    status_->setMinimumWidth(480);
    address_ = new QLineEdit(this);
    address_->setReadOnly(true);
    address_->setAccessibleName(tx("Approval address"));
    address_->setPlaceholderText(tx("The approval page's address"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    continue_ = buttons->addButton(tx("Continue"), QDialogButtonBox::AcceptRole);
    continue_->setEnabled(false);
    continue_->setDefault(true);
    layout->addWidget(status_);
    layout->addWidget(address_);
    layout->addWidget(buttons);
    // The wrapped text's height counts, so nothing is cut off.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(continue_, &QPushButton::clicked, this, [this] { finish(); });
    setAttribute(Qt::WA_DeleteOnClose);
    begin();
}

void LoginDialog::begin() {
    auto session = session_;
    offGuiThread(
        this,
        [session] {
            session->beginAuthentication();
            auto error = session->oauthError();
            return std::make_pair(
                error ? std::optional<std::string>(errorAlertFor(*error).message) : std::nullopt,
                session->authorizationUrl());
        },
        [this](const std::pair<std::optional<std::string>, std::string>& result) {
            if (result.first) {
                status_->setText(qs(*result.first));
                return;
            }
            address_->setText(qs(result.second));
            address_->setCursorPosition(0);
            status_->setText(
                tx("Approve Trovel's access in the browser that opened, then press Continue."));
            continue_->setEnabled(true);
            adjustSize();
        });
}

void LoginDialog::finish() {
    continue_->setEnabled(false);
    status_->setText(tx("Checking the access\u2026"));
    auto session = session_;
    offGuiThread(
        this,
        [session]() -> std::optional<std::string> {
            session->requestAccessToken();
            if (auto error = session->oauthError()) return errorAlertFor(*error).message;
            Error error;
            if (!session->checkAccess(&error)) return errorAlertFor(error).message;
            if (!session->storeAccessToken(&error)) return error.localizedDescription();
            ZTTrovelAccountPreferences record;
            record.setConnectionKey(session->key());
            ZTTrovelPreferences::sharedDefaults()->setAccountDetails(record, *session->userName());
            return std::nullopt;
        },
        [this](const std::optional<std::string>& problem) {
            if (problem) {
                status_->setText(qs(*problem) + "\n" +
                                 tx("Approve the access in the browser, then log in again."));
                return;
            }
            NotificationCenter::defaultCenter().post(LoginNotification);
            accept();
        });
}

NewGalleryDialog::NewGalleryDialog(std::shared_ptr<ZTSmugmugSession> session, QWidget* parent)
    : QDialog(parent), session_(std::move(session)) {
    setWindowTitle(tx("New Gallery"));
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    title_ = new QLineEdit(this);
    title_->setAccessibleName(tx("Gallery title"));
    form->addRow(tx("Title:"), title_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* create = buttons_->addButton(tx("Create"), QDialogButtonBox::AcceptRole);
    create->setDefault(true);
    create->setEnabled(false);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addWidget(buttons_);
    setMinimumWidth(380);
    connect(title_, &QLineEdit::textChanged, create,
            [create](const QString& t) { create->setEnabled(!t.trimmed().isEmpty()); });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, [this, create] {
        create->setEnabled(false);
        status_->setText(tx("Creating the gallery\u2026"));
        auto session = session_;
        std::string title = title_->text().trimmed().toStdString();
        offGuiThread(
            this,
            [session, title] {
                Error error;
                auto album = ZTSmugMugAlbum::createAlbumForSession(session, title, nullptr, &error);
                return std::make_pair(album, album ? std::string() : errorAlertFor(error).message);
            },
            [this, create](const std::pair<std::shared_ptr<ZTSmugMugAlbum>, std::string>& r) {
                if (!r.first) {
                    status_->setText(qs(r.second));
                    create->setEnabled(true);
                    return;
                }
                session_->addAlbum(r.first);
                NotificationCenter::defaultCenter().post(AlbumAddedNotification, r.first);
                accept();
            });
    });
}

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tx("Preferences"));
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto p = ZTTrovelPreferences::sharedDefaults();
    auto* layout = new QVBoxLayout(this);
    struct Choice {
        const char* title;
        const char* key;
        bool value;
        const char* notification;
    } choices[] = {
        {"Show galleries as a list", kTrovelShowGalleriesAsListKey, p->showGalleriesAsList(),
         GalleryMenuFormatChangeNotification},
        {"Replace photos exported before", kTrovelReplaceExistingKey,
         p->shouldReplaceExistingImages(), ReplaceOrDuplicateChangeNotification},
        {"Open the gallery in the browser after an export", kTrovelOpenSmugMugAfterExportKey,
         p->shouldOpenSmugMug(), nullptr},
        {"Log in automatically", kTrovelAutoLoginKey, p->shouldLoginAutomatically(), nullptr},
        {"Check for updates", kTrovelCheckForUpdatesKey, p->checkForUpdates(), nullptr},
    };
    for (const auto& c : choices) {
        auto* box = new QCheckBox(tx(c.title), this);
        box->setChecked(c.value);
        box->setAccessibleName(box->text());
        std::string key = c.key;
        const char* note = c.notification;
        connect(box, &QCheckBox::toggled, this, [key, note](bool on) {
            ZTTrovelPreferences::sharedDefaults()->setObject(on, key);
            if (note) NotificationCenter::defaultCenter().post(note);
        });
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace trovel::gui
