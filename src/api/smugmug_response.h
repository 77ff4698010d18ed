// One decoded answer of the SmugMug API: ok or fail, the service's code and message, the fields.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trovel {

class ZTSmugmugResponse {
public:
    enum Stat : int32_t { kNoStat = 0, kOk = 1, kFail = 2 };

    // Never fails: anything that is not a JSON object gives a response with status 0.
    explicit ZTSmugmugResponse(nlohmann::json dictionary = nullptr);
    static ZTSmugmugResponse initWithDictionary(const nlohmann::json& dictionary) {
        return ZTSmugmugResponse(dictionary);
    }
    // Parses a body text; text that is not JSON, or nested deeper than kMaxJsonDepth, gives
    // status 0.
    static ZTSmugmugResponse fromBody(std::string_view body);

    bool isOk() const { return stat_ == kOk; }
    // The body's "message" field, or nothing.
    std::optional<std::string> message() const;
    // The body's field of that name, or null. A reference into the body: no copy is made.
    const nlohmann::json& objectForKey(const std::string& key) const;
    // The field read as a 32-bit integer; 0 when absent or not numeric.
    int32_t integerForKey(const std::string& key) const;
    // The whole body as text for a log line, cut short when long.
    std::string description() const;

    // The readable message for a service error code, with the service's message filled in
    // where the text has a place for it.
    std::string errorMessageForCode(int32_t code) const;

    // The HTTP status the answer came with (0 when not known). A status outside 200-299 makes
    // the call a failure whatever the body says.
    long httpStatus() const { return httpStatus_; }
    void setHttpStatus(long status) { httpStatus_ = status; }

    int32_t stat() const { return stat_; }
    int32_t errorCode() const { return errorCode_; }
    const std::string& method() const { return method_; }
    const nlohmann::json& responseData() const { return responseData_; }

private:
    int32_t stat_ = kNoStat;
    int32_t errorCode_ = 0;
    long httpStatus_ = 0;
    std::string method_;
    nlohmann::json responseData_;
};

// The deepest nesting of arrays and objects an answer may have. The service's answers are a
// few levels deep; a deeper one is refused before anything walks it recursively.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text no deeper than kMaxJsonDepth; a discarded value otherwise, or when the
// text is not JSON.
nlohmann::json parseServiceJson(std::string_view text);

// Reads a JSON value as a 32-bit integer the way the service's numbers arrive: numbers,
// booleans, or decimal text; anything else is 0.
int32_t jsonToInt32(const nlohmann::json& value);

}  // namespace trovel
