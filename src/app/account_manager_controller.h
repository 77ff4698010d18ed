// The account manager sheet and the error list: the accounts the program knows, with removal,
// and the photos an export could not upload, each handing control back when closed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control_models.h"
#include "platform/ui/view_models.h"
#include "upload/error_store.h"

namespace trovel {

class ZTTrovelBase;

class ZTAccountManagerViewController {
public:
    // -- the sheet's controls --
    ui::TextTableModel tableView;
    ui::ButtonModel removeButton;
    // Whether the sheet is shown; the front end opens and closes its dialog as this says.
    ui::CheckboxModel sheetShown;

    ZTAccountManagerViewController();

    // The names of every stored account. Programming error when null: "Accounts must not be
    // nil". Returns whether the sheet could be made (always, here: its layout is the front
    // end's).
    bool showAccountManagerSheet(const std::vector<std::string>* accounts);
    bool createSheet();
    void removeAccount();
    void done();
    // Posts AccountManagerNotification, then hides the sheet.
    void accountManagerSheetDidEnd(int returnCode);

    const std::vector<std::string>& accounts() const { return accounts_; }

private:
    void reload();

    bool loaded_ = false;
    std::vector<std::string> accounts_;
};

class ZTTrovelErrorViewController {
public:
    using Photos = std::vector<std::shared_ptr<ZTSmugMugImageObject>>;

    // Columns: the photo (its file's name beside its thumbnail, each row's picture), its title,
    // and the reason (the service's own reason after the fixed text).
    ui::TextTableModel errorTable;
    // "Try These Again": on while the run left photos worth sending again and the front end
    // can send them.
    ui::ButtonModel tryAgainButton;
    ui::CheckboxModel windowShown;
    // How the front end exports just these photos, after the run has finished (the window's
    // SelectionController::sendAgain). Without it there is no trying again.
    std::function<void(Photos)> sendAgain;

    static std::shared_ptr<ZTTrovelErrorViewController> initWithErrors(
        std::shared_ptr<ZTTrovelErrorStore> store);

    void setErrorStore(std::shared_ptr<ZTTrovelErrorStore> store);
    const std::shared_ptr<ZTTrovelErrorStore>& errorStore() const { return errorStore_; }
    // The coordinator to resume; not owned.
    void setMainController(std::weak_ptr<ZTTrovelBase> controller) {
        mainController_ = std::move(controller);
    }
    // Fills the table, takes from the coordinator's run book the photos to try again, and shows
    // the window.
    void show();
    // Closes the window, then has the coordinator finish the run on the main thread, once.
    void done();
    // Closes the window and finishes the run as done does, then hands the photos to try again
    // to sendAgain: the run's summary comes first, then the new export's.
    void tryAgain();
    const Photos& photosToTryAgain() const { return toTryAgain_; }

private:
    // The coordinator's finish, once; then next, when the coordinator is still there.
    void resume(std::function<void()> next);

    std::shared_ptr<ZTTrovelErrorStore> errorStore_;
    std::weak_ptr<ZTTrovelBase> mainController_;
    Photos toTryAgain_;
    bool resumed_ = true;
};

}  // namespace trovel
