// The coordinator's way to the upload ledger: opened on first use from the path set (or the
// default one), once, with what the user must be told about it kept until asked for.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/upload_ledger.h"

namespace trovel {

// Thread-safe.
class LedgerAccess {
public:
    // The ledger, opened the first time ($XDG_DATA_HOME/Trovel/Uploads.sqlite, importing the
    // old history, or the path set); nothing when no database can be had.
    std::shared_ptr<UploadLedger> get();
    // The database file used (set or default).
    std::filesystem::path file();
    // Another file (tests); the next get() opens it.
    void setPath(std::filesystem::path path);
    // What the user is to be told (a damaged file moved aside, a ledger that cannot be used),
    // once.
    std::optional<std::string> takeNotice();

private:
    std::mutex mutex_;
    std::shared_ptr<UploadLedger> ledger_;
    std::filesystem::path path_;
    bool tried_ = false;
    std::optional<std::string> notice_;
};

}  // namespace trovel
