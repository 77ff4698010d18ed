// OAuth 1.0 signatures (RFC 5849) as the emulator checks them, written apart from the client's
// signer so that a fault in one cannot hide behind the same fault in the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovel::emulator::oauth {

using ParamList = std::vector<std::pair<std::string, std::string>>;

// RFC 3986 percent-encoding: only A-Z a-z 0-9 - . _ ~ stay, every other byte becomes %XX.
std::string percentEncode(std::string_view text);
// Undoes %XX (and '+' for form text); a '%' not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace);
// An application/x-www-form-urlencoded text (a query or a form body) as decoded pairs, in order.
ParamList parseForm(std::string_view text);

// The members of an "Authorization: OAuth ..." header, decoded; nullopt when the header is not
// of the OAuth scheme or its members cannot be read.
std::optional<ParamList> parseAuthorizationHeader(std::string_view value);

// The base string URI: scheme and host in lower case, the default port dropped, no query.
std::string baseStringUri(std::string_view scheme, std::string_view hostAndPort,
                          std::string_view path);
// Encoded name=value pairs sorted by name, then value, in byte order, joined by '&'.
// The caller leaves out oauth_signature and realm.
std::string normalizedParameters(const ParamList& params);
std::string signatureBaseString(std::string_view httpMethod, std::string_view baseUri,
                                const ParamList& params);
std::string signingKey(std::string_view consumerSecret, std::string_view tokenSecret);
std::string hmacSha1Signature(std::string_view baseString, std::string_view consumerSecret,
                              std::string_view tokenSecret);

// What a client signs, for the tests and the benchmark that talk to the emulator.
struct SigningInput {
    std::string httpMethod = "GET";
    std::string url;           // full address, query included
    ParamList formParameters;  // decoded form-body pairs of a POST, if any
    std::string consumerKey;
    std::string consumerSecret;
    std::string token;  // empty without a token
    std::string tokenSecret;
    std::string timestamp;  // empty: now
    std::string nonce;      // empty: a fresh random one
    std::string signatureMethod = "HMAC-SHA1";
    std::string version = "1.0";  // empty: the member is left out
    ParamList extraOAuth;         // oauth_callback, oauth_verifier
};

// The whole "Authorization" header value ("OAuth realm=\"\", oauth_consumer_key=...").
std::string authorizationHeader(const SigningInput& input);

}  // namespace trovel::emulator::oauth
