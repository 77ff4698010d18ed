// Fuzz target: the keyword file as the store reads it, and the store saved back over it.
#include "fuzz_support.h"
#include "settings/keyword_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& folder = trovel::fuzz::scratchFolder();
    trovel::fuzz::writeFile(folder / "Trovel" / "Trovel.keywords", trovel::fuzz::text(data, size));
    trovel::ZTTrovelKeywordStore store;
    if (store.loadKeywords()) {
        store.addKeyword("fuzz");
        store.saveKeywords();
        trovel::ZTTrovelKeywordStore again;
        if (!again.loadKeywords()) __builtin_trap();  // what we wrote must read back
    }
    return 0;
}
