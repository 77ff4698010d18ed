// What the ledger gives the records and what an accepted photo writes to it.
#include "app/ledger_records.h"

#include <algorithm>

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

// The image key's stem in the form this dialect names images by: 1.3.0's bare key, v2's key
// with a serial (taken as the first until the gallery's listing says).
std::string keyIn(ServiceAPI api, const std::string& key) {
    return api == ServiceAPI::V2 ? keyStem(key) + "-0" : keyStem(key);
}

}  // namespace

LedgerGallery ledgerGalleryOf(const ZTSmugmugSession& session, uint64_t albumId) {
    return {albumId, session.albumKeyFor(albumId)};
}

void applyRow(ZTSmugMugImageObject& record, const LedgerEntry& row, ServiceAPI api) {
    auto image = record.smugMugImage();
    if (!image || row.imageId == 0) return;
    bool v2Row = writtenInV2(row);
    if ((api == ServiceAPI::V2) != v2Row) {
        // The key is the image's in both; the numbers are the other dialect's own. A number
        // the key stands for keeps the record's id non-zero until the listing gives this
        // dialect's (the same, in v2).
        TROVEL_LOG_INFO("%@ was recorded in API %@; taken by its key", record.imageTitle(),
                        v2Row ? "v2" : "1.3.0");
        image->setImageId(numberForKey(keyStem(row.imageKey)));
        image->setKey(keyIn(api, row.imageKey));
        image->setUrl(row.url);
        record.setOriginalAlbumId(0);
        record.setCurrentMD5Sum(row.md5.empty() ? std::nullopt
                                                : std::optional<std::string>(row.md5));
        return;
    }
    image->setImageId(row.imageId);
    image->setKey(row.imageKey);
    image->setUrl(row.url);
    record.setOriginalAlbumId(row.albumId);
    record.setCurrentMD5Sum(row.md5.empty() ? std::nullopt : std::optional<std::string>(row.md5));
}

void applyLedger(const UploadLedger& ledger, const std::string& account,
                 const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                 ServiceAPI api) {
    for (const auto& record : records) {
        if (record->imageUID().empty()) continue;
        if (auto row = ledger.latest(account, record->imageUID())) applyRow(*record, *row, api);
    }
}

std::optional<LedgerEntry> ledgerRowFor(const UploadLedger& ledger, const std::string& account,
                                        const std::string& source, const LedgerGallery& destination,
                                        ServiceAPI api) {
    auto placed = [&](LedgerEntry row) {
        row.albumId = destination.id;
        row.albumKey = destination.key;
        return std::optional<LedgerEntry>(std::move(row));
    };
    if (auto row = ledger.find(account, source, destination)) return placed(std::move(*row));
    for (const auto& row : ledger.rows(account, source))
        if (row.albumKey.empty() && writtenInV2(row) != (api == ServiceAPI::V2)) return placed(row);
    return std::nullopt;
}

void applyLedgerFor(const UploadLedger& ledger, const std::string& account,
                    ZTSmugMugImageObject& record, const LedgerGallery& destination,
                    ServiceAPI api) {
    auto image = record.smugMugImage();
    if (!image || record.imageUID().empty()) return;
    if (auto row = ledgerRowFor(ledger, account, record.imageUID(), destination, api)) {
        applyRow(record, *row, api);
        return;
    }
    // A copy this window sent there, whose row could not be written, is still known.
    if (image->imageId() == 0 || record.originalAlbumId() == destination.id) return;
    // The earlier copies lie in other galleries: the photo goes where the user said, as a new
    // image there, not as a replacement of one of them.
    TROVEL_LOG_INFO("%@ has no copy in the gallery it goes to: a new upload", record.imageTitle());
    image->setImageId(0);
    image->setKey({});
    image->setUrl({});
    record.setCurrentMD5Sum(std::nullopt);
    record.setReplaceExisting(false);
}

std::string serviceFileName(const ZTSmugMugImageObject& record) {
    return ZTSmugMugUploadRequest::headerFileName(
        record, ZTTrovelPreferences::sharedDefaults()->filenameFormat());
}

std::optional<LedgerEntry> ledgerEntryFor(const std::string& account, ZTSmugMugImageObject& record,
                                          const std::string& albumKey) {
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
    entry.albumKey = albumKey;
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
                    ZTSmugMugImageObject& record, const std::string& albumKey) {
    auto entry = account ? ledgerEntryFor(*account, record, albumKey) : std::nullopt;
    if (entry && ledger) {
        ledger->record(*entry);
    }
}

}  // namespace trovel
