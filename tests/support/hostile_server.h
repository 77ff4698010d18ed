// A loopback HTTP server that answers badly on purpose: wrong statuses, endless or deep
// bodies made on demand, answers dripped a byte at a time, silence. Driven by a table of routes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trovel::testing {

// A body made as it is sent, never held whole: runs of a repeated unit, one after the other
// ("[" 200,000 times, then "]" 200,000 times; or 1 GiB of "x").
struct HostileBody {
    struct Run {
        std::string unit;
        uint64_t count = 1;
    };
    std::vector<Run> runs;

    uint64_t size() const;
    // Writes the bytes [offset, offset + n) into out.
    void fill(uint64_t offset, char* out, size_t n) const;

    static HostileBody text(std::string text);
    static HostileBody repeated(std::string unit, uint64_t count);
    // prefix, the unit count times, suffix.
    static HostileBody framed(std::string prefix, std::string unit, uint64_t count,
                              std::string suffix);
    // An "ok" API answer whose payload is nested depth arrays deep.
    static HostileBody nestedOk(uint64_t depth);
};

struct HostileAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Length
    HostileBody body;
    // Pause before the head goes out; with silentForever, nothing is sent at all.
    std::chrono::milliseconds delayBeforeHead{0};
    bool silentForever = false;
    // After the head, send the body in pieces of dripBytes with this pause between them.
    std::chrono::milliseconds drip{0};
    size_t dripBytes = 1;
};

// The first route whose match is found in the request line ("GET /path?query HTTP/1.1")
// answers; a route with an empty match answers anything.
struct HostileRoute {
    std::string match;
    HostileAnswer answer;
};

class HostileServer {
public:
    struct Seen {
        std::string method, target;
        uint64_t bodyBytes = 0;     // request body bytes read
        uint64_t bytesWritten = 0;  // answer bytes the client took (head and body)
        bool clientLeft = false;    // the client closed before the whole answer was sent
    };

    explicit HostileServer(std::vector<HostileRoute> routes);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The requests seen so far, each with what became of its answer once it ended.
    std::vector<Seen> requests() const;

private:
    void acceptLoop();
    void serve(int fd);
    const HostileAnswer* answerFor(const std::string& requestLine) const;
    // Sends all of the bytes unless the client leaves or the server stops.
    bool sendAll(int fd, const char* data, size_t n, Seen& seen);
    // Sleeps, waking early when the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds time) const;

    std::vector<HostileRoute> routes_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> openFds_;
    std::vector<std::shared_ptr<Seen>> seen_;
};

}  // namespace trovel::testing
