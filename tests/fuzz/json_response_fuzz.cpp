// Fuzz target: an API answer body as the client decodes it.
#include "api/smugmug_response.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto response = trovel::ZTSmugmugResponse::fromBody(trovel::fuzz::text(data, size));
    (void)response.isOk();
    (void)response.message();
    (void)response.integerForKey("code");
    (void)response.objectForKey("Album");
    (void)response.objectForKey("Image");
    (void)response.description();
    (void)response.errorMessageForCode(response.errorCode());
    return 0;
}
