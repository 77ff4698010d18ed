// The emulator's HTTP side: both servers' start and stop, and the steps every exchange shares
// (the request log entry, answers, the faults' drop, stall and pause).
#include "emulator/emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "emulator/http_server.h"
#include "emulator/pages.h"
#include "emulator/server.h"
#include "emulator/tls.h"
#include "platform/log.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// The top-level "stat" and "code" of an answer, for its line in the request log. Read as the
// text goes by: a listing of thousands of images is scanned, not built a second time.
// NOLINTNEXTLINE(bugprone-exception-escape): a null json throws nothing
struct OutcomeReader : json::json_sax_t {
    // Both start as null, which respond() reads as "not seen".
    json stat, code;
    // 0 outside the text's outermost value and 1 directly inside it, where the wanted keys stand.
    int depth = 0;
    json* wanted = nullptr;  // the top-level value whose key was just read

    // Clears wanted after each value, so one key can fill its field only once. Returning true
    // keeps the parser going.
    bool take(json value) {
        if (wanted) *wanted = std::move(value);
        wanted = nullptr;
        return true;
    }
    bool null() override { return take(nullptr); }
    bool boolean(bool v) override { return take(v); }
    bool number_integer(number_integer_t v) override { return take(v); }
    bool number_unsigned(number_unsigned_t v) override { return take(v); }
    bool number_float(number_float_t v, const string_t&) override { return take(v); }
    bool string(string_t& v) override { return take(v); }
    bool binary(binary_t&) override { return take(nullptr); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        // In {"stat":"ok","image":{"code":5}} the code is read at depth 2 and so ignored. Any
        // other key sets wanted to null, which makes take() discard its value.
        wanted = depth == 1 && k == "stat" ? &stat : depth == 1 && k == "code" ? &code : nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // A text can break after a good "stat", as the malformed fault's does. Clearing both keeps
        // a half-read outcome out of the log.
        stat = code = nullptr;
        return false;
    }

private:
    bool open() {
        wanted = nullptr;  // a nested value is not the outcome
        ++depth;
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
};

// 1,048,576 bytes. readSmallBody() still accepts a body of exactly this size.
constexpr size_t kSmallBodyLimit = 1 << 20;

const char* kDefaultFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<TroveliPhoto>
  <Version major="1" minor="4" build="0">
    <title>Trovel 1.4.0</title>
    <pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate>
    <description><![CDATA[The current release.]]></description>
    <download url="http://127.0.0.1/downloads/"/>
  </Version>
</TroveliPhoto>
)";

// Gives -1 when the calling thread has no current connection; drop() and stall() check for that
// before touching the socket.
int connectionSocket() {
    Connection* c = currentConnection();
    return c ? c->fd : -1;
}

// Ends a connection at once, without an answer: the peer sees a reset.
void abortSocket(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd, SHUT_RDWR);
}

// Asks without waiting: a zero poll timeout returns at once, and no event means the client is
// still there. A client that has only closed its sending side counts as gone too.
bool clientGone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    // Readable with nothing to read means end of stream. MSG_PEEK leaves any real bytes in place
    // for whoever reads the connection next.
    return (p.revents & POLLIN) && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool isForm(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A prefix match, so a type followed by "; charset=UTF-8" still counts as a form.
    return type.rfind("application/x-www-form-urlencoded", 0) == 0;
}

// The request's headers as they were sent (httplib's own copies are percent-decoded).
HeaderList rawHeaders() {
    Connection* c = currentConnection();
    return c ? parseRawHeaders(c->rawHead) : HeaderList();
}

// Tells a missing header from an empty one, which rawHeader() cannot: it returns an empty string
// for both.
bool hasRawHeader(const HeaderList& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
}

}  // namespace

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Cut from the request target without decoding, so "/a?t=x%20y" gives "t=x%20y". signedRequest()
// needs the text as the client sent it.
std::string rawQuery(const httplib::Request& req) {
    size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

std::string rawPath(const httplib::Request& req) {
    size_t q = req.target.find('?');
    return q == std::string::npos ? req.target : req.target.substr(0, q);
}

// Names match without regard to case, and the first of several equal headers wins.
std::string rawHeader(const HeaderList& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return {};
}

Answer jsonAnswer(const json& body, int status) {
    return {status, "application/json", body.dump()};
}

// Opens an exchange and fills in what the log can know before any work is done. Nothing is logged
// yet: respond(), drop() or stall() adds its outcome to the entry and then calls record().
Emulator::Impl::Exchange Emulator::Impl::begin(const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader* reader, bool secure,
                                               const char* kind) {
    Exchange ex{req, res, reader, secure, json::object(), rawHeaders()};
    Connection* c = currentConnection();
    std::string server = secure ? "secure" : "plain";
    ex.entry = {{"time_ms", ex.started},
                {"server", server},
                {"connection", server + "#" + std::to_string(c ? c->id : 0)},
                {"peer", c ? c->peer : req.remote_addr + ":" + std::to_string(req.remote_port)},
                {"http_method", req.method},
                {"path", req.path},
                {"kind", kind},
                {"target", kind}};
    for (const char* name : {"User-Agent", "Authorization", "Content-Length"}) {
        std::string key = name;
        for (char& ch : key)
            ch = ch == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A header that was not sent gets no key at all, while one sent empty is logged as an
        // empty string.
        if (hasRawHeader(ex.headers, name)) ex.entry[key] = rawHeader(ex.headers, name);
    }
    return ex;
}

void Emulator::Impl::record(Exchange& ex) {
    // Only the first call counts, so an exchange that passes through here twice gives one log
    // line. Fields meant for the log must be in the entry before that call.
    if (ex.logged) return;
    ex.logged = true;
    // The log is of what the service was asked; the control addresses stay out of it.
    if (ex.entry["kind"] == "control") return;
    // The time up to this call. stall() records before it waits, so its holding time is not
    // included.
    ex.entry["ms"] = nowMs() - ex.started;
    log.add(ex.entry);
}

// Only fills in the response and logs it; the HTTP server sends it once the handler has returned.
void Emulator::Impl::respond(Exchange& ex, const Answer& a) {
    ex.res.status = a.status;
    ex.res.set_content(a.body, a.contentType);
    for (const auto& [name, value] : a.headers) ex.res.set_header(name, value);
    ex.entry["status"] = a.status;
    if (a.contentType == "application/json") {
        OutcomeReader outcome;
        // The final false turns off strict reading, so text after the first complete JSON value is
        // not an error.
        json::sax_parse(a.body, &outcome, json::input_format_t::json, false);
        // A body without a textual "stat" is logged by its HTTP status alone.
        if (outcome.stat.is_string()) {
            ex.entry["stat"] = outcome.stat;
            if (!outcome.code.is_null()) ex.entry["code"] = outcome.code;
        }
    }
    record(ex);
}

// Waits, unless the emulator stops first; false when it stopped.
bool Emulator::Impl::pause(int ms) {
    std::unique_lock lock(waitMutex);
    // wait_for returns the predicate's value: false on a timeout, true once stopping is set.
    // Negated, that makes a full wait true. If stopping is already set, it returns without
    // waiting.
    return !waitCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
}

void Emulator::Impl::drop(Exchange& ex) {
    // Status 0 marks an exchange that got no HTTP answer.
    ex.entry["status"] = 0;
    ex.entry["dropped"] = true;
    // Logged before the connection is cut, so the entry is already made when the client notices.
    record(ex);
    int fd = connectionSocket();
    if (fd >= 0) {
        abortSocket(fd);
    } else {
        TROVEL_LOG_WARN("Cannot find the connection to drop; answering 500");
        ex.res.status = 500;
        ex.res.set_content(pages::httpError(500), "text/html");
    }
}

// Holds the request unanswered until the client gives up, the time runs out or the
// emulator stops; then ends the connection.
void Emulator::Impl::stall(Exchange& ex, int ms) {
    ex.entry["status"] = 0;
    ex.entry["stalled"] = true;
    record(ex);
    int fd = connectionSocket();
    // A time of 0 means ten minutes, 600,000 ms.
    int limit = ms > 0 ? ms : 10 * 60 * 1000;
    int64_t until = nowMs() + limit;
    while (nowMs() < until) {
        // Without a known socket the client cannot be watched, and only the time limit or a stop
        // ends the loop.
        if (fd >= 0 && clientGone(fd)) break;
        // Waiting in slices of 50 ms lets the loop look at the client again between them; pause()
        // gives false as soon as the emulator stops.
        if (!pause(50)) break;
    }
    if (fd >= 0) abortSocket(fd);
}

// Reads a small body whole; false when it is larger than the limit or does not arrive.
bool Emulator::Impl::readSmallBody(Exchange& ex, std::string& body) {
    // A request without a reader has no body to fetch: body stays as it was and the call succeeds.
    if (!ex.reader) return true;
    bool tooLarge = false;
    bool ok = (*ex.reader)([&](const char* data, size_t n) {
        // Checked before appending, so body never grows past the limit. Returning false ends the
        // read, and tooLarge then tells a 413 from a body that broke off, which gets 400.
        if (body.size() + n > kSmallBodyLimit) {
            tooLarge = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (!ok) {
        // The answer is given here, so after a false result the caller must return without
        // responding again.
        respond(ex, {tooLarge ? 413 : 400, "text/html", pages::httpError(tooLarge ? 413 : 400)});
        return false;
    }
    return true;
}

// Reads the rest of the body and throws it away. It adds to count rather than setting it, so bytes
// counted earlier stay in the total.
void Emulator::Impl::drain(Exchange& ex, uint64_t& count) {
    if (!ex.reader) return;
    (*ex.reader)([&](const char*, size_t n) {
        count += n;
        return true;
    });
}

// Gathers the parts of the request that a signature check needs, taken from the raw target and
// headers because a decoded copy could differ from what the client signed.
SignedRequest Emulator::Impl::signedRequest(Exchange& ex, const std::string& body) {
    SignedRequest r;
    r.httpMethod = ex.req.method;
    r.scheme = ex.secure ? "https" : "http";
    r.host = rawHeader(ex.headers, "Host");
    // Without a Host header, the local address and port that took the request stand in.
    if (r.host.empty()) r.host = ex.req.local_addr + ":" + std::to_string(ex.req.local_port);
    r.path = rawPath(ex.req);
    r.query = oauth::parseForm(rawQuery(ex.req));
    // Only a form body adds parameters; a body of any other type leaves r.form empty.
    if (isForm(ex.req)) r.form = oauth::parseForm(body);
    r.authorization = rawHeader(ex.headers, "Authorization");
    r.secure = ex.secure;
    return r;
}

void Emulator::Impl::FaultHit::skipBody(uint64_t limit) {
    // A null received means this request has no body count to keep, so nothing is read or logged.
    if (!received) return;
    if (limit > 0 && ex.reader)
        (*ex.reader)([&](const char*, size_t n) {
            *received += n;
            // Tested after each piece, so the count can pass the limit: with a limit of 1000 and
            // pieces of 800 bytes, reading stops at 1600. Bytes counted before this call are part
            // of the total.
            return *received < limit;
        });
    ex.entry["bytes"] = *received;
}

// Answers a request with its fault, if one applies, else with produce()'s answer.
void Emulator::Impl::deliver(Exchange& ex, const std::string& target,
                             const std::function<Answer()>& produce, const std::string& method) {
    // Uses up one count of the fault now. The same copy then serves both moments below, so they
    // cannot see different faults.
    std::optional<Fault> fault = faults.take(target);
    if (fault) ex.entry["fault"] = fault->toJson();
    FaultHit hit(*this, ex, method);
    Answer answer;
    FaultResult result = applyFault(fault, FaultMoment::Before, hit, answer);
    // The connection has already been ended and logged, so there is nothing left to answer.
    if (result == FaultResult::Ended) return;
    if (result == FaultResult::Answered) return respond(ex, answer);
    // The service does its work here. A fault set for afterwards therefore hides a result that has
    // already taken effect.
    answer = produce();
    // Answered needs no case of its own: the fault has replaced answer, and respond() sends
    // whatever it now holds.
    if (applyFault(fault, FaultMoment::After, hit, answer) == FaultResult::Ended) return;
    respond(ex, answer);
}

// Sets up in order of need: data folder, service, certificate, TLS, ports, then threads. A failure
// part way leaves the earlier pieces in place for stop() to clear away.
bool Emulator::Impl::start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Checked before anything is created, so a refused address leaves no folder behind.
    if (!isLoopback(options.host))
        return fail("the emulator serves loopback addresses only, not " + options.host);
    dataDir = options.service.dataDir;
    if (dataDir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trovel-emulator-XXXXXX";
        // mkdtemp replaces the X's inside pattern itself, so it needs writable text, and pattern
        // then holds the real folder name.
        if (!::mkdtemp(pattern.data())) return fail("cannot make a data folder");
        dataDir = pattern;
        // Marks the folder for removal in stop(). A folder named in the options never gets this
        // mark.
        ownDataDir = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (ec) return fail("cannot make the data folder " + dataDir.string());
    // Must come before the Service is built, which takes its folder from these options.
    options.service.dataDir = dataDir;
    service = std::make_unique<Service>(options.service);
    std::string why;
    if (!service->load(&why)) return fail(why);
    feed = options.feed.empty() ? kDefaultFeed : options.feed;
    for (const auto& f : options.faults) faults.add(f);

    bool ok = options.certFile.empty()
                  ? makeSelfSignedIdentity(options.host, identity, &why)
                  : loadIdentity(options.certFile, options.keyFile, identity, &why);
    if (!ok) return fail(why);
    if (!options.writeCertificate.empty()) {
        std::ofstream out(options.writeCertificate, std::ios::trunc);
        out << identity.certificatePem;
        if (!out) return fail("cannot write the certificate to " + options.writeCertificate);
    }

    tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls || SSL_CTX_set_min_proto_version(tls.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(tls.get(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls.get(), identity.key.get()) != 1 ||
        SSL_CTX_check_private_key(tls.get()) != 1)
        return fail("cannot set up TLS");
    plainServer = std::make_unique<HttpServer>();
    secureServer = std::make_unique<HttpServer>(tls.get());
    routes(*plainServer, false);
    routes(*secureServer, true);
    // Gives the port bound, or a value of 0 or less on failure; port 0 asks the system for a free
    // one.
    auto bind = [&](HttpServer& s, int port) {
        if (port == 0) return s.bind_to_any_port(options.host);
        return s.bind_to_port(options.host, port) ? port : -1;
    };
    plainPort = bind(*plainServer, options.port);
    if (plainPort <= 0)
        return fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
    securePort = bind(*secureServer, options.securePort);
    if (securePort <= 0)
        return fail("cannot listen on " + options.host + ":" + std::to_string(options.securePort));
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    std::string host =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    plainBase = "http://" + host + ":" + std::to_string(plainPort);
    secureBase = "https://" + host + ":" + std::to_string(securePort);
    // Only possible now, since a port requested as 0 is not known until it is bound.
    service->setPlainBase(plainBase);
    plainThread = std::thread([this] { plainServer->listen_after_bind(); });
    secureThread = std::thread([this] { secureServer->listen_after_bind(); });
    // Waits at most about a second (500 times 2 ms) for both servers to report that they are
    // running, then goes on either way.
    for (int i = 0; i < 500 && !(plainServer->is_running() && secureServer->is_running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Lets stop() save the state. A start that failed, for instance while loading, leaves this
    // false, so nothing is saved.
    started = true;
    TROVEL_LOG_INFO("Emulator serving %@ and %@, data in %@", plainBase, secureBase,
                    dataDir.string());
    return true;
}

void Emulator::Impl::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (stopped) return;
    stopped = true;
    {
        // Under the lock, the change cannot fall between a waiter's check of stopping and its
        // going to sleep, where the notice below would be missed.
        std::lock_guard lock(waitMutex);
        stopping = true;
    }
    waitCv.notify_all();
    if (plainServer) plainServer->stop();
    if (secureServer) secureServer->stop();
    // Idle keep-alive connections would hold their threads until they time out.
    std::atomic<bool> joined{false};
    // Repeats every 20 ms until both server threads have ended, because one pass could miss a
    // connection that was still being opened.
    std::thread closer([this, &joined] {
        while (!joined) {
            if (plainServer) plainServer->closeConnections();
            if (secureServer) secureServer->closeConnections();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    if (plainThread.joinable()) plainThread.join();
    if (secureThread.joinable()) secureThread.join();
    joined = true;
    // The closer refers to the local joined, so it has to end before this function does.
    closer.join();
    if (started && options.service.saveState) {
        std::string error;
        if (!service->save(&error)) TROVEL_LOG_WARN("Cannot save state: %@", error);
    }
    // Comes last, when the server threads have ended and any state has been saved. A failure to
    // remove the folder is ignored.
    if (ownDataDir) {
        std::error_code ec;
        std::filesystem::remove_all(dataDir, ec);
    }
}

Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// The server threads must be joined before Impl goes: destroying a joinable std::thread ends the
// program.
Emulator::~Emulator() {
    stop();
}

bool Emulator::start(std::string* error) {
    return impl_->start(error);
}
void Emulator::stop() {
    impl_->stop();
}
std::string Emulator::plainBase() const {
    return impl_->plainBase;
}
std::string Emulator::secureBase() const {
    return impl_->secureBase;
}
const std::string& Emulator::certificatePem() const {
    return impl_->identity.certificatePem;
}
std::filesystem::path Emulator::dataDir() const {
    return impl_->dataDir;
}
// Usable only once start() has built the service; before that the pointer is null.
Service& Emulator::service() {
    return *impl_->service;
}
FaultSet& Emulator::faults() {
    return impl_->faults;
}
RequestLog& Emulator::log() {
    return impl_->log;
}
// start() sets the feed from its options, so a text given before start() is overwritten.
void Emulator::setFeed(std::string content) {
    std::lock_guard lock(impl_->feedMutex);
    impl_->feed = std::move(content);
}

}  // namespace trovel::emulator
