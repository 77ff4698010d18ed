// The base of the upload tests that make their own galleries: the shared end-to-end fixture,
// with each new gallery in the demo account's "Travel" category.
#pragma once

#include "e2e/cli_fixture.h"

namespace trovel::e2e {

namespace fs = std::filesystem;

class TrovelRun : public CliFixture {
protected:
    uint64_t createGallery(const std::string& title) {
        return CliFixture::createGallery(title, "Travel");
    }
};

}  // namespace trovel::e2e
