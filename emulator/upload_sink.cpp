// The upload sink: file writes on the caller's thread, MD5 on its own.
#include "emulator/upload_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator/digest.h"

namespace trovel::emulator {

// Passes buffer indices round a ring between the receiving thread and the MD5 worker. add fills
// the current buffer, submit writes it out and queues it in full_, and digestLoop hashes it and
// returns it through free_. The mutex guards both queues and the flags, while a buffer's bytes
// belong to one thread at a time. The worker starts last, once the queues are ready.
UploadSink::UploadSink(int fd, size_t buffers, size_t bufferSize)
    : fd_(fd), bufferSize_(bufferSize), buffers_(buffers, std::vector<char>(bufferSize)) {
    for (size_t i = 1; i < buffers; ++i) free_.push_back(i);
    current_ = 0;
    worker_ = std::thread([this] { digestLoop(); });
}

UploadSink::~UploadSink() {
    if (worker_.joinable()) finish();
}

bool UploadSink::add(const char* data, size_t size) {
    while (size > 0) {
        size_t n = std::min(size, bufferSize_ - used_);
        std::memcpy(buffers_[current_].data() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
        if (used_ == bufferSize_) submit();
    }
    std::lock_guard lock(mutex_);
    return !failed_;
}

void UploadSink::submit() {
    const char* p = buffers_[current_].data();
    size_t left = used_;
    bool failed = false;
    // A negative fd skips writing, yet the buffer still goes on to be hashed.
    while (fd_ >= 0 && left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::unique_lock lock(mutex_);
    failed_ = failed_ || failed;
    full_.emplace_back(current_, used_);
    changed_.notify_all();
    // Blocks while the worker holds all the other buffers, which is what bounds memory.
    changed_.wait(lock, [&] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    used_ = 0;
}

void UploadSink::digestLoop() {
    Md5Stream md5;
    while (true) {
        std::pair<size_t, size_t> next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !full_.empty() || done_; });
            // done_ alone does not end the loop: queued buffers are hashed first, in order.
            if (full_.empty()) break;
            next = full_.front();
            full_.pop_front();
        }
        md5.update(buffers_[next.first].data(), next.second);
        std::lock_guard lock(mutex_);
        free_.push_back(next.first);
        changed_.notify_all();
    }
    digest_ = md5.finish();
}

std::string UploadSink::finish() {
    // A partly filled last buffer must be queued before done_ is set.
    if (used_ > 0) submit();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    worker_.join();
    std::lock_guard lock(mutex_);
    return failed_ ? std::string() : digest_;
}

}  // namespace trovel::emulator
