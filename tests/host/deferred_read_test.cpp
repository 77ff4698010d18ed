// The host that reads its files later: a selection made from the names alone, photos read on
// the first question or ahead on workers (those asked for first), each reported once, broken
// files kept with their failure, and exiv2 reading several files at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "host/local_files_host.h"
#include "host/metadata.h"
#include "host_test_support.h"

namespace trovel::host {
namespace {

namespace fs = std::filesystem;
using testing::HostTest;
using testing::spit;

// Leaves thumbnails out and puts off the metadata, so a photo is unread until a question,
// readAhead or takeReadsFrom changes that.
HostOptions deferred() {
    HostOptions options;
    options.thumbnails = false;
    options.deferMetadata = true;
    return options;
}

// The title is repeated in the keywords and the comment, so an answer taken from the wrong file
// shows in several fields at once. The seed is passed on to the generated picture.
SamplePhoto titled(const std::string& title, uint32_t seed) {
    SamplePhoto s = testing::sized(96, 64, seed);
    s.title = title;
    s.keywords = {"harbour", title};
    s.comment = "About " + title;
    s.latitude = -41.3;
    s.longitude = 174.8;
    return s;
}

TEST_F(HostTest, DeferredSelectionIsMadeFromNamesAndReadWhenAsked) {
    fs::path good = sample("good.jpg", titled("Harbour", 1));
    fs::path corrupt = dir / "corrupt.jpg";
    spit(corrupt, "this is not a JPEG at all, only text with a picture's name");
    fs::path missing = dir / "missing.jpg";
    fs::path other = sample("other.jpg", titled("Pier", 2));

    // The missing file drops out and the rest close up in order: other.jpg is fourth in the list
    // but has index 2 in the host.
    LocalFilesHost host({good, corrupt, missing, other}, deferred());
    // Only what a look at the folder shows is left out now; the corrupt file is found later.
    ASSERT_EQ(host.imageCount(), 3u);
    ASSERT_EQ(host.skippedFiles().size(), 1u);
    EXPECT_EQ(host.skippedFiles()[0].path, missing);
    EXPECT_EQ(host.sourcePathAtIndex(1), corrupt.string());
    EXPECT_EQ(host.imageFileNameAtIndex(2), "other.jpg");
    EXPECT_FALSE(host.originalIsMovieAtIndex(0));
    // Path, file name and the movie question were answered above without a read. This check has to
    // stay ahead of the first question about metadata, which would read the photo.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(host.isRead(i)) << i;

    // A question reads the photo first, and the answers are the ones of a host that read it
    // at once.
    HostOptions eagerOptions;
    eagerOptions.thumbnails = false;
    // Holds only the two good files, so its indexes differ: other.jpg is 2 in the deferred host
    // and 1 here.
    LocalFilesHost eager({good, other}, eagerOptions);
    EXPECT_EQ(host.imageTitleAtIndex(0), "Harbour");
    EXPECT_TRUE(host.isRead(0));
    EXPECT_FALSE(host.isRead(2));
    // Each pair is the deferred host's index and then the eager host's index of the same file.
    // Photo 2 is still unread when the loop reaches it, so its title question is what reads it.
    for (auto [mine, theirs] : {std::pair{0u, 0u}, {2u, 1u}}) {
        SCOPED_TRACE(mine);
        EXPECT_EQ(host.imageTitleAtIndex(mine), eager.imageTitleAtIndex(theirs));
        EXPECT_EQ(host.imageKeywordsAtIndex(mine), eager.imageKeywordsAtIndex(theirs));
        EXPECT_EQ(host.imageCommentsAtIndex(mine), eager.imageCommentsAtIndex(theirs));
        EXPECT_EQ(host.imageSizeAtIndex(mine).width, 96);
        EXPECT_EQ(host.imageExifPropertiesAtIndex(mine), eager.imageExifPropertiesAtIndex(theirs));
        EXPECT_EQ(host.originalImageFormatAtIndex(mine), eager.originalImageFormatAtIndex(theirs));
        // An Error that tests false means the read went well.
        EXPECT_FALSE(host.readFailure(mine));
    }

    // The corrupt file: named in its failure, no photo to export.
    Error failure = host.readFailure(1);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure.is(kHostErrorDomain, kHostFileUnreadable)) << failure.description();
    EXPECT_NE(failure.localizedDescription().find(corrupt.string()), std::string::npos)
        << failure.localizedDescription();
    // With nothing readable in the file, the title falls back to the file name without its
    // extension, the keywords are empty and the size is zero. The photo keeps its index, so those
    // after it do not move.
    EXPECT_EQ(host.imageTitleAtIndex(1), "corrupt");
    EXPECT_TRUE(host.imageKeywordsAtIndex(1).empty());
    EXPECT_EQ(host.imageSizeAtIndex(1).width, 0);
    fs::path out = dir / "out.jpg";
    ImageExportOptions jpeg;
    jpeg.quality = 2;
    jpeg.width = jpeg.height = 64;
    EXPECT_FALSE(host.exportImageAtIndex(1, out.string(), jpeg));
    EXPECT_FALSE(fs::exists(out));
    // Index 3 is one past the last photo: an index out of range throws, while an unreadable photo
    // returns its failure.
    EXPECT_THROW(host.readFailure(3), ConsistencyError);
}

// Thirteen files, the last one broken, must give thirteen reports with no index twice. The report
// order is recorded in the callback and compared afterwards.
TEST_F(HostTest, ReadingAheadReportsEveryPhotoOnceThoseAskedForFirst) {
    std::vector<fs::path> files;
    for (uint32_t i = 0; i < 12; ++i)
        files.push_back(
            sample("p" + std::to_string(i) + ".jpg", titled("T" + std::to_string(i), i)));
    spit(dir / "broken.jpg", "no picture");
    files.push_back(dir / "broken.jpg");
    LocalFilesHost host(files, deferred());
    ASSERT_EQ(host.imageCount(), 13u);
    // One photo read by a question before the readers start: it is still reported.
    EXPECT_EQ(host.imageTitleAtIndex(5), "T5");
    // Set before readAhead, so the readers find the wish when they start. Index 12 is the broken
    // file, which shows that a failed read keeps its place in the order and is reported too.
    host.readFirst({9, 12, 10});

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> order;
    host.readAhead(
        [&](uint32_t index) {
            // Reported once read: the answer is there without another read.
            EXPECT_TRUE(host.isRead(index));
            // The callback runs outside the test's thread, so the list is changed only under the
            // mutex that the wait below uses.
            std::lock_guard lock(mutex);
            order.push_back(index);
            changed.notify_all();
        },
        1);
    std::unique_lock lock(mutex);
    // The condition is checked under the lock before waiting, so reports that came in earlier are
    // not lost. A reader that stalls fails the test after 30 seconds instead of hanging it.
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() >= 13; }));
    // A fourteenth report would block on this mutex and stay unseen, so the lock is let go for 50
    // ms and taken again before counting.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock.lock();
    EXPECT_EQ(order.size(), 13u);
    // The set drops repeats: thirteen entries and thirteen distinct values mean that no photo was
    // reported twice.
    EXPECT_EQ(std::set<uint32_t>(order.begin(), order.end()).size(), 13u);
    // Guards the three element accesses that follow.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{order[0], order[1], order[2]}),
              (std::vector<uint32_t>{9, 12, 10}));
    EXPECT_TRUE(host.readFailure(12));
    EXPECT_EQ(host.imageTitleAtIndex(11), "T11");
}

// The host is destroyed in the middle of its reading, and the callback counts how often it ran in
// all and how often it was still running afterwards.
TEST_F(HostTest, AHostDestroyedWhileReadingAheadCallsNothingAfterwards) {
    std::vector<fs::path> files;
    fs::path one = sample("one.jpg", titled("One", 1));
    // One file listed 200 times gives the readers plenty of work without writing 200 pictures.
    for (int i = 0; i < 200; ++i) files.push_back(one);
    // These stand outside the block because the callback refers to them and they must outlive the
    // host.
    std::atomic<bool> gone{false};
    std::atomic<int> late{0}, calls{0};
    {
        LocalFilesHost host(files, deferred());
        host.readAhead([&](uint32_t) {
            ++calls;
            // Slows each report, so that the host goes while many of the 200 are still to come. It
            // also comes before the look at gone, to catch a call that outlasts the destructor.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (gone) ++late;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set only once the destructor has returned: a callback that sees it true ran too long.
    gone = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(late.load(), 0);
    EXPECT_LT(calls.load(), 200) << "the readers did not stop early";
}

// exiv2 runs without a lock of ours: files read side by side give what each gives alone.
TEST_F(HostTest, MetadataOfManyFilesReadAtOnceIsEachFilesOwn) {
    // The results read one at a time are the yardstick; vectors files and alone share their
    // indexes.
    std::vector<fs::path> files;
    std::vector<PhotoMetadata> alone;
    for (uint32_t i = 0; i < 16; ++i) {
        files.push_back(
            sample("m" + std::to_string(i) + ".jpg", titled("M" + std::to_string(i), i)));
        auto read = readMetadata(files.back());
        ASSERT_TRUE(read);
        alone.push_back(*read);
    }
    std::vector<std::future<int>> readers;
    // Eight threads go through sixteen files ten times, 1280 metadata reads in all.
    for (int thread = 0; thread < 8; ++thread)
        readers.push_back(std::async(std::launch::async, [&, thread] {
            // Mismatches are counted and returned, so the checks themselves run on the test's
            // thread.
            int wrong = 0;
            for (int round = 0; round < 10; ++round)
                for (size_t k = 0; k < files.size(); ++k) {
                    // Each thread starts at a file of its own and wraps round: thread 3 begins
                    // with file 3 and reaches file 0 at k = 13.
                    size_t i = (k + static_cast<size_t>(thread)) % files.size();
                    auto read = readMetadata(files[i]);
                    if (!read || read->title != alone[i].title ||
                        read->keywords != alone[i].keywords ||
                        read->comments != alone[i].comments || read->exif != alone[i].exif)
                        ++wrong;
                    if ((k % 4) == 0 && embeddedThumbnail(files[i])) ++wrong;  // none embedded
                }
            return wrong;
        }));
    // get() waits for the thread and would also pass on an exception thrown in it.
    for (auto& reader : readers) EXPECT_EQ(reader.get(), 0);
}

// Answers move from one host to the next by file, since the indexes of the two do not agree.
TEST_F(HostTest, ASelectionMadeAgainWithMoreFilesReadsOnlyTheNewOnes) {
    fs::path a = sample("a.jpg", titled("Anchor", 1)), b = sample("b.jpg", titled("Buoy", 2));
    LocalFilesHost before({a, b}, deferred());
    EXPECT_EQ(before.imageTitleAtIndex(0), "Anchor");  // read; b is not
    fs::path c = sample("c.jpg", titled("Crane", 3));
    // The new file comes first, so a moves from index 0 to 1 and b from 1 to 2. Matching by index
    // would give the anchor's answers to the crane.
    LocalFilesHost after({c, a, b}, deferred());
    // Done before any question to the new host, so that isRead shows what was taken and nothing
    // else.
    after.takeReadsFrom(before);
    EXPECT_FALSE(after.isRead(0)) << "new";
    EXPECT_TRUE(after.isRead(1)) << "taken, not read again";
    EXPECT_FALSE(after.isRead(2)) << "the host before had not read it either";
    EXPECT_EQ(after.imageTitleAtIndex(1), "Anchor");
    // The host before is asked again after the take and must still have its answer.
    EXPECT_EQ(after.imageKeywordsAtIndex(1), before.imageKeywordsAtIndex(0));
    EXPECT_EQ(after.imageSizeAtIndex(1).width, 96);
    EXPECT_EQ(after.imageTitleAtIndex(0), "Crane");
    EXPECT_EQ(after.imageTitleAtIndex(2), "Buoy");
}

}  // namespace
}  // namespace trovel::host
