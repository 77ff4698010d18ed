// Fuzz target: the update feed document, read with and without beta versions.
#include "fuzz_support.h"
#include "updates/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto xml = trovel::fuzz::text(data, size);
    for (bool betas : {false, true}) {
        trovel::Error error;
        if (auto feed = trovel::parseUpdateFeed(xml, betas, &error))
            (void)trovel::isNewerVersion(trovel::parseVersionText("1.4"), feed->announced);
    }
    (void)trovel::parseVersionText(xml);
    return 0;
}
