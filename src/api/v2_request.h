// One signed call of API v2: the JSON envelope, the query signed and the JSON body not, a
// redirect followed with a fresh signature, a 429 waited out, nonce_used retried once, and
// the listings that come in pages followed to their last page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/oauth.h"
#include "api/request_method_helper.h"
#include "api/smugmug_response.h"
#include "platform/error.h"
#include "platform/http.h"

namespace trovel::v2 {

inline constexpr const char* kApiPath = "/api/v2";
// The page size asked for: the most the service is seen to give. It clamps count per endpoint
// (a node's children at 200), and the client follows NextPage to the last page anyway; each
// page is a signed call of its own, so fewer pages make a long album's listing quick.
inline constexpr int kPageCount = 1000;

struct Answer {  // NOLINT(bugprone-exception-escape): a null json throws nothing
    long status = 0;
    nlohmann::json body;  // the parsed envelope; discarded when it is no JSON
    http::Headers headers;
};

// A v2 call on a path under the API base ("/api/v2/…", "!" kept as it is), with the query's
// pairs (not yet encoded) and, unless null, a JSON body. Nothing on a transport failure.
std::optional<Answer> call(const SmugMugCredentials& credentials, const std::string& method,
                           const std::string& path, const OAuthParameters& query,
                           const nlohmann::json& body, Error* error);

// The envelope as a response the shared code reads: "stat" ok for a Code of 200-299, else
// fail with the Code and Message (an oauth_problem among them); the HTTP status kept.
ZTSmugmugResponse responseOf(const Answer& answer);

// The payload: Response[Response.Locator] (null when absent).
const nlohmann::json& payloadOf(const Answer& answer);

// Every item of a listing, all pages followed. Nothing on failure: the error in the slot, and
// the refusing answer's response in *refusal when given.
std::optional<std::vector<nlohmann::json>> listAll(
    const SmugMugCredentials& credentials, const std::string& path, const OAuthParameters& query,
    Error* error, std::optional<ZTSmugmugResponse>* refusal = nullptr);

// The last part of a URI ("/api/v2/album/abc" → "abc"); a link may come as an object with
// "Uri" or as a plain text.
std::string lastSegment(const std::string& uri);
std::string linkUri(const nlohmann::json& object, const char* name);

}  // namespace trovel::v2
