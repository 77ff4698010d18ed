// The progress record's wait state: a wait SmugMug asked for is said with its length, and it
// ends with whatever the run says or sends next, so that no later line is taken for a wait.
#include "app/progress_record.h"

#include <gtest/gtest.h>

#include <functional>

namespace trovel {
namespace {

TEST(ProgressRecordWait, AWaitLastsUntilTheRunSaysOrSendsSomethingElse) {
    struct Row {
        const char* name;
        std::function<void(ProgressRecord&)> next;
        long waitAfter;
    };
    const Row rows[] = {
        {"a message", [](ProgressRecord& r) { r.setMessage("Uploading 1 of 2"); }, 0},
        {"a message with its figures", [](ProgressRecord& r) { r.setMessage("Skipping", 2, 1); },
         0},
        {"bytes sent again", [](ProgressRecord& r) { r.setBytesSent(10, 100, "Waiting"); }, 0},
        {"the run closed", [](ProgressRecord& r) { r.close(); }, 0},
        {"a report with no body to send", [](ProgressRecord& r) { r.setBytesSent(0, 0, "-"); }, 3},
        {"the bar made indeterminate", [](ProgressRecord& r) { r.setIndeterminate(true); }, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgressRecord record;
        record.setMessage("Uploading 1 of 2", 100, 40);
        record.setWait(3, "SmugMug asks to wait 3 s");
        ExportProgress waiting = record.snapshot();
        EXPECT_EQ(waiting.waitSeconds, 3);
        EXPECT_EQ(waiting.message, "SmugMug asks to wait 3 s");
        EXPECT_EQ(waiting.currentItem, 40u) << "the bar stays where the photo was";
        row.next(record);
        EXPECT_EQ(record.snapshot().waitSeconds, row.waitAfter);
    }
}

// A run that was closed or cancelled says so to the next run's watchers only until it begins:
// otherwise a new run's progress would read as over (and its cancel as done) at its start.
TEST(ProgressRecordRun, ANewRunIsNeitherClosedNorCancelled) {
    ProgressRecord record;
    record.beginRun(2, 100);
    record.markCancelled();
    record.close();
    ASSERT_TRUE(record.closed());
    record.beginRun(3, 300);
    EXPECT_FALSE(record.closed());
    EXPECT_FALSE(record.snapshot().shouldCancel);
}

}  // namespace
}  // namespace trovel
