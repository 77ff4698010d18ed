// Signed v2 calls, their envelope and their pages.
#include "api/v2_request.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "api/service_wait.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/service_config.h"

namespace trovel::v2 {
namespace {

// Sends signed JSON calls to the service and makes sense of what comes back. One send loop handles
// redirects, rate-limit waits and a used nonce by signing and sending again; it reports a
// transport failure as an error but hands a refusal back as an ordinary answer. That answer is
// then judged by status and body, its payload is found through the envelope's locator, and
// listings are gathered by following next-page links. Small helpers read keys and linked addresses
// out of the items.
constexpr int kMaxRedirects = 3;
constexpr int kMaxRateRetries = 3;
// A wait the service asks for beyond this is not waited out: the call fails with its 429.
constexpr long kLongestWaitSeconds = 120;
// Below this many calls left in the window, each call waits a little so the limit is not hit.
constexpr long kLowRemaining = 10;
// A backstop for listAll, whose loop otherwise ends when the service stops naming a next page or
// its start fails to advance.
constexpr size_t kMaxPages = 100000;

// Keeps the order of the pairs and adds no leading "?". Encoding both sides stops a "&" or "="
// inside a value from being read as a separator.
std::string encodedQuery(const OAuthParameters& query) {
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) out += '&';
        out += oauthPercentEncode(name) + "=" + oauthPercentEncode(value);
    }
    return out;
}

// An address the service redirected to: absolute, or a path on the API base.
std::string resolve(const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    // Adds the slash a relative location lacks: "a/b" becomes the API base plus "/a/b".
    return ServiceConfig::current().apiBase + (location.empty() || location[0] != '/' ? "/" : "") +
           location;
}

bool saysNonceUsed(const Answer& answer) {
    if (answer.status != 401 || !answer.body.is_object()) return false;
    auto it = answer.body.find("Message");
    return it != answer.body.end() && it->is_string() &&
           it->get<std::string>().find("nonce_used") != std::string::npos;
}

// Returns the fallback when the header is absent or does not start with a number. A Retry-After
// given as a date therefore yields the fallback, not 0.
long headerNumber(const http::Headers& headers, const char* name, long fallback) {
    auto value = http::findHeader(headers, name);
    if (!value) return fallback;
    char* end = nullptr;
    long n = std::strtol(value->c_str(), &end, 10);
    return end != value->c_str() ? n : fallback;
}

// Blocks the calling thread. A negative count from a header is treated as no wait.
void pause(long seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(std::max(0L, seconds)));
}

}  // namespace

// nullopt means the transport failed and error was set. Refusals, 4xx and 5xx included, come back
// as an Answer, so callers must check it, for instance with responseOf. The retry budgets are
// separate: 3 redirects, 3 rate waits and 1 nonce retry allow at most 8 sends.
std::optional<Answer> call(const SmugMugCredentials& credentials, const std::string& method,
                           const std::string& path, const OAuthParameters& query,
                           const nlohmann::json& body, Error* error) {
    std::string url = ServiceConfig::current().apiBase + path;
    std::string q = encodedQuery(query);
    if (!q.empty()) url += "?" + q;
    std::string verb = method;
    int redirects = 0, rateRetries = 0;
    bool nonceRetried = false;
    for (;;) {
        // Signed afresh for every send: a redirect or a retry needs a new nonce.
        OAuthSigningInput signing;
        signing.method = verb;
        // The query is already part of this url. A redirect replaces the url whole, and the
        // signature then covers the new one.
        signing.url = url;
        signing.consumer = credentials.consumer();
        signing.token = credentials.accessToken();
        OAuthSignature signature = signRequest(signing);

        http::Request request;
        request.method = verb;
        request.url = url;
        http::applyExchangeLimits(request, http::ExchangeKind::ApiCall);
        request.headers = {{"Authorization", signature.authorizationHeader},
                           {"Accept", "application/json"},
                           {"User-Agent", kTrovelUserAgent}};
        // A null body means no body and no Content-Type, which is how listAll makes its GET calls.
        if (!body.is_null()) {
            request.headers.push_back({"Content-Type", "application/json"});
            request.body = body.dump();
        }
        TROVEL_LOG_DEBUG("v2 %@ %@", verb, http::redactUrl(url));
        Error transportError;
        auto sent = http::threadTransport().perform(request, &transportError);
        if (!sent) {
            TROVEL_LOG_INFO("Request failed %@", transportError);
            setError(error, std::move(transportError));
            return std::nullopt;
        }
        Answer answer;
        answer.status = sent->status;
        answer.headers = sent->headers;
        // An oversized body becomes a discarded value, which is not an object, so responseOf
        // cannot take it for a success even with status 200.
        answer.body = sent->bodyTooLarge ? nlohmann::json(nlohmann::json::value_t::discarded)
                                         : parseServiceJson(sent->body);
        if (!sent->bodyTooLarge && log::enabled(log::Level::Debug))
            TROVEL_LOG_DEBUG("v2 answer %ld %@", sent->status, redactedBodyForLog(sent->body));

        long status = answer.status;
        auto location = sent->header("Location");
        // Once the redirects are used up, a further one falls through and is returned with its 3xx
        // status.
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            location && redirects < kMaxRedirects) {
            ++redirects;
            url = resolve(*location);
            if (status == 303) verb = "GET";
            TROVEL_LOG_INFO("SmugMug moved the request to %@; signing it again",
                            http::redactUrl(url));
            continue;
        }
        // A fourth 429, or one asking for more than the longest wait, is not retried here and
        // reaches the caller as the answer.
        if (status == 429 && rateRetries < kMaxRateRetries) {
            long wait = headerNumber(sent->headers, "Retry-After", 1);
            if (wait <= kLongestWaitSeconds) {
                ++rateRetries;
                TROVEL_LOG_WARN("SmugMug asks to wait %ld s", wait);
                announceServiceWait(wait);
                pause(wait);
                continue;
            }
        }
        if (saysNonceUsed(answer) && !nonceRetried) {
            nonceRetried = true;
            TROVEL_LOG_INFO("SmugMug saw the nonce before; sending once more with a new one");
            continue;
        }
        // The fallback of -1 tells an absent header from a real 0, so answers without the header
        // cause no pause.
        long remaining = headerNumber(sent->headers, "X-RateLimit-Remaining", -1);
        if (remaining >= 0 && remaining < kLowRemaining) {
            // Slower, not stopped: one second between calls until the window renews.
            TROVEL_LOG_INFO("%ld calls left in SmugMug's window; slowing down", remaining);
            pause(1);
        }
        return answer;
    }
}

// Recasts the v2 envelope into the "stat", "code" and "message" shape that ZTSmugmugResponse is
// built from.
ZTSmugmugResponse responseOf(const Answer& answer) {
    const nlohmann::json& body = answer.body;
    long code = answer.status;
    std::string message;
    if (body.is_object()) {
        // The body's own code outranks the HTTP status: a 200 whose Code is 404 is shaped as a
        // failure with code 404.
        if (auto it = body.find("Code"); it != body.end() && it->is_number_integer())
            code = it->get<long>();
        if (auto it = body.find("Message"); it != body.end() && it->is_string())
            message = it->get<std::string>();
    }
    bool ok = answer.status >= 200 && answer.status <= 299 && code >= 200 && code <= 299 &&
              body.is_object();
    nlohmann::json shaped;
    if (ok) {
        shaped = body;
        shaped["stat"] = "ok";
    } else if (body.is_object()) {
        shaped = {{"stat", "fail"}, {"code", code}};
        if (!message.empty()) shaped["message"] = message;
    }
    // When the body was no object, shaped is still null here; the HTTP status set next is then
    // what tells about the failure.
    ZTSmugmugResponse response(shaped);
    response.setHttpStatus(answer.status);
    return response;
}

// The Locator names the key that holds the payload: with "Locator": "Album", the value under
// "Album" is returned. The reference points into answer, which must outlive it; a null value
// stands for no payload.
const nlohmann::json& payloadOf(const Answer& answer) {
    static const nlohmann::json none;
    if (!answer.body.is_object()) return none;
    auto r = answer.body.find("Response");
    if (r == answer.body.end() || !r->is_object()) return none;
    auto locator = r->find("Locator");
    if (locator == r->end() || !locator->is_string()) return none;
    auto it = r->find(locator->get<std::string>());
    return it == r->end() ? none : *it;
}

// Yields the whole listing or nothing: if a later page fails, the items gathered so far are
// dropped. A transport failure sets error, while a refusal fills refusal when the caller passed
// one and leaves error as it was.
std::optional<std::vector<nlohmann::json>> listAll(const SmugMugCredentials& credentials,
                                                   const std::string& path,
                                                   const OAuthParameters& query, Error* error,
                                                   std::optional<ZTSmugmugResponse>* refusal) {
    std::vector<nlohmann::json> items;
    std::string pagePath = path;
    OAuthParameters pageQuery = query;
    pageQuery.emplace_back("start", "1");
    pageQuery.emplace_back("count", std::to_string(kPageCount));
    long lastStart = 0;
    for (size_t page = 0; page < kMaxPages; ++page) {
        auto answer = call(credentials, "GET", pagePath, pageQuery, nullptr, error);
        if (!answer) return std::nullopt;
        ZTSmugmugResponse response = responseOf(*answer);
        if (!response.isOk()) {
            if (refusal) *refusal = response;
            return std::nullopt;
        }
        // An empty listing may leave its key out.
        const nlohmann::json& list = payloadOf(*answer);
        if (list.is_array())
            for (const auto& item : list)
                if (item.is_object()) items.push_back(item);
        const nlohmann::json& pages = answer->body["Response"].value("Pages", nlohmann::json());
        // No Pages object, or no NextPage in it, marks the last page and is a normal end.
        if (!pages.is_object()) break;
        auto next = pages.find("NextPage");
        if (next == pages.end() || !next->is_string() || next->get<std::string>().empty()) break;
        std::string uri = next->get<std::string>();
        size_t q = uri.find('?');
        // The path and query are split because call() puts the API base before the path and
        // encodes the query itself; parsing first avoids encoding it twice.
        pagePath = uri.substr(0, q);
        OAuthParameters nextQuery =
            q == std::string::npos ? OAuthParameters() : parseFormEncoded(uri.substr(q + 1));
        // The next page's address may drop what shaped the answer; it is asked for again.
        for (const auto& pair : query)
            if (std::none_of(nextQuery.begin(), nextQuery.end(),
                             [&](const auto& p) { return p.first == pair.first; }))
                nextQuery.push_back(pair);
        // Stays 0 when the address names no start. Such a page is still followed, and kMaxPages
        // bounds the loop.
        long start = 0;
        for (const auto& [name, value] : nextQuery)
            if (name == "start") start = std::atol(value.c_str());
        // A next page that does not move on would never end.
        if (start <= lastStart && start != 0) break;
        lastStart = start;
        pageQuery = std::move(nextQuery);
    }
    return items;
}

// The query goes first, as it may hold slashes of its own. "/album/AbC?x=a/b" gives "AbC", and a
// path ending in a slash gives an empty string.
std::string lastSegment(const std::string& uri) {
    std::string path = uri.substr(0, uri.find('?'));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link may be a bare string or an object with a "Uri" string; both are accepted. An empty result
// means the object has no such link in either form.
std::string linkUri(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto uris = object.find("Uris");
    if (uris == object.end() || !uris->is_object()) return {};
    auto link = uris->find(name);
    if (link == uris->end()) return {};
    if (link->is_string()) return link->get<std::string>();
    if (link->is_object()) {
        auto uri = link->find("Uri");
        if (uri != link->end() && uri->is_string()) return uri->get<std::string>();
    }
    return {};
}

}  // namespace trovel::v2
