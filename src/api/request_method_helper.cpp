// Building, signing and sending API calls; decoding their answers; the exchange callbacks.
#include "api/request_method_helper.h"

#include <cctype>
#include <chrono>

#include "api/trovel_errors.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/service_config.h"

namespace trovel {
namespace {

// How much of an error body is kept with the error; what is shown of it is shorter still.
constexpr size_t kKeptBodyBytes = 4096;
// How much of a body a log line shows.
constexpr size_t kLoggedBodyBytes = 4096;

// Characters a URL may carry as they are (RFC 2396 unreserved and reserved) less the four
// that would change how the query splits. ASCII ranges, never the locale's idea of a letter.
bool keptInUrl(unsigned char c) {
    // Works on single bytes, so each byte of a multi-byte UTF-8 character (0x80 and up) falls
    // through to false and gets escaped.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // Left out are "&", "=", "+" and "?", so a value such as "a&b=c" becomes "a%26b%3Dc" and
    // cannot start a new pair. "%" is not listed either: text that is already escaped is escaped
    // again, "%20" turning into "%2520".
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '!':
        case '~':
        case '*':
        case '\'':
        case '(':
        case ')':
        case ';':
        case '/':
        case ':':
        case '@':
        case '$':
        case ',':
            return true;
        default:
            return false;
    }
}

// Gives the right-hand side of one query pair. Strings and dumped containers go through
// encodeString; booleans, numbers and null yield text that is put into the query as it is.
std::string valueText(const nlohmann::json& value) {
    if (value.is_string())
        return ZTSmugMugRequestMethodHelper::encodeString(value.get<std::string>());
    // The query has no boolean type, so true travels as 1 and false as 0.
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_number_float()) return describe(value.get<double>());
    if (value.is_null()) return "";
    // Arrays and objects travel as their JSON text: [1,2] is dumped and then encoded to
    // "%5B1,2%5D", the comma being one of the kept characters.
    return ZTSmugMugRequestMethodHelper::encodeString(value.dump());
}

// Matches a part of the name in any letter case, so "oauth_token_secret" and "PasswordHint" both
// count.
bool isSecretKey(const std::string& key) {
    std::string lower;
    for (char ch : key) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can be;
        // hence the detour through unsigned char.
        auto c = static_cast<unsigned char>(ch);
        lower += static_cast<char>(std::tolower(c));
    }
    return lower.find("secret") != std::string::npos || lower.find("password") != std::string::npos;
}

// Walks the whole tree depth first and overwrites values where they stand, so it must be given a
// copy whenever the original is still needed.
void redactInPlace(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A string, number or null under a matching key is replaced. A boolean stays readable,
            // since it only tells whether something is set, and containers are walked so that
            // their own keys are tested.
            if (isSecretKey(it.key()) && !it->is_object() && !it->is_array() && !it->is_boolean())
                *it = "<redacted>";
            else
                redactInPlace(*it);
        }
    } else if (value.is_array()) {
        for (auto& element : value) redactInPlace(element);
    }
}

}  // namespace

// Validates without converting: the result is the input bytes unchanged, or nothing at the first
// malformed sequence. Empty input is valid and gives an empty string, which callers must keep
// apart from nothing.
std::optional<std::string> decodeUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte fixes how many continuation bytes follow and supplies the top bits of
            // the code point. For E2 82 AC, extra is 2 and cp starts as 2, then becomes 0x82 and
            // finally 0x20AC.
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else
            return std::nullopt;
        // The last byte of the sequence sits at i + extra, so this check must precede the loop
        // that reads it; a body cut off in mid-character ends here.
        if (i + extra >= bytes.size()) return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms (C0 80 would decode to 0), values beyond the Unicode range, and
        // surrogates such as ED A0 80, which gives 0xD800.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        i += extra + 1;
    }
    return std::string(bytes);
}

std::string redactedForLog(const nlohmann::json& value) {
    // The value is often the response that goes back to the caller, so only a copy may be
    // redacted.
    nlohmann::json copy = value;
    redactInPlace(copy);
    return describe(copy);
}

// The limit applies to the text that is kept; the note with the size comes on top, so a shortened
// result can be longer than limit.
std::string boundedText(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[cut] is the first byte dropped. If it is a continuation byte, the cut moves back to the
    // start of that character: with limit 4, "abc€" (6 bytes) is cut at 3 and gives "abc… (6
    // bytes)".
    size_t cut = limit;
    // Never split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) +
           format("… (%lu bytes)", static_cast<unsigned long>(text.size()));
}

std::string redactedBodyForLog(std::string_view body) {
    auto parsed = parseServiceJson(body);
    // Redaction comes before shortening, because JSON that has been cut would no longer parse and
    // its keys could not be found.
    if (!parsed.is_discarded()) return boundedText(redactedForLog(parsed), kLoggedBodyBytes);
    // Form-encoded token answers carry a secret too.
    if (body.find("oauth_token_secret") != std::string_view::npos) return "<redacted>";
    return boundedText(body, kLoggedBodyBytes);
}

std::string describeHeaders(const http::Headers& headers) {
    std::string out = "{";
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i) out += ", ";
        out += headers[i].name + ": " + headers[i].value;
    }
    return out + "}";
}

ZTSmugMugRequestMethodHelper::ZTSmugMugRequestMethodHelper(
    std::shared_ptr<const SmugMugCredentials> session, ZTTrovelUploadResponseDelegate* delegate)
    : session_(std::move(session)), delegate_(delegate) {}

// Escapes byte by byte with upper-case hex: a space becomes "%20" and "é" (C3 A9) becomes
// "%C3%A9".
std::string ZTSmugMugRequestMethodHelper::encodeString(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keptInUrl(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second, so 0x26 is
            // written as "26".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

void ZTSmugMugRequestMethodHelper::_generateNonce() {
    nonce_ = OAuthClock::instance().nonce();
}

void ZTSmugMugRequestMethodHelper::_generateTimestamp() {
    timestamp_ = OAuthClock::instance().timestamp();
}

// Every pair is written with a trailing "&", and the last one is removed at the end. Method "a.b"
// with {"Id": 5, "On": true} gives "method=a.b&Id=5&On=1"; arguments that are not an object, such
// as the default null, add nothing.
std::string ZTSmugMugRequestMethodHelper::buildQuery(const std::string& method,
                                                     const nlohmann::json& arguments) {
    std::string query;
    query.reserve(512);
    query += format("method=%@&", encodeString(method));
    // Neither value goes into the query. They are stored for the signing step, so each call to
    // buildQuery or buildURL replaces the pair that nonce() and timestamp() return.
    _generateNonce();
    _generateTimestamp();
    if (arguments.is_object()) {
        for (auto it = arguments.begin(); it != arguments.end(); ++it)
            query += format("%@=%@&", it.key(), valueText(it.value()));
    }
    if (!query.empty() && query.back() == '&') query.pop_back();
    return query;
}

std::string ZTSmugMugRequestMethodHelper::buildURL(const std::string& scheme,
                                                   const std::string& method,
                                                   const nlohmann::json& arguments) {
    std::string query = buildQuery(method, arguments);
    const ServiceConfig& config = ServiceConfig::current();
    const std::string& host = scheme == "http" ? config.apiBase : config.secureApiBase;
    // The path begins with a slash, so the configured base has to come without one at its end.
    return format("%@?%@", host + kApiPath, query);
}

std::optional<ZTSmugmugResponse> ZTSmugMugRequestMethodHelper::makeSynchronousRequest(
    const std::string& method, const nlohmann::json& arguments, Error* error) {
    return synchronousRequest(false, method, arguments, error);
}

std::optional<ZTSmugmugResponse> ZTSmugMugRequestMethodHelper::makeSecureSynchronousRequest(
    const std::string& method, const nlohmann::json& arguments, Error* error) {
    return synchronousRequest(true, method, arguments, error);
}

// Three outcomes: nothing plus an error when the transport fails, a response alone for a status of
// 200 to 299, and a response plus an error for other statuses.
std::optional<ZTSmugmugResponse> ZTSmugMugRequestMethodHelper::synchronousRequest(
    bool secure, const std::string& method, const nlohmann::json& arguments, Error* error) {
    std::string url = buildURL(secure ? "https" : "http", method, arguments);

    OAuthSigningInput signing;
    signing.method = "GET";
    // The signature covers the query, so the string signed here must be the very one sent below;
    // changing url after this point would make the signature wrong.
    signing.url = url;
    if (session_) {
        signing.consumer = session_->consumer();
        signing.token = session_->accessToken();
    }
    // Uses the pair that buildURL has just stored, so the URL must be built first. The plain call
    // leaves both unset and signRequest makes its own, so there nonce() and timestamp() do not
    // tell what was signed.
    if (secure) {
        signing.nonce = nonce_;
        signing.timestamp = timestamp_;
    }
    OAuthSignature signature = signRequest(signing);

    http::Request request;
    request.method = "GET";
    request.url = url;
    http::applyExchangeLimits(request, http::ExchangeKind::ApiCall);
    request.headers = {{"Authorization", signature.authorizationHeader},
                       {"User-Agent", kTrovelUserAgent}};

    std::string loggedUrl = http::redactUrl(url);
    if (secure) {
        TROVEL_LOG_DEBUG("Request %@ %@", loggedUrl,
                         http::redactUrl("?" + url.substr(url.find('?') + 1)));
    } else {
        TROVEL_LOG_DEBUG("Make request %@ %@", loggedUrl, describeHeaders(request.headers));
    }

    Error transportError;
    auto answer = transport().perform(request, &transportError);
    if (!answer) {
        TROVEL_LOG_INFO("Request failed %@", transportError);
        if (!secure) log::system(format("Request failed %@", transportError));
        // Moves the error away, so the log lines that print it have to come before.
        setError(error, std::move(transportError));
        return std::nullopt;
    }

    // An answer past the cap is a garbled one: no text, a response without status.
    std::optional<std::string> text =
        answer->bodyTooLarge ? std::nullopt : decodeUtf8(answer->body);
    if (answer->bodyTooLarge)
        TROVEL_LOG_WARN("The answer to %@ passed %lu bytes and was dropped", method,
                        static_cast<unsigned long>(request.maxResponseBytes));
    // No text means that the body was over the cap or was not valid UTF-8; both give the same
    // empty response, which still receives the HTTP status.
    ZTSmugmugResponse response =
        text ? ZTSmugmugResponse::fromBody(*text) : ZTSmugmugResponse(nullptr);
    response.setHttpStatus(answer->status);
    if (answer->status >= 200 && answer->status <= 299) {
        if (!secure && text) TROVEL_LOG_DEBUG("Text: %@", redactedBodyForLog(*text));
        TROVEL_LOG_DEBUG("JSON: %@",
                         boundedText(redactedForLog(response.responseData()), kLoggedBodyBytes));
        // A refusal by the service inside a 2xx answer is only logged. The error slot stays
        // untouched, so callers must check isOk() on the returned response as well.
        if (!response.isOk()) {
            // Warnings reach the terminal: a line of the body, not the body.
            std::string body =
                text ? serviceTextForDisplay(redactedBodyForLog(*text)) : std::string();
            if (secure) {
                TROVEL_LOG_WARN("Request failed: %@", body);
            } else {
                TROVEL_LOG_SYSTEM(log::Level::Warn, "Request failed: %@", body);
            }
        }
        return response;
    }
    // Statuses outside 200-299 come from the web tier, often with an HTML page: keep the start
    // of the page as the detail so the user can see what the service said. Whatever the body
    // says, the call failed: an "ok" body is not taken for one.
    if (response.isOk()) {
        response = ZTSmugmugResponse(nullptr);
        // The replacement is a new object, so the status set earlier has to be set again.
        response.setHttpStatus(answer->status);
    }
    TROVEL_LOG_DEBUG("Error: %@ %@", loggedUrl, text ? redactedBodyForLog(*text) : std::string());
    // The slot is optional. When the body was not readable as text, the error carries its code but
    // no message entry.
    if (error) {
        Error httpError{TrovelErrorDomain, kTrovelErrorRequestFailed, nlohmann::json::object()};
        if (text)
            httpError.userInfo[kTrovelSmugMugErrorMessageKey] = boundedText(*text, kKeptBodyBytes);
        *error = std::move(httpError);
    }
    return response;
}

// ---- the asynchronous exchange ----

void ZTSmugMugRequestMethodHelper::runExchange(http::Request request) {
    http::applyExchangeLimits(request, http::ExchangeKind::Upload);
    uploadComplete_ = false;
    uploadFailed_ = false;
    receivedData_ = std::string();
    connectionActive_ = true;
    // Taken out before the field is overwritten, so that the caller's own callback can be chained.
    // The new callback refers to locals of this function and is valid only while it runs.
    auto userProgress = std::move(request.onProgress);
    uint64_t lastSent = 0;
    request.onProgress = [this, &lastSent, &userProgress](uint64_t sent, uint64_t total) {
        if (cancelled_) return false;
        // Reports may repeat the same total, and only an advance is passed on: totals of 1000,
        // 1000 and 2500 produce two calls, with 1000 and 1500 new bytes.
        if (sent != lastSent) {
            connectionDidSendBodyData(sent - lastSent, sent, total);
            lastSent = sent;
        }
        return userProgress ? userProgress(sent, total) : true;
    };
    Error error;
    auto answer = transport().perform(request, &error);
    // Checked before the answer is looked at, so a cancel that arrives after the last progress
    // report still keeps the delegate from being called.
    if (cancelled_) {
        // An abandoned exchange reports nothing; the owner already knows it gave up.
        connectionActive_ = false;
        // Complete is set although nothing failed or succeeded; isCancelled() tells this ending
        // from the others.
        uploadComplete_ = true;
        return;
    }
    if (!answer) {
        connectionDidFailWithError(error);
        return;
    }
    http::Response head = *answer;
    head.body.clear();
    // Has to run before the body is handled, because it sets receivedData_ to an empty string and
    // would undo the reset below.
    connectionDidReceiveResponse(head);
    if (answer->bodyTooLarge) {
        // Past the cap the answer counts as garbled: no data, so no response can be read.
        TROVEL_LOG_WARN("The upload answer passed %lu bytes and was dropped",
                        static_cast<unsigned long>(request.maxResponseBytes));
        receivedData_.reset();
    } else {
        connectionDidReceiveData(answer->body);
    }
    connectionDidFinishLoading();
}

void ZTSmugMugRequestMethodHelper::connectionDidReceiveResponse(const http::Response& head) {
    TROVEL_LOG_DEBUG("Received response %@ %@", head.status, describeHeaders(head.headers));
    urlResponse_ = head;
    receivedData_ = std::string();
}

// Appends, so a body may arrive in several pieces.
void ZTSmugMugRequestMethodHelper::connectionDidReceiveData(std::string_view data) {
    if (!receivedData_) receivedData_ = std::string();
    receivedData_->append(data);
}

void ZTSmugMugRequestMethodHelper::connectionDidFailWithError(const Error& error) {
    receivedData_.reset();
    requestError_ = error;
    std::string failingUrl;
    if (auto it = error.userInfo.find(kFailingUrlKey);
        it != error.userInfo.end() && it->is_string())
        failingUrl = it->get<std::string>();
    TROVEL_LOG_SYSTEM(log::Level::Warn, "Connection failed! Error - %@ %@",
                      error.localizedDescription(), failingUrl);
    // The flags are set after the delegate returns: during the call uploadComplete() is still
    // false and hasConnection() still true. Members are written afterwards, so the delegate must
    // not destroy this object from inside the call.
    if (delegate_) delegate_->updateFailed(error);
    uploadFailed_ = true;
    uploadComplete_ = true;
    connectionActive_ = false;
}

void ZTSmugMugRequestMethodHelper::connectionDidFinishLoading() {
    // Decoded only once the body is whole, since a piece could end in the middle of a UTF-8
    // character.
    std::optional<std::string> text = receivedData_ ? decodeUtf8(*receivedData_) : std::nullopt;
    long status = urlResponse_ ? urlResponse_->status : 0;
    if (urlResponse_ && status >= 200 && status <= 299) {
        // The dialect reads its own answer into the shape the upload engine knows.
        const SmugMugDialect& speaking =
            session_ ? session_->dialect() : dialectFor(ServiceAPI::V130);
        response_ = text ? speaking.uploadAnswer(*text) : ZTSmugmugResponse(nullptr);
        response_->setHttpStatus(status);
        TROVEL_LOG_DEBUG("JSON: %@",
                         boundedText(redactedForLog(response_->responseData()), kLoggedBodyBytes));
        // Means that the exchange ended with a 2xx status, not that the service accepted the
        // image: an unreadable answer arrives here too, as a response built from nullptr.
        if (delegate_) delegate_->uploadComplete(*response_);
    } else {
        // 300 or more, or (never seen from libcurl) no usable status: one failure call all the
        // same. The web tier's page is logged, not shown: the reason is the status, with the
        // service's own word when its body carries one, as for the API calls.
        response_ = text ? ZTSmugmugResponse::fromBody(*text) : ZTSmugmugResponse(nullptr);
        // Set before setServiceFailure is given the response, because the failure reason depends
        // on the status.
        response_->setHttpStatus(status);
        TROVEL_LOG_DEBUG("Error: %@", text ? redactedBodyForLog(*text) : std::string());
        Error e;
        setServiceFailure(&e, kTrovelErrorUpload,
                          TROVEL_N_("SmugMug request to upload an image failed."), &*response_,
                          false);
        // Stored before the delegate is told, so requestError() already gives this error during
        // the call.
        requestError_ = e;
        if (delegate_) delegate_->updateFailed(e);
    }
    connectionActive_ = false;
    uploadComplete_ = true;
}

// Does nothing here; a subclass overrides it to follow progress. The arguments are the bytes since
// the last report, the bytes so far and the expected total.
void ZTSmugMugRequestMethodHelper::connectionDidSendBodyData(uint64_t, uint64_t, uint64_t) {}

}  // namespace trovel
