// Where an upload's body goes as it arrives: a fixed set of buffers, written to a file by the
// receiving thread while a second thread computes the MD5, so neither waits for the other and
// memory stays bounded whatever the size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trovel::emulator {

class UploadSink {
public:
    // fd -1 keeps no bytes: the body is only hashed.
    explicit UploadSink(int fd, size_t buffers = 8, size_t bufferSize = 1 << 20);
    ~UploadSink();
    UploadSink(const UploadSink&) = delete;
    UploadSink& operator=(const UploadSink&) = delete;

    // False once a write to the file failed.
    bool add(const char* data, size_t size);
    // Writes what is left and waits for the digest: the 16 raw MD5 bytes, or empty when a
    // write failed. Call once.
    std::string finish();

private:
    void submit();
    void digestLoop();

    int fd_;
    size_t bufferSize_;
    std::vector<std::vector<char>> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> free_;
    std::deque<std::pair<size_t, size_t>> full_;  // buffer, bytes
    size_t current_;
    size_t used_ = 0;
    bool done_ = false;
    bool failed_ = false;
    std::string digest_;
    std::thread worker_;
};

}  // namespace trovel::emulator
