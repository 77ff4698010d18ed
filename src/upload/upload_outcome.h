// How one photo's upload goes: what is done with it, how each attempt ended, how the photo
// ended, and the two rules between them (the decision and the retry rule), as pure functions.
//
// The photo's outcome is kept on its record (ZTSmugMugImageObject::outcome), written once by
// its upload operation on the main thread before the manager's counters move; the coordinator,
// the upload history and the front ends read it there.
#pragma once

#include <cstdint>

namespace trovel {

// What the operation does with a photo.
enum class UploadDecision {
    NewUpload,     // send the file as a new image
    Replace,       // send the file in place of the service's copy (its id goes with it)
    Skip,          // send nothing: the service's copy has exactly this checksum
    MetadataOnly,  // send no file; change caption, keywords and position of the service's copy
};

// The facts the decision rests on, each known before anything is sent.
struct UploadFacts {
    bool hasServiceId = false;     // the remote record carries the id of an earlier upload
    bool replaceExisting = false;  // the user's per-photo replace choice
    int32_t updateMethod = 0;      // 0 upload, 1 upload then details, 2 details only
    // The checksum of what would be sent equals the one recorded for the service's copy.
    bool sameChecksum = false;
};

// The update method that sends no file.
inline constexpr int32_t kUpdateMethodMetadataOnly = 2;
// The update method that sends the file and nothing else.
inline constexpr int32_t kUpdateMethodUploadOnly = 0;

// Whether the photo only has its details changed; needs no checksum, so it is asked first.
bool isMetadataOnly(const UploadFacts& facts);
// The decision. A matching checksum skips whenever replacing is chosen, with or without an id.
UploadDecision decideUpload(const UploadFacts& facts);
// Whether caption, keywords and position are sent to the service after the file.
bool updatesDetailsAfterUpload(const UploadFacts& facts);

// How one attempt at sending the file ended.
enum class AttemptResult {
    Accepted,         // the service answered ok and named the image
    TransportFailed,  // no answer: no connection, a reset, a time-out
    HttpError,        // an HTTP status of 300 or more
    Refused,          // a JSON answer that is not ok: the service's own reason
    NoValidAnswer,    // status 2xx with a body that is no JSON answer, or ok without an image id
    Unreadable,       // the file to send cannot be read
    NotSent,          // no attempt was made: the file stayed too large, or the step failed
    Cancelled,        // the run was cancelled before the attempt ended
    // The body of an earlier attempt may have reached the service, whose answer was lost, and
    // no look-up of the gallery could say whether it did: not sent again blind.
    Unconfirmed,
};

// At most this many attempts per photo.
inline constexpr int64_t kMaxUploadAttempts = 3;

// The retry rule: only a transport failure is tried again, while retrying is allowed, the run
// is not cancelled and fewer than kMaxUploadAttempts attempts were made. Every other ending
// is final: the service answered (it may even hold the data), or sending again cannot help.
bool shouldRetry(AttemptResult result, int64_t attemptsMade, bool retryAllowed, bool cancelled);

// How a photo ended.
enum class PhotoOutcome {
    Pending,          // not yet dealt with in this run
    Uploaded,         // the service accepted it as a new image
    Replaced,         // the service accepted it in place of its earlier copy
    Skipped,          // the service already holds exactly this copy
    MetadataUpdated,  // no file sent; the service changed the copy's details
    Failed,           // nothing new is held for it; the reason is in the run's error list
    Cancelled,        // the run was cancelled before the photo was dealt with
};

// The photo's outcome after a decision whose file step ended with last (ignored for Skip and
// MetadataOnly); detailsOk says whether the details change of a MetadataOnly photo went
// through. cancelled wins only over a photo that was not yet dealt with.
PhotoOutcome photoOutcome(UploadDecision decision, AttemptResult last, bool detailsOk,
                          bool cancelled);

// Whether the service now holds the copy this run sent (so its checksum is the service's).
inline bool serviceAcceptedFile(PhotoOutcome outcome) {
    return outcome == PhotoOutcome::Uploaded || outcome == PhotoOutcome::Replaced;
}
// Counted as a success in the run's summary.
inline bool isSuccess(PhotoOutcome outcome) {
    return serviceAcceptedFile(outcome) || outcome == PhotoOutcome::MetadataUpdated;
}

// Names for log lines and tests ("uploaded", "replaced", "skipped", "metadata updated",
// "failed", "cancelled", "pending"; "accepted", "transport failure", ...).
const char* describe(PhotoOutcome outcome);
const char* describe(AttemptResult result);
const char* describe(UploadDecision decision);

}  // namespace trovel
