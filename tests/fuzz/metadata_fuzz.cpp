// Fuzz target: a photo file's metadata as the host reads it with exiv2 (seeded with real
// JPEG files carrying EXIF, IPTC and XMP, so mutations land in those blocks).
#include "fuzz_support.h"
#include "host/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto path = trovel::fuzz::scratchFolder() / "photo.jpg";
    trovel::fuzz::writeFile(path, trovel::fuzz::text(data, size));
    trovel::Error error;
    (void)trovel::host::readMetadata(path, &error);
    return 0;
}
