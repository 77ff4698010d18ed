// The upload decision, the retry rule and the photo's outcome.
#include "upload/upload_outcome.h"

namespace trovel {

// These functions keep no state between calls and work from their arguments alone. Facts known
// before sending become a decision, the end of an attempt is tested for another try, and the
// decision with the last attempt's end becomes the photo's outcome. The describe overloads turn
// the three enums into fixed text.
bool isMetadataOnly(const UploadFacts& facts) {
    return facts.hasServiceId && facts.replaceExisting &&
           facts.updateMethod == kUpdateMethodMetadataOnly;
}

UploadDecision decideUpload(const UploadFacts& facts) {
    // Must come first: with an id, replacing chosen, method 2 and a matching checksum, the next
    // test would also hold, and the details change would be lost to a skip.
    if (isMetadataOnly(facts)) return UploadDecision::MetadataOnly;
    if (facts.replaceExisting && facts.sameChecksum) return UploadDecision::Skip;
    if (facts.hasServiceId && facts.replaceExisting) return UploadDecision::Replace;
    // Also reached with an id when replacing is not chosen, so the photo is sent as a new image.
    return UploadDecision::NewUpload;
}

// The checksum is not looked at, so this can be true for facts that decideUpload answers with
// Skip.
bool updatesDetailsAfterUpload(const UploadFacts& facts) {
    // Any method other than 0 and 2 acts as 1.
    return facts.hasServiceId && facts.replaceExisting &&
           facts.updateMethod != kUpdateMethodUploadOnly &&
           facts.updateMethod != kUpdateMethodMetadataOnly;
}

bool shouldRetry(AttemptResult result, int64_t attemptsMade, bool retryAllowed, bool cancelled) {
    // With the limit at 3, a transport failure after 2 attempts allows another, and after 3 it
    // does not.
    return result == AttemptResult::TransportFailed && retryAllowed && !cancelled &&
           attemptsMade < kMaxUploadAttempts;
}

PhotoOutcome photoOutcome(UploadDecision decision, AttemptResult last, bool detailsOk,
                          bool cancelled) {
    switch (decision) {
        case UploadDecision::Skip:
            return PhotoOutcome::Skipped;
        case UploadDecision::MetadataOnly:
            // Tested before the cancel, so details the service already took still count.
            if (detailsOk) return PhotoOutcome::MetadataUpdated;
            return cancelled ? PhotoOutcome::Cancelled : PhotoOutcome::Failed;
        case UploadDecision::NewUpload:
        case UploadDecision::Replace:
            break;
    }
    // What the service accepted stays accepted, even when the cancel came right after.
    if (last == AttemptResult::Accepted)
        return decision == UploadDecision::Replace ? PhotoOutcome::Replaced
                                                   : PhotoOutcome::Uploaded;
    // A set cancel flag turns even a transport failure into Cancelled rather than Failed.
    if (cancelled || last == AttemptResult::Cancelled) return PhotoOutcome::Cancelled;
    return PhotoOutcome::Failed;
}

const char* describe(PhotoOutcome outcome) {
    switch (outcome) {
        case PhotoOutcome::Pending:
            return "pending";
        case PhotoOutcome::Uploaded:
            return "uploaded";
        case PhotoOutcome::Replaced:
            return "replaced";
        case PhotoOutcome::Skipped:
            return "skipped";
        case PhotoOutcome::MetadataUpdated:
            return "metadata updated";
        case PhotoOutcome::Failed:
            return "failed";
        case PhotoOutcome::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

// "cancelled" is also the text for a photo outcome, so the word alone doesn't tell which enum it
// came from.
const char* describe(AttemptResult result) {
    switch (result) {
        case AttemptResult::Accepted:
            return "accepted";
        case AttemptResult::TransportFailed:
            return "transport failure";
        case AttemptResult::HttpError:
            return "HTTP error";
        case AttemptResult::Refused:
            return "refused";
        case AttemptResult::NoValidAnswer:
            return "no valid answer";
        case AttemptResult::Unreadable:
            return "unreadable file";
        case AttemptResult::NotSent:
            return "not sent";
        case AttemptResult::Cancelled:
            return "cancelled";
        case AttemptResult::Unconfirmed:
            return "unconfirmed";
    }
    return "?";
}

const char* describe(UploadDecision decision) {
    switch (decision) {
        case UploadDecision::NewUpload:
            return "new upload";
        case UploadDecision::Replace:
            return "replace";
        case UploadDecision::Skip:
            return "skip";
        case UploadDecision::MetadataOnly:
            return "metadata only";
    }
    return "?";
}

}  // namespace trovel
