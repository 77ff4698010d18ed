// Fuzz target: a property list (XML or binary) as the preference domain and the keyword file
// read it, written back when it could be read.
#include "fuzz_support.h"
#include "platform/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    trovel::Error error;
    auto value = trovel::plist::parse(trovel::fuzz::text(data, size), &error);
    if (value) (void)trovel::plist::toXml(*value, &error);
    return 0;
}
