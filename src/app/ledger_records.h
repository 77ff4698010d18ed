// Between the upload ledger and the photos' records: what an earlier upload gives a record at
// the start of a run, and the row a photo the service has just accepted writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/service_dialect.h"
#include "api/smugmug_session.h"
#include "app/upload_ledger.h"
#include "upload/image_object.h"

namespace trovel {

// Gives each record what the account uploaded earlier from the same source: the image id,
// key and address on its remote record, the accepted checksum as currentMD5Sum and the gallery
// as originalAlbumId. The destination (the remote record's albumId) stays the user's choice.
// A row written in the other dialect of the service names the image by numbers this one does
// not use: in v2 a 1.3.0 row gives the image by its key, its gallery left unknown (the upload
// checks the destination holds it before a skip or a replacement); in 1.3.0 a v2 row gives
// nothing, and the photo is looked up in its gallery by its checksum before it is sent.
void applyLedger(const UploadLedger& ledger, const std::string& account,
                 const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                 ServiceAPI api = ServiceAPI::V130);

// The row of a photo the service holds now: its id, key, address, gallery, the checksum of
// what was sent (the record's currentMD5Sum), the size sent and the name it was sent under.
// Nothing for a record without an id or a source.
std::optional<LedgerEntry> ledgerEntryFor(const std::string& account, ZTSmugMugImageObject& record);

// Writes the row of a photo the service holds now (ledgerEntryFor), when there are a ledger
// and an account.
void recordAccepted(UploadLedger* ledger, const std::optional<std::string>& account,
                    ZTSmugMugImageObject& record);

// The galleries are loaded: a record whose earlier copy lay in a gallery the account no longer
// has (deleted on the website) goes up as a new image, its copy forgotten.
void forgetCopiesInMissingGalleries(
    const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
    const ZTSmugmugSession& session);

// The name the service files the photo under (its "X-Smug-FileName"), as the preferences make
// it now.
std::string serviceFileName(const ZTSmugMugImageObject& record);

}  // namespace trovel
