// Rows for the copies a gallery holds, when the ledger has lost them.
#include "app/service_copies.h"

#include <map>

#include "app/ledger_records.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "upload/made_from.h"

namespace trovel {

// Rebuilds lost ledger rows by matching the file names in a gallery to the names photos are sent
// under. The loss test needs both earlier uploads from here and no rows for the account, so one
// surviving row is enough to answer no. The rebuild counts the names in the listing, gathers the
// photos whose name is held once, then writes a row for each name that one photo alone claims.
// Both counts must be complete before the first row is written.
bool ledgerLostUploads(const UploadLedger& ledger, const std::string& account,
                       bool uploadedHereBefore) {
    return uploadedHereBefore && ledger.entries(account).empty();
}

int recordListedCopies(UploadLedger& ledger, const std::string& account,
                       const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                       uint64_t galleryId, const std::vector<SmugMugImageEntry>& listing,
                       const SentChecksum& sentChecksum) {
    // A name two copies share says neither is this photo's.
    std::map<std::string, const SmugMugImageEntry*> byName;
    // Counted beside byName because a repeated name overwrites the pointer there. A listing of
    // a.jpg, a.jpg and b.jpg gives 2 and 1, so only b.jpg can be matched. The pointers lead into
    // listing, which must stay unchanged meanwhile.
    std::map<std::string, int> uses;
    for (const auto& entry : listing) {
        if (entry.fileName.empty()) continue;
        byName[entry.fileName] = &entry;
        ++uses[entry.fileName];
    }
    std::map<std::string, int> claimed;
    std::vector<std::pair<std::shared_ptr<ZTSmugMugImageObject>, std::string>> candidates;
    for (const auto& record : records) {
        const auto& image = record->smugMugImage();
        if (!record->shouldExport() || !image || record->imageUID().empty()) continue;
        // An album id of 0 means the photo has no gallery of its own and counts as bound for
        // galleryId.
        uint64_t gallery = image->albumId() != 0 ? image->albumId() : galleryId;
        if (gallery != galleryId ||
            ledger.find(account, record->imageUID(), LedgerGallery{galleryId, {}}))
            continue;
        std::string name;
        try {
            name = serviceFileName(*record);
        } catch (const std::exception& e) {
            TROVEL_LOG_WARN("No file name for %@: %@", record->imageTitle(), e.what());
            continue;
        }
        // A name the listing lacks counts as 0 here, so it is dropped along with the repeated
        // ones.
        if (uses[name] != 1) continue;
        ++claimed[name];
        candidates.emplace_back(record, name);
    }
    int written = 0;
    for (const auto& [record, name] : candidates) {
        // Two photos sent under one name: which copy is whose cannot be told.
        if (claimed[name] != 1) continue;
        const SmugMugImageEntry& copy = *byName[name];
        LedgerEntry row;
        row.account = account;
        row.source = record->imageUID();
        row.imageId = copy.imageId;
        row.imageKey = copy.key;
        row.url = copy.url;
        row.albumId = galleryId;
        row.md5 = copy.md5Sum;
        row.size = copy.size;
        row.fileName = name;
        // Made from the same source the same way, as the run tells it (RunBook::handedOver).
        auto sent = sentChecksum ? sentChecksum(*record) : std::nullopt;
        auto sum = crypto::md5HexOfFile(record->imageUID());
        // Without either checksum, or when they differ, sourceMd5 stays unset but the row is still
        // written.
        if (sent && sum && *sent == copy.md5Sum) row.sourceMd5 = madeFrom(*sum, renderOf(*record));
        Error error;
        if (!ledger.record(row, &error)) {
            TROVEL_LOG_WARN("Cannot record the copy of %@ found on SmugMug: %@",
                            record->imageTitle(), error);
            continue;
        }
        TROVEL_LOG_INFO("%@ is in its gallery as image %lu; recorded again", record->imageTitle(),
                        copy.imageId);
        ++written;
    }
    return written;
}

}  // namespace trovel
