// Decoding of API bodies and the service-code message table.
#include "api/smugmug_response.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

// Turns the text of a service answer into an object that can be asked for its status, error code,
// message and single fields. fromBody sends the text through parseServiceJson, which checks the
// nesting before it parses, and the constructor then reads status, method and error code once.
// Later lookups go back to the stored JSON object, and jsonToInt32 gives the constructor and
// integerForKey the same lenient reading of numbers. Text that does not parse ends as a response
// with no status, and a missing field reads as null or 0. errorMessageForCode stands apart: it
// maps a service code to localized text.
int32_t jsonToInt32(const nlohmann::json& value) {
    auto clamp = [](long double v) -> int32_t {
        // NaN compares false with both limits, so without this test it would reach the cast, where
        // converting it is undefined.
        if (std::isnan(v)) return 0;
        // The limits are tested before the cast because converting an out-of-range float is
        // undefined: 3e9 gives 2147483647, while 2.9 is in range and is cut to 2.
        if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(v);
    };
    if (value.is_number_integer()) return clamp(static_cast<long double>(value.get<int64_t>()));
    if (value.is_number_unsigned()) return clamp(static_cast<long double>(value.get<uint64_t>()));
    if (value.is_number_float()) return clamp(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        size_t start = s.find_first_not_of(" \t");
        if (start == std::string::npos) return 0;
        long long v = 0;
        // from_chars does not skip leading blanks, hence the search above, and it stops at the
        // first character that cannot belong to the number: " 42" gives 42 and "12px" gives 12.
        auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
        // Reached for text that does not start with a number, such as "abc" or "+5", and for one
        // too large for 64 bits. "3000000000" still fits, so it is clamped instead.
        if (ec != std::errc()) return 0;
        return clamp(static_cast<long double>(v));
    }
    return 0;
}

namespace {

// Counts the nesting of the text without building anything, brackets inside strings aside.
bool nestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        // Only an unescaped quote ends a string. The escaped flag lasts for one character, so a
        // quote after a backslash keeps the string open and a bracket behind it is not counted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // With a limit of 64, the 64th open level passes and the 65th returns at once,
                // leaving the rest unread.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

// Log lines show at most this many characters of a body.
constexpr size_t kDescriptionLimit = 300;

}  // namespace

nlohmann::json parseServiceJson(std::string_view text) {
    if (nestedDeeperThan(text, kMaxJsonDepth))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // With exceptions off, malformed text comes back as a discarded value, the same result as text
    // nested too deeply, so callers need a single is_discarded test.
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

ZTSmugmugResponse::ZTSmugmugResponse(nlohmann::json body) {
    if (!body.is_object()) return;
    // The body must be stored before anything below runs: the lookups refer to the member, and
    // description() in the failure branch reads it too.
    responseData_ = std::move(body);
    const nlohmann::json& dictionary = responseData_;
    if (auto it = dictionary.find("method"); it != dictionary.end() && it->is_string())
        method_ = it->get<std::string>();
    auto stat = dictionary.find("stat");
    if (stat == dictionary.end() || !stat->is_string()) return;
    if (*stat == "ok") {
        stat_ = kOk;
    } else if (*stat == "fail") {
        stat_ = kFail;
        TROVEL_LOG_INFO("Request failed : %@", description());
        // "errorCode" wins over "code" by being present, not by being usable: if it holds text
        // without a number, the code is 0 and "code" is not read.
        if (auto ec = dictionary.find("errorCode"); ec != dictionary.end())
            errorCode_ = jsonToInt32(*ec);
        else if (auto code = dictionary.find("code"); code != dictionary.end())
            errorCode_ = jsonToInt32(*code);
    }
}

ZTSmugmugResponse ZTSmugmugResponse::fromBody(std::string_view body) {
    auto parsed = parseServiceJson(body);
    if (parsed.is_discarded()) return ZTSmugmugResponse(nullptr);
    return ZTSmugmugResponse(std::move(parsed));
}

std::optional<std::string> ZTSmugmugResponse::message() const {
    if (!responseData_.is_object()) return std::nullopt;
    auto it = responseData_.find("message");
    if (it == responseData_.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

const nlohmann::json& ZTSmugmugResponse::objectForKey(const std::string& key) const {
    // Static, so the reference returned for a missing key stays valid after the call.
    static const nlohmann::json none;
    if (!responseData_.is_object()) return none;
    auto it = responseData_.find(key);
    return it == responseData_.end() ? none : *it;
}

int32_t ZTSmugmugResponse::integerForKey(const std::string& key) const {
    return jsonToInt32(objectForKey(key));
}

std::string ZTSmugmugResponse::description() const {
    // Log lines that print a response reach the terminal at warning level: a line or two.
    return serviceTextForDisplay(describe(responseData_), kDescriptionLimit);
}

std::string ZTSmugmugResponse::errorMessageForCode(int32_t code) const {
    const char* text = nullptr;
    bool withMessage = false;
    switch (code) {
        case 1:
            text = "Invalid login details";
            break;
        case 3:
            text = "The current session has expired";
            break;
        case 4:
            text = "Invalid user (%@)";
            withMessage = true;
            break;
        case 16:
            text = "Invalid value (%@)";
            withMessage = true;
            break;
        case 18:
            text = "Invalid API key, please report.";
            break;
        case 22:
            text = "A required parameter was missing (%@), please report.";
            withMessage = true;
            break;
        case 30:
            text = "The request timestamp expired (%@), please report.";
            withMessage = true;
            break;
        case 32:
            text = "The customer key is invalid (%@).";
            withMessage = true;
            break;
        case 33:
            text = "The authentication nonce is invalid (%@).";
            withMessage = true;
            break;
        case 35:
            text = "The signature is invalid (%@).";
            withMessage = true;
            break;
        case 36:
            text = "The access token in invalid (revoked?) (%@).";
            withMessage = true;
            break;
        case 37:
            text = "The signature method is unsupported (%@).";
            withMessage = true;
            break;
        case 38:
            text = "The oauth version is unsupported (%@).";
            withMessage = true;
            break;
        case 98:
            text = "SmugMug is currently unavailable.";
            break;
        case 99:
            text = "SmugMug is currently read-only, please try later.";
            break;
        default:
            text = "Unexpected error returned by SmugMug.";
            break;
    }
    // The text is localized while it still holds its placeholder, and the message goes in
    // afterwards. A new case whose text contains %@ must also set withMessage, or the placeholder
    // is returned unfilled.
    std::string localizedText = localized(text);
    if (!withMessage) return localizedText;
    return format(localizedText, message());
}

}  // namespace trovel
