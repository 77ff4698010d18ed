// The emulator's record of the requests it served, with counts per method and per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace trovel::emulator {

class RequestLog {
public:
    // Keeps the newest entries; the counts cover every request since the start.
    explicit RequestLog(size_t capacity = 20000) : capacity_(capacity) {}

    // Adds an entry (its "target" and "connection" feed the counts); returns its number.
    uint64_t add(nlohmann::json entry);
    void connectionAccepted(const std::string& server);
    nlohmann::json toJson() const;
    void clear();

private:
    size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<nlohmann::json> entries_;
    uint64_t next_ = 1;
    uint64_t total_ = 0;
    std::map<std::string, uint64_t> byTarget_;
    std::map<std::string, uint64_t> byConnection_;
    std::map<std::string, uint64_t> accepted_;
    std::map<std::string, uint64_t> faults_;
};

}  // namespace trovel::emulator
