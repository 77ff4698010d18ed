// The progress record the host reads, with the recursive lock the host brackets its reads
// with. Every setter takes the lock itself, so any thread may call any member.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/run_progress.h"
#include "platform/export_protocols.h"

namespace trovel {

class ProgressRecord {
public:
    // The record itself, for the host: read it between lock() and unlock().
    ExportProgress* record() { return &progress_; }
    ExportProgress snapshot() const;

    // The host's bracket around its reads; recursive, and counted for the log.
    void lock();
    void unlock();
    int32_t lockCount() const { return lockCount_; }

    void setCurrentValue(uint64_t value);
    void setTotalValue(uint64_t value);
    void setMessage(const std::string& message);
    void setMessage(const std::string& message, uint64_t total, uint64_t current);
    void setIndeterminate(bool indeterminate);
    // A wait SmugMug asked for begins: its text and length, kept until the next message or
    // the next bytes sent.
    void setWait(long seconds, const std::string& message);
    // A step of the photo under way: the bar follows its body's bytes, or, for a step that
    // sends no file (a skip, a caption update), the run's photos (handled of photos), so it
    // does not sit at 0% for a photo that is nearly done.
    void setStep(const std::string& message, uint64_t bodyBytes, uint64_t photos, uint64_t handled);
    // The run's end: the bar where the run ended, full when every photo was dealt with.
    void setRunEnded(const std::string& message, uint64_t photos, uint64_t handled);
    // The bytes of the body under way: total and written, and "Waiting for confirmation"
    // once the last byte has gone (waitingText, localized by the caller). A report with no
    // body to send (total 0) changes nothing: a metadata update sends none.
    void setBytesSent(uint64_t written, uint64_t total, const std::string& waitingText);
    // The run is over: no message, shouldStop set.
    void close();
    bool closed() const;
    // The run was cancelled: shouldCancel set.
    void markCancelled();

    // The whole run's figures (RunProgress), fed with the times of the events. A new run is
    // neither closed nor cancelled.
    void beginRun(uint64_t photos, uint64_t bytes);
    // A photo is over: sent (its bytes done) or not (its planned bytes leave the total).
    void photoEnded(bool sent, uint64_t plannedBytes);
    RunFigures runFigures() const;

private:
    mutable std::recursive_mutex lock_;
    std::atomic<int32_t> lockCount_{0};
    ExportProgress progress_;
    RunProgress run_;
};

}  // namespace trovel
