// The account manager's and the error list's logic over their control models.
#include "app/account_manager_controller.h"

#include "app/trovel_base.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "settings/preferences.h"

namespace trovel {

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
        tableView.selectRow(accounts_.empty() ? std::nullopt : std::optional<size_t>(0));
        sheetShown.setOn(true);
    }
    return made;
}

void ZTAccountManagerViewController::removeAccount() {
    auto row = tableView.selectedRow();
    if (!row || *row >= accounts_.size()) return;
    TROVEL_LOG_INFO("Remove account %d %@", static_cast<int>(*row), accounts_[*row]);
    ZTTrovelPreferences::sharedDefaults()->removeDetailsForAccount(accounts_[*row]);
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(*row));
    reload();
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
    controller->errorTable.setColumns({localized("Photo"), localized("Reason")});
    controller->setErrorStore(std::move(store));
    return controller;
}

void ZTTrovelErrorViewController::setErrorStore(std::shared_ptr<ZTTrovelErrorStore> store) {
    errorStore_ = std::move(store);
    std::vector<std::vector<std::string>> rows;
    if (errorStore_)
        for (const auto& e : errorStore_->errors()) {
            std::string photo = e->imageDetails() ? e->imageDetails()->versionName() : "";
            if (photo.empty() && e->imageDetails()) photo = e->imageDetails()->imageUID();
            rows.push_back({photo, e->errorMessage()});
        }
    errorTable.setRows(std::move(rows));
}

void ZTTrovelErrorViewController::show() {
    resumed_ = false;
    windowShown.setOn(true);
}

void ZTTrovelErrorViewController::done() {
    windowShown.setOn(false);
    if (resumed_) return;
    resumed_ = true;
    auto controller = mainController_.lock();
    if (!controller) return;
    MainQueue::main().async([controller] { controller->finished(); });
}

}  // namespace trovel
