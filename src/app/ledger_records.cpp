// What the ledger gives the records and what an accepted photo writes to it.
#include "app/ledger_records.h"

#include "platform/log.h"
#include "settings/preferences.h"
#include "upload/upload_request.h"

namespace trovel {

void applyLedger(const UploadLedger& ledger, const std::string& account,
                 const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records) {
    for (const auto& record : records) {
        if (record->imageUID().empty()) {
            continue;
        }
        auto row = ledger.find(account, record->imageUID());
        if (!row || row->imageId == 0) {
            continue;
        }
        auto image = record->smugMugImage();
        image->setImageId(row->imageId);
        image->setKey(row->imageKey);
        image->setUrl(row->url);
        record->setOriginalAlbumId(row->albumId);
        if (!row->md5.empty()) {
            record->setCurrentMD5Sum(row->md5);
        }
    }
}

std::string serviceFileName(const ZTSmugMugImageObject& record) {
    return ZTSmugMugUploadRequest::headerFileName(
        record, ZTTrovelPreferences::sharedDefaults()->filenameFormat());
}

std::optional<LedgerEntry> ledgerEntryFor(const std::string& account,
                                          ZTSmugMugImageObject& record) {
    const auto& image = record.smugMugImage();
    if (!image || image->imageId() == 0 || record.imageUID().empty()) {
        return std::nullopt;
    }
    LedgerEntry entry;
    entry.account = account;
    entry.source = record.imageUID();
    entry.imageId = image->imageId();
    entry.imageKey = image->key();
    entry.url = image->url();
    entry.albumId = image->albumId();
    // The upload operation renews it only when the service accepts a file.
    entry.md5 = record.currentMD5Sum().value_or(std::string());
    // The recompressed data when it was recompressed, else the file as streamed.
    if (image->hasImageData()) {
        auto data = image->imageData();
        entry.size = data ? data->size() : 0;
    } else {
        entry.size = static_cast<uint64_t>(std::max<int64_t>(record.imageDataSize(), 0));
    }
    try {
        entry.fileName = serviceFileName(record);
    } catch (const std::exception& e) {
        // The upload happened all the same: its row is written without the file name.
        TROVEL_LOG_WARN("No file name for %@: %@", record.imageTitle(), e.what());
    }
    return entry;
}

}  // namespace trovel
