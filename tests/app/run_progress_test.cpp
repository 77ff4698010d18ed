// The whole export's figures: photos and bytes of the total, the speed and the time left, at
// the start, midway, after a photo that sent nothing, and while a transfer stalls.
#include "app/run_progress.h"

#include <gtest/gtest.h>

#include <functional>

namespace trovel {
namespace {

using namespace std::chrono_literals;
using Clock = RunProgress::Clock;

// Feeds scripted events to a RunProgress and compares the figures it gives at a chosen moment,
// along with the line of text made from them. Each row starts from a run of 4 photos and 4,000,000
// bytes begun at t0, applies its events, then asks for the figures at its own time. Times are
// passed in, so nothing here sleeps or reads a clock.
TEST(RunProgress, FiguresFollowTheRunsEvents) {
    const Clock::time_point t0{};
    struct Case {
        const char* name;
        std::function<void(RunProgress&)> events;
        Clock::time_point now;
        RunFigures expected;
        const char* text;
    };
    const Case cases[] = {
        {"the start: nothing known but the totals",
         [](RunProgress&) {},
         t0 + 1s,
         {0, 4, 0, 4'000'000, 0, std::nullopt, false},
         "0 of 4 photos · 0 B of 4.0 MB"},
        {"midway: a photo sent, half the next",
         [&](RunProgress& r) {
             // The counts belong to the photo being sent, so 500,000 of the second add to the
             // 1,000,000 of the first: 1,500,000 in 3 s is 500,000 a second, and the 2,500,000
             // left take 5 s.
             r.bytesSent(1'000'000, 1'000'000, t0 + 2s);
             r.photoSent(t0 + 2s);
             r.bytesSent(500'000, 1'000'000, t0 + 3s);
         },
         t0 + 3s,
         {1, 4, 1'500'000, 4'000'000, 500'000, 5s, false},
         "1 of 4 photos · 1.5 MB of 4.0 MB · 500 KB/s · about 5 s left"},
        {"a skipped photo leaves the total and counts as done",
         [&](RunProgress& r) {
             // The total drops from 4,000,000 to 3,000,000. With 1,000,000 sent in 2 s, the other
             // 2,000,000 take 4 s.
             r.photoSkipped(1'000'000);
             r.bytesSent(1'000'000, 1'000'000, t0 + 2s);
             r.photoSent(t0 + 2s);
         },
         t0 + 2s,
         {2, 4, 1'000'000, 3'000'000, 500'000, 4s, false},
         "2 of 4 photos · 1.0 MB of 3.0 MB · 500 KB/s · about 4 s left"},
        {"a plan that knew no sizes: the photos left are guessed from those sent",
         [&](RunProgress& r) {
             // This second begin replaces the run the loop started. The one photo sent, 600,000
             // bytes, stands for all 3, so the total is 1,800,000 and 1,200,000 are left.
             r.begin(3, 0, t0);
             r.bytesSent(600'000, 600'000, t0 + 1s);
             r.photoSent(t0 + 1s);
         },
         t0 + 1s,
         {1, 3, 600'000, 1'800'000, 600'000, 2s, false},
         "1 of 3 photos · 600 KB of 1.8 MB · 600 KB/s · about 2 s left"},
        {"a stalled transfer has no speed and no time left",
         [&](RunProgress& r) { r.bytesSent(400'000, 1'000'000, t0 + 2s); },
         t0 + 2s + 10s,
         {0, 4, 400'000, 4'000'000, 0, std::nullopt, true},
         "0 of 4 photos · 400 KB of 4.0 MB · stalled"},
        // The speed looks back over the last few seconds, so the quick start no longer
        // counts: 200 KB in the 12 s since the sample before the window.
        {"bytes moving again after a stall: not stalled, the recent speed",
         [&](RunProgress& r) {
             // The 3,400,000 bytes left at 200,000 / 12 a second take 204 s.
             r.bytesSent(400'000, 1'000'000, t0 + 2s);
             r.bytesSent(600'000, 1'000'000, t0 + 14s);
         },
         t0 + 14s,
         {0, 4, 600'000, 4'000'000, 200'000.0 / 12, 204s, false},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgress run;
        run.begin(4, 4'000'000, t0);
        c.events(run);
        RunFigures f = run.figures(c.now);
        EXPECT_EQ(f.photosDone, c.expected.photosDone);
        EXPECT_EQ(f.photosTotal, c.expected.photosTotal);
        EXPECT_EQ(f.bytesDone, c.expected.bytesDone);
        EXPECT_EQ(f.bytesTotal, c.expected.bytesTotal);
        EXPECT_NEAR(f.bytesPerSecond, c.expected.bytesPerSecond, 1.0);
        EXPECT_EQ(f.timeLeft, c.expected.timeLeft);
        EXPECT_EQ(f.stalled, c.expected.stalled);
        // A null text means the row checks the figures alone.
        if (c.text) {
            EXPECT_EQ(runFiguresText(f), c.text);
        }
    }
}

}  // namespace
}  // namespace trovel
