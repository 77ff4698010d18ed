// The HTTP side of the emulator: both ports, routing, uploads streamed to disk, the control
// addresses, the pages, and the faults applied on the way.
#include "emulator/emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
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
#include <functional>
#include <thread>

#include "emulator/digest.h"
#include "emulator/http_server.h"
#include "emulator/oauth.h"
#include "emulator/pages.h"
#include "emulator/tls.h"
#include "emulator/upload_sink.h"
#include "emulator/v2_routes.h"
#include "platform/log.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

constexpr size_t kSmallBodyLimit = 1 << 20;
constexpr const char* kApiPath = "/services/api/json/1.3.0/";
constexpr const char* kUploadMethod = "smugmug.images.upload";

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

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

bool clientGone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    return (p.revents & POLLIN) && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::string rawQuery(const httplib::Request& req) {
    size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

std::string rawPath(const httplib::Request& req) {
    size_t q = req.target.find('?');
    return q == std::string::npos ? req.target : req.target.substr(0, q);
}

bool isForm(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type.rfind("application/x-www-form-urlencoded", 0) == 0;
}

// The request's headers as they were sent (httplib's own copies are percent-decoded).
HeaderList rawHeaders() {
    Connection* c = currentConnection();
    return c ? parseRawHeaders(c->rawHead) : HeaderList();
}

std::string rawHeader(const HeaderList& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return {};
}

bool hasRawHeader(const HeaderList& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
}

struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{};
};

Answer fromV2(V2Answer a) {
    return {a.status, std::move(a.contentType), std::move(a.body), std::move(a.headers)};
}

Answer jsonAnswer(const json& body, int status = 200) {
    return {status, "application/json", body.dump()};
}

}  // namespace

struct Emulator::Impl {
    EmulatorOptions options;
    std::unique_ptr<Service> service;
    FaultSet faults;
    RequestLog log;
    TlsIdentity identity;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
    std::unique_ptr<HttpServer> plain;
    std::unique_ptr<HttpServer> secure;
    std::thread plainThread, secureThread;
    int plainPort = 0, securePort = 0;
    std::string plainBase, secureBase;
    std::filesystem::path dataDir;
    bool ownDataDir = false;
    std::mutex feedMutex;
    std::string feed;
    std::atomic<bool> stopping{false};
    std::mutex waitMutex;
    std::condition_variable waitCv;
    bool started = false;
    bool stopped = false;

    // One request on its way through the emulator.
    struct Exchange {
        const httplib::Request& req;
        httplib::Response& res;
        const httplib::ContentReader* reader;
        bool secure;
        json entry;
        HeaderList headers;
        bool logged = false;
        int64_t started = nowMs();
    };

    Exchange begin(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader, bool secure, const char* kind) {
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
                ch = ch == '-' ? '_'
                               : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (hasRawHeader(ex.headers, name)) ex.entry[key] = rawHeader(ex.headers, name);
        }
        return ex;
    }

    void record(Exchange& ex) {
        if (ex.logged) return;
        ex.logged = true;
        // The log is of what the service was asked; the control addresses stay out of it.
        if (ex.entry["kind"] == "control") return;
        ex.entry["ms"] = nowMs() - ex.started;
        log.add(ex.entry);
    }

    void respond(Exchange& ex, const Answer& a) {
        ex.res.status = a.status;
        ex.res.set_content(a.body, a.contentType);
        for (const auto& [name, value] : a.headers) ex.res.set_header(name, value);
        ex.entry["status"] = a.status;
        if (a.contentType == "application/json") {
            json body = json::parse(a.body, nullptr, false);
            if (body.is_object() && body.contains("stat")) {
                ex.entry["stat"] = body["stat"];
                if (body.contains("code")) ex.entry["code"] = body["code"];
            }
        }
        record(ex);
    }

    // Waits, unless the emulator stops first; false when it stopped.
    bool pause(int ms) {
        std::unique_lock lock(waitMutex);
        return !waitCv.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return stopping.load(); });
    }

    void drop(Exchange& ex) {
        ex.entry["status"] = 0;
        ex.entry["dropped"] = true;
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
    void stall(Exchange& ex, int ms) {
        ex.entry["status"] = 0;
        ex.entry["stalled"] = true;
        record(ex);
        int fd = connectionSocket();
        int limit = ms > 0 ? ms : 10 * 60 * 1000;
        int64_t until = nowMs() + limit;
        while (nowMs() < until) {
            if (fd >= 0 && clientGone(fd)) break;
            if (!pause(50)) break;
        }
        if (fd >= 0) abortSocket(fd);
    }

    // Reads a small body whole; false when it is larger than the limit or does not arrive.
    bool readSmallBody(Exchange& ex, std::string& body) {
        if (!ex.reader) return true;
        bool tooLarge = false;
        bool ok = (*ex.reader)([&](const char* data, size_t n) {
            if (body.size() + n > kSmallBodyLimit) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        if (!ok) {
            respond(ex,
                    {tooLarge ? 413 : 400, "text/html", pages::httpError(tooLarge ? 413 : 400)});
            return false;
        }
        return true;
    }

    void drain(Exchange& ex, uint64_t& count) {
        if (!ex.reader) return;
        (*ex.reader)([&](const char*, size_t n) {
            count += n;
            return true;
        });
    }

    SignedRequest signedRequest(Exchange& ex, const std::string& body) {
        SignedRequest r;
        r.httpMethod = ex.req.method;
        r.scheme = ex.secure ? "https" : "http";
        r.host = rawHeader(ex.headers, "Host");
        if (r.host.empty()) r.host = ex.req.local_addr + ":" + std::to_string(ex.req.local_port);
        r.path = rawPath(ex.req);
        r.query = oauth::parseForm(rawQuery(ex.req));
        if (isForm(ex.req)) r.form = oauth::parseForm(body);
        r.authorization = rawHeader(ex.headers, "Authorization");
        r.secure = ex.secure;
        return r;
    }

    // Answers a request with its fault, if one applies, else with produce()'s answer.
    void deliver(Exchange& ex, const std::string& target, const std::function<Answer()>& produce,
                 const std::string& method = {}) {
        std::optional<Fault> fault = faults.take(target);
        if (fault) ex.entry["fault"] = fault->toJson();
        auto faultAnswer = [&](const Fault& f) -> std::optional<Answer> {
            switch (f.kind) {
                case FaultKind::Status: {
                    Answer a{f.status, "text/html", pages::httpError(f.status), {}};
                    if (f.status == 429)
                        a.headers.emplace_back("Retry-After",
                                               std::to_string(std::max(1, f.ms / 1000)));
                    return std::optional<Answer>(a);
                }
                case FaultKind::Fail:
                    return jsonAnswer(failBody(f.code, f.message, method));
                case FaultKind::Malformed:
                    return Answer{200, "application/json",
                                  "{\"stat\":\"ok\",\"method\":\"" + method + "\",,\"payload\":[}"};
                default:
                    return std::nullopt;
            }
        };
        if (fault && !fault->after) {
            if (fault->kind == FaultKind::Drop) return drop(ex);
            if (fault->kind == FaultKind::Stall) return stall(ex, fault->ms);
            if (fault->kind == FaultKind::Delay && !pause(fault->ms)) return drop(ex);
            if (auto a = faultAnswer(*fault)) return respond(ex, *a);
        }
        Answer answer = produce();
        if (fault && fault->after) {
            if (fault->kind == FaultKind::Drop) return drop(ex);
            if (fault->kind == FaultKind::Stall) return stall(ex, fault->ms);
            if (fault->kind == FaultKind::Delay && !pause(fault->ms)) return drop(ex);
            if (auto a = faultAnswer(*fault)) answer = *a;
        }
        if (fault && fault->kind == FaultKind::Truncated && answer.body.size() > 1)
            answer.body.resize(answer.body.size() / 2);
        respond(ex, answer);
    }

    // --- API calls -------------------------------------------------------------------------

    void api(Exchange& ex) {
        std::string body;
        if (!readSmallBody(ex, body)) return;
        SignedRequest sr = signedRequest(ex, body);
        ArgMap args;
        for (const auto* list : {&sr.query, &sr.form})
            for (const auto& [name, value] : *list)
                if (name.rfind("oauth_", 0) != 0) args.emplace(name, value);
        std::string method = args.count("method") ? args["method"] : "";
        args.erase("method");
        ex.entry["target"] = method.empty() ? "api" : method;
        ex.entry["method"] = method;
        deliver(
            ex, method.empty() ? "api" : method,
            [&] {
                Auth auth = service->verify(sr, TokenUse::Api);
                if (auth.failure)
                    return jsonAnswer(failBody(auth.failure.code, auth.failure.message, method));
                if (auth.userId >= 0) ex.entry["user_id"] = auth.userId;
                return jsonAnswer(service->call(method, args, auth, ex.secure));
            },
            method);
    }

    // API v2 (v2_routes.h): the method table's rows and the 1.0a token endpoints.
    void apiV2(Exchange& ex, std::optional<TokenUse> token = std::nullopt) {
        std::string body;
        if (!readSmallBody(ex, body)) return;
        SignedRequest sr = signedRequest(ex, body);
        V2Request r =
            v2RequestOf(ex.req.method, rawPath(ex.req), rawQuery(ex.req), body,
                        ex.req.get_header_value("Content-Type"), ex.req.get_header_value("Accept"));
        std::string target =
            token ? (*token == TokenUse::RequestToken ? "getRequestToken" : "getAccessToken")
                  : v2TargetFor(r.method, r.path);
        ex.entry["target"] = target;
        deliver(ex, target, [&] {
            return fromV2(token ? answerV2Token(*service, sr, *token)
                                : answerV2Api(*service, sr, r));
        });
    }

    // --- OAuth -----------------------------------------------------------------------------

    void token(Exchange& ex, TokenUse use) {
        std::string body;
        if (!readSmallBody(ex, body)) return;
        SignedRequest sr = signedRequest(ex, body);
        std::string target = use == TokenUse::RequestToken ? "getRequestToken" : "getAccessToken";
        ex.entry["target"] = target;
        deliver(ex, target, [&] {
            Auth auth = service->verify(sr, use);
            if (auth.failure) {
                int code = auth.failure.code;
                // Token endpoints answer as OAuth servers do: 400 for what the request gets
                // wrong in form, 401 for credentials that do not hold.
                int status = (code == codes::kUnsupportedSignatureMethod ||
                              code == codes::kUnsupportedVersion)
                                 ? 400
                                 : 401;
                return jsonAnswer(failBody(code, auth.failure.message), status);
            }
            std::string text = use == TokenUse::RequestToken ? service->issueRequestToken(auth)
                                                             : service->issueAccessToken(auth);
            return Answer{200, "application/x-www-form-urlencoded", text};
        });
    }

    void authorizePage(Exchange& ex) {
        ex.entry["target"] = "authorize";
        deliver(ex, "authorize", [&] {
            std::string token = ex.req.get_param_value("oauth_token");
            std::string access =
                ex.req.has_param("Access") ? ex.req.get_param_value("Access") : "Public";
            std::string permissions =
                ex.req.has_param("Permissions") ? ex.req.get_param_value("Permissions") : "Read";
            if ((access != "Public" && access != "Full") ||
                (permissions != "Read" && permissions != "Add" && permissions != "Modify"))
                return Answer{400, "text/html",
                              pages::message("Bad request",
                                             "Access must be Public or Full and "
                                             "Permissions Read, Add or Modify.")};
            std::string problem;
            auto app = service->requestTokenApplication(token, &problem);
            if (!app) return Answer{404, "text/html", pages::message("Cannot authorize", problem)};
            return Answer{
                200, "text/html",
                pages::authorize(*app, token, access, permissions, service->accountNickNames())};
        });
    }

    void authorizeDecision(Exchange& ex) {
        std::string body;
        if (!readSmallBody(ex, body)) return;
        ex.entry["target"] = "authorize";
        ArgMap form;
        for (const auto& [n, v] : oauth::parseForm(body)) form.emplace(n, v);
        for (const auto& [n, v] : oauth::parseForm(rawQuery(ex.req))) form.emplace(n, v);
        std::string token = form["oauth_token"];
        std::string problem;
        auto app = service->requestTokenApplication(token, &problem);
        if (!app)
            return respond(ex, {404, "text/html", pages::message("Cannot authorize", problem)});
        bool approved = form["decision"] == "approve";
        bool done = approved ? service->approve(token, form["user"], form["Access"],
                                                form["Permissions"], &problem)
                             : service->deny(token, &problem);
        if (!done)
            return respond(ex, {400, "text/html", pages::message("Cannot authorize", problem)});
        respond(ex, {200, "text/html", pages::authorizeDone(approved, *app)});
    }

    // --- uploads ---------------------------------------------------------------------------

    // Answers a refused upload whose body was taken.
    void refuseUpload(Exchange& ex, uint64_t received, int code, const std::string& message) {
        ex.entry["bytes"] = received;
        respond(ex, jsonAnswer(failBody(code, message, kUploadMethod)));
    }

    static std::string shortBodyMessage(const UploadPlan& plan, uint64_t received) {
        return "invalid value (Content-Length " + std::to_string(plan.declaredLength) + " but " +
               std::to_string(received) + " bytes received)";
    }

    // Takes the body to disk as it arrives, through a fixed buffer, so memory stays bounded;
    // checks its length and MD5 and files it (or, when lost, answers as if it had). The
    // answer, or nothing when the upload was refused (and answered).
    std::optional<json> storeBody(Exchange& ex, const UploadPlan& plan, uint64_t& received,
                                  bool lost) {
        std::error_code ec;
        std::filesystem::create_directories(dataDir / "tmp", ec);
        std::string pattern = (dataDir / "tmp" / "upload-XXXXXX").string();
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            drain(ex, received);
            refuseUpload(ex, received, codes::kSystemError,
                         "system error (cannot store the upload)");
            return std::nullopt;
        }
        std::filesystem::path temp = pattern;
        std::string digest;
        bool complete = false;
        {
            UploadSink sink(fd);
            complete = (*ex.reader)([&](const char* data, size_t n) {
                received += n;
                return sink.add(data, n);
            });
            digest = sink.finish();
        }
        ::close(fd);
        ex.entry["bytes"] = received;
        auto refuse = [&](int code, const std::string& message) -> std::optional<json> {
            std::filesystem::remove(temp, ec);
            refuseUpload(ex, received, code, message);
            return std::nullopt;
        };
        if (digest.empty())
            return refuse(codes::kSystemError, "system error (cannot store the upload)");
        if (!complete || received != plan.declaredLength)
            return refuse(codes::kInvalidData, shortBodyMessage(plan, received));
        if (!plan.expectedMd5.empty() && !sameSecret(plan.expectedMd5, digest))
            return refuse(codes::kInvalidData,
                          "invalid value (Content-MD5 " + toLowerHex(plan.expectedMd5) +
                              " does not match the data received, " + toLowerHex(digest) + ")");
        if (lost) {
            std::filesystem::remove(temp, ec);
            return service->acceptWithoutFiling(plan);
        }
        return service->commitUpload(plan, temp, toLowerHex(digest), received);
    }

    // The benchmarks' sink (--discard-uploads): the body of a signed upload whose headers
    // passed is counted as it arrives, neither hashed nor stored, and answered with a fresh id.
    std::optional<json> sinkBody(Exchange& ex, const UploadPlan& plan, uint64_t& received) {
        bool complete = (*ex.reader)([&](const char*, size_t n) {
            received += n;
            return true;
        });
        ex.entry["bytes"] = received;
        ex.entry["discarded"] = true;
        if (!complete || received != plan.declaredLength) {
            refuseUpload(ex, received, codes::kInvalidData, shortBodyMessage(plan, received));
            return std::nullopt;
        }
        return service->acceptWithoutFiling(plan);
    }

    void upload(Exchange& ex) {
        ex.entry["target"] = "upload";
        std::string path = rawPath(ex.req);
        std::string urlName = oauth::percentDecode(path.substr(path.rfind('/') + 1), false);
        std::optional<Fault> fault = faults.take("upload");
        if (fault) ex.entry["fault"] = fault->toJson();
        uint64_t received = 0;
        auto finishFail = [&](int code, const std::string& message) {
            ex.entry["bytes"] = received;
            respond(ex, jsonAnswer(failBody(code, message, kUploadMethod)));
        };

        if (fault && !fault->after) {
            switch (fault->kind) {
                case FaultKind::Drop:
                case FaultKind::Stall: {
                    // Take the body up to the named byte (drop: none by default; stall: all).
                    uint64_t limit =
                        fault->bytes.value_or(fault->kind == FaultKind::Drop ? 0 : UINT64_MAX);
                    if (limit > 0 && ex.reader)
                        (*ex.reader)([&](const char*, size_t n) {
                            received += n;
                            return received < limit;
                        });
                    ex.entry["bytes"] = received;
                    return fault->kind == FaultKind::Drop ? drop(ex) : stall(ex, fault->ms);
                }
                case FaultKind::Delay:
                    if (!pause(fault->ms)) return drop(ex);
                    break;
                case FaultKind::Status: {
                    drain(ex, received);
                    ex.entry["bytes"] = received;
                    Answer a{fault->status, "text/html", pages::httpError(fault->status), {}};
                    // As for the API calls: a 429 names its wait.
                    if (fault->status == 429)
                        a.headers.emplace_back("Retry-After",
                                               std::to_string(std::max(1, fault->ms / 1000)));
                    return respond(ex, a);
                }
                case FaultKind::Fail:
                    drain(ex, received);
                    return finishFail(fault->code, fault->message);
                case FaultKind::Malformed:
                    drain(ex, received);
                    ex.entry["bytes"] = received;
                    return respond(
                        ex, {200, "application/json", "{\"stat\":\"ok\",\"Image\":{\"id\":,}"});
                case FaultKind::Truncated:
                case FaultKind::Lost:
                    break;
            }
        }

        SignedRequest sr = signedRequest(ex, {});
        Auth auth = service->verify(sr, TokenUse::Upload);
        if (auth.failure) {
            drain(ex, received);
            return finishFail(auth.failure.code, auth.failure.message);
        }
        ex.entry["user_id"] = auth.userId;
        UploadPlan plan = service->planUpload(auth, ex.headers, urlName);
        if (plan.failure) {
            drain(ex, received);
            return finishFail(plan.failure.code, plan.failure.message);
        }

        std::optional<json> answer =
            options.discardUploads
                ? sinkBody(ex, plan, received)
                : storeBody(ex, plan, received, fault && fault->kind == FaultKind::Lost);
        if (!answer) return;
        Answer a = jsonAnswer(*answer);
        if (fault && fault->after) {
            switch (fault->kind) {
                case FaultKind::Drop:
                    return drop(ex);
                case FaultKind::Stall:
                    return stall(ex, fault->ms);
                case FaultKind::Delay:
                    if (!pause(fault->ms)) return drop(ex);
                    break;
                case FaultKind::Status:
                    a = {fault->status, "text/html", pages::httpError(fault->status)};
                    break;
                case FaultKind::Fail:
                    a = jsonAnswer(failBody(fault->code, fault->message, kUploadMethod));
                    break;
                case FaultKind::Malformed:
                    a = {200, "application/json", "{\"stat\":\"ok\",\"Image\":{\"id\":,}"};
                    break;
                case FaultKind::Truncated:
                case FaultKind::Lost:
                    break;
            }
        }
        if (fault && fault->kind == FaultKind::Truncated) a.body.resize(a.body.size() / 2);
        respond(ex, a);
    }

    void discard(Exchange& ex) {
        uint64_t received = 0;
        drain(ex, received);
        ex.entry["bytes"] = received;
        respond(ex, jsonAnswer({{"stat", "ok"}, {"bytes", received}}));
    }

    // --- pages and the feed ----------------------------------------------------------------

    void feedPage(Exchange& ex) {
        ex.entry["target"] = "feed";
        deliver(ex, "feed", [&] {
            std::lock_guard lock(feedMutex);
            return Answer{200, "text/xml", feed};
        });
    }

    void page(Exchange& ex) {
        const auto& m = ex.req.matches;
        std::string kind = m.size() > 1 ? std::string(m[1]) : "";
        json view;
        std::string html;
        auto id = [&](size_t i) -> uint64_t {
            try {
                return std::stoull(std::string(m[i]));
            } catch (const std::exception&) {
                return 0;
            }
        };
        if (kind == "user") {
            view = service->userView(m[2]);
            if (!view.is_null()) html = pages::user(view);
        } else if (kind == "share") {
            view = service->shareGroupView(m[2]);
            if (!view.is_null()) html = pages::shareGroup(view);
        } else if (kind == "gallery" && m.size() > 4 && m[4].matched) {
            view = service->imageView(id(5), m[6]);
            if (!view.is_null())
                html = pages::image(view, "/photos/" + std::string(m[5]) + "_" + std::string(m[6]));
        } else if (kind == "gallery") {
            view = service->galleryView(id(2), m[3]);
            if (!view.is_null()) html = pages::gallery(view);
        }
        if (html.empty()) return respond(ex, {404, "text/html", pages::httpError(404)});
        respond(ex, {200, "text/html", html});
    }

    void photo(Exchange& ex) {
        uint64_t id = 0;
        try {
            id = std::stoull(std::string(ex.req.matches[1]));
        } catch (const std::exception&) {
        }
        auto file = service->imageFile(id, ex.req.matches[2]);
        std::error_code ec;
        if (!file || !std::filesystem::is_regular_file(file->first, ec))
            return respond(ex, {404, "text/html", pages::httpError(404)});
        auto size = std::filesystem::file_size(file->first, ec);
        auto stream = std::make_shared<std::ifstream>(file->first, std::ios::binary);
        ex.res.status = 200;
        ex.res.set_content_provider(
            static_cast<size_t>(size), file->second,
            [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> chunk(std::min<size_t>(length, 1 << 16));
                stream->seekg(static_cast<std::streamoff>(offset));
                stream->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                auto got = stream->gcount();
                if (got <= 0) return false;
                return sink.write(chunk.data(), static_cast<size_t>(got));
            });
        ex.entry["status"] = 200;
        record(ex);
    }

    // --- control ---------------------------------------------------------------------------

    json controlArgs(Exchange& ex, const std::string& body) {
        json args = json::object();
        for (const auto& [n, v] : oauth::parseForm(rawQuery(ex.req))) args[n] = v;
        std::string type = ex.req.get_header_value("Content-Type");
        if (type.rfind("application/json", 0) == 0) {
            json v = json::parse(body, nullptr, false);
            if (v.is_object()) args.update(v);
        } else {
            for (const auto& [n, v] : oauth::parseForm(body)) args[n] = v;
        }
        return args;
    }

    void control(Exchange& ex, const std::string& what) {
        std::string body;
        if (!readSmallBody(ex, body)) return;
        auto ok = [&](const json& extra = json::object()) {
            json out = {{"stat", "ok"}};
            out.update(extra);
            respond(ex, jsonAnswer(out));
        };
        auto bad = [&](const std::string& message, int status = 400) {
            respond(ex, jsonAnswer({{"stat", "fail"}, {"message", message}}, status));
        };
        const std::string& m = ex.req.method;
        json args = controlArgs(ex, body);
        auto text = [&](const char* name) -> std::string {
            if (!args.contains(name)) return {};
            return args[name].is_string() ? args[name].get<std::string>() : args[name].dump();
        };
        if (what == "state" && m == "GET") return respond(ex, jsonAnswer(service->stateJson()));
        if (what == "log" && m == "GET") return respond(ex, jsonAnswer(log.toJson()));
        if (what == "log" && m == "DELETE") {
            log.clear();
            return ok();
        }
        if (what == "info" && m == "GET") {
            json consumers = json::array();
            for (const auto& c : service->consumers()) consumers.push_back(c.key);
            return ok({{"plain", plainBase},
                       {"secure", secureBase},
                       {"consumer_keys", consumers},
                       {"data_dir", dataDir.string()},
                       {"discard_uploads", options.discardUploads}});
        }
        if (what == "certificate" && m == "GET")
            return respond(ex, {200, "application/x-pem-file", identity.certificatePem});
        if (what == "faults" && m == "GET") return respond(ex, jsonAnswer(faults.list()));
        if (what == "faults" && m == "DELETE") {
            faults.clear();
            return ok();
        }
        if (what == "faults" && m == "POST") {
            std::string type = ex.req.get_header_value("Content-Type");
            json values = json::array();
            if (type.rfind("application/json", 0) == 0) {
                json v = json::parse(body, nullptr, false);
                if (v.is_discarded()) return bad("the fault is not valid JSON");
                values = v.is_array() ? v : json::array({v});
            } else if (!body.empty() && body.find('{') == std::string::npos &&
                       body.find('=') != std::string::npos && body.find('&') == std::string::npos) {
                std::string error;
                auto f = parseFault(body, &error);
                if (!f) return bad(error);
                return ok({{"ids", {faults.add(*f)}}});
            } else {
                values = json::array({args});
            }
            std::vector<Fault> parsed;
            for (const auto& v : values) {
                json fixed = v;
                // Form fields arrive as texts; numbers and flags are meant.
                for (auto& [key, value] : fixed.items()) {
                    if (!value.is_string() || key == "match" || key == "kind" || key == "message")
                        continue;
                    std::string s = value;
                    if (s == "true" || s == "false")
                        value = s == "true";
                    else if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos)
                        value = std::stoll(s);
                }
                std::string error;
                auto f = parseFault(fixed, &error);
                if (!f) return bad(error);
                parsed.push_back(*f);
            }
            json ids = json::array();
            for (auto& f : parsed) ids.push_back(faults.add(f));
            return ok({{"ids", ids}});
        }
        if (what == "approve" && m == "POST") {
            std::string problem;
            if (!service->approve(text("oauth_token"), text("user"), text("Access"),
                                  text("Permissions"), &problem))
                return bad(problem);
            // A 1.0a token: the verifier, and where the browser would be sent with it.
            if (auto approval = service->approvalOf(text("oauth_token"))) {
                json extra = {{"verifier", approval->verifier}};
                if (approval->callback != "oob")
                    extra["redirect"] =
                        approval->callback +
                        (approval->callback.find('?') == std::string::npos ? "?" : "&") +
                        "oauth_token=" + oauth::percentEncode(text("oauth_token")) +
                        "&oauth_verifier=" + approval->verifier;
                return ok(extra);
            }
            return ok();
        }
        if (what == "deny" && m == "POST") {
            std::string problem;
            if (!service->deny(text("oauth_token"), &problem)) return bad(problem);
            return ok();
        }
        if (what == "revoke" && m == "POST") {
            std::string problem;
            if (!service->revoke(text("token"), &problem)) return bad(problem);
            return ok();
        }
        if (what == "deletegallery" && m == "POST") {
            std::string problem;
            uint64_t id = 0;
            try {
                id = std::stoull(text("id"));
            } catch (const std::exception&) {
                return bad("id must be a gallery id");
            }
            if (!service->deleteGallery(id, &problem)) return bad(problem, 404);
            return ok();
        }
        if (what == "deleteimage" && m == "POST") {
            std::string problem;
            uint64_t id = 0;
            try {
                id = std::stoull(text("id"));
            } catch (const std::exception&) {
                return bad("id must be an image id");
            }
            if (!service->deleteImage(id, &problem)) return bad(problem, 404);
            return ok();
        }
        if (what == "feed" && (m == "PUT" || m == "POST")) {
            std::lock_guard lock(feedMutex);
            feed = body;
            return ok();
        }
        if (what == "save" && m == "POST") {
            std::string error;
            if (!service->save(&error)) return bad(error, 500);
            return ok({{"file", service->statePath().string()}});
        }
        bad("no such control address", 404);
    }

    // --- set-up ----------------------------------------------------------------------------

    template <typename Server>
    void routes(Server& s, bool secure) {
        using httplib::ContentReader;
        using httplib::Request;
        using httplib::Response;
        auto reading = [this, secure](const char* kind, auto fn) {
            return [this, secure, kind, fn](const Request& req, Response& res,
                                            const ContentReader& reader) {
                Exchange ex = begin(req, res, &reader, secure, kind);
                fn(ex);
                record(ex);
            };
        };
        auto plainHandler = [this, secure](const char* kind, auto fn) {
            return [this, secure, kind, fn](const Request& req, Response& res) {
                Exchange ex = begin(req, res, nullptr, secure, kind);
                fn(ex);
                record(ex);
            };
        };
        auto controlFn = [this](Exchange& ex) { control(ex, std::string(ex.req.matches[1])); };
        const std::string controlPattern = R"(/_emulator/([a-z]+))";

        s.Get(kApiPath, plainHandler("api", [this](Exchange& ex) { api(ex); }));
        s.Post(kApiPath, reading("api", [this](Exchange& ex) { api(ex); }));
        const std::pair<const char*, TokenUse> tokenPaths[] = {
            {"/services/oauth/getRequestToken.mg", TokenUse::RequestToken},
            {"/services/oauth/getAccessToken.mg", TokenUse::AccessToken}};
        for (const auto& entry : tokenPaths) {
            TokenUse use = entry.second;
            s.Get(entry.first,
                  plainHandler("oauth", [this, use](Exchange& ex) { token(ex, use); }));
            s.Post(entry.first, reading("oauth", [this, use](Exchange& ex) { token(ex, use); }));
        }
        s.Get("/services/oauth/authorize.mg",
              plainHandler("oauth", [this](Exchange& ex) { authorizePage(ex); }));
        s.Post("/services/oauth/authorize.mg",
               reading("oauth", [this](Exchange& ex) { authorizeDecision(ex); }));
        s.Get(R"(/api/v2.*)", plainHandler("v2", [this](Exchange& ex) { apiV2(ex); }));
        for (const char* path : {R"(/api/v2.*)"}) {
            s.Post(path, reading("v2", [this](Exchange& ex) { apiV2(ex); }));
            s.Patch(path, reading("v2", [this](Exchange& ex) { apiV2(ex); }));
            s.Delete(path, reading("v2", [this](Exchange& ex) { apiV2(ex); }));
        }
        for (const auto& entry : tokenPaths) {
            std::string path = std::string(entry.first);
            path = "/services/oauth/1.0a/" +
                   path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 4);
            TokenUse use = entry.second;
            s.Get(path, plainHandler("oauth", [this, use](Exchange& ex) { apiV2(ex, use); }));
            s.Post(path, reading("oauth", [this, use](Exchange& ex) { apiV2(ex, use); }));
        }
        s.Get("/services/oauth/1.0a/authorize",
              plainHandler("oauth", [this](Exchange& ex) { authorizePage(ex); }));
        s.Get("/downloads/TroveliPhotoVersion.xml",
              plainHandler("feed", [this](Exchange& ex) { feedPage(ex); }));
        s.Get(R"(/(user|share)/([^/]+))", plainHandler("page", [this](Exchange& ex) { page(ex); }));
        s.Get(R"(/(gallery)/(\d+)_([A-Za-z0-9]+)(/(\d+)_([A-Za-z0-9]+))?)",
              plainHandler("page", [this](Exchange& ex) { page(ex); }));
        s.Get(R"(/photos/(\d+)_([A-Za-z0-9]+))",
              plainHandler("page", [this](Exchange& ex) { photo(ex); }));
        s.Get(controlPattern, plainHandler("control", controlFn));
        s.Post("/_emulator/discard", reading("discard", [this](Exchange& ex) { discard(ex); }));
        s.Put("/_emulator/discard", reading("discard", [this](Exchange& ex) { discard(ex); }));
        s.Post(controlPattern, reading("control", controlFn));
        s.Put(controlPattern, reading("control", controlFn));
        s.Delete(controlPattern, reading("control", controlFn));
        s.Put(R"(/.*)", reading("upload", [this](Exchange& ex) { upload(ex); }));
        s.Post("/", reading("upload", [this](Exchange& ex) { upload(ex); }));
        // Every other body is drained, never gathered in memory.
        auto refuse = reading("other", [this](Exchange& ex) {
            uint64_t n = 0;
            drain(ex, n);
            respond(ex, {404, "text/html", pages::httpError(404)});
        });
        s.Post(R"(/.*)", refuse);
        s.Patch(R"(/.*)", refuse);
        s.Delete(R"(/.*)", refuse);

        s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
            if (res.body.empty()) res.set_content(pages::httpError(res.status), "text/html");
            return httplib::Server::HandlerResponse::Handled;
        }));
        s.set_exception_handler(
            [](const Request& req, Response& res, const std::exception_ptr& ep) {
                std::string what = "unknown";
                try {
                    if (ep) std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                TROVEL_LOG_WARN("Exception serving %@: %@", req.path, what);
                res.status = 500;
                res.set_content(failBody(codes::kSystemError, "system error").dump(),
                                "application/json");
            });
        size_t threads = static_cast<size_t>(std::max(4, options.threads));
        const char* name = secure ? "secure" : "plain";
        s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        s.onAccept([this, name] { log.connectionAccepted(name); });
        s.set_keep_alive_max_count(100000);
        s.set_keep_alive_timeout(options.keepAliveSeconds);
        s.set_read_timeout(options.readTimeoutSeconds, 0);
        s.set_write_timeout(options.readTimeoutSeconds, 0);
        s.set_tcp_nodelay(true);
    }

    bool start(std::string* error) {
        auto fail = [&](const std::string& why) {
            if (error) *error = why;
            return false;
        };
        if (!isLoopback(options.host))
            return fail("the emulator serves loopback addresses only, not " + options.host);
        dataDir = options.service.dataDir;
        if (dataDir.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern =
                std::string(tmp && *tmp ? tmp : "/tmp") + "/trovel-emulator-XXXXXX";
            if (!::mkdtemp(pattern.data())) return fail("cannot make a data folder");
            dataDir = pattern;
            ownDataDir = true;
        }
        std::error_code ec;
        std::filesystem::create_directories(dataDir, ec);
        if (ec) return fail("cannot make the data folder " + dataDir.string());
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
        plain = std::make_unique<HttpServer>();
        secure = std::make_unique<HttpServer>(tls.get());
        routes(*plain, false);
        routes(*secure, true);
        auto bind = [&](HttpServer& s, int port) {
            if (port == 0) return s.bind_to_any_port(options.host);
            return s.bind_to_port(options.host, port) ? port : -1;
        };
        plainPort = bind(*plain, options.port);
        if (plainPort <= 0)
            return fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
        securePort = bind(*secure, options.securePort);
        if (securePort <= 0)
            return fail("cannot listen on " + options.host + ":" +
                        std::to_string(options.securePort));
        std::string host =
            options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
        plainBase = "http://" + host + ":" + std::to_string(plainPort);
        secureBase = "https://" + host + ":" + std::to_string(securePort);
        service->setPlainBase(plainBase);
        plainThread = std::thread([this] { plain->listen_after_bind(); });
        secureThread = std::thread([this] { secure->listen_after_bind(); });
        for (int i = 0; i < 500 && !(plain->is_running() && secure->is_running()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        started = true;
        TROVEL_LOG_INFO("Emulator serving %@ and %@, data in %@", plainBase, secureBase,
                        dataDir.string());
        return true;
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        {
            std::lock_guard lock(waitMutex);
            stopping = true;
        }
        waitCv.notify_all();
        if (plain) plain->stop();
        if (secure) secure->stop();
        // Idle keep-alive connections would hold their threads until they time out.
        std::atomic<bool> joined{false};
        std::thread closer([this, &joined] {
            while (!joined) {
                if (plain) plain->closeConnections();
                if (secure) secure->closeConnections();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        if (plainThread.joinable()) plainThread.join();
        if (secureThread.joinable()) secureThread.join();
        joined = true;
        closer.join();
        if (started && options.service.saveState) {
            std::string error;
            if (!service->save(&error)) TROVEL_LOG_WARN("Cannot save state: %@", error);
        }
        if (ownDataDir) {
            std::error_code ec;
            std::filesystem::remove_all(dataDir, ec);
        }
    }
};

Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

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
Service& Emulator::service() {
    return *impl_->service;
}
FaultSet& Emulator::faults() {
    return impl_->faults;
}
RequestLog& Emulator::log() {
    return impl_->log;
}
void Emulator::setFeed(std::string content) {
    std::lock_guard lock(impl_->feedMutex);
    impl_->feed = std::move(content);
}

}  // namespace trovel::emulator
