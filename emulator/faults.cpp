// Parsing and matching of injected faults.
#include "emulator/faults.h"

namespace trovel::emulator {

using nlohmann::json;

const char* faultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Drop:
            return "drop";
        case FaultKind::Stall:
            return "stall";
        case FaultKind::Delay:
            return "delay";
        case FaultKind::Status:
            return "status";
        case FaultKind::Fail:
            return "fail";
        case FaultKind::Malformed:
            return "malformed";
        case FaultKind::Truncated:
            return "truncated";
        case FaultKind::Lost:
            return "lost";
    }
    return "status";
}

json Fault::toJson() const {
    json out = {{"id", id}, {"match", match}, {"kind", faultKindName(kind)}, {"count", remaining}};
    switch (kind) {
        case FaultKind::Drop:
            out["bytes"] = bytes.value_or(0);
            break;
        case FaultKind::Stall:
            if (bytes) out["bytes"] = *bytes;
            out["ms"] = ms;
            break;
        case FaultKind::Delay:
            out["ms"] = ms;
            break;
        case FaultKind::Status:
            out["status"] = status;
            break;
        case FaultKind::Fail:
            out["code"] = code;
            if (!message.empty()) out["message"] = message;
            break;
        default:
            break;
    }
    if (after) out["after"] = true;
    return out;
}

std::optional<Fault> parseFault(const json& v, std::string* error) {
    auto bad = [&](const std::string& why) -> std::optional<Fault> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!v.is_object()) return bad("a fault is a JSON object");
    Fault f;
    std::string kind = v.value("kind", "");
    static const std::pair<const char*, FaultKind> kinds[] = {
        {"drop", FaultKind::Drop},           {"stall", FaultKind::Stall},
        {"delay", FaultKind::Delay},         {"status", FaultKind::Status},
        {"fail", FaultKind::Fail},           {"malformed", FaultKind::Malformed},
        {"truncated", FaultKind::Truncated}, {"lost", FaultKind::Lost}};
    bool known = false;
    for (const auto& [name, k] : kinds)
        if (kind == name) {
            f.kind = k;
            known = true;
        }
    if (!known)
        return bad("unknown fault kind \"" + kind +
                   "\" (drop, stall, delay, status, fail, malformed, truncated, lost)");
    try {
        f.match = v.value("match", "any");
        if (f.match.empty()) return bad("a fault needs a match");
        // Only an upload has something to lose; elsewhere the kind would mean nothing.
        if (f.kind == FaultKind::Lost && f.match != "upload")
            return bad("a lost fault matches upload only");
        f.remaining = v.value("count", 1);
        if (f.remaining == 0 || f.remaining < -1)
            return bad("count is a positive number, or -1 for always");
        if (v.contains("bytes")) {
            int64_t b = v["bytes"].get<int64_t>();
            if (b < 0) return bad("bytes cannot be negative");
            f.bytes = static_cast<uint64_t>(b);
        }
        f.ms = v.value("ms", 0);
        if (f.ms < 0) return bad("ms cannot be negative");
        f.status = v.value("status", 503);
        if (f.status < 100 || f.status > 599) return bad("status must be an HTTP status");
        f.code = v.value("code", 98);
        f.message = v.value("message", "");
        f.after = v.value("after", false);
    } catch (const json::exception& e) {
        return bad(std::string("a fault field has the wrong type: ") + e.what());
    }
    return f;
}

std::optional<Fault> parseFault(const std::string& text, std::string* error) {
    size_t first = text.find_first_not_of(" \t");
    if (first != std::string::npos && text[first] == '{') {
        json v = json::parse(text, nullptr, false);
        if (v.is_discarded()) {
            if (error) *error = "the fault is not valid JSON";
            return std::nullopt;
        }
        return parseFault(v, error);
    }
    json v = json::object();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            if (error) *error = "expected name=value in \"" + piece + "\"";
            return std::nullopt;
        }
        std::string name = piece.substr(0, eq);
        std::string value = piece.substr(eq + 1);
        bool numeric =
            !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
        if (numeric && name != "match" && name != "message" && name != "kind") {
            try {
                v[name] = std::stoll(value);
            } catch (const std::exception&) {
                if (error) *error = "bad number in \"" + piece + "\"";
                return std::nullopt;
            }
        } else if (value == "true" || value == "false") {
            v[name] = value == "true";
        } else {
            v[name] = value;
        }
        start = end + 1;
    }
    return parseFault(v, error);
}

int FaultSet::add(Fault fault) {
    std::lock_guard lock(mutex_);
    fault.id = nextId_++;
    faults_.push_back(fault);
    return fault.id;
}

void FaultSet::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

json FaultSet::list() const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& f : faults_) out.push_back(f.toJson());
    return out;
}

std::optional<Fault> FaultSet::take(const std::string& target) {
    std::lock_guard lock(mutex_);
    bool api = target.rfind("smugmug.", 0) == 0;
    bool oauthTarget =
        target == "getRequestToken" || target == "getAccessToken" || target == "authorize";
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        bool hit = it->match == target || it->match == "any" || (it->match == "api" && api) ||
                   (it->match == "oauth" && oauthTarget);
        if (!hit) continue;
        Fault f = *it;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

}  // namespace trovel::emulator
