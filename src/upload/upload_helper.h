// What the upload engine calls back on the coordinator, always on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "upload/upload_outcome.h"

namespace trovel {

class ZTSmugMugImageObject;

class ZTTrovelUploadHelper {
public:
    virtual ~ZTTrovelUploadHelper() = default;
    // A photo the service accepted; the host may write what it learnt back into its library.
    virtual void updateMetaDataForImage(ZTSmugMugImageObject& record) = 0;
    // Every photo of the run has been dealt with, or the run was cancelled and nothing is left
    // under way. Heard once per run.
    virtual void uploadComplete() = 0;
    // A progress text for the photo at the host's index.
    virtual void updateProgress(const std::string& message, int64_t imageIndex) = 0;
    // A wait SmugMug asked for begins while the photo is under way: its length and the text
    // that says so. A helper without a wait state shows the text.
    virtual void serviceAsksToWait(long /*seconds*/, const std::string& message,
                                   int64_t imageIndex) {
        updateProgress(message, imageIndex);
    }
    // The photo's file is about to be sent (each attempt): from now on the service may hold
    // it whatever the answer. Its outcome is on the record once imageDidFinish is heard, with
    // how its last attempt ended (NotSent when none was made).
    virtual void willSendImage(ZTSmugMugImageObject& /*record*/) {}
    virtual void imageDidFinish(ZTSmugMugImageObject& /*record*/, AttemptResult /*last*/) {}
};

}  // namespace trovel
