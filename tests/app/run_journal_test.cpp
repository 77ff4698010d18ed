// The run journal in the ledger's database: a run's photos and their states, which run can be
// resumed (interrupted, or left "running" by a process that is gone), and what remains of it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/upload_ledger.h"
#include "settings/test_support.h"

namespace trovel {
namespace {

std::vector<JournalPhoto> photos(int n) {
    std::vector<JournalPhoto> out;
    for (int i = 0; i < n; ++i)
        out.push_back({.position = i,
                       .source = "/photos/" + std::to_string(i) + ".jpg",
                       .albumId = 42,
                       .replaceExisting = i % 2 == 0,
                       .updateMethod = 1});
    return out;
}

class Journal : public ::testing::Test {
protected:
    std::unique_ptr<UploadLedger> open() {
        return UploadLedger::open(home_.root() / "Uploads.sqlite", {});
    }
    testing::TempHome home_;
};

TEST_F(Journal, APhotoIsRemainingUntilItIsDoneOrFailedForGood) {
    auto ledger = open();
    ASSERT_TRUE(ledger);
    auto id = ledger->journal().beginRun("tester", photos(5));
    ASSERT_TRUE(id);
    struct Row {
        int position;
        JournalState state;
    };
    const Row rows[] = {{0, JournalState::Done},
                        {1, JournalState::Sending},
                        {2, JournalState::Retry},
                        {3, JournalState::Final}};
    for (const Row& row : rows)
        ASSERT_TRUE(ledger->journal().setPhotoState(*id, row.position, row.state));
    auto run = ledger->journal().run(*id);
    ASSERT_TRUE(run);
    std::vector<int64_t> remaining;
    for (const auto& p : run->remaining()) remaining.push_back(p.position);
    EXPECT_EQ(remaining, (std::vector<int64_t>{1, 2, 4}));
    // A resume sends every photo not done: the one failed for good goes again too.
    std::vector<int64_t> resumed;
    for (const auto& p : run->toResume()) resumed.push_back(p.position);
    EXPECT_EQ(resumed, (std::vector<int64_t>{1, 2, 3, 4}));
    // The choices come back as they were written.
    EXPECT_EQ(run->photos[4].source, "/photos/4.jpg");
    EXPECT_TRUE(run->photos[4].replaceExisting);
    EXPECT_FALSE(run->photos[1].replaceExisting);
    EXPECT_EQ(run->photos[4].updateMethod, 1);
    EXPECT_EQ(run->photos[4].albumId, 42u);
}

TEST_F(Journal, OnlyARunWhoseProcessIsGoneOrThatWasInterruptedIsOffered) {
    auto ledger = open();
    ASSERT_TRUE(ledger);
    // A run of this process, still under way: not interrupted.
    auto mine = ledger->journal().beginRun("tester", photos(2));
    ASSERT_TRUE(mine);
    EXPECT_FALSE(ledger->journal().interruptedRun("tester").has_value());

    // A run of a process that has died (killed, crashed).
    pid_t child = fork();
    if (child == 0) {
        auto other = UploadLedger::open(home_.root() / "Uploads.sqlite", {});
        _exit(other && other->journal().beginRun("tester", photos(3)) ? 0 : 1);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    auto dead = ledger->journal().interruptedRun("tester");
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->remaining().size(), 3u);
    EXPECT_FALSE(ledger->journal().interruptedRun("someone else").has_value());

    // Taken over: it is this process's again, and no longer offered.
    ASSERT_TRUE(ledger->journal().resumeRun(dead->runId));
    EXPECT_FALSE(ledger->journal().interruptedRun("tester").has_value());
    // Ended with photos left: offered again; ended with none: never.
    ASSERT_TRUE(ledger->journal().endRun(dead->runId, "interrupted"));
    ASSERT_TRUE(ledger->journal().interruptedRun("tester"));
    for (int64_t p = 0; p < 3; ++p)
        ledger->journal().setPhotoState(dead->runId, p, JournalState::Done);
    EXPECT_FALSE(ledger->journal().interruptedRun("tester").has_value())
        << "nothing left to do is nothing to resume";
    ASSERT_TRUE(ledger->journal().endRun(*mine, "finished"));
    EXPECT_FALSE(ledger->journal().interruptedRun("tester").has_value());
}

TEST_F(Journal, AFinishedRunIsDroppedWhenTheNextBegins) {
    auto ledger = open();
    auto finished = ledger->journal().beginRun("tester", photos(2));
    auto interrupted = ledger->journal().beginRun("tester", photos(2));
    auto otherAccount = ledger->journal().beginRun("someone else", photos(1));
    ASSERT_TRUE(finished && interrupted && otherAccount);
    ledger->journal().endRun(*finished, "finished");
    ledger->journal().endRun(*interrupted, "interrupted");
    ledger->journal().endRun(*otherAccount, "finished");
    ASSERT_TRUE(ledger->journal().beginRun("tester", photos(1)));
    EXPECT_FALSE(ledger->journal().run(*finished).has_value());
    EXPECT_TRUE(ledger->journal().run(*interrupted).has_value()) << "still to be resumed";
    EXPECT_TRUE(ledger->journal().run(*otherAccount).has_value()) << "another account's is its own";
}

TEST_F(Journal, TheJournalSurvivesReopening) {
    int64_t id = 0;
    {
        auto ledger = open();
        auto begun = ledger->journal().beginRun("tester", photos(2));
        ASSERT_TRUE(begun);
        id = *begun;
        ledger->journal().setPhotoState(id, 0, JournalState::Done);
    }
    auto again = open();
    auto run = again->journal().run(id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->photos[0].state, JournalState::Done);
    EXPECT_EQ(run->photos[1].state, JournalState::Pending);
}

}  // namespace
}  // namespace trovel
