// HTTP exchanges over libcurl behind a small transport interface, so the service model never
// sees a CURL handle and tests can substitute their own transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace trovel::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// Case-insensitive lookup of the first header of that name.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;   // sent in this order
    std::string body;  // sent when bodySource is not set
    // A streaming body of bodySize bytes: fills the buffer and returns the bytes written
    // (0 only at the end). Used for uploads that must not sit in memory.
    std::function<size_t(char* buffer, size_t size)> bodySource;
    uint64_t bodySize = 0;
    // The whole exchange must end within this time (0: no limit).
    std::chrono::milliseconds timeout{0};
    // The exchange fails when no byte moves either way for this long, connecting included
    // (0: no limit). An answer that keeps arriving is never cut off by it.
    std::chrono::milliseconds stallTimeout{0};
    // An answer body longer than this ends the transfer at once (0: no limit); the response
    // then has its status and headers, no body, and bodyTooLarge set.
    uint64_t maxResponseBytes = 0;
    // Called as the body goes out; returning false aborts the exchange at once.
    std::function<bool(uint64_t sent, uint64_t total)> onProgress;
};

struct Response {
    long status = 0;
    Headers headers;
    std::string body;
    // The body passed Request::maxResponseBytes and was dropped: a garbled answer.
    bool bodyTooLarge = false;
    std::optional<std::string> header(std::string_view name) const {
        return findHeader(headers, name);
    }
};

// Error codes of kTransportErrorDomain beyond libcurl's own CURLcode values.
inline constexpr long kTimedOut = 28;  // CURLE_OPERATION_TIMEDOUT: silence or overall

// The kinds of exchange the program makes, each with its own limits.
enum class ExchangeKind { ApiCall, TokenRequest, Upload, UpdateFeed };

// What bounds one exchange, so that whatever a server does the call ends in bounded time and
// memory: a silence limit, an overall limit that grows with the body sent, an answer cap.
struct ExchangeLimits {
    std::chrono::milliseconds silence{0};
    std::chrono::milliseconds overall{0};  // plus the body's allowance below
    uint64_t floorBytesPerSecond = 0;      // the body is allowed its size at this rate (0: none)
    uint64_t maxAnswerBytes = 0;
};
ExchangeLimits exchangeLimits(ExchangeKind kind);
// Replaces the limits of a kind for the whole process (tests shorten them).
void setExchangeLimits(ExchangeKind kind, ExchangeLimits limits);
// Fills the request's limits that are not set yet from its kind: the silence limit, the
// overall limit (with the allowance for the body it sends) and the answer cap.
void applyExchangeLimits(Request& request, ExchangeKind kind);

class Transport {
public:
    virtual ~Transport() = default;
    // Sends the request and waits for the whole answer. A transport failure (no HTTP answer)
    // returns nothing and fills the error (kTransportErrorDomain, the cause in its text, the
    // failing address under kFailingUrlKey with secrets redacted).
    virtual std::optional<Response> perform(const Request& request, Error* error = nullptr) = 0;
};

// libcurl transport. One object keeps one connection cache: calls made through the same
// object reuse kept-alive connections. Not for use by two threads at once.
class CurlTransport final : public Transport {
public:
    struct Options {
        std::string caFile;  // extra CA bundle; empty: the system's only
        bool reuseConnections = true;
        // Reads the CA file from the program settings at every call instead, so a change of
        // settings reaches threads whose transport already exists.
        bool caFileFromSettings = false;
    };
    CurlTransport();
    explicit CurlTransport(Options options);
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    std::optional<Response> perform(const Request& request, Error* error = nullptr) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The calling thread's own transport (connections kept alive across its calls), set up with
// the program settings' CA file. Tests may replace the factory.
Transport& threadTransport();
using TransportFactory = std::function<std::unique_ptr<Transport>()>;
// Replaces how threads make their transport; threads made before keep theirs.
void setTransportFactory(TransportFactory factory);

// The address with the values of query parameters that look secret ("password", "secret",
// "token" in the name) replaced by "<redacted>", for logs and error texts.
std::string redactUrl(const std::string& url);

}  // namespace trovel::http
