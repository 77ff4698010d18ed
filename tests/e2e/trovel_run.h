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
    // The first `through` uploads go through; every later one is stored and its answer held
    // back, so a run can be stopped at a known point.
    void holdUploadAnswersAfter(int through) {
        ASSERT_GE(emulator_.injectFault(
                      {{"kind", "delay"}, {"match", "upload"}, {"ms", 1}, {"count", through}}),
                  0);
        ASSERT_GE(emulator_.injectFault({{"kind", "stall"},
                                         {"match", "upload"},
                                         {"after", true},
                                         {"ms", 60000},
                                         {"count", -1}}),
                  0);
    }
};

}  // namespace trovel::e2e
