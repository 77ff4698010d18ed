// libcurl transport: one easy handle per transport object, so its connections stay alive.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/service_config.h"

namespace trovel::http {
namespace {

// Carries out HTTP requests over libcurl and sets the time and size limits they run under.
// threadTransport gives the calling thread its own transport, applyExchangeLimits fills the limits
// a request leaves open, and perform runs the exchange. During perform, libcurl calls the on...
// functions, which share one Exchange: they collect the answer and record why they stopped a
// transfer, and perform turns that record into a response or an Error. The limits table and the
// transport factory are shared by all threads, each behind its own mutex.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Run once, ahead of the first handle: otherwise curl_easy_init would do the global set-up itself,
// which older libcurl versions cannot do from several threads at once.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one exchange work on.
struct Exchange {
    // Borrowed from the caller of perform, as are the bytes memoryBody views; both must outlive
    // the exchange.
    const Request* request = nullptr;
    Response response;
    std::string_view memoryBody;
    size_t memoryOffset = 0;
    // These flags tell apart the reasons a callback stopped the transfer, since libcurl's result
    // code alone does not say which limit or whose wish it was.
    bool abortedByProgress = false;
    bool tooLarge = false;
    bool silent = false;
    // The bytes moved either way, and when that count last changed.
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    const uint64_t cap = ex->request->maxResponseBytes;
    // A cap of 0 means none, and a body of exactly the cap still passes. With a cap of 65536 and
    // 60000 bytes held, a piece of 6000 would make 66000 and ends the transfer.
    if (cap > 0 && ex->response.body.size() + n > cap) {
        // Stop reading at once: what a server sends past the cap never reaches memory.
        ex->tooLarge = true;
        ex->response.body.clear();
        ex->response.body.shrink_to_fit();
        // Taking fewer bytes than offered makes libcurl abort with a write error; perform looks at
        // tooLarge before that code.
        return 0;
    }
    ex->response.body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (after "100 Continue" or an interim answer): start afresh.
        ex->response.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // Repeated headers are kept as separate entries in the order they arrived. The blank line
        // that ends the headers has no colon and adds nothing.
        ex->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    // The full size is reported, including the trimmed line end; a smaller number would abort the
    // transfer.
    return size * count;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t room = size * count;
    if (ex->request->bodySource) return ex->request->bodySource(buffer, room);
    // At the end of the body n is 0, which tells libcurl that nothing more follows.
    size_t n = std::min(room, ex->memoryBody.size() - ex->memoryOffset);
    std::copy_n(ex->memoryBody.data() + ex->memoryOffset, n, buffer);
    ex->memoryOffset += n;
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->request->stallTimeout.count() > 0) {
        // libcurl calls this at least once a second, also while nothing moves, so a silent
        // peer is caught within a second of the limit; bytes still arriving keep it alive.
        const auto now = std::chrono::steady_clock::now();
        // moved starts at -1, so the first call always differs and starts the silence clock there,
        // not when the Exchange was built.
        if (dlnow + ulnow != ex->moved) {
            ex->moved = dlnow + ulnow;
            ex->lastMove = now;
        } else if (now - ex->lastMove >= ex->request->stallTimeout) {
            ex->silent = true;
            // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
            return 1;
        }
    }
    if (!ex->request->onProgress) return 0;
    // The caller's function sees the upload's counts and cancels by returning false.
    if (!ex->request->onProgress(static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal))) {
        ex->abortedByProgress = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    // The first match wins when a header is repeated. A header present with an empty value gives
    // an empty string, not nullopt.
    for (const auto& h : headers)
        if (equalsIgnoreCase(h.name, name)) return h.value;
    return std::nullopt;
}

// Copies the query pair by pair and blanks the value where the lower-cased name contains
// "password" or "secret": "?a=1&Password=x" becomes "?a=1&Password=<redacted>". Order, separators
// and the names' own case stay as they were, and so does a pair without "=".
std::string redactUrl(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return url;
    std::string out = url.substr(0, q + 1);
    std::string_view query(url);
    query.remove_prefix(q + 1);
    bool first = true;
    while (true) {
        auto amp = query.find('&');
        // After the last "&", amp is npos and substr takes all that remains.
        std::string_view pair = query.substr(0, amp);
        if (!first) out += '&';
        first = false;
        auto eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (eq != std::string_view::npos && (lower.find("password") != std::string::npos ||
                                             lower.find("secret") != std::string::npos))
            out += name + "=<redacted>";
        else
            out += pair;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

struct CurlTransport::Impl {
    Options options;
    CURL* handle = nullptr;
};

CurlTransport::CurlTransport() : CurlTransport(Options{}) {}

CurlTransport::CurlTransport(Options options) : impl_(std::make_unique<Impl>()) {
    globalInit();
    impl_->options = std::move(options);
    // This may yield null; perform then reports CURLE_FAILED_INIT, as a constructor has no error
    // slot.
    impl_->handle = curl_easy_init();
}

CurlTransport::~CurlTransport() {
    if (impl_->handle) curl_easy_cleanup(impl_->handle);
}

// Answers with a response whatever its HTTP status, so a 404 is a result and not an Error; nullopt
// means that the exchange itself failed. An easy handle must not be used by two threads at once,
// so calls on one transport may not overlap.
std::optional<Response> CurlTransport::perform(const Request& request, Error* error) {
    CURL* h = impl_->handle;
    auto fail = [&](long code, const std::string& text) -> std::optional<Response> {
        Error e = Error::make(kTransportErrorDomain, code, text);
        // Errors may be logged or shown, so the URL goes in with its password and secret values
        // blanked.
        e.userInfo[kFailingUrlKey] = redactUrl(request.url);
        setError(error, std::move(e));
        return std::nullopt;
    };
    if (!h) return fail(CURLE_FAILED_INIT, "The HTTP client could not be initialised.");
    if (!impl_->options.reuseConnections) {
        // Cleaning up the handle closes its cached connections, so the next request has to open a
        // new one.
        curl_easy_cleanup(h);
        h = impl_->handle = curl_easy_init();
    } else {
        // Resets the options but keeps the connection cache, so kept-alive connections serve again.
        curl_easy_reset(h);
    }

    Exchange ex;
    ex.request = &request;
    ex.memoryBody = request.body;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    Slist headers;
    curl_slist* list = nullptr;
    for (const auto& header : request.headers) {
        // libcurl takes "Name;" as a header to send with no value; "Name:" would tell it to leave
        // the header out.
        std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        list = curl_slist_append(list, line.c_str());
    }
    // A round trip spent waiting for "100 Continue" costs more than any body we send.
    list = curl_slist_append(list, "Expect:");
    // libcurl does not copy the list, so headers owns it until perform returns.
    headers.reset(list);

    bool ok = true;
    // curl_easy_setopt is variadic and reads the value by the option's type, so integers must come
    // in as long or curl_off_t; hence the 1L and the casts below. One refused option leaves ok
    // false, which is checked once before sending.
    auto set = [&](CURLoption option, auto value) {
        if (curl_easy_setopt(h, option, value) != CURLE_OK) ok = false;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, &onWrite);
    set(CURLOPT_WRITEDATA, &ex);
    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, &ex);
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // The settings' file takes the place of the one in the options; if reading the settings
    // throws, the options' file stays in force.
    std::string caFile = impl_->options.caFile;
    if (impl_->options.caFileFromSettings) {
        try {
            caFile = ServiceConfig::current().caFile;
        } catch (const std::exception&) {
            // Invalid settings are reported by the front end; the system's certificates remain.
        }
    }
    if (!caFile.empty()) {
        // The extra bundle joins the system's certificates rather than replacing them.
        set(CURLOPT_CAINFO, caFile.c_str());
        set(CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (request.timeout.count() > 0)
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.stallTimeout.count() > 0 || request.timeout.count() > 0) {
        // Connecting may take as long as silence may last, but no longer than the whole request:
        // 10 s of silence and 60 s overall give 10 s, 120 s and 60 s give 60 s. With neither set,
        // libcurl's own default applies.
        auto connectLimit =
            request.stallTimeout.count() > 0 ? request.stallTimeout : request.timeout;
        if (request.timeout.count() > 0) connectLimit = std::min(connectLimit, request.timeout);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
    }
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(CURLOPT_XFERINFODATA, &ex);

    const bool hasBody = request.bodySource || !request.body.empty();
    // The length is announced beforehand, so a bodySource has to deliver exactly bodySize bytes.
    const curl_off_t bodySize =
        static_cast<curl_off_t>(request.bodySource ? request.bodySize : request.body.size());
    // PUT and POST set up a body even when it is empty and then declare a length of 0. For other
    // methods CURLOPT_CUSTOMREQUEST supplies the verb, because CURLOPT_UPLOAD alone would send
    // PUT.
    if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT") {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_READFUNCTION, &onRead);
        set(CURLOPT_READDATA, &ex);
        set(CURLOPT_INFILESIZE_LARGE, bodySize);
    } else if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_READFUNCTION, &onRead);
        set(CURLOPT_READDATA, &ex);
        set(CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (hasBody) {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_READFUNCTION, &onRead);
            set(CURLOPT_READDATA, &ex);
            set(CURLOPT_INFILESIZE_LARGE, bodySize);
        }
    }
    if (!ok)
        return fail(CURLE_BAD_FUNCTION_ARGUMENT,
                    "The HTTP client rejected an option of the request.");

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // This has to come before the check of code, because stopping in onWrite left a write error
    // there.
    if (ex.tooLarge && status > 0) {
        // An answer arrived, only too long to be one: the caller treats it as garbled.
        ex.response.status = status;
        ex.response.body.clear();
        ex.response.bodyTooLarge = true;
        return std::move(ex.response);
    }
    if (code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        // The stop came from onProgress, so code says "aborted by callback"; it is changed to a
        // timeout so that callers see it as one. A cancelled transfer keeps the callback code.
        if (ex.silent) {
            code = CURLE_OPERATION_TIMEDOUT;
            const long ms = static_cast<long>(request.stallTimeout.count());
            // Whole seconds are shown without a fraction: 10000 ms reads "10 seconds", 1500 ms
            // reads "1.5 seconds".
            text = ms % 1000 == 0
                       ? format(localized("The connection was silent for %ld seconds."), ms / 1000)
                       : format(localized("The connection was silent for %.1f seconds."),
                                static_cast<double>(ms) / 1000.0);
        } else if (ex.abortedByProgress) {
            text = localized("The transfer was cancelled.");
        } else if (errorBuffer[0]) {
            text += format(": %@", std::string(errorBuffer));
        }
        return fail(code, text);
    }
    ex.response.status = status;
    // The explicit move is needed because a member of a local is not moved on return by itself;
    // the body would be copied.
    return std::move(ex.response);
}

namespace {

std::mutex g_limitsMutex;

// Hands out a reference into static storage, so callers must hold g_limitsMutex for as long as
// they use it.
ExchangeLimits& limitsSlot(ExchangeKind kind) {
    using namespace std::chrono_literals;
    constexpr uint64_t KiB = 1024;
    constexpr uint64_t MiB = 1024 * KiB;
    // Silence limits are the time a live peer may reasonably say nothing; overall limits are
    // generous multiples of that, so only a peer that drips ends on them.
    static ExchangeLimits api{10s, 60s, 16 * KiB, 4 * MiB};
    static ExchangeLimits token{30s, 120s, 0, 64 * KiB};
    static ExchangeLimits upload{120s, 60s, 16 * KiB, 4 * MiB};
    static ExchangeLimits feed{60s, 180s, 0, 1 * MiB};
    switch (kind) {
        case ExchangeKind::ApiCall:
            return api;
        case ExchangeKind::TokenRequest:
            return token;
        case ExchangeKind::Upload:
            return upload;
        case ExchangeKind::UpdateFeed:
            break;
    }
    return feed;
}

std::mutex g_factoryMutex;
TransportFactory g_factory;

std::unique_ptr<Transport> makeDefaultTransport() {
    CurlTransport::Options options;
    // perform then asks ServiceConfig for the certificate file at each request instead of fixing
    // it here.
    options.caFileFromSettings = true;
    return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace

// Returns a copy, so the caller can read the limits after the lock is released.
ExchangeLimits exchangeLimits(ExchangeKind kind) {
    std::lock_guard lock(g_limitsMutex);
    return limitsSlot(kind);
}

void setExchangeLimits(ExchangeKind kind, ExchangeLimits limits) {
    std::lock_guard lock(g_limitsMutex);
    limitsSlot(kind) = limits;
}

// Fills in just the fields still at 0 and leaves the caller's own limits alone. As 0 stands for
// "not set", a request cannot use it to ask for no limit. The body's source and size must be set
// before this call, because the overall time depends on them.
void applyExchangeLimits(Request& request, ExchangeKind kind) {
    const ExchangeLimits limits = exchangeLimits(kind);
    if (request.stallTimeout.count() == 0) request.stallTimeout = limits.silence;
    if (request.maxResponseBytes == 0) request.maxResponseBytes = limits.maxAnswerBytes;
    if (request.timeout.count() == 0 && limits.overall.count() > 0) {
        const uint64_t bodyBytes = request.bodySource ? request.bodySize : request.body.size();
        // The allowance is the time the body takes at the slowest accepted speed. With a floor of
        // 16 KiB/s, a body of 1 MiB adds 64 s, so an overall limit of 60 s becomes 124 s. A floor
        // of 0 adds nothing.
        std::chrono::milliseconds allowance{0};
        if (limits.floorBytesPerSecond > 0)
            allowance = std::chrono::milliseconds(bodyBytes * 1000 / limits.floorBytesPerSecond);
        request.timeout = limits.overall + allowance;
    }
}

// The transport is built at a thread's first call and kept until that thread ends, so its
// connections can be used again without locking.
Transport& threadTransport() {
    thread_local std::unique_ptr<Transport> transport;
    if (!transport) {
        TransportFactory factory;
        {
            std::lock_guard lock(g_factoryMutex);
            // Copied under the lock but called outside it, so a slow factory holds up no other
            // thread and may itself call setTransportFactory.
            factory = g_factory;
        }
        transport = factory ? factory() : makeDefaultTransport();
    }
    return *transport;
}

// Threads that already have a transport keep it; the new factory serves those that have yet to ask
// for one. An empty factory brings back the default transport.
void setTransportFactory(TransportFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

}  // namespace trovel::http
