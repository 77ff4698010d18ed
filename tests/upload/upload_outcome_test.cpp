// The upload decision, the retry rule and a photo's outcome, as tables.
#include "upload/upload_outcome.h"

#include <gtest/gtest.h>

namespace trovel {
namespace {

// Each row gives its four facts by position, in the order of the test name: earlier id, replace
// choice, method, matching checksum. Three are bools, so two swapped values would still compile
// and test a different case.
TEST(UploadDecisionTable, EachCombinationOfIdChoiceMethodAndChecksum) {
    struct Row {
        const char* name;
        UploadFacts facts;
        UploadDecision decision;
        // Expected from updatesDetailsAfterUpload. It is true just in the rows with an earlier id,
        // replace on and a method other than 0 and 2. The checksum makes no difference to it.
        bool detailsAfter;
    };
    using D = UploadDecision;
    // The rows fix which fact wins when several apply. With an id and replace on, method 2 gives
    // MetadataOnly even when the checksum matches, while methods 0 and 1 let the match turn
    // Replace into Skip. With replace off the checksum is ignored: {true, false, 0, true} is a
    // NewUpload.
    const Row rows[] = {
        {"a new photo", {false, false, 0, false}, D::NewUpload, false},
        {"a new photo with replace on", {false, true, 1, false}, D::NewUpload, false},
        {"a new photo with method 2 still sends its file",
         {false, true, 2, false},
         D::NewUpload,
         false},
        {"an earlier copy, replace off: a second copy",
         {true, false, 1, false},
         D::NewUpload,
         false},
        {"an earlier copy, replace off, same checksum: no skip test",
         {true, false, 0, true},
         D::NewUpload,
         false},
        {"method 0, changed", {true, true, 0, false}, D::Replace, false},
        {"method 1, changed", {true, true, 1, false}, D::Replace, true},
        {"method 7 acts as 1", {true, true, 7, false}, D::Replace, true},
        {"method -1 acts as 1", {true, true, -1, false}, D::Replace, true},
        {"method 0, unchanged", {true, true, 0, true}, D::Skip, false},
        {"method 1, unchanged: skipped, details still sent", {true, true, 1, true}, D::Skip, true},
        {"method 2", {true, true, 2, false}, D::MetadataOnly, false},
        {"method 2, unchanged: details only all the same",
         {true, true, 2, true},
         D::MetadataOnly,
         false},
        {"replace on, a checksum but no id: skipped", {false, true, 0, true}, D::Skip, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decideUpload(row.facts), row.decision) << describe(decideUpload(row.facts));
        // isMetadataOnly has to agree with decideUpload on the same facts, so its expected value
        // is derived from the decision instead of having its own column.
        EXPECT_EQ(isMetadataOnly(row.facts), row.decision == D::MetadataOnly);
        EXPECT_EQ(updatesDetailsAfterUpload(row.facts), row.detailsAfter);
    }
}

TEST(UploadRetryRule, OnlyTransportFailuresAndAtMostThreeAttempts) {
    struct Row {
        const char* name;
        AttemptResult result;
        // Counts attempts already finished, the first one included. Values 1 and 2 leave room for
        // another and 3 does not, which gives three sends at the most.
        int64_t attemptsMade;
        bool retryAllowed;
        bool cancelled;
        bool retried;
    };
    using A = AttemptResult;
    // The rows for the other results use one attempt, retrying allowed and no cancel, the same
    // inputs that make a transport failure retry. The result alone is thus what stops them.
    const Row rows[] = {
        {"a transport failure after the first attempt", A::TransportFailed, 1, true, false, true},
        {"a transport failure after the second attempt", A::TransportFailed, 2, true, false, true},
        {"no fourth attempt", A::TransportFailed, 3, true, false, false},
        {"retrying switched off", A::TransportFailed, 1, false, false, false},
        {"a cancelled run sends nothing again", A::TransportFailed, 1, true, true, false},
        {"accepted", A::Accepted, 1, true, false, false},
        {"an HTTP error status", A::HttpError, 1, true, false, false},
        {"a refusal", A::Refused, 1, true, false, false},
        {"no valid answer: the service may hold it", A::NoValidAnswer, 1, true, false, false},
        {"an unreadable file", A::Unreadable, 1, true, false, false},
        {"not sent", A::NotSent, 1, true, false, false},
        {"cancelled", A::Cancelled, 1, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shouldRetry(row.result, row.attemptsMade, row.retryAllowed, row.cancelled),
                  row.retried);
    }
}

TEST(PhotoOutcomeTable, WhatTheServiceHoldsDecidesAndACancelOnlyTakesWhatWasNotDone) {
    struct Row {
        const char* name;
        UploadDecision decision;
        AttemptResult last;
        // Whether the details update succeeded. It decides the outcome for MetadataOnly, but an
        // accepted Replace stays Replaced when this is false.
        bool detailsOk;
        bool cancelled;
        PhotoOutcome outcome;
    };
    using D = UploadDecision;
    using A = AttemptResult;
    using P = PhotoOutcome;
    // NotSent does not settle the outcome by itself: Skip gives Skipped, MetadataOnly depends on
    // detailsOk, and NewUpload gives Failed or, with the cancel flag, Cancelled. Accepted beats
    // the flag, while TransportFailed with the flag set is reported as Cancelled.
    const Row rows[] = {
        {"a new photo accepted", D::NewUpload, A::Accepted, false, false, P::Uploaded},
        {"a replacement accepted", D::Replace, A::Accepted, false, false, P::Replaced},
        {"a replacement accepted whose details were refused", D::Replace, A::Accepted, false, false,
         P::Replaced},
        {"accepted just before the cancel", D::NewUpload, A::Accepted, false, true, P::Uploaded},
        {"skipped", D::Skip, A::NotSent, false, false, P::Skipped},
        {"details changed", D::MetadataOnly, A::NotSent, true, false, P::MetadataUpdated},
        {"details refused", D::MetadataOnly, A::NotSent, false, false, P::Failed},
        {"details never sent: cancelled", D::MetadataOnly, A::NotSent, false, true, P::Cancelled},
        {"transport failures", D::NewUpload, A::TransportFailed, false, false, P::Failed},
        {"an HTTP error", D::Replace, A::HttpError, false, false, P::Failed},
        {"refused", D::NewUpload, A::Refused, false, false, P::Failed},
        {"no valid answer to a replacement", D::Replace, A::NoValidAnswer, false, false, P::Failed},
        {"unreadable", D::NewUpload, A::Unreadable, false, false, P::Failed},
        {"too large", D::NewUpload, A::NotSent, false, false, P::Failed},
        {"cancelled before it started", D::NewUpload, A::NotSent, false, true, P::Cancelled},
        {"cancelled during the transfer", D::Replace, A::Cancelled, false, true, P::Cancelled},
        {"a failure the cancel found", D::NewUpload, A::TransportFailed, false, true, P::Cancelled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PhotoOutcome got = photoOutcome(row.decision, row.last, row.detailsOk, row.cancelled);
        EXPECT_EQ(got, row.outcome) << describe(got);
    }
    EXPECT_TRUE(serviceAcceptedFile(P::Uploaded));
    EXPECT_TRUE(serviceAcceptedFile(P::Replaced));
    EXPECT_FALSE(serviceAcceptedFile(P::MetadataUpdated)) << "no file went out";
    EXPECT_FALSE(serviceAcceptedFile(P::Skipped)) << "nothing new is held";
    // MetadataUpdated is where the two helpers part: it is a success although no file was
    // accepted, so one cannot stand in for the other.
    EXPECT_TRUE(isSuccess(P::MetadataUpdated));
    EXPECT_FALSE(isSuccess(P::Cancelled));
    EXPECT_FALSE(isSuccess(P::Skipped));
}

}  // namespace
}  // namespace trovel
