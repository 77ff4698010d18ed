// The progress record's setters under its lock.
#include "app/progress_record.h"

namespace trovel {

// Keeps the export's progress in one record and feeds the run's events to a RunProgress, both
// guarded by the same recursive lock. The setters take that lock, directly or through
// setMessage(), so a change of several fields is seen whole by snapshot() and by a host that
// brackets its reads. beginRun() clears the flags that close() and markCancelled() set, so it has
// to come before the new run's own stop or cancel.
ExportProgress ProgressRecord::snapshot() const {
    std::lock_guard guard(lock_);
    return progress_;
}

void ProgressRecord::lock() {
    lock_.lock();
    // Changed only while the mutex is held, here after taking it and in unlock() before giving it
    // up; two nested lock() calls count as 2.
    ++lockCount_;
}

void ProgressRecord::unlock() {
    --lockCount_;
    lock_.unlock();
}

void ProgressRecord::setCurrentValue(uint64_t value) {
    std::lock_guard guard(lock_);
    progress_.currentItem = value;
}

void ProgressRecord::setTotalValue(uint64_t value) {
    std::lock_guard guard(lock_);
    progress_.totalItems = value;
}

void ProgressRecord::setMessage(const std::string& message) {
    std::lock_guard guard(lock_);
    progress_.message = message;
    progress_.waitSeconds = 0;
}

void ProgressRecord::setMessage(const std::string& message, uint64_t total, uint64_t current) {
    std::lock_guard guard(lock_);
    progress_.currentItem = current;
    progress_.totalItems = total;
    progress_.message = message;
    progress_.waitSeconds = 0;
}

void ProgressRecord::setWait(long seconds, const std::string& message) {
    std::lock_guard guard(lock_);
    progress_.message = message;
    // A negative wait is stored as 0, the value that also stands for no wait.
    progress_.waitSeconds = seconds > 0 ? seconds : 0;
}

void ProgressRecord::setIndeterminate(bool indeterminate) {
    std::lock_guard guard(lock_);
    progress_.indeterminateProgress = indeterminate;
}

void ProgressRecord::setBytesSent(uint64_t written, uint64_t total,
                                  const std::string& waitingText) {
    if (total == 0) {
        return;
    }
    std::lock_guard guard(lock_);
    progress_.totalItems = total;
    // The bar stops at full: 120 written of 100 shows as 100, while run_ below is given the
    // unclamped 120.
    progress_.currentItem = written < total ? written : total;
    progress_.waitSeconds = 0;
    run_.bytesSent(written, total, RunProgress::Clock::now());
    // Compared whole: as 32-bit numbers a 4 GiB movie would read as done at its first byte.
    if (written >= total) {
        progress_.message = waitingText;
    }
}

void ProgressRecord::close() {
    std::lock_guard guard(lock_);
    progress_.message.clear();
    progress_.waitSeconds = 0;
    progress_.shouldStop = true;
}

bool ProgressRecord::closed() const {
    std::lock_guard guard(lock_);
    return progress_.shouldStop;
}

void ProgressRecord::markCancelled() {
    std::lock_guard guard(lock_);
    progress_.shouldCancel = true;
}

void ProgressRecord::beginRun(uint64_t photos, uint64_t bytes) {
    std::lock_guard guard(lock_);
    // The run before's end is not this one's: its progress would read as over at once.
    progress_.shouldStop = false;
    progress_.shouldCancel = false;
    run_.begin(photos, bytes, RunProgress::Clock::now());
}

void ProgressRecord::setStep(const std::string& message, uint64_t bodyBytes, uint64_t photos,
                             uint64_t handled) {
    // With no body and 3 of 10 photos handled the bar reads 3 of 10; a body of 5000 bytes starts
    // it at 0 of 5000.
    if (bodyBytes == 0 && photos > 0)
        setMessage(message, photos, handled);
    else
        setMessage(message, bodyBytes, 0);
}

void ProgressRecord::setRunEnded(const std::string& message, uint64_t photos, uint64_t handled) {
    // A run of no photos ends as 1 of 1, a full bar instead of a total of 0.
    setMessage(message, photos > 0 ? photos : 1, photos > 0 ? handled : 1);
}

void ProgressRecord::photoEnded(bool sent, uint64_t plannedBytes) {
    std::lock_guard guard(lock_);
    if (sent)
        run_.photoSent(RunProgress::Clock::now());
    else
        run_.photoSkipped(plannedBytes);
}

RunFigures ProgressRecord::runFigures() const {
    std::lock_guard guard(lock_);
    return run_.figures(RunProgress::Clock::now());
}

}  // namespace trovel
