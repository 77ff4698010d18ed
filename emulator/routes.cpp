// The emulator's addresses: which handler serves each path, and the handlers of the API, the
// OAuth endpoints, the web pages and the update feed.
#include <fstream>

#include "emulator/oauth.h"
#include "emulator/pages.h"
#include "emulator/server.h"
#include "emulator/v2_routes.h"
#include "platform/log.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

constexpr const char* kApiPath = "/services/api/json/1.3.0/";

Answer fromV2(V2Answer a) {
    return {a.status, std::move(a.contentType), std::move(a.body), std::move(a.headers)};
}

}  // namespace

// Serves both ordinary v2 calls and the 1.0a token endpoints: token is set only by the latter and
// chooses the log target and the function that answers. The body is read first because
// signedRequest() and v2RequestOf() both need it.
void Emulator::Impl::apiV2(Exchange& ex, std::optional<TokenUse> token) {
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
        return fromV2(token ? answerV2Token(*service, sr, *token) : answerV2Api(*service, sr, r));
    });
}

// httplib tries the handlers of a verb in the order they were added and takes the first whose
// pattern matches the whole path. The narrow addresses therefore come first and the catch-all
// patterns last; a route added below a catch-all of its verb would not be reached.
void Emulator::Impl::routes(HttpServer& s, bool secure) {
    using httplib::ContentReader;
    using httplib::Request;
    using httplib::Response;
    // For requests with a body: httplib hands over a reader instead of collecting the body first,
    // so an upload can be taken piece by piece. The handler function is captured by value because
    // the stored handlers outlive this call.
    auto reading = [this, secure](const char* kind, auto fn) {
        return [this, secure, kind, fn](const Request& req, Response& res,
                                        const ContentReader& reader) {
            Exchange ex = begin(req, res, &reader, secure, kind);
            fn(ex);
            record(ex);
        };
    };
    // For requests served without reading a body; the exchange's reader is null here.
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
        // Copied out of the loop so that each handler holds its own value: tokenPaths is gone by
        // the time a request arrives.
        TokenUse use = entry.second;
        s.Get(entry.first, plainHandler("oauth", [this, use](Exchange& ex) { token(ex, use); }));
        s.Post(entry.first, reading("oauth", [this, use](Exchange& ex) { token(ex, use); }));
    }
    s.Get("/services/oauth/authorize.mg",
          plainHandler("oauth", [this](Exchange& ex) { authorizePage(ex); }));
    s.Post("/services/oauth/authorize.mg",
           reading("oauth", [this](Exchange& ex) { authorizeDecision(ex); }));
    // The pattern takes whatever follows the prefix, so v2 paths are told apart later, by
    // v2TargetFor() and answerV2Api(), and not by routes of their own.
    s.Get(R"(/api/v2.*)", plainHandler("v2", [this](Exchange& ex) { apiV2(ex); }));
    s.Post(R"(/api/v2.*)", reading("v2", [this](Exchange& ex) { apiV2(ex); }));
    s.Patch(R"(/api/v2.*)", reading("v2", [this](Exchange& ex) { apiV2(ex); }));
    s.Delete(R"(/api/v2.*)", reading("v2", [this](Exchange& ex) { apiV2(ex); }));
    for (const auto& entry : tokenPaths) {
        std::string path = std::string(entry.first);
        // Cuts the bare endpoint name out of the older path by dropping the last slash and the
        // three characters of ".mg". For getRequestToken.mg the path has 34 characters and its
        // last slash is at 15, so 34 - 15 - 4 = 15 characters remain: "getRequestToken".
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
    // page() relies on these group numbers. "/gallery/12_Ab/34_Cd" gives 12 and Ab as groups 2 and
    // 3, and 34 and Cd as groups 5 and 6. Group 4 is the optional image part; it is unmatched for
    // a gallery alone.
    s.Get(R"(/(gallery)/(\d+)_([A-Za-z0-9]+)(/(\d+)_([A-Za-z0-9]+))?)",
          plainHandler("page", [this](Exchange& ex) { page(ex); }));
    s.Get(R"(/photos/(\d+)_([A-Za-z0-9]+))",
          plainHandler("page", [this](Exchange& ex) { photo(ex); }));
    s.Get(controlPattern, plainHandler("control", controlFn));
    // Has to stand before the control pattern, which matches the word "discard" too and would send
    // these bodies to control().
    s.Post("/_emulator/discard", reading("discard", [this](Exchange& ex) { discard(ex); }));
    s.Put("/_emulator/discard", reading("discard", [this](Exchange& ex) { discard(ex); }));
    s.Post(controlPattern, reading("control", controlFn));
    s.Put(controlPattern, reading("control", controlFn));
    s.Delete(controlPattern, reading("control", controlFn));
    // The address is the photo's file name, decoded: "." of a regular expression stops at a
    // newline, which a file name may hold.
    const std::string anyPath = R"(/[\s\S]*)";
    // Takes each PUT that the routes above did not, so the v2-style and control addresses keep
    // theirs only by being added earlier.
    s.Put(anyPath, reading("upload", [this](Exchange& ex) { upload(ex); }));
    s.Post("/", reading("upload", [this](Exchange& ex) { upload(ex); }));
    // Every other body is drained, never gathered in memory.
    auto refuse = reading("other", [this](Exchange& ex) {
        uint64_t n = 0;
        // On a kept connection the next request follows directly after this body, so the body is
        // taken off the connection before the answer goes out.
        drain(ex, n);
        respond(ex, {404, "text/html", pages::httpError(404)});
    });
    s.Post(anyPath, refuse);
    s.Patch(anyPath, refuse);
    s.Delete(anyPath, refuse);

    // httplib calls this for error statuses, also when no route matched. An answer that already
    // has a body, such as a JSON failure, keeps it; only an empty one gets the HTML page.
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
        if (res.body.empty()) res.set_content(pages::httpError(res.status), "text/html");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // The exception comes as a pointer, and rethrowing it is the way to reach its text. One not
    // derived from std::exception is logged as "unknown". The client gets a general failure
    // without the text, and since that body is not empty the error handler above leaves it as it
    // is.
    s.set_exception_handler([](const Request& req, Response& res, const std::exception_ptr& ep) {
        std::string what = "unknown";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        TROVEL_LOG_WARN("Exception serving %@: %@", req.path, what);
        res.status = 500;
        res.set_content(failBody(codes::kSystemError, "system error").dump(), "application/json");
    });
    // A pool thread stays with one connection for as long as that is kept open, so the count
    // limits the connections served at once on this port. Values below 4 are raised: --threads 1
    // still gives 4.
    size_t threads = static_cast<size_t>(std::max(4, options.threads));
    const char* name = secure ? "secure" : "plain";
    // httplib takes ownership of the pool returned here and deletes it.
    s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.onAccept([this, name] { log.connectionAccepted(name); });
    // httplib closes a connection after this many requests. With a limit this high it is normally
    // the idle timeout, or the client, that ends one.
    s.set_keep_alive_max_count(100000);
    s.set_keep_alive_timeout(options.keepAliveSeconds);
    s.set_read_timeout(options.readTimeoutSeconds, 0);
    s.set_write_timeout(options.readTimeoutSeconds, 0);
    // Turns off the delay in which TCP gathers small writes, so a short answer leaves at once.
    s.set_tcp_nodelay(true);
}

// Arguments come from the query and the form together, while sr keeps the complete lists for the
// signature check. The target is logged before deliver() runs, so a request answered by a fault is
// counted under its method as well.
void Emulator::Impl::api(Exchange& ex) {
    std::string body;
    if (!readSmallBody(ex, body)) return;
    SignedRequest sr = signedRequest(ex, body);
    // emplace() keeps the first value of a name and the query is walked first: with AlbumID=1 in
    // the address and AlbumID=2 in the form, the call sees 1. The oauth_ parameters belong to the
    // signature and are not passed on as arguments.
    ArgMap args;
    for (const auto* list : {&sr.query, &sr.form})
        for (const auto& [name, value] : *list)
            if (name.rfind("oauth_", 0) != 0) args.emplace(name, value);
    std::string method = args.count("method") ? args["method"] : "";
    // The method travels as an argument of its own to call(). An empty one is still passed on as
    // empty; "api" is only the name it is logged and matched under.
    args.erase("method");
    ex.entry["target"] = method.empty() ? "api" : method;
    ex.entry["method"] = method;
    deliver(
        ex, method.empty() ? "api" : method,
        [&] {
            // A refused signature ends here with the failure's own code, and call() does not run.
            Auth auth = service->verify(sr, TokenUse::Api);
            if (auth.failure)
                return jsonAnswer(failBody(auth.failure.code, auth.failure.message, method));
            // A negative id stands for a request without a user, and such an entry gets no
            // user_id.
            if (auth.userId >= 0) ex.entry["user_id"] = auth.userId;
            return jsonAnswer(service->call(method, args, auth, ex.secure));
        },
        method);
}

// One handler for both steps of the token exchange: use decides what verify() checks the request
// as and which token is issued once it passes.
void Emulator::Impl::token(Exchange& ex, TokenUse use) {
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
            int status =
                (code == codes::kUnsupportedSignatureMethod || code == codes::kUnsupportedVersion)
                    ? 400
                    : 401;
            return jsonAnswer(failBody(code, auth.failure.message), status);
        }
        // Success is form-encoded text, as OAuth 1.0 clients expect, whereas the failure above is
        // JSON.
        std::string text = use == TokenUse::RequestToken ? service->issueRequestToken(auth)
                                                         : service->issueAccessToken(auth);
        return Answer{200, "application/x-www-form-urlencoded", text};
    });
}

// Left-out parameters default to Public and Read. They are compared exactly, so "full" is refused,
// and they are checked before the token: a bad Access gets a 400 even when the token is unknown.
void Emulator::Impl::authorizePage(Exchange& ex) {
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

// Answers through respond() directly, not deliver(), so the injected faults do not apply to the
// decision itself.
void Emulator::Impl::authorizeDecision(Exchange& ex) {
    std::string body;
    if (!readSmallBody(ex, body)) return;
    ex.entry["target"] = "authorize";
    // The body goes in first and emplace() does not overwrite, so a form field wins over a query
    // parameter of the same name; api() has it the other way round.
    ArgMap form;
    for (const auto& [n, v] : oauth::parseForm(body)) form.emplace(n, v);
    for (const auto& [n, v] : oauth::parseForm(rawQuery(ex.req))) form.emplace(n, v);
    std::string token = form["oauth_token"];
    std::string problem;
    auto app = service->requestTokenApplication(token, &problem);
    if (!app) return respond(ex, {404, "text/html", pages::message("Cannot authorize", problem)});
    // Only the exact word "approve" grants access. A missing or different decision takes the
    // deny() branch.
    bool approved = form["decision"] == "approve";
    bool done = approved ? service->approve(token, form["user"], form["Access"],
                                            form["Permissions"], &problem)
                         : service->deny(token, &problem);
    if (!done) return respond(ex, {400, "text/html", pages::message("Cannot authorize", problem)});
    respond(ex, {200, "text/html", pages::authorizeDone(approved, *app)});
}

void Emulator::Impl::feedPage(Exchange& ex) {
    ex.entry["target"] = "feed";
    deliver(ex, "feed", [&] {
        // The text is copied into the answer under the lock, and the lock is released before the
        // answer is sent, so a slow client does not hold up other users of the feed.
        std::lock_guard lock(feedMutex);
        return Answer{200, "text/xml", feed};
    });
}

void Emulator::Impl::page(Exchange& ex) {
    const auto& m = ex.req.matches;
    std::string kind = m.size() > 1 ? std::string(m[1]) : "";
    json view;
    std::string html;
    // The route lets only digits through, so the conversion fails just for numbers beyond 64 bits,
    // such as 99999999999999999999. Those become 0 and go through the ordinary lookup.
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
    // html is still empty when the service had no view for the address, so each kind of page
    // shares this 404.
    if (html.empty()) return respond(ex, {404, "text/html", pages::httpError(404)});
    respond(ex, {200, "text/html", html});
}

void Emulator::Impl::photo(Exchange& ex) {
    uint64_t id = 0;
    try {
        id = std::stoull(std::string(ex.req.matches[1]));
    } catch (const std::exception&) {
    }
    auto file = service->imageFile(id, ex.req.matches[2]);
    std::error_code ec;
    // The error_code form reports a file that cannot be examined as not regular instead of
    // throwing, which turns it into a 404 and not a 500.
    if (!file || !std::filesystem::is_regular_file(file->first, ec))
        return respond(ex, {404, "text/html", pages::httpError(404)});
    auto size = std::filesystem::file_size(file->first, ec);
    // The provider runs after this function has returned, so it must own the stream. It is shared
    // because httplib stores the provider as a std::function, which needs a copyable capture, and
    // an ifstream cannot be copied.
    auto stream = std::make_shared<std::ifstream>(file->first, std::ios::binary);
    ex.res.status = 200;
    ex.res.set_content_provider(static_cast<size_t>(size), file->second,
                                [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // At most 65536 bytes go out per call, and httplib calls again
                                    // from the new offset: a file of 150000 bytes takes calls of
                                    // 65536, 65536 and 18928.
                                    std::vector<char> chunk(std::min<size_t>(length, 1 << 16));
                                    // The offset need not be zero on the first call, since a range
                                    // request starts within the file.
                                    stream->seekg(static_cast<std::streamoff>(offset));
                                    stream->read(chunk.data(),
                                                 static_cast<std::streamsize>(chunk.size()));
                                    auto got = stream->gcount();
                                    // Returning false breaks off the transfer, for example when
                                    // the file has become shorter than the size already announced.
                                    if (got <= 0) return false;
                                    return sink.write(chunk.data(), static_cast<size_t>(got));
                                });
    // This answer is written to res without respond(), so its status is put in the log entry here.
    ex.entry["status"] = 200;
    record(ex);
}

}  // namespace trovel::emulator
