// The export plan's decision as a table: each planned outcome from the photo's facts, the
// ledger's row, the preferences and the account's limits; and the summary line.
#include "app/export_plan.h"

#include <gtest/gtest.h>

namespace trovel {
namespace {

// Feeds hand-built photos, ledger rows and limits to planOutcome, planNeedsChecksum and
// ExportPlan, with no controller, host or real file involved. rowIn makes the record of an earlier
// upload, and the photo lambda fills in matching defaults, so a case spells out just the facts
// that decide it. Each table case goes through planOutcome once and is judged by its badge text.
// The last test fills a plan by hand, since summary reads the counts while forIndex looks up the
// photos, and both have to agree.
constexpr uint64_t kLimit = 1000;

// The account, source and image id are the same for each row; a case varies the gallery and the
// two sums. md5 stands for the accepted file's sum and sourceMd5 for the source's, which may carry
// the render text after a space, as in "s 800x600 q3". An empty sourceMd5 is a row that recorded
// no source sum.
LedgerEntry rowIn(uint64_t gallery, std::string md5, std::string sourceMd5) {
    LedgerEntry e;
    e.account = "tester";
    e.source = "/photos/a.jpg";
    e.imageId = 77;
    e.albumId = gallery;
    e.md5 = std::move(md5);
    e.sourceMd5 = std::move(sourceMd5);
    return e;
}

TEST(ExportPlan, EachPhotoGetsOnePlannedOutcome) {
    struct Row {
        const char* name;
        PlanPhoto photo;
        std::optional<LedgerEntry> row;
        bool resize;
        AccountLimits limits;
        PlannedOutcome expected;
    };
    // Gallery 0 becomes 5 here, so in the table rowIn(5, ...) is a copy in the photo's own gallery
    // and rowIn(9, ...) a copy elsewhere. The source matches the one rowIn writes, which leaves
    // the gallery and the sums to decide.
    auto photo = [](PlanPhoto p) {
        if (p.source.empty()) p.source = "/photos/a.jpg";
        if (p.galleryId == 0) p.galleryId = 5;
        return p;
    };
    // The two limits lie far apart so that a movie of 1001 bytes passes the photo limit and still
    // fits under 5000. Both limits are inclusive: 1000 fits and 1001 does not.
    const AccountLimits limits{.fileSizeLimit = kLimit, .videoSizeLimit = 5000};
    // The order of the checks shows where two facts compete. Method 2 gives DetailsOnly even for
    // an unreadable file, because no file has to be sent, while the same photo with the default
    // method is Unreadable. With replacing on, md5 "s" and render "800x600 q3" match a row holding
    // "s 800x600 q3" and are skipped; "q2", or a row holding a bare "s", leads to a replacement.
    // With no source sum in the row, a movie is still compared with the accepted md5, a photo is
    // not.
    const Row rows[] = {
        {"never uploaded", photo({.size = 10}), std::nullopt, true, limits,
         PlannedOutcome::NewUpload},
        {"a copy in another gallery is no copy here",
         photo({.size = 10, .replaceExisting = true, .md5 = "s"}), rowIn(9, "r", "s"), true, limits,
         PlannedOutcome::NewUpload},
        {"replace not chosen: a second copy",
         photo({.size = 10, .replaceExisting = false, .md5 = "s"}), rowIn(5, "r", "s"), true,
         limits, PlannedOutcome::NewCopy},
        {"replace not chosen, the copy in another gallery: new there",
         photo({.size = 10, .replaceExisting = false}), rowIn(9, "r", "s"), true, limits,
         PlannedOutcome::NewUpload},
        {"changed since: replaced",
         photo({.size = 10, .replaceExisting = true, .updateMethod = 0, .md5 = "new"}),
         rowIn(5, "r", "s"), true, limits, PlannedOutcome::ReplaceAgain},
        {"changed since, method 1: replaced with details",
         photo({.size = 10, .replaceExisting = true, .updateMethod = 1, .md5 = "new"}),
         rowIn(5, "r", "s"), true, limits, PlannedOutcome::ReplaceAgainWithDetails},
        {"method 2: details only, even when the file cannot be read",
         photo({.readable = false, .replaceExisting = true, .updateMethod = 2}), rowIn(5, "r", "s"),
         true, limits, PlannedOutcome::DetailsOnly},
        {"the source is unchanged since the accepted upload: skipped",
         photo({.size = 10, .replaceExisting = true, .md5 = "s"}), rowIn(5, "r", "s"), true, limits,
         PlannedOutcome::Skip},
        {"unchanged, method 1: the file stays, the details go",
         photo({.size = 10, .replaceExisting = true, .updateMethod = 1, .md5 = "s"}),
         rowIn(5, "r", "s"), true, limits, PlannedOutcome::DetailsOnly},
        {"the same source rendered the same way: skipped",
         photo({.size = 10, .replaceExisting = true, .md5 = "s", .render = "800x600 q3"}),
         rowIn(5, "r", "s 800x600 q3"), true, limits, PlannedOutcome::Skip},
        {"the same source rendered at another size or quality: replaced",
         photo({.size = 10, .replaceExisting = true, .md5 = "s", .render = "800x600 q2"}),
         rowIn(5, "r", "s 800x600 q3"), true, limits, PlannedOutcome::ReplaceAgain},
        {"a copy recorded without its render: replaced",
         photo({.size = 10, .replaceExisting = true, .md5 = "s", .render = "800x600 q3"}),
         rowIn(5, "r", "s"), true, limits, PlannedOutcome::ReplaceAgain},
        {"a photo's file checksum is not what was sent (it is rendered): replaced",
         photo({.size = 10, .replaceExisting = true, .md5 = "r"}), rowIn(5, "r", ""), true, limits,
         PlannedOutcome::ReplaceAgain},
        {"a movie is sent as it is: its checksum against the accepted one",
         photo({.size = 10, .isMovie = true, .replaceExisting = true, .md5 = "r"}),
         rowIn(5, "r", ""), true, limits, PlannedOutcome::Skip},
        {"over the photo limit, recompression on", photo({.size = kLimit + 1}), std::nullopt, true,
         limits, PlannedOutcome::Recompress},
        {"over the photo limit, recompression off", photo({.size = kLimit + 1}), std::nullopt,
         false, limits, PlannedOutcome::TooLarge},
        {"at the limit fits", photo({.size = kLimit}), std::nullopt, false, limits,
         PlannedOutcome::NewUpload},
        {"a movie over the photo limit but under the video limit",
         photo({.size = kLimit + 1, .isMovie = true}), std::nullopt, false, limits,
         PlannedOutcome::NewUpload},
        {"a movie over the video limit", photo({.size = 5001, .isMovie = true}), std::nullopt, true,
         limits, PlannedOutcome::MovieTooLarge},
        {"no video limit known: the movie is tried", photo({.size = 5001, .isMovie = true}),
         std::nullopt, true, AccountLimits{.fileSizeLimit = kLimit}, PlannedOutcome::NewUpload},
        {"no limit known: nothing is too large", photo({.size = 1u << 30}), std::nullopt, false,
         AccountLimits{}, PlannedOutcome::NewUpload},
        {"a file that cannot be read", photo({.readable = false}), std::nullopt, true, limits,
         PlannedOutcome::Unreadable},
        {"a file that cannot be read with a copy to replace",
         photo({.readable = false, .replaceExisting = true}), rowIn(5, "r", "s"), true, limits,
         PlannedOutcome::Unreadable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sides go through badgeText, so a failing case prints the words of the two outcomes
        // instead of raw enum values.
        EXPECT_EQ(badgeText(planOutcome(row.photo, row.row, {.resizeLargeImages = row.resize},
                                        row.limits)),
                  std::string(badgeText(row.expected)));
    }
}

TEST(ExportPlan, TheChecksumIsReadOnlyWhenThereIsSomethingToCompareItWith) {
    // This starting point asks for a checksum as soon as a fitting row exists: replacing is on and
    // the update method is left at its default. The expectations below each take away one of the
    // conditions.
    PlanPhoto p{.source = "/photos/a.jpg", .galleryId = 5, .replaceExisting = true};
    EXPECT_FALSE(planNeedsChecksum(p, std::nullopt));
    EXPECT_TRUE(planNeedsChecksum(p, rowIn(5, "r", "s")));
    EXPECT_FALSE(planNeedsChecksum(p, rowIn(9, "r", "s"))) << "another gallery";
    EXPECT_FALSE(planNeedsChecksum(p, rowIn(5, "r", ""))) << "a photo without a source sum";
    // Details only sends no file, so there is nothing a sum could decide.
    p.updateMethod = 2;
    EXPECT_FALSE(planNeedsChecksum(p, rowIn(5, "r", "s"))) << "details only";
    // The method goes back to 0 first, so that the last expectation fails or passes on
    // replaceExisting alone.
    p.updateMethod = 0;
    p.replaceExisting = false;
    EXPECT_FALSE(planNeedsChecksum(p, rowIn(5, "r", "s")));
}

TEST(ExportPlan, TheSummaryCountsThePhotosAndWhatIsNotAPlainUpload) {
    ExportPlan plan;
    // Photos and counts must grow together, because the plan does not derive one from the other
    // here. The index is the list's size before the push, so indexes run from 0 without gaps.
    auto add = [&](PlannedOutcome outcome, int n) {
        for (int i = 0; i < n; ++i) {
            plan.photos.push_back(
                {.index = static_cast<int64_t>(plan.photos.size()), .outcome = outcome});
            ++plan.counts[outcome];
        }
    };
    add(PlannedOutcome::NewUpload, 8);
    add(PlannedOutcome::TooLarge, 1);
    add(PlannedOutcome::Skip, 3);
    // 8 + 1 + 3 gives the 12 photos. The eight new uploads get no part of their own, as they are
    // the plain case.
    EXPECT_EQ(plan.summary(), "12 photos \u00b7 3 will be skipped \u00b7 1 too large");
    // New uploads take indexes 0 to 7, the large photo 8 and the skipped ones 9 to 11. So 9 is the
    // first skipped photo, and 12 is one past the end and yields null.
    ASSERT_NE(plan.forIndex(9), nullptr);
    EXPECT_EQ(plan.forIndex(9)->outcome, PlannedOutcome::Skip);
    EXPECT_EQ(plan.forIndex(12), nullptr);

    // One photo takes the singular, and with nothing but new uploads the line ends after the
    // number.
    ExportPlan one;
    one.photos.push_back({});
    one.counts[PlannedOutcome::NewUpload] = 1;
    EXPECT_EQ(one.summary(), "1 photo");
}

}  // namespace
}  // namespace trovel
