// Connections of the emulator's HTTP server: buffered, optionally TLS, with the raw header block
// of each request kept for the handlers.
#include "emulator/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trovel::emulator {
namespace {

// Each accepted socket is served from its optional TLS handshake to its close by one run of
// process_and_close_socket. Bytes pass from the socket through ConnectionStream's buffer into
// httplib's process_request, and the stream copies what is consumed while a header block is being
// read. That copy lands in a Connection on the stack, which this thread-local pointer exposes to
// handlers through currentConnection. The set of open descriptors, guarded by mutex_, lets
// closeConnections wake the serving threads from outside.
thread_local Connection* t_connection = nullptr;

constexpr size_t kReadBuffer = size_t{256} * 1024;
// Capturing stops once the copy exceeds this size, which bounds the memory one header block can
// take.
constexpr size_t kHeadLimit = size_t{64} * 1024;

// Any family but IPv4 and IPv6 gives an empty address and port -1.
std::pair<std::string, int> describe(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = "";
    int port = -1;
    if (addr.ss_family == AF_INET) {
        auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    return {text, port};
}

// One connection's byte stream, plain or TLS, read through a large buffer.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, SSL* ssl, time_t readSeconds, time_t writeSeconds)
        : fd_(fd),
          ssl_(ssl),
          readMs_(static_cast<int>(readSeconds * 1000)),
          writeMs_(static_cast<int>(writeSeconds * 1000)),
          buffer_(kReadBuffer) {
        sockaddr_storage a{};
        socklen_t l = sizeof a;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0)
            std::tie(remoteIp_, remotePort_) = describe(a);
        // getpeername overwrote the length with the size it used, so it is reset for the second
        // call.
        l = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0)
            std::tie(localIp_, localPort_) = describe(a);
    }

    bool is_readable() const override {
        // Bytes already taken off the socket, in this buffer or inside OpenSSL, no longer show up
        // in poll. Without this check a read could wait out the time-out with data at hand.
        if (pos_ < len_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, readMs_) > 0;
    }

    bool is_writable() const override {
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, writeMs_) > 0 && !(p.revents & (POLLERR | POLLNVAL));
    }

    // Refills the buffer only when it is empty, then hands out at most what is left: asked for
    // 1000 bytes with 300 buffered, it returns 300 and the caller reads again. 0 means the peer
    // ended the stream, -1 a time-out or an error.
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == len_) {
            if (!is_readable()) return -1;
            ssize_t n;
            if (ssl_) {
                int r = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
                n = r > 0 ? r : -1;
                if (r <= 0 && SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) n = 0;
            } else {
                do {
                    n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
                } while (n < 0 && errno == EINTR);
            }
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        // Copied on the way out of the buffer rather than on arrival, so body bytes that came in
        // the same recv stay out of the header copy.
        if (capturing_) {
            capture_.append(ptr, n);
            if (capture_.size() > kHeadLimit) capturing_ = false;
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        if (ssl_) {
            // SSL_write takes an int length, hence the cap; the caller continues from the count
            // returned.
            int r = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
            return r > 0 ? r : -1;
        }
        ssize_t n;
        do {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE
            // would by default end the whole process.
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remoteIp_;
        port = remotePort_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = localIp_;
        port = localPort_;
    }
    socket_t socket() const override { return fd_; }

    // Bytes waiting in the buffer mean the client sent more than it announced.
    bool hasBuffered() const { return pos_ < len_; }
    void startCapture() {
        capture_.clear();
        capturing_ = true;
    }
    std::string stopCapture() {
        // The move leaves capture_ in an unspecified state, which startCapture clears before the
        // next use.
        capturing_ = false;
        return std::move(capture_);
    }
    std::string peer() const {
        return (remoteIp_.find(':') != std::string::npos ? "[" + remoteIp_ + "]" : remoteIp_) +
               ":" + std::to_string(remotePort_);
    }

private:
    int fd_;
    SSL* ssl_;
    int readMs_, writeMs_;
    std::vector<char> buffer_;
    size_t pos_ = 0, len_ = 0;
    bool capturing_ = false;
    std::string capture_;
    std::string remoteIp_, localIp_;
    int remotePort_ = -1, localPort_ = -1;
};

// Waits for the next request of a kept-alive connection, looking up now and then to see
// whether the server is stopping.
bool awaitRequest(int fd, ConnectionStream& stream, SSL* ssl, const std::atomic<socket_t>& server,
                  time_t timeoutSeconds) {
    if (stream.hasBuffered() || (ssl && SSL_pending(ssl) > 0)) return true;
    int64_t left = static_cast<int64_t>(timeoutSeconds) * 1000;
    // Short polls let the loop notice a stopping server within about 100 ms. A time-out of 5 s
    // gives 5000 / 100 = 50 rounds; an interrupted poll counts as a full round.
    while (left > 0 && server != INVALID_SOCKET) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) return !(p.revents & (POLLERR | POLLNVAL));
        if (r < 0 && errno != EINTR) return false;
        left -= 100;
    }
    return false;
}

}  // namespace

Connection* currentConnection() {
    return t_connection;
}

std::vector<std::pair<std::string, std::string>> parseRawHeaders(const std::string& head) {
    std::vector<std::pair<std::string, std::string>> out;
    // Skips the request line; a block without any line end yields no headers.
    size_t start = head.find("\r\n");
    if (start == std::string::npos) return out;
    start += 2;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 2;
        // The blank line ends the header block.
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        size_t v = line.find_first_not_of(" \t", colon + 1);
        std::string value = v == std::string::npos ? std::string() : line.substr(v);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

void HttpServer::closeConnections() {
    std::lock_guard lock(mutex_);
    // Only shuts down, never closes: the serving thread still owns the descriptor, and its blocked
    // poll or read returns so that it can clean up itself.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    if (onAccept_) onAccept_();
    {
        std::lock_guard lock(mutex_);
        open_.insert(sock);
    }
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls_) {
        ssl = SSL_new(tls_);
        ok = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
    }
    bool result = false;
    if (ok) {
        // One stream serves the whole connection, because its buffer may already hold the start of
        // the next request.
        ConnectionStream stream(sock, ssl, read_timeout_sec_, write_timeout_sec_);
        Connection connection;
        connection.fd = sock;
        connection.id = nextId_++;
        connection.peer = stream.peer();
        connection.secure = ssl != nullptr;
        t_connection = &connection;
        size_t count = keep_alive_max_count_;
        bool first = true;
        while (svr_sock_ != INVALID_SOCKET && count > 0) {
            // The first request may take the whole read time-out to begin.
            if (!first && !awaitRequest(sock, stream, ssl, svr_sock_, keep_alive_timeout_sec_))
                break;
            first = false;
            // On the last permitted request httplib is told to close, so the client learns of it
            // from the answer.
            bool closeConnection = count == 1;
            bool connectionClosed = false;
            stream.startCapture();
            result = process_request(
                stream, closeConnection, connectionClosed,
                [&](httplib::Request&) { connection.rawHead = stream.stopCapture(); });
            // Ends the capture also when the request failed before the callback ran.
            stream.stopCapture();
            if (!result || connectionClosed) break;
            --count;
        }
        // Cleared before connection leaves scope, as the pointer would otherwise dangle.
        t_connection = nullptr;
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    {
        std::lock_guard lock(mutex_);
        // Removed before the close: once closed, the number can be reused by a new socket, which
        // closeConnections would then shut down by mistake.
        open_.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return result;
}

}  // namespace trovel::emulator
