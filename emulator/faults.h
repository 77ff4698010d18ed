// Faults the emulator injects into the next matching requests, set by flags or the control address.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace trovel::emulator {

// Lost: an upload is carried out and answered ok with a fresh id, but nothing is filed.
enum class FaultKind { Drop, Stall, Delay, Status, Fail, Malformed, Truncated, Lost };

struct Fault {
    int id = 0;
    // An API method name, "upload", "getRequestToken", "getAccessToken", "authorize", "feed",
    // or the groups "api", "oauth" and "any".
    std::string match = "any";
    FaultKind kind = FaultKind::Status;
    int remaining = 1;              // requests still to hit; -1 for every request until cleared
    std::optional<uint64_t> bytes;  // drop/stall: after this many body bytes
    int ms = 0;           // delay: how long; stall: at most this long (0: until the client leaves)
    int status = 503;     // status: the HTTP status
    int code = 98;        // fail: the service code
    std::string message;  // fail: the message (empty: the code's own)
    bool after = false;   // apply after the request was carried out

    nlohmann::json toJson() const;
};

const char* faultKindName(FaultKind kind);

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
