// The API v2 paths the emulator serves, one row each (HTTP method, path pattern, least
// permission, handler), over the same state as 1.3.0: categories are the folders of depth 1,
// subcategories those of depth 2, galleries are albums (at the root when in category 0) and
// images are images. Answers come in the v2 envelope, listings in pages no larger than the
// service gives.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "emulator/api_methods.h"
#include "emulator/oauth.h"
#include "emulator/oauth_checks.h"
#include "emulator/state.h"

namespace trovel::emulator {

// The most a page holds, whatever count asks: the service clamps count per endpoint, a
// node's children at 200 and the other listings at 1000, the most a client is seen to get.
// Longer listings must be followed through NextPage.
inline constexpr size_t kV2ChildrenPageLimit = 200;
inline constexpr size_t kV2PageLimit = 1000;

struct V2Request {
    std::string method;  // the HTTP method
    std::string path;    // decoded path, "/api/v2…"
    oauth::ParamList query;
    std::string body;
    std::string contentType;
    bool acceptsJson = false;  // an Accept of application/json, or _accept
};

struct V2Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The calls left in the window every answer reports (X-RateLimit-Remaining and -Reset).
struct V2RateWindow {
    int64_t resetAt = 0;
    int64_t remaining = 0;
};

// One v2 call inside its handler: the request, the caller, its account and the state.
struct V2Call {
    const V2Request& request;
    const std::smatch& match;
    const Auth& auth;
    StateAccess& s;
    nlohmann::json& account;
    nlohmann::json body;   // the request's JSON (or form) body as an object
    size_t pageLimit = 0;  // the row's most items a page holds

    std::string param(const char* name) const;
    // The envelope of a success: the payload under its locator.
    nlohmann::json object(const char* locator, nlohmann::json payload, int code = 200) const;
    // One page of a listing of `total` items: start and count from the query, count clamped to
    // the row's limit. item(i) builds the i-th item and is asked only for those on the page, so
    // a call costs what its page holds, not what the listing does.
    nlohmann::json objects(const char* locator, size_t total,
                           const std::function<nlohmann::json(size_t)>& item) const;
};

// A handler answers with the envelope; "Code" becomes the HTTP status.
using V2Handler = nlohmann::json (*)(V2Call& call);

struct V2Method {
    const char* name;  // what the request log and the faults call it
    const char* httpMethod;
    std::regex pattern;  // over the whole path
    Permission permission;
    V2Handler handler;
    size_t pageLimit = 0;  // for a listing, the most items one page holds
};

const std::vector<V2Method>& v2Methods();

// {"Code":N,"Message":…}
nlohmann::json v2Failure(int code, const std::string& message);
// The OAuth problem (RFC 5849 extension names) of a failed check's 1.3.0 code.
std::string oauthProblemFor(int code);

// The node ids the tree is named by.
std::string rootNodeId(const nlohmann::json& account);
std::string categoryNodeId(uint64_t id);
std::string subCategoryNodeId(uint64_t id);
std::string albumNodeId(uint64_t id);

}  // namespace trovel::emulator
