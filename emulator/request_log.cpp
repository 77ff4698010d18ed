// Request log entries and their counts.
#include "emulator/request_log.h"

namespace trovel::emulator {

using nlohmann::json;

// Numbering, counting and storing happen under one lock, so entries_ stays in number order and
// toJson() never sees an entry without its counts. With a capacity of 2, a third add() drops entry
// 1 while total_ reads 3.
uint64_t RequestLog::add(json entry) {
    std::lock_guard lock(mutex_);
    uint64_t seq = next_++;
    ++total_;
    entry["seq"] = seq;
    ++byTarget_[entry.value("target", "")];
    ++byConnection_[entry.value("connection", "")];
    if (entry.contains("fault") && entry["fault"].is_object())
        ++faults_[entry["fault"].value("kind", "")];
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
    return seq;
}

void RequestLog::connectionAccepted(const std::string& server) {
    std::lock_guard lock(mutex_);
    ++accepted_[server];
}

json RequestLog::toJson() const {
    std::lock_guard lock(mutex_);
    json entries = json::array();
    for (const auto& e : entries_) entries.push_back(e);
    return {{"entries", entries},
            {"total", total_},
            {"by_method", byTarget_},
            {"by_connection", byConnection_},
            {"connections_accepted", accepted_},
            {"faults", faults_}};
}

// next_ is left alone, so numbers go on rising across a clear: if the last entry was 7, the next
// one is 8 although total_ starts again at 1.
void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    total_ = 0;
    byTarget_.clear();
    byConnection_.clear();
    faults_.clear();
    accepted_.clear();
}

}  // namespace trovel::emulator
