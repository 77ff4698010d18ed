// The run book without the coordinator: one state per photo from the engine's word, the
// journal and the counts that follow from it, the closing check's gather and apply steps, and
// the look-up an interrupted run's photos get in the next run.
#include "app/run_book/run_book.h"

#include <gtest/gtest.h>

#include "settings/test_support.h"
#include "upload/fake_host.h"
#include "upload/made_from.h"

namespace trovel {
namespace {

constexpr uint64_t kGallery = 5;

class RunBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ledger_ = UploadLedger::open(home_.root() / "Uploads.sqlite", {});
        ASSERT_TRUE(ledger_);
    }
    // n photos, each its own source, all to kGallery.
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records(size_t n) {
        host_.photos.clear();
        for (size_t i = 0; i < n; ++i)
            host_.photos.push_back({.title = "P" + std::to_string(i),
                                    .sourcePath = "/photos/p" + std::to_string(i) + ".jpg"});
        std::vector<std::shared_ptr<ZTSmugMugImageObject>> out;
        for (uint32_t i = 0; i < n; ++i) {
            auto r = ZTSmugMugImageObject::initWithImageProtocol(host_, i);
            r->setShouldExport(true);
            r->smugMugImage()->setAlbumId(kGallery);
            out.push_back(r);
        }
        return out;
    }
    JournalState journalOf(int64_t position) {
        auto run = ledger_->journal().interruptedRun("tester");
        if (!run) run = ledger_->journal().run(lastRun());
        return run && position < static_cast<int64_t>(run->photos.size())
                   ? run->photos[static_cast<size_t>(position)].state
                   : JournalState::Pending;
    }
    int64_t lastRun() {
        for (int64_t id = 64; id > 0; --id)
            if (ledger_->journal().run(id)) return id;
        return 0;
    }

    testing::TempHome home_;
    testing::FakeHost host_;
    std::shared_ptr<UploadLedger> ledger_;
};

TEST_F(RunBookTest, EachPhotoHasOneStateFromTheEnginesWord) {
    struct Row {
        const char* name;
        PhotoOutcome outcome;
        AttemptResult last;
        bool bodySent;
        PhotoState state;
        JournalState journal;
    };
    const Row rows[] = {
        {"stored", PhotoOutcome::Uploaded, AttemptResult::Accepted, true, PhotoState::Stored,
         JournalState::Done},
        {"skipped", PhotoOutcome::Skipped, AttemptResult::NotSent, false, PhotoState::Skipped,
         JournalState::Done},
        {"details only", PhotoOutcome::MetadataUpdated, AttemptResult::NotSent, false,
         PhotoState::Updated, JournalState::Done},
        {"the network failed", PhotoOutcome::Failed, AttemptResult::TransportFailed, false,
         PhotoState::Failed, JournalState::Retry},
        {"refused", PhotoOutcome::Failed, AttemptResult::HttpError, true, PhotoState::Failed,
         JournalState::Final},
        {"unreadable", PhotoOutcome::Failed, AttemptResult::Unreadable, false, PhotoState::Failed,
         JournalState::Final},
        {"a lost answer no look-up settled", PhotoOutcome::Failed, AttemptResult::Unconfirmed, true,
         PhotoState::Unconfirmed, JournalState::Unconfirmed},
        {"cancelled with its body sent", PhotoOutcome::Cancelled, AttemptResult::Cancelled, true,
         PhotoState::Unconfirmed, JournalState::Unconfirmed},
        {"cancelled before sending", PhotoOutcome::Cancelled, AttemptResult::NotSent, false,
         PhotoState::NotSent, JournalState::Pending},
    };
    auto all = records(std::size(rows));
    RunBook book;
    book.begin("tester", ledger_, all, kGallery, std::nullopt);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        if (row.bodySent) book.willSend(*all[i]);
        all[i]->setOutcome(row.outcome);
        if (row.outcome == PhotoOutcome::Uploaded) {
            all[i]->smugMugImage()->setImageId(900 + i);
            book.accepted(*all[i]);
        }
        book.finished(*all[i], row.last, "why");
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        auto photo = book.photo(*all[i]);
        ASSERT_TRUE(photo);
        EXPECT_STREQ(describe(photo->state), describe(rows[i].state));
        EXPECT_STREQ(journalText(journalOf(static_cast<int64_t>(i))), journalText(rows[i].journal));
    }
    ZTTrovelErrorStore errors;
    book.end(true, &errors);
    // Try These Again: the failed and the unconfirmed, in the run's order, not those the cancel
    // kept back.
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> again;
    for (size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].state == PhotoState::Failed || rows[i].state == PhotoState::Unconfirmed)
            again.push_back(all[i]);
    EXPECT_EQ(book.toTryAgain(), again);
    RunTally t = book.tally();
    EXPECT_EQ(t.stored, 1);
    EXPECT_EQ(t.skipped, 1);
    EXPECT_EQ(t.updated, 1);
    EXPECT_EQ(t.failed, 3);
    EXPECT_EQ(t.unconfirmed, 2);
    EXPECT_EQ(t.notSent, 1);
    EXPECT_EQ(book.exitStatus(true), 130);
    EXPECT_EQ(book.exitStatus(false), 1);
    // An update sent no file: the notice counts it as the summary does.
    EXPECT_EQ(book.noticeText(), "Uploaded 1 image, 1 updated, 2 unconfirmed, 1 not sent");
    EXPECT_TRUE(ledger_->latest("tester", all[0]->imageUID())) << "the stored photo's row";
    EXPECT_FALSE(ledger_->latest("tester", all[1]->imageUID()));
}

// The hand-over on the export thread takes what the service's copy was made from from the row
// the book read as the run began, not from the database.
TEST_F(RunBookTest, TheHandOverGivesEachPhotoItsRowFromTheRunsStart) {
    auto all = records(2);
    LedgerEntry row;
    row.account = "tester";
    row.source = all[0]->imageUID();
    row.imageId = 77;
    row.albumId = kGallery;
    row.md5 = "0123456789abcdef0123456789abcdef";
    row.sourceMd5 = "fedcba9876543210fedcba9876543210";
    ASSERT_TRUE(ledger_->record(row));
    // The second photo's copy lies in another gallery: not what this run replaces or skips by.
    LedgerEntry elsewhere = row;
    elsewhere.source = all[1]->imageUID();
    elsewhere.imageId = 78;
    elsewhere.albumId = kGallery + 1;
    ASSERT_TRUE(ledger_->record(elsewhere));
    RunBook book;
    book.begin("tester", ledger_, all, kGallery, std::nullopt);
    ASSERT_TRUE(ledger_->forget("tester", row.source, row.gallery()));
    for (const auto& record : all) book.handedOver(*record);
    EXPECT_EQ(all[0]->serviceCopyMadeFrom(), serviceCopyMadeFrom(row.sourceMd5, row.md5, false));
    EXPECT_FALSE(all[0]->serviceCopyMadeFrom().empty());
    EXPECT_EQ(all[1]->serviceCopyMadeFrom(), "") << "no row in this gallery, no copy";
    ASSERT_EQ(book.ledgerRows().size(), 2u);
}

TEST_F(RunBookTest, TheClosingCheckTakesOnlyACopyNewToTheGalleryAndListsEachGalleryBoundedly) {
    struct Row {
        const char* name;
        std::optional<std::vector<SmugMugImageEntry>> listing;  // nothing: cannot be listed
        std::set<uint64_t> before;                              // ids there before the run
        PhotoState state;
        int64_t listed;  // how often the gallery was asked for, whatever the photos
    };
    auto entry = [](uint64_t id, const std::string& name) {
        SmugMugImageEntry e;
        e.imageId = id;
        e.fileName = name;
        return e;
    };
    const Row rows[] = {
        {"the gallery cannot be listed: a question, not a failure",
         std::nullopt,
         {},
         PhotoState::Unconfirmed,
         kListTries},
        {"only the copy that was there before",
         std::vector{entry(7, "")},
         {7},
         PhotoState::Failed,
         1},
        {"a copy new to the gallery", std::vector{entry(8, "")}, {7}, PhotoState::Stored, 1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row its own ledger: an earlier row's unconfirmed photos would be looked up.
        ledger_ = UploadLedger::open(home_.root() / ("row" + std::to_string(++n) + ".sqlite"), {});
        auto all = records(3);
        RunBook book;
        book.begin("tester", ledger_, all, kGallery, std::nullopt);
        for (const auto& r : all) {
            book.willSend(*r);
            r->setOutcome(PhotoOutcome::Failed);
            book.finished(*r, AttemptResult::TransportFailed, "reset");
        }
        CopyFacts facts{.galleryBefore = [&](uint64_t) { return std::optional(row.before); },
                        .otherCopies = [](const std::string&) { return std::set<uint64_t>{}; }};
        CheckWork work = book.gatherCheck(facts);
        ASSERT_EQ(work.photos.size(), 3u);
        ASSERT_EQ(work.galleries, std::vector<uint64_t>{kGallery});
        int64_t asked = 0;
        CheckFindings findings = runCheck(work, [&](uint64_t) {
            ++asked;
            auto listing = row.listing;
            // The first photo's copy, by its name and the checksum that would have been sent.
            if (listing)
                for (auto& e : *listing) {
                    e.fileName = work.checked[0].fileName;
                    e.md5Sum = work.checked[0].sentMd5 = "m0";
                }
            return listing;
        });
        EXPECT_EQ(asked, row.listed);
        ZTTrovelErrorStore errors;
        book.applyCheck(work, findings, &errors);
        book.end(false, &errors);
        EXPECT_STREQ(describe(book.photo(*all[0])->state), describe(row.state));
        EXPECT_EQ(book.verified(), row.listing.has_value());
        bool stored = row.state == PhotoState::Stored;
        EXPECT_EQ(ledger_->latest("tester", all[0]->imageUID()).has_value(), stored);
        // A failure's reason is the engine's; the book lists the question it leaves.
        if (row.state == PhotoState::Unconfirmed) {
            EXPECT_FALSE(errors.errorsFor(all[0].get()).empty());
        }
    }
}

TEST_F(RunBookTest,
       ThePhotosAnInterruptedRunLeftInFlightAreLookedUpByTheNextRunWhateverItsOptions) {
    auto all = records(3);
    {
        RunBook earlier;
        earlier.begin("tester", ledger_, all, kGallery, std::nullopt);
        earlier.willSend(*all[0]);  // killed here: no word on it
        all[1]->setOutcome(PhotoOutcome::Cancelled);
        earlier.willSend(*all[1]);
        earlier.finished(*all[1], AttemptResult::Cancelled, "");
        earlier.end(true, nullptr);
    }
    auto again = records(3);
    again[2]->smugMugImage()->setAlbumId(kGallery + 1);  // another gallery is another copy
    RunBook next;
    next.begin("tester", ledger_, again, kGallery, std::nullopt);
    EXPECT_TRUE(again[0]->mayBeOnService()) << "left sending";
    EXPECT_TRUE(again[1]->mayBeOnService()) << "cancelled with its body sent";
    EXPECT_FALSE(again[2]->mayBeOnService());
    // Once this run has dealt with it, the earlier run no longer offers it.
    again[0]->setOutcome(PhotoOutcome::Uploaded);
    again[0]->smugMugImage()->setImageId(77);
    next.accepted(*again[0]);
    next.finished(*again[0], AttemptResult::Accepted, "");
    auto left = ledger_->journal().mayBeOnService("tester");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].source, again[1]->imageUID());
}

TEST_F(RunBookTest, APhotoThisRunSettledIsNoLongerLookedUpByTheWindowsNextRun) {
    // The window keeps its records from one export to the next: a photo the earlier run left
    // in flight is looked up once, and once found (or sent) it is a photo like any other, sent
    // as a new copy when the next export asks for one.
    auto all = records(2);
    {
        RunBook cancelled;
        cancelled.begin("tester", ledger_, all, kGallery, std::nullopt);
        all[0]->setOutcome(PhotoOutcome::Cancelled);
        cancelled.willSend(*all[0]);
        cancelled.finished(*all[0], AttemptResult::Cancelled, "");
        cancelled.end(true, nullptr);
    }
    auto shown = records(2);
    {
        RunBook first;
        first.begin("tester", ledger_, shown, kGallery, std::nullopt);
        ASSERT_TRUE(shown[0]->mayBeOnService());
        for (const auto& record : shown) {
            record->setOutcome(PhotoOutcome::Uploaded);
            record->smugMugImage()->setImageId(record == shown[0] ? 77 : 78);
            first.willSend(*record);
            first.accepted(*record);
            first.finished(*record, AttemptResult::Accepted, "");
        }
        first.end(false, nullptr);
    }
    RunBook second;
    second.begin("tester", ledger_, shown, kGallery, std::nullopt);
    EXPECT_FALSE(shown[0]->mayBeOnService());
    EXPECT_FALSE(shown[1]->mayBeOnService());
}

}  // namespace
}  // namespace trovel
