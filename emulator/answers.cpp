// The messages that go with the service's error codes, and its failure answers.
#include "emulator/answers.h"

namespace trovel::emulator {

using nlohmann::json;

// Builds the JSON body of a failure answer from a numeric code. failBody takes the caller's
// message when there is one and otherwise the text standardMessage gives for the code, so a
// handler can fail with a bare code. A code outside the switch still gets a text, "error", so no
// answer goes out with an empty message.
std::string standardMessage(int code) {
    switch (code) {
        case 1:
            return "invalid login";
        case 3:
            return "invalid session";
        case 4:
            return "invalid user";
        case 5:
            return "system error";
        case 6:
            return "wrong format";
        case 8:
            return "invalid category";
        case 9:
            return "invalid album";
        case 11:
            return "ancient version";
        case 15:
            return "empty set";
        case 16:
            return "invalid data";
        case 17:
            return "invalid method";
        case 18:
            return "invalid API key";
        case 21:
            return "data not changed";
        case 22:
            return "missing required parameter";
        case 30:
            return "expired timestamp";
        case 32:
            return "invalid consumer key";
        case 33:
            return "invalid or used nonce";
        case 34:
            return "invalid permissions";
        case 35:
            return "invalid signature";
        case 36:
            return "invalid or expired token";
        case 37:
            return "unsupported signature method";
        case 38:
            return "unsupported OAuth version";
        case 98:
            return "service unavailable";
        case 99:
            return "read-only mode";
        default:
            return "error";
    }
}

// An empty message picks the standard one: code 15 with no text reads "empty set", while code 8
// with "invalid category (7)" keeps that text.
json failBody(int code, const std::string& message, const std::string& method) {
    json body = {{"stat", "fail"},
                 {"code", code},
                 {"message", message.empty() ? standardMessage(code) : message}};
    // The key is left out rather than sent empty when no method is given.
    if (!method.empty()) body["method"] = method;
    return body;
}

}  // namespace trovel::emulator
