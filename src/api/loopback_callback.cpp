// The loopback listener of the v2 login's callback.
#include "api/loopback_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/oauth.h"
#include "platform/format.h"
#include "platform/log.h"

namespace trovel {
namespace {

// Runs a small HTTP server on its own thread to catch the one browser request that carries a
// login's verifier. listen() opens the socket and starts serve(), which takes connections one at a
// time and hands each request line to answer(). The owner passes the awaited token to expect() and
// then blocks in waitForVerifier(); until expect() has run, every request is refused. The mutex
// guards the token and the verifier, which the two threads share, and the condition variable
// reports a verifier or the end of listening. A pipe wakes the thread out of poll() when close()
// is called.
constexpr const char* kCallbackPath = "/trovel/oauth-callback";
// Checked before each read of up to 1024 bytes, so a head can end up slightly larger than this.
constexpr size_t kMaxRequestHead = 8192;

// The text goes into the HTML unescaped, so callers pass fixed sentences; anything taken from a
// request would need escaping first. The body is appended after format() has run, so a percent
// sign in it is not read as a directive.
std::string page(int status, const char* reason, const std::string& text) {
    std::string body =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Trovel</title>"
        "</head><body><p>" +
        text + "</p></body></html>";
    return format(
               "HTTP/1.1 %d %@\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Content-Length: %lu\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n",
               status, reason, static_cast<unsigned long>(body.size())) +
           body;
}

}  // namespace

std::shared_ptr<LoopbackCallback> LoopbackCallback::listen(Error* error) {
    auto fail = [&](const char* what) -> std::shared_ptr<LoopbackCallback> {
        // errno is saved before the calls below can change it; EIO stands in if it is zero, so the
        // error never carries code 0.
        int code = errno ? errno : EIO;
        setError(error, Error::make("org.trovel.posix", code,
                                    format("Cannot listen for the login's answer: %@ (%@)", what,
                                           std::strerror(code))));
        return nullptr;
    };
    std::shared_ptr<LoopbackCallback> self(new LoopbackCallback());
    self->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (self->listenFd_ < 0) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(self->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind");
    if (::listen(self->listenFd_, 4) != 0) return fail("listen");
    if (::getsockname(self->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("getsockname");
    // The pipe must exist before the thread starts, because serve() polls its read end from the
    // first round.
    if (::pipe2(self->wakeFds_, O_CLOEXEC) != 0) return fail("pipe");
    self->address_ =
        format("http://127.0.0.1:%d%@", static_cast<int>(ntohs(addr.sin_port)), kCallbackPath);
    // The thread gets a raw pointer because a shared_ptr would keep the object alive and its
    // destructor from running. The pointer stays valid since the destructor joins the thread.
    self->thread_ = std::thread([raw = self.get()] { raw->serve(); });
    TROVEL_LOG_INFO("Waiting for the login's answer at %@", self->address_);
    return self;
}

LoopbackCallback::~LoopbackCallback() {
    close();
    if (thread_.joinable()) thread_.join();
    // Runs after the join, so serve() no longer uses these. If the thread ran, it has already
    // closed listenFd_ and set it to -1, which avoids a second close here.
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0) ::close(fd);
}

void LoopbackCallback::expect(const std::string& requestToken) {
    std::lock_guard lock(mutex_);
    expected_ = requestToken;
}

std::optional<std::string> LoopbackCallback::waitForVerifier(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is also true once listening has ended, so a caller does not sit out the whole
    // limit for an answer that can no longer come. The result is then empty, as it is on a
    // timeout.
    cv_.wait_for(lock, limit, [&] { return verifier_.has_value() || closed_.load(); });
    return verifier_;
}

void LoopbackCallback::close() {
    if (closed_.exchange(true)) return;
    char byte = 0;
    // The byte is never read, so the pipe stays readable and the wake-up is not lost if serve()
    // has yet to reach poll().
    if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &byte, 1);
    // closed_ is set without the mutex; taking it before notifying ensures that a waiter which has
    // just found closed_ false is already asleep and gets the signal.
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

// Takes the mutex itself, so serve() must call it without holding it. A request line cut short
// before its second space gets the 400 page, so a truncated verifier is never stored.
std::string LoopbackCallback::answer(const std::string& requestLine) {
    // "GET /trovel/oauth-callback?oauth_token=…&oauth_verifier=… HTTP/1.1"
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        requestLine.compare(0, sp1, "GET") != 0)
        return page(400, "Bad Request", "Not an answer Trovel waits for.");
    std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    if (target.substr(0, q) != kCallbackPath)
        return page(404, "Not Found", "Not an answer Trovel waits for.");
    std::string token, verifier;
    if (q != std::string::npos)
        for (const auto& [name, value] : parseFormEncoded(target.substr(q + 1))) {
            if (name == "oauth_token") token = value;
            if (name == "oauth_verifier") verifier = value;
        }
    std::lock_guard lock(mutex_);
    // The empty check matters: before expect() is called, a request without oauth_token would
    // otherwise equal the empty expected_ and be accepted.
    if (expected_.empty() || token != expected_ || verifier.empty())
        return page(400, "Bad Request", "This is not the login Trovel is waiting for.");
    verifier_ = verifier;
    cv_.notify_all();
    return page(200, "OK", "Trovel has your approval. You can close this page.");
}

void LoopbackCallback::serve() {
    while (!closed_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents || closed_) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A browser sends its request at once; one that does not is not the answer.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string head;
        char buffer[1024];
        // Only the request line is needed, so reading stops at the first line break and the
        // headers are not examined.
        while (head.find("\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
        }
        std::string reply = answer(head.substr(0, head.find("\r\n")));
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        // This lock ends with the loop body, also on break, so the mutex is free again when it is
        // taken after the loop.
        std::lock_guard lock(mutex_);
        // Once the answer is in, nothing else is listened for.
        if (verifier_) break;
    }
    // Set before the notification below, so that waiters woken by it find their predicate true
    // however the loop ended.
    closed_ = true;
    // Closed as soon as it is done: nothing else can reach the port after the answer.
    ::close(listenFd_);
    listenFd_ = -1;
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

}  // namespace trovel
