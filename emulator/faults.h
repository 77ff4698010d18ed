// Faults the emulator injects into the next matching requests, set by flags or the control
// address: each kind is one row of faultKinds(), applied by applyFault on every path.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/answers.h"

namespace trovel::emulator {

struct FaultKindRow;

struct Fault {
    int id = 0;
    // An API method name, "upload", "getRequestToken", "getAccessToken", "authorize", "feed",
    // or the groups "api", "oauth" and "any".
    std::string match = "any";
    std::string kind = "status";    // the name of its row in faultKinds()
    int remaining = 1;              // requests still to hit; -1 for every request until cleared
    std::optional<uint64_t> bytes;  // drop/stall: after this many body bytes
    int ms = 0;        // delay: how long; stall: at most this long (0: until the client leaves)
    int status = 503;  // status: the HTTP status
    int code = codes::kServiceUnavailable;  // fail: the service code
    std::string message;                    // fail: the message (empty: the code's own)
    bool after = false;                     // apply after the request was carried out

    const FaultKindRow& row() const;
    nlohmann::json toJson() const;
};

// An answer as the emulator sends it.
struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{};
};

// The request a fault hits, as the server lets the fault act on it.
class FaultedRequest {
public:
    virtual ~FaultedRequest() = default;
    // The API method, for the failure answers ("smugmug.images.upload" for an upload).
    virtual std::string method() const = 0;
    // Reads and throws away up to limit bytes of a body not read yet (nothing when it was).
    virtual void skipBody(uint64_t limit) = 0;
    virtual void drop() = 0;         // ends the connection at once, without an answer
    virtual void stall(int ms) = 0;  // holds it unanswered, then ends it
    virtual bool pause(int ms) = 0;  // false when the emulator stopped meanwhile
};

// What a fault leaves of a request.
enum class FaultResult {
    Proceed,   // the request goes on to be carried out, or its answer goes out
    Answered,  // the answer given holds what to send (in place of carrying the request out)
    Ended,     // the connection was dropped or stalled: nothing more is sent
};

enum class FaultMoment { Before, After };  // the request carried out or not yet

// One kind of fault. act runs once, at the fault's moment (after the work when the fault
// says "after", else before it); answer is empty before the work and holds its answer after.
struct FaultKindRow {
    const char* name;
    std::vector<const char*> fields = {};  // the fields it takes besides match, count and after
    FaultResult (*act)(const Fault& fault, FaultMoment moment, FaultedRequest& request,
                       Answer& answer) = nullptr;
    bool uploadOnly = false;                  // only an upload has something to lose
    bool fileUpload = true;                   // an accepted upload it hits is filed
    void (*spoil)(Answer& answer) = nullptr;  // what it does to the answer that goes out
};

const std::vector<FaultKindRow>& faultKinds();
const FaultKindRow* findFaultKind(const std::string& name);

// The fault's part in a request, called before the request is carried out and again after:
// what act and spoil do at that moment, nothing when no fault hit.
FaultResult applyFault(const std::optional<Fault>& fault, FaultMoment moment,
                       FaultedRequest& request, Answer& answer);

// Reads a fault from JSON ({"kind":"status","match":"upload","status":503,"count":2}) or from
// the flag form "kind=status,match=upload,status=503,count=2".
std::optional<Fault> parseFault(const std::string& text, std::string* error);
std::optional<Fault> parseFault(const nlohmann::json& value, std::string* error);

class FaultSet {
public:
    int add(Fault fault);
    void clear();
    nlohmann::json list() const;
    // The first fault that matches this request, counted as used.
    std::optional<Fault> take(const std::string& target);

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    int nextId_ = 1;
};

}  // namespace trovel::emulator
