// The HTTP side of API v2: a request as the method table takes it, the API calls and the
// OAuth 1.0a token endpoints answered strictly (401 with oauth_problem, 400 without
// oauth_callback), every answer with X-RateLimit-* headers.
#pragma once

#include <string>

#include "emulator/oauth_checks.h"
#include "emulator/service.h"
#include "emulator/v2_methods.h"

namespace trovel::emulator {

V2Request v2RequestOf(const std::string& method, const std::string& rawPath,
                      const std::string& rawQuery, std::string body, const std::string& contentType,
                      const std::string& accept);
// The row's name for the request log and the faults ("v2" for a path no row serves).
std::string v2TargetFor(const std::string& method, const std::string& path);
V2Answer answerV2Api(Service& service, const SignedRequest& signedRequest,
                     const V2Request& request);
V2Answer answerV2Token(Service& service, const SignedRequest& signedRequest, TokenUse use);

}  // namespace trovel::emulator
