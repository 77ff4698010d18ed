// The closing check's comparison as a table: what the run reports of a photo against the
// gallery's list.
#include "app/closing_check.h"

#include <gtest/gtest.h>

namespace trovel {
namespace {

// Runs closingCheck on hand-made photos and gallery lists and compares two results: the verdict
// and the gallery entry it names. The helper here makes one listed entry, and the lambdas of the
// table derive variants of a few base photos, so that a row shows the fact that decides its
// verdict. Listings are keyed by gallery id, and a photo is judged against the list its galleryId
// names. The second test leaves that gallery out of the listing.
SmugMugImageEntry held(uint64_t id, std::string name, std::string md5) {
    SmugMugImageEntry e;
    e.imageId = id;
    e.fileName = std::move(name);
    e.md5Sum = std::move(md5);
    return e;
}

TEST(ClosingCheck, EachReportedPhotoAgainstWhatTheGalleryHolds) {
    struct Row {
        const char* name;
        CheckedPhoto photo;
        std::vector<SmugMugImageEntry> gallery;
        CheckVerdict expected;
        uint64_t heldId;  // of the entry the verdict names, 0 for none
    };
    // An accepted upload is looked up by its image id; the checksum then decides, so id 1 held
    // with "old" instead of "m" is NotHeld although the entry is named.
    auto uploaded = [](uint64_t id, std::string md5) {
        return CheckedPhoto{.reported = PhotoOutcome::Uploaded,
                            .galleryId = 5,
                            .imageId = id,
                            .sentMd5 = std::move(md5),
                            .fileName = "a.jpg"};
    };
    CheckedPhoto replaced{.reported = PhotoOutcome::Replaced,
                          .galleryId = 5,
                          .imageId = 7,
                          .previousImageId = 7,
                          .sentMd5 = "new",
                          .fileName = "a.jpg"};
    // The same replacement answered with id 8 while previousImageId stays 7. Whether 7 is still
    // listed beside 8 decides between ReplacedKept and Confirmed.
    CheckedPhoto replacedElsewhere = replaced;
    replacedElsewhere.imageId = 8;
    // A failed upload has no image id, so only the file name and the checksum together can find
    // its copy.
    CheckedPhoto failed{
        .reported = PhotoOutcome::Failed, .galleryId = 5, .sentMd5 = "m", .fileName = "a.jpg"};
    // With a previous id the copy is found by that id and its checksum, so entry 7 counts even
    // under the name "renamed.jpg".
    CheckedPhoto failedReplacement = failed;
    failedReplacement.previousImageId = 7;
    // Ids the gallery held before the run. With {3}, entry 3 is passed over and an equal entry 4
    // is found; a replacement's own previous id is exempt.
    auto before = [](CheckedPhoto p, std::set<uint64_t> ids) {
        p.before = std::move(ids);
        return p;
    };
    // Ids that belong to other photos of the run, which a failed photo must not claim even when
    // name and checksum match.
    auto others = [](CheckedPhoto p, std::set<uint64_t> ids) {
        p.others = std::move(ids);
        return p;
    };
    const Row rows[] = {
        {"uploaded and held with the checksum sent",
         uploaded(1, "m"),
         {held(1, "a.jpg", "m")},
         CheckVerdict::Confirmed,
         1},
        {"uploaded but not there (an answer without a stored copy)",
         uploaded(1, "m"),
         {held(2, "b.jpg", "x")},
         CheckVerdict::NotHeld,
         0},
        {"uploaded but held with another checksum",
         uploaded(1, "m"),
         {held(1, "a.jpg", "old")},
         CheckVerdict::NotHeld,
         1},
        {"replaced in place", replaced, {held(7, "a.jpg", "new")}, CheckVerdict::Confirmed, 7},
        {"a replacement the service kept the old copy of",
         replaced,
         {held(7, "a.jpg", "old")},
         CheckVerdict::NotHeld,
         7},
        {"replaced under a new id while the old copy stays",
         replacedElsewhere,
         {held(7, "a.jpg", "old"), held(8, "a.jpg", "new")},
         CheckVerdict::ReplacedKept,
         8},
        {"replaced under a new id, the old one gone",
         replacedElsewhere,
         {held(8, "a.jpg", "new")},
         CheckVerdict::Confirmed,
         8},
        {"failed, but the service holds its name and checksum",
         failed,
         {held(3, "a.jpg", "m")},
         CheckVerdict::FoundOnService,
         3},
        {"failed: the same name with another checksum is not it",
         failed,
         {held(3, "a.jpg", "other")},
         CheckVerdict::Absent,
         0},
        {"failed: the same checksum under another name is not it",
         failed,
         {held(3, "b.jpg", "m")},
         CheckVerdict::Absent,
         0},
        {"a failed replacement whose copy went through",
         failedReplacement,
         {held(7, "renamed.jpg", "m")},
         CheckVerdict::FoundOnService,
         7},
        {"failed with nothing known to compare",
         CheckedPhoto{.reported = PhotoOutcome::Failed, .galleryId = 5, .fileName = "a.jpg"},
         {held(3, "a.jpg", "")},
         CheckVerdict::Absent,
         0},
        {"failed: a copy that was in the gallery before the run is an earlier upload",
         before(failed, {3}),
         {held(3, "a.jpg", "m")},
         CheckVerdict::Absent,
         0},
        {"failed: the copy of another photo with the same bytes is not it",
         others(failed, {3}),
         {held(3, "a.jpg", "m")},
         CheckVerdict::Absent,
         0},
        {"failed: a new copy beside the earlier one is it",
         before(failed, {3}),
         {held(3, "a.jpg", "m"), held(4, "a.jpg", "m")},
         CheckVerdict::FoundOnService,
         4},
        {"a failed replacement kept its own id though it was there before",
         before(failedReplacement, {7}),
         {held(7, "a.jpg", "m")},
         CheckVerdict::FoundOnService,
         7},
        {"a skipped photo is not checked",
         CheckedPhoto{.reported = PhotoOutcome::Skipped, .galleryId = 5, .imageId = 1},
         {},
         CheckVerdict::NotChecked,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The key 5 must equal the galleryId of the rows' photos, or their gallery would count as
        // not listed.
        auto results = closingCheck({row.photo}, {{5, row.gallery}});
        // Stops the test here on an empty result, before results[0] is read.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(static_cast<int>(results[0].verdict), static_cast<int>(row.expected));
        // A verdict may name no entry, so held is tested before it is followed and 0 stands for
        // none.
        EXPECT_EQ(results[0].held ? results[0].held->imageId : 0u, row.heldId);
    }
}

TEST(ClosingCheck, AGalleryThatCouldNotBeListedChecksNothing) {
    CheckedPhoto p{
        .reported = PhotoOutcome::Uploaded, .galleryId = 9, .imageId = 1, .sentMd5 = "m"};
    // Gallery 5 holds an entry with the very id and checksum of the photo, but the photo belongs
    // to gallery 9. The verdict must be NotChecked: neither confirmed from the wrong gallery nor
    // reported as missing.
    auto results = closingCheck({p}, {{5, {held(1, "a.jpg", "m")}}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(static_cast<int>(results[0].verdict), static_cast<int>(CheckVerdict::NotChecked));
}

}  // namespace
}  // namespace trovel
