// Uploads as the service sees them: what an upload asks for, worked out from its headers
// before the body is read, and the filing of a received body as a new or replaced image.
// The caller holds the service's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "emulator/answers.h"
#include "emulator/oauth_checks.h"
#include "emulator/state.h"

namespace trovel::emulator {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What an upload asks for, worked out from its headers before the body is read.
struct UploadPlan {
    Failure failure;
    int64_t userId = -1;
    uint64_t albumId = 0;
    uint64_t replaceImageId = 0;
    bool v2 = false;  // named its album and image by URI, and is answered with URIs
    bool hasLength = false;
    uint64_t declaredLength = 0;
    uint64_t limit = 0;
    bool movie = false;
    std::string fileName;
    std::string expectedMd5;  // the 16 digest bytes; empty when no "Content-MD5" came
    nlohmann::json fields = nlohmann::json::object();   // caption, keywords, position...
    nlohmann::json headers = nlohmann::json::object();  // every header the upload carried
};

// The header checks of an upload, in order: token, version 11, response type 6, gallery 22/9,
// image to replace 16, permission 34, a full gallery 16, length 22/16, MD5 16, size limit 16,
// the values of the metadata headers 16.
UploadPlan planUpload(nlohmann::json& state, const Auth& auth, const HeaderList& headers,
                      const std::string& urlName);

// Files the received body (already in tempFile) as a new or replaced image and answers.
nlohmann::json fileUpload(StateAccess& s, const UploadPlan& plan,
                          const std::filesystem::path& tempFile, const std::string& md5Hex,
                          uint64_t size);

// Answers an accepted upload as fileUpload does, with a fresh image id and key, but files
// nothing: the state is as it was (but for the id counter).
nlohmann::json acceptWithoutFiling(StateAccess& s, const UploadPlan& plan);

}  // namespace trovel::emulator
