// The account manager's and the error list's logic over their control models.
#include "app/account_manager_controller.h"

#include <filesystem>

#include "app/trovel_base.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "settings/preferences.h"

namespace trovel {

// Keeps two small windows in step with their data: a list of accounts that can be removed, and a
// list of the photos an export could not send. The account list works on its own copy of the
// names, and a removal changes the stored preferences, that copy and the table in turn. The error
// window follows a run: setErrorStore fills the rows, show arms the window, and done and tryAgain
// both go through resume, which lets the coordinator finish once per showing.
ZTAccountManagerViewController::ZTAccountManagerViewController() {
    tableView.setColumns({localized("Account")});
    removeButton.setTitle(localized("Remove"));
    removeButton.setEnabled(false);
    tableView.addObserver([this] { removeButton.setEnabled(tableView.selectedRow().has_value()); });
}

bool ZTAccountManagerViewController::createSheet() {
    if (loaded_) return true;
    TROVEL_LOG_DEBUG("Create account manager sheet");
    loaded_ = true;
    return true;
}

bool ZTAccountManagerViewController::showAccountManagerSheet(
    const std::vector<std::string>* accounts) {
    require(accounts != nullptr, "Accounts must not be nil");
    bool made = createSheet();
    if (made) {
        accounts_ = *accounts;
        reload();
        // The rows must be in place before row 0 is picked; an empty list gets an explicit empty
        // selection instead.
        tableView.selectRow(accounts_.empty() ? std::nullopt : std::optional<size_t>(0));
        sheetShown.setOn(true);
    }
    return made;
}

void ZTAccountManagerViewController::removeAccount() {
    auto row = tableView.selectedRow();
    if (!row || *row >= accounts_.size()) return;
    TROVEL_LOG_INFO("Remove account %d %@", static_cast<int>(*row), accounts_[*row]);
    // The preferences come first because the name is read from accounts_, and the erase below
    // takes it away.
    ZTTrovelPreferences::sharedDefaults()->removeDetailsForAccount(accounts_[*row]);
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(*row));
    reload();
    // Keeps the selection at the same place, or on the new last row: removing row 2 of 3 leaves
    // two names, and min(2, 1) selects row 1. The empty check matters, since size() - 1 would wrap
    // around at zero.
    if (!accounts_.empty()) tableView.selectRow(std::min(*row, accounts_.size() - 1));
}

void ZTAccountManagerViewController::done() {
    TROVEL_LOG_INFO("Do cancel");
    accountManagerSheetDidEnd(0);
}

void ZTAccountManagerViewController::accountManagerSheetDidEnd(int) {
    NotificationCenter::defaultCenter().post(AccountManagerNotification);
    sheetShown.setOn(false);
}

void ZTAccountManagerViewController::reload() {
    std::vector<std::vector<std::string>> rows;
    for (const auto& name : accounts_) rows.push_back({name});
    tableView.setRows(std::move(rows));
}

std::shared_ptr<ZTTrovelErrorViewController> ZTTrovelErrorViewController::initWithErrors(
    std::shared_ptr<ZTTrovelErrorStore> store) {
    auto controller = std::make_shared<ZTTrovelErrorViewController>();
    controller->errorTable.setColumns(
        {localized("Photo"), localized("Title"), localized("Reason")});
    controller->tryAgainButton.setTitle(localized("Try These Again"));
    controller->tryAgainButton.setEnabled(false);
    controller->setErrorStore(std::move(store));
    return controller;
}

void ZTTrovelErrorViewController::setErrorStore(std::shared_ptr<ZTTrovelErrorStore> store) {
    errorStore_ = std::move(store);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::optional<ui::TextTableModel::Picture>> pictures;
    if (errorStore_)
        for (const auto& e : errorStore_->errors()) {
            const auto& record = e->imageDetails();
            if (!record) {
                // An error without a photo still adds an empty picture, because rows and pictures
                // are matched by position; skipping it would move later thumbnails up a row.
                rows.push_back({"", "", e->errorMessage()});
                pictures.emplace_back();
                continue;
            }
            // The file tells two photos of one title apart; the title is how the user knows it.
            std::string file = std::filesystem::path(record->imageUID()).filename().string();
            rows.push_back({file, record->versionName(), e->errorMessage()});
            pictures.push_back(ui::TextTableModel::Picture{.key = record->originalIndex(),
                                                           .file = record->imageUID(),
                                                           .movie = record->isMovie()});
        }
    errorTable.setRows(std::move(rows), std::move(pictures));
}

void ZTTrovelErrorViewController::show() {
    // Arms resume for this showing. The flag starts out true, so closing a window that was not
    // shown finishes no run.
    resumed_ = false;
    auto controller = mainController_.lock();
    toTryAgain_ = controller ? controller->runBook().toTryAgain() : Photos{};
    tryAgainButton.setEnabled(!toTryAgain_.empty() && sendAgain != nullptr);
    windowShown.setOn(true);
}

void ZTTrovelErrorViewController::done() {
    resume({});
}

void ZTTrovelErrorViewController::tryAgain() {
    if (!tryAgainButton.enabled()) return;
    tryAgainButton.setEnabled(false);
    // Copies of the callback and the photos go along, because the lambda runs later from the main
    // queue, when the members may have changed.
    resume([send = sendAgain, photos = toTryAgain_] { send(photos); });
}

void ZTTrovelErrorViewController::resume(std::function<void()> next) {
    windowShown.setOn(false);
    // The window is hidden even on a repeated close, but only the first close gets past here.
    if (resumed_) return;
    resumed_ = true;
    auto controller = mainController_.lock();
    if (!controller) return;
    // The captured shared pointer keeps the coordinator alive until the block has run.
    MainQueue::main().async([controller, next = std::move(next)] {
        controller->finished();
        if (next) next();
    });
}

}  // namespace trovel
