// Fuzz target: what the emulator parses of a request before any check: the raw header block,
// an Authorization header and a form body.
#include "emulator/http_server.h"
#include "emulator/oauth.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(trovel::fuzz::text(data, size));
    for (const auto& [name, value] : trovel::emulator::parseRawHeaders(input))
        (void)trovel::emulator::oauth::parseAuthorizationHeader(value);
    (void)trovel::emulator::oauth::parseAuthorizationHeader(input);
    auto form = trovel::emulator::oauth::parseForm(input);
    (void)trovel::emulator::oauth::normalizedParameters(form);
    return 0;
}
