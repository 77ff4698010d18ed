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

// The gallery of that number as the ledger names it: the number and the key the session knows.
LedgerGallery ledgerGalleryOf(const ZTSmugmugSession& session, uint64_t albumId);

// Gives each record what the account uploaded earlier from the same source, before a gallery is
// chosen for it: the most recent row, whatever its gallery (applyRow). The destination (the
// remote record's albumId) stays the user's choice; applyLedgerFor then gives the row of the
// gallery the photo goes to.
void applyLedger(const UploadLedger& ledger, const std::string& account,
                 const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                 ServiceAPI api = ServiceAPI::V130);

// The photo's row for the gallery it goes to, naming the gallery as the destination does (a
// row the other dialect wrote names it by another number). A row the other dialect wrote before
// the ledger kept galleries' keys cannot say which gallery it is of: it is taken as the
// destination's, and the upload checks the gallery holds its image first.
std::optional<LedgerEntry> ledgerRowFor(const UploadLedger& ledger, const std::string& account,
                                        const std::string& source, const LedgerGallery& destination,
                                        ServiceAPI api);

// Gives the record the row (applyRow) of the gallery it goes to. None there: what the record
// had from another gallery's row goes, and the photo is a new image there (a copy the record
// itself knows in that gallery stays).
void applyLedgerFor(const UploadLedger& ledger, const std::string& account,
                    ZTSmugMugImageObject& record, const LedgerGallery& destination, ServiceAPI api);

// Gives the record one row: the image id, key and address on its remote record, the accepted
// checksum as currentMD5Sum and the gallery as originalAlbumId. A row written in the other
// dialect of the service names the image by a number this one does not use, so the image is
// taken by its key (the same in both) with its gallery left unknown: the upload asks the
// destination for the image of that key (and its number there) before a skip or a replacement.
void applyRow(ZTSmugMugImageObject& record, const LedgerEntry& row, ServiceAPI api);

// The row of a photo the service holds now: its id, key, address, gallery (its number and the
// key given), the checksum of what was sent (the record's currentMD5Sum), the size sent and the
// name it was sent under. Nothing for a record without an id or a source.
std::optional<LedgerEntry> ledgerEntryFor(const std::string& account, ZTSmugMugImageObject& record,
                                          const std::string& albumKey);

// Writes the row of a photo the service holds now (ledgerEntryFor), when there are a ledger
// and an account.
void recordAccepted(UploadLedger* ledger, const std::optional<std::string>& account,
                    ZTSmugMugImageObject& record, const std::string& albumKey);

// The galleries are loaded: a record whose earlier copy lay in a gallery the account no longer
// has (deleted on the website) goes up as a new image, its copy forgotten.
void forgetCopiesInMissingGalleries(
    const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
    const ZTSmugmugSession& session);

// The name the service files the photo under (its "X-Smug-FileName"), as the preferences make
// it now.
std::string serviceFileName(const ZTSmugMugImageObject& record);

}  // namespace trovel
