// What the ledger gives the records and what an accepted photo writes to it.
#include "app/ledger_records.h"

#include "platform/log.h"
#include "settings/preferences.h"
#include "upload/upload_request.h"

namespace trovel {

namespace {

// The image key without a v2 serial ("abc1234" of "abc1234-0").
std::string keyStem(const std::string& key) {
    auto dash = key.rfind('-');
    return dash == std::string::npos ? key : key.substr(0, dash);
}

// Whether v2 wrote the row: its image number stands for its key, and the key has a serial.
bool writtenInV2(const LedgerEntry& row) {
    return row.imageKey.find('-') != std::string::npos &&
           numberForKey(keyStem(row.imageKey)) == row.imageId;
}

}  // namespace

void applyLedger(const UploadLedger& ledger, const std::string& account,
                 const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                 ServiceAPI api) {
    for (const auto& record : records) {
        if (record->imageUID().empty()) {
            continue;
        }
        auto row = ledger.find(account, record->imageUID());
        if (!row || row->imageId == 0) {
            continue;
        }
        auto image = record->smugMugImage();
        bool v2Row = writtenInV2(*row);
        if (api == ServiceAPI::V130 && v2Row) {
            // 1.3.0 replaces by a number v2 never gave: only the gallery's listing can say.
            TROVEL_LOG_INFO("%@ was recorded in API v2; looked up before it is sent",
                            record->imageTitle());
            record->setMayBeOnService(true);
            continue;
        }
        if (api == ServiceAPI::V2 && !v2Row) {
            // The key is the image's in both; the gallery's number is 1.3.0's own.
            TROVEL_LOG_INFO("%@ was recorded in API 1.3.0; taken by its key", record->imageTitle());
            image->setImageId(numberForKey(keyStem(row->imageKey)));
            image->setKey(keyStem(row->imageKey) + "-0");
            image->setUrl(row->url);
            if (!row->md5.empty()) record->setCurrentMD5Sum(row->md5);
            continue;
        }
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

void forgetCopiesInMissingGalleries(
    const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
    const ZTSmugmugSession& session) {
    for (const auto& record : records) {
        auto image = record->smugMugImage();
        // The gallery the earlier copy went to, which the history gave as the original.
        uint64_t earlier = record->originalAlbumId() ? record->originalAlbumId() : image->albumId();
        // No gallery known (a copy known by its key): the upload asks the destination.
        if (image->imageId() == 0 || earlier == 0 || session.albumForID(earlier)) {
            continue;
        }
        TROVEL_LOG_WARN(
            "Requested gallery is missing, probably deleted on SmugMug, treating as a new "
            "image");
        record->setReplaceExisting(false);
        image->setAlbumId(0);
        image->setImageId(0);
        // The checksum was of the copy that is gone: nothing to compare a new upload with.
        record->setCurrentMD5Sum(std::nullopt);
        record->setOriginalAlbumId(0);
    }
}

void recordAccepted(UploadLedger* ledger, const std::optional<std::string>& account,
                    ZTSmugMugImageObject& record) {
    auto entry = account ? ledgerEntryFor(*account, record) : std::nullopt;
    if (entry && ledger) {
        ledger->record(*entry);
    }
}

}  // namespace trovel
