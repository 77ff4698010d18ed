// Our own RFC 5849 signer: the service's peer, the emulator, verifies with separate code.
#include "api/oauth.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/crypto.h"
#include "platform/format.h"

namespace trovel {
namespace {

// Builds OAuth 1.0 HMAC-SHA1 signatures and the Authorization header that carries them, and reads
// form-encoded replies and queries. signRequest() fixes the nonce and timestamp, collects the
// OAuth parameters, has signatureBaseString() merge them with the URL's query and the body, and
// signs the result with hmacSha1Signature(). The same percent-encoding serves the base string, the
// key and the header values, so a change to it affects every signature. Parsing splits the text
// first and decodes afterwards, using this digit lookup, which gives -1 for a character that is
// not hexadecimal.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII only: the locale (the program calls setlocale) must never change a signature.
bool isAsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// scheme://host[:port]/path of the URL, normalised as section 3.4.1.2 asks; the query apart.
std::string baseStringUri(const std::string& url, std::string* query) {
    std::string withoutFragment = url.substr(0, url.find('#'));
    auto q = withoutFragment.find('?');
    *query = q == std::string::npos ? std::string() : withoutFragment.substr(q + 1);
    std::string target = withoutFragment.substr(0, q);
    auto sep = target.find("://");
    // Without a scheme there is no host to normalise, so the text is returned as it stands, less
    // its query and fragment.
    if (sep == std::string::npos) return target;
    std::string scheme = lower(target.substr(0, sep));
    auto pathStart = target.find('/', sep + 3);
    std::string authority = target.substr(
        sep + 3, pathStart == std::string::npos ? std::string::npos : pathStart - sep - 3);
    std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
    authority = lower(authority);
    auto colon = authority.rfind(':');
    // A colon with a "]" after it lies inside an IPv6 address such as "[::1]" and does not start a
    // port; in "[::1]:80" the last colon does.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        std::string port = authority.substr(colon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
            authority.resize(colon);
    }
    return scheme + "://" + authority + path;
}

}  // namespace

// Works byte by byte, so a UTF-8 character becomes several escapes. A space becomes "%20", never
// "+", and the hex digits are upper case; either difference would change the signature.
std::string oauthPercentEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // A plain char may be negative, and c >> 4 would then index outside digits.
        auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// A "%" without two hex digits after it is copied literally, so "%zz" and a final "%4" come out
// unchanged. With formEncoded, "a%2Bb+c" gives "a+b c".
std::string percentDecode(std::string_view text, bool formEncoded) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                // Skips the "+" rule below, so an escaped plus sign stays a plus sign.
                continue;
            }
        }
        out += (formEncoded && c == '+') ? ' ' : c;
    }
    return out;
}

// Keeps order and duplicates: "a=1&&b&c=x=y" gives a="1", b="" and c="x=y". Splitting before
// decoding lets "%26" and "%3D" stand inside a value. The pairs own their strings, so the input
// may be a temporary.
OAuthParameters parseFormEncoded(std::string_view text) {
    OAuthParameters out;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            std::string name = percentDecode(pair.substr(0, eq), true);
            std::string value = eq == std::string_view::npos
                                    ? std::string()
                                    : percentDecode(pair.substr(eq + 1), true);
            out.emplace_back(std::move(name), std::move(value));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return out;
}

std::optional<OAuthToken> OAuthToken::fromFormEncoded(const std::string& body) {
    std::optional<std::string> key, secret;
    for (auto& [name, value] : parseFormEncoded(body)) {
        if (name == "oauth_token")
            key = value;
        else if (name == "oauth_token_secret")
            secret = value;
    }
    // The secret must be present but may be empty; the key must be non-empty. If a name is
    // repeated, its last value counts.
    if (!key || !secret || key->empty()) return std::nullopt;
    return OAuthToken{*key, *secret, std::nullopt};
}

// Joins method, URI and sorted parameters with "&", each percent-encoded. Query parameters are
// decoded and encoded again, so "+" and "%20" in a URL sign alike; bodyParameters must arrive
// undecorated by any encoding, since they are encoded here.
std::string signatureBaseString(const std::string& method, const std::string& url,
                                const OAuthParameters& oauthParameters,
                                const OAuthParameters& bodyParameters) {
    std::string query;
    std::string uri = baseStringUri(url, &query);
    std::vector<std::pair<std::string, std::string>> encoded;
    auto add = [&](const std::string& name, const std::string& value) {
        encoded.emplace_back(oauthPercentEncode(name), oauthPercentEncode(value));
    };
    for (auto& [name, value] : parseFormEncoded(query)) add(name, value);
    for (auto& [name, value] : bodyParameters) add(name, value);
    for (auto& [name, value] : oauthParameters)
        if (name != "oauth_signature" && name != "realm") add(name, value);
    // Sorting follows encoding, because the order is defined on the encoded bytes. Pairs compare
    // by name, then by value: "b=2&a=3&a=1" becomes "a=1&a=3&b=2".
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (auto& [name, value] : encoded) {
        if (!normalized.empty()) normalized += '&';
        normalized += name;
        normalized += '=';
        normalized += value;
    }
    std::string upperMethod = method;
    for (char& c : upperMethod)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The parameters are encoded a second time as a whole, so "a=1" turns into "a%3D1" and a space
    // in a value, already "%20", into "%2520".
    return upperMethod + "&" + oauthPercentEncode(uri) + "&" + oauthPercentEncode(normalized);
}

std::string hmacSha1Signature(const std::string& baseString, const std::string& consumerSecret,
                              const std::string& tokenSecret) {
    // The "&" stays even when there is no token secret, so the key is then the encoded consumer
    // secret followed by "&".
    std::string key = oauthPercentEncode(consumerSecret) + "&" + oauthPercentEncode(tokenSecret);
    return crypto::base64Encode(crypto::hmacSha1(key, baseString));
}

OAuthClock& OAuthClock::instance() {
    // Created on first use and shared by the whole program; initialisation of a local static is
    // thread-safe.
    static OAuthClock clock{
        [] { return crypto::newUuidString(); },
        [] {
            auto now = std::chrono::system_clock::now().time_since_epoch();
            return format(
                "%ld",
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
        },
    };
    return clock;
}

OAuthSignature signRequest(const OAuthSigningInput& input) {
    OAuthSignature out;
    // Both values are settled once and kept in out, so the ones signed are the ones sent. With
    // nonce and timestamp given in the input, the same request always yields the same signature.
    out.nonce = input.nonce ? *input.nonce : OAuthClock::instance().nonce();
    out.timestamp = input.timestamp ? *input.timestamp : OAuthClock::instance().timestamp();

    // Whatever is signed here must also appear in the header below with the same value, or the
    // receiver computes another signature. A new parameter therefore has to be added to both
    // lists.
    OAuthParameters params = {
        {"oauth_consumer_key", input.consumer.key},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", out.timestamp},
        {"oauth_nonce", out.nonce},
        {"oauth_version", "1.0"},
    };
    if (input.token) {
        params.emplace_back("oauth_token", input.token->key);
        if (input.token->verifier) params.emplace_back("oauth_verifier", *input.token->verifier);
    }
    for (const auto& extra : input.extraOAuthParameters) params.push_back(extra);

    out.baseString = signatureBaseString(input.method, input.url, params, input.bodyParameters);
    out.signature = hmacSha1Signature(out.baseString, input.consumer.secret,
                                      input.token ? input.token->secret : std::string());

    // The members in the order the service has always been sent them.
    auto member = [](const std::string& name, const std::string& value) {
        // Encoding turns a quote in a value into "%22", so it cannot end the quoted text early.
        // Names are written as they are.
        return name + "=\"" + oauthPercentEncode(value) + "\"";
    };
    std::vector<std::string> members;
    members.push_back(member("realm", input.realm));
    members.push_back(member("oauth_consumer_key", input.consumer.key));
    if (input.token) {
        members.push_back(member("oauth_token", input.token->key));
        if (input.token->verifier)
            members.push_back(member("oauth_verifier", *input.token->verifier));
    }
    for (const auto& extra : input.extraOAuthParameters)
        members.push_back(member(extra.first, extra.second));
    members.push_back(member("oauth_signature_method", "HMAC-SHA1"));
    // The base64 text may hold "+", "/" and "=", which reach the header as "%2B", "%2F" and "%3D".
    members.push_back(member("oauth_signature", out.signature));
    members.push_back(member("oauth_timestamp", out.timestamp));
    members.push_back(member("oauth_nonce", out.nonce));
    members.push_back(member("oauth_version", "1.0"));
    out.authorizationHeader = "OAuth ";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out.authorizationHeader += ", ";
        out.authorizationHeader += members[i];
    }
    return out;
}

}  // namespace trovel
