// OAuth 1.0 signing with HMAC-SHA1 (RFC 5849): consumer and token records, the signature base
// string, and the "Authorization" header in the member order the service is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trovel {

struct OAuthConsumer {
    std::string key;
    std::string secret;
};

struct OAuthToken {
    std::string key;
    std::string secret;
    std::optional<std::string> verifier;

    // Reads "oauth_token=…&oauth_token_secret=…" (form encoding); nothing when either is absent.
    static std::optional<OAuthToken> fromFormEncoded(const std::string& body);
};

using OAuthParameters = std::vector<std::pair<std::string, std::string>>;

// RFC 3986 percent-encoding: only A-Z a-z 0-9 - . _ ~ stay; UTF-8 bytes as upper-case %XX.
std::string oauthPercentEncode(const std::string& text);
// Decodes %XX escapes, and "+" as a space when formEncoded is set.
std::string percentDecode(std::string_view text, bool formEncoded);
// Splits an application/x-www-form-urlencoded text into decoded name/value pairs.
OAuthParameters parseFormEncoded(std::string_view text);

// The signature base string of RFC 5849 section 3.4.1: method, the base URL (scheme and host
// lower-case, default port dropped, no query), and every parameter of the query, the given
// form body parameters and the oauth parameters, sorted.
std::string signatureBaseString(const std::string& method, const std::string& url,
                                const OAuthParameters& oauthParameters,
                                const OAuthParameters& bodyParameters = {});

// Base64 of HMAC-SHA1 over the base string with key "consumerSecret&tokenSecret".
std::string hmacSha1Signature(const std::string& baseString, const std::string& consumerSecret,
                              const std::string& tokenSecret);

// A request to sign: the nonce and timestamp are fixed when given, otherwise made fresh.
struct OAuthSigningInput {
    std::string method = "GET";
    std::string url;  // with its query
    OAuthConsumer consumer;
    std::optional<OAuthToken> token;
    std::string realm;
    std::optional<std::string> nonce;
    std::optional<std::string> timestamp;
    OAuthParameters extraOAuthParameters;  // e.g. oauth_callback
    OAuthParameters bodyParameters;        // form-encoded body, when there is one
};

struct OAuthSignature {
    std::string nonce;
    std::string timestamp;
    std::string baseString;
    std::string signature;
    std::string authorizationHeader;  // the header value, "OAuth realm=\"\", …"
};

// Makes fresh nonces (upper-case UUIDs) and timestamps (seconds since 1970, decimal); tests
// replace them to pin a signature.
struct OAuthClock {
    std::function<std::string()> nonce;
    std::function<std::string()> timestamp;
    static OAuthClock& instance();
};

OAuthSignature signRequest(const OAuthSigningInput& input);

}  // namespace trovel
