// Choosing a dialect: the preference, the texts that name one, and the number a v2 key stands as.
#include "api/service_dialect.h"

#include "api/dialect_130.h"
#include "api/request_method_helper.h"
#include "platform/format.h"
#include "platform/log.h"
#include "settings/preferences.h"

namespace trovel {

// Maps the two service dialects to their texts, their objects and the numbers stored for keys. A
// stored preference goes through serviceAPIFromText to become an enum value, with 1.3.0 as the
// fallback, and dialectFor turns that value into the object that speaks it. serviceAPIText and
// serviceAPIFromText must keep the same spellings, or a text made by one is no longer read by the
// other.
const char* serviceAPIText(ServiceAPI api) {
    return api == ServiceAPI::V2 ? "v2" : "1.3.0";
}

std::optional<ServiceAPI> serviceAPIFromText(const std::string& text) {
    if (text == "1.3.0") return ServiceAPI::V130;
    if (text == "v2") return ServiceAPI::V2;
    return std::nullopt;
}

ServiceAPI preferredServiceAPI() {
    auto text = ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelServiceAPIKey);
    // An absent or empty preference falls back quietly; the warning below is for a text that names
    // no dialect.
    if (!text || text->empty()) return ServiceAPI::V130;
    auto api = serviceAPIFromText(*text);
    if (!api)
        TROVEL_LOG_WARN("%@ holds '%@', neither \"1.3.0\" nor \"v2\"; speaking 1.3.0",
                        kTrovelServiceAPIKey, *text);
    return api.value_or(ServiceAPI::V130);
}

uint64_t numberForKey(const std::string& key) {
    // FNV-1a: stable across runs and builds, as a number stored in the ledger must be.
    uint64_t hash = 14695981039346656037ULL;
    for (char ch : key) {
        // Where char is signed, a byte such as 0xE9 would sign-extend and flip the upper bits of
        // the hash too; the cast keeps it at 233 on every platform.
        auto c = static_cast<unsigned char>(ch);
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // The largest result is 9007199254740991. A masked 0 becomes 1 because 0 means "none" in
    // fields such as replaceImageId.
    hash &= (uint64_t{1} << 53) - 1;
    return hash == 0 ? 1 : hash;
}

std::string SmugMugDialect::authorizeUrl(const std::string& requestToken) const {
    return oauthAddress("authorize") + format("?oauth_token=%@&Access=Full&Permissions=Modify",
                                              oauthPercentEncode(requestToken));
}

http::Request signedUploadRequest(const char* method, const std::string& url,
                                  const SmugMugCredentials& credentials) {
    http::Request request;
    request.method = method;
    request.url = url;
    OAuthSigningInput signing;
    // Signs the method and address already placed in the request, so changing either one
    // afterwards invalidates the signature.
    signing.method = request.method;
    signing.url = request.url;
    signing.consumer = credentials.consumer();
    signing.token = credentials.accessToken();
    OAuthSignature signature = signRequest(signing);
    request.headers.push_back({"Authorization", signature.authorizationHeader});
    request.headers.push_back({"User-Agent", kTrovelUserAgent});
    return request;
}

const SmugMugDialect& dialectFor(ServiceAPI api) {
    return api == ServiceAPI::V2 ? dialectV2() : dialect130();
}

}  // namespace trovel
