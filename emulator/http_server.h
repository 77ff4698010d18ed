// httplib's server with connections of our own: each request's header block exactly as it came
// (httplib decodes header values), the socket behind each request, TLS without httplib's
// SSLServer, larger reads, and a stop that ends idle keep-alive connections at once.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trovel::emulator {

// The connection a request arrived on, for the handler running on that connection's thread.
struct Connection {
    int fd = -1;
    uint64_t id = 0;
    std::string peer;  // "address:port"
    bool secure = false;
    std::string rawHead;  // the current request's request line and headers, undecoded
};

// The connection of the request being handled on this thread, or null outside a handler.
Connection* currentConnection();

// The headers of a raw header block, in the order and form they were sent.
std::vector<std::pair<std::string, std::string>> parseRawHeaders(const std::string& head);

class HttpServer : public httplib::Server {
public:
    // With a TLS context the port speaks HTTPS; the server does not own the context.
    explicit HttpServer(SSL_CTX* tls = nullptr) : tls_(tls) {}
    void onAccept(std::function<void()> fn) { onAccept_ = std::move(fn); }
    // Shuts down every open connection (after stop(), so that no new one arrives).
    void closeConnections();

private:
    bool process_and_close_socket(socket_t sock) override;

    SSL_CTX* tls_;
    std::function<void()> onAccept_;
    std::mutex mutex_;
    std::set<int> open_;
    std::atomic<uint64_t> nextId_{1};
};

}  // namespace trovel::emulator
