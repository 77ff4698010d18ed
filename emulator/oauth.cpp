// RFC 5849 base strings and signatures, and the parsing of the texts they are built from.
#include "emulator/oauth.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "emulator/digest.h"

namespace trovel::emulator::oauth {
namespace {

// Builds and parses the texts of OAuth 1.0 signing. On the way in, parseForm and
// parseAuthorizationHeader split text into decoded name and value pairs. On the way out,
// normalizedParameters encodes and sorts such pairs, signatureBaseString joins them with the
// method and URI, and hmacSha1Signature signs the result with the key from signingKey.
// authorizationHeader runs the whole chain for a client request. Pairs are held decoded between
// these steps, so each encoding happens exactly where the signature rules call for it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Keeps only the unreserved characters, and writes hex digits in upper case because signatures are
// compared over the exact text. A slash, 0x2F, gives digits[2] and digits[15], so "%2F"; a space
// becomes "%20", never '+'.
std::string percentEncode(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // A byte above 0x7F would be negative as a signed char and index outside digits.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// A '%' without two hex digits after it is kept as it stands, so "100%" comes back unchanged. With
// plusIsSpace a literal '+' becomes a space, while "%2B" still yields '+', since the decoded byte
// skips that step.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

// Splits before decoding, so an encoded '&' or '=' stays inside its value. "a=1&&b" gives ("a",
// "1") and ("b", ""): empty pieces are dropped and a missing '=' means an empty value. Repeated
// names are kept in order.
ParamList parseForm(std::string_view text) {
    ParamList out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first '=' separates, so "a=b=c" has the value "b=c".
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                out.emplace_back(percentDecode(piece, true), "");
            } else {
                out.emplace_back(percentDecode(piece.substr(0, eq), true),
                                 percentDecode(piece.substr(eq + 1), true));
            }
        }
        start = end + 1;
    }
    return out;
}

// Returns nullopt for another scheme or a malformed list, but an empty list for a bare "OAuth".
// Everything listed is returned, including realm and oauth_signature, which must not go into the
// base string.
std::optional<ParamList> parseAuthorizationHeader(std::string_view value) {
    value = trim(value);
    if (value.size() < 5 || lower(value.substr(0, 5)) != "oauth") return std::nullopt;
    value.remove_prefix(5);
    // The scheme must end here, so "OAuthX" is not taken for "OAuth".
    if (!value.empty() && value.front() != ' ' && value.front() != '\t') return std::nullopt;
    ParamList out;
    size_t i = 0;
    while (true) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
        if (i >= value.size()) break;
        size_t eq = value.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string name(trim(value.substr(i, eq - i)));
        if (name.empty()) return std::nullopt;
        i = eq + 1;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        if (i >= value.size() || value[i] != '"') return std::nullopt;
        size_t close = value.find('"', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // Here '+' stays a plus, because it is not a space in header parameters and may occur in a
        // base64 signature.
        out.emplace_back(percentDecode(name, false),
                         percentDecode(value.substr(i + 1, close - i - 1), false));
        i = close + 1;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        // After a closing quote only a comma or the end may follow.
        if (i < value.size() && value[i] != ',') return std::nullopt;
    }
    return out;
}

std::string baseStringUri(std::string_view scheme, std::string_view hostAndPort,
                          std::string_view path) {
    std::string s = lower(scheme);
    std::string host = lower(hostAndPort);
    // The port follows the last ':' that is not inside an IPv6 literal.
    size_t bracket = host.rfind(']');
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        std::string port = host.substr(colon + 1);
        if ((s == "http" && port == "80") || (s == "https" && port == "443") || port.empty())
            host.resize(colon);
    }
    std::string p(path.empty() ? std::string_view("/") : path);
    return s + "://" + host + p;
}

std::string normalizedParameters(const ParamList& params) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(params.size());
    for (const auto& [name, value] : params)
        encoded.emplace_back(percentEncode(name), percentEncode(value));
    // Sorting follows the encoding, as the order is defined over encoded bytes. Equal names are
    // ordered by value: a=2 and a=1 give "a=1&a=2". Duplicates stay.
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::string signatureBaseString(std::string_view httpMethod, std::string_view baseUri,
                                const ParamList& params) {
    std::string method(httpMethod);
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The parameters are encoded a second time here: the value "b c" of a is "a=b%20c" once
    // normalized and "a%3Db%2520c" in the base string. The two '&' between the three parts stay
    // bare.
    return method + "&" + percentEncode(baseUri) + "&" +
           percentEncode(normalizedParameters(params));
}

std::string signingKey(std::string_view consumerSecret, std::string_view tokenSecret) {
    // The '&' stays even without a token secret, so "abc" alone gives the key "abc&".
    return percentEncode(consumerSecret) + "&" + percentEncode(tokenSecret);
}

std::string hmacSha1Signature(std::string_view baseString, std::string_view consumerSecret,
                              std::string_view tokenSecret) {
    // The secrets are passed raw, since signingKey encodes them.
    return base64(hmacSha1Raw(signingKey(consumerSecret, tokenSecret), baseString));
}

std::string authorizationHeader(const SigningInput& input) {
    std::string timestamp = input.timestamp;
    if (timestamp.empty()) {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        timestamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    }
    std::string nonce = input.nonce.empty() ? randomHex(32) : input.nonce;

    std::string_view url = input.url;
    size_t schemeEnd = url.find("://");
    std::string_view scheme =
        schemeEnd == std::string_view::npos ? "http" : url.substr(0, schemeEnd);
    std::string_view rest = schemeEnd == std::string_view::npos ? url : url.substr(schemeEnd + 3);
    size_t pathStart = rest.find_first_of("/?");
    std::string_view host = rest.substr(0, pathStart);
    std::string_view pathAndQuery =
        pathStart == std::string_view::npos ? "" : rest.substr(pathStart);
    size_t q = pathAndQuery.find('?');
    std::string_view path = pathAndQuery.substr(0, q);
    std::string_view query = q == std::string_view::npos ? "" : pathAndQuery.substr(q + 1);

    // These are the parameters that get signed; the signature itself and realm stay out. Whatever
    // is added here must also be written to the header below with the same value, or the receiver
    // computes a different signature.
    ParamList oauthParams;
    oauthParams.emplace_back("oauth_consumer_key", input.consumerKey);
    if (!input.token.empty()) oauthParams.emplace_back("oauth_token", input.token);
    oauthParams.emplace_back("oauth_signature_method", input.signatureMethod);
    oauthParams.emplace_back("oauth_timestamp", timestamp);
    oauthParams.emplace_back("oauth_nonce", nonce);
    if (!input.version.empty()) oauthParams.emplace_back("oauth_version", input.version);
    oauthParams.insert(oauthParams.end(), input.extraOAuth.begin(), input.extraOAuth.end());

    // The query is decoded first because normalizedParameters encodes every pair again.
    ParamList all = parseForm(query);
    all.insert(all.end(), input.formParameters.begin(), input.formParameters.end());
    all.insert(all.end(), oauthParams.begin(), oauthParams.end());
    std::string signature =
        input.signatureMethod == "PLAINTEXT"
            ? signingKey(input.consumerSecret, input.tokenSecret)
            : hmacSha1Signature(
                  signatureBaseString(input.httpMethod, baseStringUri(scheme, host, path), all),
                  input.consumerSecret, input.tokenSecret);

    // Starting with realm lets every later parameter begin with a comma.
    std::string header = "OAuth realm=\"\"";
    auto add = [&](std::string_view name, std::string_view value) {
        header += ", ";
        header += name;
        header += "=\"";
        header += percentEncode(value);
        header += '"';
    };
    add("oauth_consumer_key", input.consumerKey);
    if (!input.token.empty()) add("oauth_token", input.token);
    add("oauth_signature_method", input.signatureMethod);
    add("oauth_signature", signature);
    add("oauth_timestamp", timestamp);
    add("oauth_nonce", nonce);
    if (!input.version.empty()) add("oauth_version", input.version);
    for (const auto& [name, value] : input.extraOAuth) add(name, value);
    return header;
}

}  // namespace trovel::emulator::oauth
