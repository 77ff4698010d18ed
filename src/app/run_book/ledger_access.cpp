// Opening the ledger once for the coordinator.
#include "app/run_book/ledger_access.h"

#include <utility>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

// Opens the upload ledger on the first get() and hands out the same shared pointer afterwards,
// with one mutex over all the state. Opening may leave a notice, which takeNotice() gives out
// once. setPath() drops both ledger and notice, so the next get() opens afresh.
std::shared_ptr<UploadLedger> LedgerAccess::get() {
    std::lock_guard lock(mutex_);
    if (!tried_) {
        // Set before the open, so one that fails is not tried again until setPath() clears the
        // flag.
        tried_ = true;
        Error error;
        std::filesystem::path path = path_.empty() ? UploadLedger::defaultPath() : path_;
        // Only the default file is given the old history; a path that was set gets none.
        std::filesystem::path legacy =
            path_.empty() ? UploadLedger::legacyHistoryPath() : std::filesystem::path();
        ledger_ = UploadLedger::open(path, legacy, &error);
        if (!ledger_) {
            TROVEL_LOG_ERROR("No upload ledger: %@", error);
            // Without it each photo is looked up in its gallery before it is sent.
            notice_ = format(localized("The upload ledger cannot be used (%@): photos "
                                       "uploaded before are checked again on SmugMug."),
                             error.localizedDescription());
        } else if (ledger_->notice()) {
            notice_ = ledger_->notice();
        }
    }
    return ledger_;
}

std::filesystem::path LedgerAccess::file() {
    std::lock_guard lock(mutex_);
    return path_.empty() ? UploadLedger::defaultPath() : path_;
}

void LedgerAccess::setPath(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    ledger_.reset();
    tried_ = false;
    notice_.reset();
}

std::optional<std::string> LedgerAccess::takeNotice() {
    get();
    // Taken only after get() has returned, since get() locks mutex_ too and it is not recursive.
    std::lock_guard lock(mutex_);
    return std::exchange(notice_, std::nullopt);
}

}  // namespace trovel
