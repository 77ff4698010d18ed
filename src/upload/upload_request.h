// The signed PUT that carries one image to the upload host, with its metadata in "X-Smug-"
// headers and the body streamed from the file (or sent from memory once recompressed).
#pragma once

#include <memory>
#include <string>

#include "api/request_method_helper.h"
#include "platform/http.h"
#include "upload/image_object.h"

namespace trovel {

extern const char* const ImageDataSentNotification;
extern const char* const ImageTotalBytesWritten;
extern const char* const ImageTotalBytes;

class ZTSmugMugUploadRequest : public ZTSmugMugRequestMethodHelper {
public:
    using ZTSmugMugRequestMethodHelper::ZTSmugMugRequestMethodHelper;

    // Builds the request and runs the exchange on the calling thread; the delegate hears its
    // end. With replaceExisting the image takes the place of the record's service image
    // ("X-Smug-ImageID"), so the caller passes it only once it has decided on a replacement;
    // arguments are not used.
    void uploadImageRequest(ZTSmugMugImageObject& record, bool replaceExisting = false,
                            const nlohmann::json& arguments = nullptr);

    // The request as it would be sent, without sending it (also what tests inspect).
    // Fails (nothing) when the image's data or file cannot be read.
    std::optional<http::Request> buildUploadRequest(ZTSmugMugImageObject& record,
                                                    Error* error = nullptr) {
        return buildUploadRequest(record, false, error);
    }
    std::optional<http::Request> buildUploadRequest(ZTSmugMugImageObject& record,
                                                    bool replaceExisting, Error* error = nullptr);

    void connectionDidSendBodyData(uint64_t bytesWritten, uint64_t totalBytesWritten,
                                   uint64_t totalBytesExpectedToWrite) override;

    // The last part of the upload URL: the file's name, ".jpeg" added to a photo without a
    // JPEG ending (or the ending of a PNG, GIF or HEIC sent as it is), encoded once.
    static std::string uploadName(const std::string& fileName, bool isMovie);
    // The "X-Smug-FileName" value: an original sent as it is keeps its own extension.
    static std::string headerFileName(const ZTSmugMugImageObject& record, int64_t filenameFormat);
    // The type of the file sent: a PNG, GIF or HEIC original names its own, a render is a
    // JPEG, a movie by its extension.
    static std::string contentType(const std::string& sentFile, bool isMovie);
    // Header values built from photo metadata may carry control characters from a title;
    // they become spaces so that no header can be injected.
    static std::string headerSafe(const std::string& value);
};

}  // namespace trovel
