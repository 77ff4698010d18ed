// Fuzz target: a token answer of the OAuth steps (form encoding).
#include "api/oauth.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(trovel::fuzz::text(data, size));
    (void)trovel::OAuthToken::fromFormEncoded(body);
    for (const auto& [name, value] : trovel::parseFormEncoded(body))
        (void)trovel::oauthPercentEncode(name + value);
    (void)trovel::percentDecode(body, false);
    return 0;
}
