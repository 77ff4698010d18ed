// The hostile server: plain sockets, so every byte and every pause is ours to choose.
#include "support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace trovel::testing {

// Adds up lengths without building any bytes, so serve can announce a Content-Length for a body
// far too big to hold. A run with an empty unit or a zero count adds nothing.
uint64_t HostileBody::size() const {
    uint64_t total = 0;
    for (const Run& run : runs) total += run.unit.size() * run.count;
    return total;
}

// Keeps offset relative to the run being looked at: whole runs before it are subtracted, the first
// run reached may start in mid-unit, and later runs start at 0. With runs "ab" x 3 and "]" x 2,
// fill(5, out, 2) copies "b" from the first run, then "]" from the second. Asked for more than the
// body holds, it stops early and leaves the rest of out untouched, so serve limits n to what
// remains.
void HostileBody::fill(uint64_t offset, char* out, size_t n) const {
    for (const Run& run : runs) {
        const uint64_t length = run.unit.size() * run.count;
        // A run of length 0 is skipped here too, which keeps the modulo below from dividing by an
        // empty unit's size.
        if (offset >= length) {
            offset -= length;
            continue;
        }
        while (n > 0 && offset < length) {
            const size_t at = static_cast<size_t>(offset % run.unit.size());
            // Each copy ends at the nearest of three limits: what the caller still wants, the end
            // of this copy of the unit, and the end of the run.
            const size_t take = std::min<uint64_t>({n, run.unit.size() - at, length - offset});
            std::memcpy(out, run.unit.data() + at, take);
            out += take;
            n -= take;
            offset += take;
        }
        if (n == 0) return;
        // The request reaches past this run, so the next one is read from its first byte.
        offset = 0;
    }
}

HostileBody HostileBody::text(std::string text) {
    HostileBody body;
    // Empty text gives a body with no runs, whose size is 0.
    if (!text.empty()) body.runs.push_back({std::move(text), 1});
    return body;
}

HostileBody HostileBody::repeated(std::string unit, uint64_t count) {
    HostileBody body;
    body.runs.push_back({std::move(unit), count});
    return body;
}

HostileBody HostileBody::framed(std::string prefix, std::string unit, uint64_t count,
                                std::string suffix) {
    HostileBody body;
    body.runs.push_back({std::move(prefix), 1});
    body.runs.push_back({std::move(unit), count});
    body.runs.push_back({std::move(suffix), 1});
    return body;
}

// Depth 2 ends in [[]]} and depth 200,000 still stores just four short runs. The answer is valid
// JSON from depth 1 up; at 0 the "Albums" key has no value.
HostileBody HostileBody::nestedOk(uint64_t depth) {
    HostileBody body;
    body.runs.push_back({R"({"stat":"ok","method":"smugmug.albums.get","Albums":)", 1});
    body.runs.push_back({"[", depth});
    body.runs.push_back({"]", depth});
    body.runs.push_back({"}", 1});
    return body;
}

namespace {

const char* reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            // Any other status still gets a phrase, so a route can use a number that HTTP doesn't
            // define.
            return "Whatever";
    }
}

bool startsWithIgnoreCase(std::string_view text, std::string_view name) {
    // std::equal reads name.size() characters from text, so a shorter text must be turned away
    // first.
    if (text.size() < name.size()) return false;
    return std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can be;
        // hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

// Binds to port 0, so the system picks a free port and servers in parallel tests don't collide.
// The accept thread starts last, when the socket is listening and port_ is set.
HostileServer::HostileServer(std::vector<HostileRoute> routes) : routes_(std::move(routes)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("the hostile server cannot listen");
    socklen_t length = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
    // getsockname has replaced the 0 in addr with the port really given, in network byte order.
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters. The flag ends the loops, joining the accept thread stops connections_ and
// openFds_ from growing, the shutdowns wake threads held up in a socket call, and then each
// connection thread can be joined.
HostileServer::~HostileServer() {
    stopping_ = true;
    acceptThread_.join();
    {
        // Held for the shutdowns alone: serve takes the same mutex to finish, so joining under it
        // would deadlock.
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : connections_) thread.join();
    ::close(listenFd_);
}

// Returns copies taken under the lock. A request is listed before its answer goes out, so
// bytesWritten and clientLeft may still change after the call.
std::vector<HostileServer::Seen> HostileServer::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& seen : seen_) out.push_back(*seen);
    return out;
}

void HostileServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stopping_ even when no client ever connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Listed before its thread starts, so the destructor can reach the socket and serve finds
        // the entry when it removes it.
        openFds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// The pointer leads into routes_, which doesn't change after construction, so connection threads
// use it without the lock. Order decides: a route with an empty match hides the ones after it.
const HostileAnswer* HostileServer::answerFor(const std::string& requestLine) const {
    for (const auto& route : routes_)
        if (route.match.empty() || requestLine.find(route.match) != std::string::npos)
            return &route.answer;
    return nullptr;
}

bool HostileServer::pause(std::chrono::milliseconds time) const {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        // Sleeps at most 10 ms at a time, so a long delay holds up the destructor only briefly. A
        // pause of 25 ms takes about three sleeps: 10, 10 and the rest.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(10)));
    }
    return false;
}

// Waits for room in short polls, so a client that stops reading can't keep this loop from seeing
// stopping_. A false result tells serve to send no more.
bool HostileServer::sendAll(int fd, const char* data, size_t n, Seen& seen) {
    while (n > 0) {
        if (stopping_) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test process.
        ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            std::lock_guard lock(mutex_);
            seen.clientLeft = true;
            return false;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
        std::lock_guard lock(mutex_);
        // Counts what the kernel accepted, which can run ahead of what the client has read. The
        // lock is needed because requests() may be copying this record.
        seen.bytesWritten += static_cast<uint64_t>(sent);
    }
    return true;
}

void HostileServer::serve(int fd) {
    // One request per connection: read its head, swallow its body, answer, close.
    std::string head;
    char buffer[64 * 1024];
    // One recv may bring part of the head, or the head with some of the body behind it, so the
    // search runs over all that has come so far. The size limit ends the loop for a head that
    // never finishes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 256 * 1024) {
        pollfd p{fd, POLLIN, 0};
        if (stopping_) break;
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    const size_t headEnd = head.find("\r\n\r\n");
    // The client left, the server stopped or the head grew too long: such a connection gets no
    // answer and no entry in seen_.
    if (headEnd == std::string::npos) {
        ::close(fd);
        return;
    }
    // Shared between this thread and seen_, so the record stays at one address while the vector
    // grows. Method, target and bodyBytes are filled in before it is listed and so need no lock.
    auto seen = std::make_shared<Seen>();
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    seen->method = requestLine.substr(0, requestLine.find(' '));
    {
        // The target lies between the first and the last space: in "GET /a?b HTTP/1.1" it starts
        // at 4, the last space is at 8, and the 4 characters between are "/a?b".
        const size_t start = requestLine.find(' ') + 1;
        seen->target = requestLine.substr(start, requestLine.rfind(' ') - start);
    }
    uint64_t contentLength = 0;
    // Starts behind the request line. headEnd is where the last header line stops, so the search
    // for a line end always succeeds inside the loop; with no headers at all the loop doesn't run.
    for (size_t at = head.find("\r\n") + 2; at < headEnd;) {
        const size_t end = head.find("\r\n", at);
        std::string_view line(head.data() + at, end - at);
        if (startsWithIgnoreCase(line, "content-length:"))
            contentLength = std::stoull(std::string(line.substr(line.find(':') + 1)));
        at = end + 2;
    }
    // Body bytes that arrived along with the head count as read. With 120 bytes received and
    // headEnd at 96, 20 belong to the body, as the blank line takes 4.
    uint64_t bodyRead = head.size() - (headEnd + 4);
    // The body is counted and thrown away. It is read before answering because closing a TCP
    // socket with unread input can reset the connection and cost the client the answer.
    while (bodyRead < contentLength && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        bodyRead += static_cast<uint64_t>(got);
    }
    seen->bodyBytes = bodyRead;
    {
        std::lock_guard lock(mutex_);
        // Listed before the answer, so a test can see a request that is still being delayed or
        // kept in silence.
        seen_.push_back(seen);
    }

    const HostileAnswer* answer = answerFor(requestLine);
    // Lives outside the if, because answer may point to it until the sending is over.
    HostileAnswer notFound;
    notFound.status = 404;
    if (!answer) answer = &notFound;
    if (answer->silentForever) {
        // pause returns true until the server stops, so the connection stays open and silent until
        // the destructor runs.
        while (pause(std::chrono::milliseconds(50))) {
        }
    } else if (pause(answer->delayBeforeHead)) {
        // Serves both as the announced length and as the end of the loop below, so the two can't
        // disagree.
        const uint64_t size = answer->body.size();
        std::string out =
            "HTTP/1.1 " + std::to_string(answer->status) + " " + reasonFor(answer->status) + "\r\n";
        for (const auto& [name, value] : answer->headers) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        bool open = sendAll(fd, out.data(), out.size(), *seen);
        // With a drip, a piece is at least one byte, since a dripBytes of 0 would never move
        // offset forward. Without one, pieces fill the buffer.
        const size_t piece =
            answer->drip.count() > 0 ? std::max<size_t>(answer->dripBytes, 1) : sizeof buffer;
        for (uint64_t offset = 0; open && offset < size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, size - offset));
            answer->body.fill(offset, buffer, n);
            open = sendAll(fd, buffer, n, *seen);
            offset += n;
            // Pauses between pieces and not after the last: 3 bytes dripped one at a time pause
            // twice.
            if (open && answer->drip.count() > 0 && offset < size) open = pause(answer->drip);
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The number leaves the list before it is closed, as the system may give it to a new
        // socket at once and the destructor would then shut down the wrong one.
        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace trovel::testing
