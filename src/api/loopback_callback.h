// The address the service sends the browser back to after a v2 login is approved: a listener
// on 127.0.0.1 that waits only for that one answer (the request token and its verifier), and
// closes once it has it or is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/error.h"

namespace trovel {

class LoopbackCallback {
public:
    // Listens on a free port of 127.0.0.1; nothing when no socket can be had.
    static std::shared_ptr<LoopbackCallback> listen(Error* error = nullptr);
    ~LoopbackCallback();
    LoopbackCallback(const LoopbackCallback&) = delete;
    LoopbackCallback& operator=(const LoopbackCallback&) = delete;

    // "http://127.0.0.1:PORT/trovel/oauth-callback"
    const std::string& address() const { return address_; }
    // The only request token whose answer is taken; answers for any other are refused.
    void expect(const std::string& requestToken);
    // The verifier once the browser has brought it, waiting at most the time given.
    std::optional<std::string> waitForVerifier(std::chrono::milliseconds limit);
    // Stops listening; safe more than once.
    void close();

private:
    LoopbackCallback() = default;
    void serve();
    // The page for one request; sets the verifier when the request is the awaited answer.
    std::string answer(const std::string& requestLine);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::string address_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string expected_;
    std::optional<std::string> verifier_;
    std::atomic<bool> closed_{false};
};

}  // namespace trovel
