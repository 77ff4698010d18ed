// v2 requests on their way to the method table, and the 1.0a token endpoints.
#include "emulator/v2_routes.h"

#include <regex>

#include "emulator/values.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// Answers signed v2 requests against a table of method rows. A raw request is first decoded into a
// V2Request, then its signature is verified, and Service::callV2 takes it through rate counting,
// row lookup, account, permission and body checks before the row's handler runs. The token
// endpoints share the verification but answer form-encoded text instead of JSON. The service's
// state is touched under its mutex, and the lookup's regex match points into the request's path,
// so that string must outlive the call.
const V2Method* findRow(const std::string& method, const std::string& path, std::smatch* match,
                        bool* pathKnown) {
    if (pathKnown) *pathKnown = false;
    for (const auto& row : v2Methods()) {
        std::smatch m;
        if (!std::regex_match(path, m, row.pattern)) continue;
        if (pathKnown) *pathKnown = true;
        if (method != row.httpMethod) continue;
        if (match) *match = m;
        return &row;
    }
    return nullptr;
}

// The body doubles as the source of the HTTP status: its "Code" member is used when present, 200
// otherwise. It must be a JSON object, because value() throws on other kinds.
V2Answer jsonAnswer(const json& body) {
    V2Answer a;
    a.status = body.value("Code", 200);
    a.body = body.dump();
    return a;
}

}  // namespace

// The path is percent-decoded here, once, so the row patterns match plain text. Content type and
// accept are lowercased because later tests compare them with lowercase literals.
V2Request v2RequestOf(const std::string& method, const std::string& rawPath,
                      const std::string& rawQuery, std::string body, const std::string& contentType,
                      const std::string& accept) {
    V2Request r;
    r.method = method;
    r.path = oauth::percentDecode(rawPath, false);
    r.query = oauth::parseForm(rawQuery);
    r.body = std::move(body);
    r.contentType = lower(contentType);
    r.acceptsJson = lower(accept).find("application/json") != std::string::npos;
    // A "_accept" query parameter can switch JSON on but not off: a header that asked for JSON
    // keeps its effect whatever the parameter says.
    for (const auto& [n, v] : r.query)
        if (n == "_accept" && lower(v).find("application/json") != std::string::npos)
            r.acceptsJson = true;
    return r;
}

// Decodes the path the same way as v2RequestOf, so the name logged is that of the row that will
// answer. A known path with the wrong HTTP method also gives "v2", since findRow returns no row
// for it.
std::string v2TargetFor(const std::string& method, const std::string& path) {
    const V2Method* row = findRow(method, oauth::percentDecode(path, false), nullptr, nullptr);
    return row ? row->name : "v2";
}

// Verification comes first, so a badly signed call gets 401 without using up the rate window or
// learning whether the path exists.
V2Answer answerV2Api(Service& service, const SignedRequest& sr, const V2Request& request) {
    Auth auth = service.verify(sr, TokenUse::Api);
    if (auth.failure)
        return jsonAnswer(v2Failure(401, "oauth_problem=" + oauthProblemFor(auth.failure.code)));
    return service.callV2(request, auth);
}

V2Answer answerV2Token(Service& service, const SignedRequest& sr, TokenUse use) {
    auto form = [](int status, const std::string& text) {
        V2Answer a;
        a.status = status;
        a.contentType = "application/x-www-form-urlencoded";
        a.body = text;
        return a;
    };
    Auth auth = service.verify(sr, use);
    if (auth.failure) {
        // A version or signature method the service does not support is a malformed request and
        // gets 400; other verification failures are 401. Both carry the problem name in the same
        // form-encoded body.
        int code = auth.failure.code;
        int status =
            code == codes::kUnsupportedVersion || code == codes::kUnsupportedSignatureMethod ? 400
                                                                                             : 401;
        return form(status, "oauth_problem=" + oauthProblemFor(code));
    }
    // The missing callback is checked after the signature, so a request that is both badly signed
    // and without a callback reports the signature problem. An access token request skips this
    // check.
    if (use == TokenUse::RequestToken) {
        if (auth.callback.empty())
            return form(400,
                        "oauth_problem=parameter_absent&oauth_parameters_absent=oauth_callback");
        return form(200, service.issueRequestTokenV2(auth));
    }
    return form(200, service.issueAccessToken(auth));
}

// Holds the mutex from the rate count to the finished answer, so a handler and the change notice
// after it see one consistent state. The order of the checks decides which error wins: page, 404
// or 405, 401, 403, then 400 for the body.
V2Answer Service::callV2(const V2Request& request, const Auth& auth) {
    std::lock_guard lock(mutex_);
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The window starts with the first call at or after its end, not on a clock hour: a call at
    // 5000 with resetAt 4000 moves it to 8600 and refills the count, then takes one, leaving
    // 99999.
    if (now >= rateWindow_.resetAt) {
        rateWindow_.resetAt = now + 3600;
        rateWindow_.remaining = 100000;
    }
    if (rateWindow_.remaining > 0) --rateWindow_.remaining;
    // Each return below this point goes through finish, which adds the rate headers; a new early
    // return must do the same.
    auto finish = [&](V2Answer a) {
        a.headers.emplace_back("X-RateLimit-Remaining", std::to_string(rateWindow_.remaining));
        a.headers.emplace_back("X-RateLimit-Reset", std::to_string(rateWindow_.resetAt));
        return a;
    };
    // Without asking for JSON a client gets the browsable page, as on the service.
    if (!request.acceptsJson) {
        V2Answer page;
        page.contentType = "text/html";
        page.body = "<!DOCTYPE html><html><body><h1>SmugMug API</h1><p>" + request.path +
                    "</p></body></html>";
        return finish(page);
    }
    std::smatch match;
    bool pathKnown = false;
    const V2Method* row = findRow(request.method, request.path, &match, &pathKnown);
    if (!row)
        return finish(jsonAnswer(pathKnown ? v2Failure(405, "Method Not Allowed")
                                           : v2Failure(404, "Not Found")));
    json* account = auth.userId >= 0 ? accountById(state_, auth.userId) : nullptr;
    if (!account) return finish(jsonAnswer(v2Failure(401, "oauth_problem=token_rejected")));
    if (permissionLevel(auth.permissions) < static_cast<int>(row->permission))
        return finish(jsonAnswer(v2Failure(
            403, "Forbidden (" + auth.permissions + " access cannot call " + row->name + ")")));
    // An empty body leaves an empty object, so handlers can look up members without testing for
    // null.
    json body = json::object();
    if (!request.body.empty()) {
        if (request.contentType.rfind("application/json", 0) == 0) {
            // With exceptions off, a syntax error gives a discarded value, which is not an object
            // either; the one test below covers broken JSON as well as arrays and bare numbers.
            body = json::parse(request.body, nullptr, false);
            if (!body.is_object())
                return finish(
                    jsonAnswer(v2Failure(400, "Bad Request (the body is no JSON object)")));
        } else {
            // Form fields arrive as strings, and a repeated name keeps its last value.
            for (const auto& [n, v] : oauth::parseForm(request.body)) body[n] = v;
        }
    }
    StateAccess s = access();
    V2Call call{request, match, auth, s, *account, body, row->pageLimit};
    json out = row->handler(call);
    V2Answer answer;
    // A handler passes a redirect or created address as "Location" in its result; it is moved to
    // the header so that the JSON body does not carry it too.
    if (out.contains("Location")) {
        answer.headers.emplace_back("Location", out["Location"].get<std::string>());
        out.erase("Location");
    }
    V2Answer shaped = jsonAnswer(out);
    shaped.headers = answer.headers;
    if (s.changed) changed();
    return finish(shaped);
}

std::string Service::issueRequestTokenV2(const Auth& auth) {
    std::lock_guard lock(mutex_);
    return oauth_.issueRequestTokenWithCallback(auth, auth.callback);
}

std::optional<Approval> Service::approvalOf(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return oauth_.approvalOf(token);
}

}  // namespace trovel::emulator
