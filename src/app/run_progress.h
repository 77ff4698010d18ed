// The whole export's progress: photos and bytes done of the total, the speed of the last few
// seconds and the time left, from the run's events and the times they came at (given by the
// caller, so the figures do not depend on the clock of the machine they are checked on).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace trovel {

struct RunFigures {
    uint64_t photosDone = 0, photosTotal = 0;
    uint64_t bytesDone = 0, bytesTotal = 0;
    // Over the last few seconds; 0 until bytes have gone.
    double bytesPerSecond = 0;
    // Unknown until the speed is, and while nothing moves.
    std::optional<std::chrono::seconds> timeLeft;
    // Bytes were going, and none have for a while.
    bool stalled = false;
};

class RunProgress {
public:
    using Clock = std::chrono::steady_clock;
    // How long without a byte makes a transfer stalled, and how far back the speed looks.
    static constexpr std::chrono::seconds kStall{10};
    static constexpr std::chrono::seconds kWindow{10};

    void begin(uint64_t photos, uint64_t bytes, Clock::time_point now);
    // The photo under way has sent written of its total bytes.
    void bytesSent(uint64_t written, uint64_t total, Clock::time_point now);
    // The photo under way is over, its bytes all counted as done whatever part was reported.
    void photoSent(Clock::time_point now);
    // A photo that sends nothing (already on the service, or failed before its body went):
    // its planned bytes leave the total.
    void photoSkipped(uint64_t plannedBytes);
    RunFigures figures(Clock::time_point now) const;

private:
    void sample(Clock::time_point now);

    uint64_t photosTotal_ = 0, photosDone_ = 0;
    uint64_t bytesTotal_ = 0, bytesFinished_ = 0;
    uint64_t currentWritten_ = 0, currentTotal_ = 0;
    uint64_t photosSent_ = 0;
    // (time, bytes done then), oldest first, within kWindow of the newest.
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

// "2 of 5 photos · 3.1 MB of 12.0 MB · 450 KB/s · about 20 s left" (or "· stalled").
std::string runFiguresText(const RunFigures& figures);

}  // namespace trovel
