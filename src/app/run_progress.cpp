// The whole export's figures from its events.
#include "app/run_progress.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel {

// Turns a run's events into figures and then into one line of text. The bytes done are those of
// finished photos plus the written part of the one under way; each event that moves bytes also
// records a timed sample, from which the speed, the stall and the time left are worked out on
// request. A run starts by clearing everything and laying down a first sample of 0 bytes. Nothing
// here locks, so the caller must keep the calls from overlapping.
void RunProgress::begin(uint64_t photos, uint64_t bytes, Clock::time_point now) {
    *this = RunProgress{};
    photosTotal_ = photos;
    bytesTotal_ = bytes;
    samples_.emplace_back(now, 0);
}

void RunProgress::bytesSent(uint64_t written, uint64_t total, Clock::time_point now) {
    currentTotal_ = total;
    currentWritten_ = std::min(written, total);
    sample(now);
}

void RunProgress::photoSent(Clock::time_point now) {
    // A photo larger than planned (converted, or its file changed) grows the total.
    bytesFinished_ += currentTotal_;
    if (bytesFinished_ > bytesTotal_) bytesTotal_ = bytesFinished_;
    // Cleared before the sample is taken, or the photo's bytes would count twice, as finished and
    // as under way.
    currentWritten_ = currentTotal_ = 0;
    ++photosDone_;
    ++photosSent_;
    sample(now);
}

void RunProgress::photoSkipped(uint64_t plannedBytes) {
    // Only what the plan still has open can leave the total, so it neither wraps nor falls below
    // the finished bytes: with 90 of 100 finished, skipping a photo planned at 30 takes off 10.
    uint64_t open = bytesTotal_ > bytesFinished_ ? bytesTotal_ - bytesFinished_ : 0;
    bytesTotal_ -= std::min(plannedBytes, open);
    ++photosDone_;
}

void RunProgress::sample(Clock::time_point now) {
    // The front sample is kept until the second one is a full window old, so the speed has a
    // baseline. With samples at 0, 4, 11 and 15 s, the one at 0 goes and the one at 4 stays.
    samples_.emplace_back(now, bytesFinished_ + currentWritten_);
    while (samples_.size() > 2 && now - samples_[1].first >= kWindow) samples_.pop_front();
}

RunFigures RunProgress::figures(Clock::time_point now) const {
    RunFigures f;
    f.photosTotal = photosTotal_;
    f.photosDone = std::min(photosDone_, photosTotal_);
    f.bytesDone = bytesFinished_ + currentWritten_;
    f.bytesTotal = std::max(bytesTotal_, f.bytesDone);
    // Sizes the plan did not know (converted photos, a plan not read yet) are guessed from the
    // photos sent so far, so the photos left still count.
    uint64_t left = f.photosTotal - f.photosDone - (currentTotal_ > 0 ? 1 : 0);
    // With 5 photos, 2 sent (6 MB) and a third of 4 MB under way, 2 are left at an average of 3
    // MB: at least 16 MB. The second test also keeps out a count of photos left that wrapped below
    // zero.
    if (photosSent_ > 0 && f.photosTotal > f.photosDone)
        f.bytesTotal = std::max(
            f.bytesTotal, bytesFinished_ + currentTotal_ + bytesFinished_ / photosSent_ * left);
    if (samples_.size() < 2) return f;
    const auto& [firstTime, firstBytes] = samples_.front();
    // The last time bytes moved: the speed and the stall are measured to it.
    auto lastMoved = samples_.back().first;
    // A sample that repeats the byte count before it is no movement: 50 at 8 s, 70 at 9 s and 70
    // at 14 s give 9 s.
    for (auto it = samples_.rbegin(); std::next(it) != samples_.rend(); ++it)
        if (it->second != std::next(it)->second) {
            lastMoved = it->first;
            break;
        }
    uint64_t moved = samples_.back().second - firstBytes;
    if (moved == 0) return f;
    bool remaining = f.bytesDone < f.bytesTotal || f.photosDone < f.photosTotal;
    f.stalled = remaining && now - lastMoved >= kStall;
    // Measured up to now, so the speed sinks during a pause: 5 MB in 5 s is 1 MB/s, and 625 KB/s
    // three seconds later.
    double seconds = std::chrono::duration<double>(std::max(now, lastMoved) - firstTime).count();
    if (seconds <= 0) return f;
    f.bytesPerSecond = f.stalled ? 0 : static_cast<double>(moved) / seconds;
    if (!f.stalled && f.bytesPerSecond > 0)
        f.timeLeft = std::chrono::seconds(static_cast<int64_t>(
            std::ceil(static_cast<double>(f.bytesTotal - f.bytesDone) / f.bytesPerSecond)));
    return f;
}

namespace {

std::string bytesText(double bytes) {
    if (bytes < 1000) return format("%d B", static_cast<int>(bytes));
    if (bytes < 1000 * 1000) return format("%.0f KB", bytes / 1000);
    if (bytes < 1000.0 * 1000 * 1000) return format("%.1f MB", bytes / 1e6);
    return format("%.2f GB", bytes / 1e9);
}

std::string durationText(std::chrono::seconds left) {
    auto s = left.count();
    if (s < 60) return format(localized("about %d s left"), static_cast<int>(s));
    // Minutes round up here, so 61 s reads as 2 min; past an hour the spare seconds are dropped.
    if (s < 3600) return format(localized("about %d min left"), static_cast<int>((s + 59) / 60));
    return format(localized("about %d h %d min left"), static_cast<int>(s / 3600),
                  static_cast<int>((s % 3600) / 60));
}

}  // namespace

std::string runFiguresText(const RunFigures& f) {
    std::string text = format(localized("%d of %d photos"), static_cast<int>(f.photosDone),
                              static_cast<int>(f.photosTotal));
    if (f.bytesTotal > 0)
        text +=
            " \u00b7 " + format(localized("%@ of %@"), bytesText(static_cast<double>(f.bytesDone)),
                                bytesText(static_cast<double>(f.bytesTotal)));
    if (f.stalled) return text + " \u00b7 " + localized("stalled");
    if (f.bytesPerSecond > 0) text += " \u00b7 " + bytesText(f.bytesPerSecond) + "/s";
    if (f.timeLeft) text += " \u00b7 " + durationText(*f.timeLeft);
    return text;
}

}  // namespace trovel
