// The kinds of injected fault, one row each, and their parsing and matching.
#include "emulator/faults.h"

#include <algorithm>
#include <cstring>

#include "emulator/pages.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// Turns a described fault into its effect on a request. parseFault() checks the description,
// FaultSet keeps the faults under its mutex, and take() hands a request its own copy. applyFault()
// is then called before and after the service's work. A kind's row may hold an act, which runs at
// the one moment the fault names, and a spoil, which damages a finished answer. Acts touch the
// connection only through FaultedRequest, and once one returns Ended the caller must not answer.
FaultResult answerWith(FaultMoment moment, FaultedRequest& request, Answer& answer,
                       Answer replacement) {
    // An upload answered before the work is taken whole first, as a server that read it would.
    if (moment == FaultMoment::Before) request.skipBody(UINT64_MAX);
    answer = std::move(replacement);
    return FaultResult::Answered;
}

FaultResult drop(const Fault& f, FaultMoment moment, FaultedRequest& request, Answer&) {
    // Without "bytes" none of the body is read before the cut. Afterwards there is no skipping, as
    // the service has done its work.
    if (moment == FaultMoment::Before) request.skipBody(f.bytes.value_or(0));
    request.drop();
    return FaultResult::Ended;
}

FaultResult stall(const Fault& f, FaultMoment moment, FaultedRequest& request, Answer&) {
    // The default is the opposite of drop's: the whole body is taken, and only then does the
    // silence begin.
    if (moment == FaultMoment::Before) request.skipBody(f.bytes.value_or(UINT64_MAX));
    request.stall(f.ms);
    return FaultResult::Ended;
}

FaultResult delay(const Fault& f, FaultMoment, FaultedRequest& request, Answer&) {
    // Proceed lets the request go on as usual after the wait. pause() gives false only when the
    // emulator is stopping, and then the connection is dropped instead.
    if (request.pause(f.ms)) return FaultResult::Proceed;
    request.drop();
    return FaultResult::Ended;
}

// For status 429, ms also sets Retry-After, rounded down but at least 1: 2500 gives 2, while 0 or
// 900 gives 1.
FaultResult status(const Fault& f, FaultMoment moment, FaultedRequest& request, Answer& answer) {
    Answer a{f.status, "text/html", pages::httpError(f.status)};
    // A rate limit says how long to wait, in whole seconds.
    if (f.status == 429)
        a.headers.emplace_back("Retry-After", std::to_string(std::max(1, f.ms / 1000)));
    return answerWith(moment, request, answer, std::move(a));
}

// The HTTP status stays 200; the failure is told only in the JSON body, so a client that looks no
// further than the status will miss it.
FaultResult fail(const Fault& f, FaultMoment moment, FaultedRequest& request, Answer& answer) {
    return answerWith(
        moment, request, answer,
        {200, "application/json", failBody(f.code, f.message, request.method()).dump()});
}

// Starts like a success, but the doubled comma and the bracket closed by a brace make it invalid
// JSON.
FaultResult malformed(const Fault&, FaultMoment moment, FaultedRequest& request, Answer& answer) {
    return answerWith(moment, request, answer,
                      {200, "application/json",
                       "{\"stat\":\"ok\",\"method\":\"" + request.method() + "\",,\"payload\":[}"});
}

void halve(Answer& answer) {
    // A body of 101 bytes is cut to 50. One byte or none is left alone.
    if (answer.body.size() > 1) answer.body.resize(answer.body.size() / 2);
}

}  // namespace

const std::vector<FaultKindRow>& faultKinds() {
    // Static and never changed, so the pointers and references that findFaultKind() and
    // Fault::row() give out stay valid. The fields of a row tell toJson() what to show. A row with
    // neither act nor spoil passes through applyFault() without effect.
    static const std::vector<FaultKindRow> rows = {
        {.name = "drop", .fields = {"bytes"}, .act = drop},
        {.name = "stall", .fields = {"bytes", "ms"}, .act = stall},
        {.name = "delay", .fields = {"ms"}, .act = delay},
        {.name = "status", .fields = {"status", "ms"}, .act = status},
        {.name = "fail", .fields = {"code", "message"}, .act = fail},
        {.name = "malformed", .act = malformed},
        {.name = "truncated", .spoil = halve},
        {.name = "lost", .uploadOnly = true, .fileUpload = false},
    };
    return rows;
}

const FaultKindRow* findFaultKind(const std::string& name) {
    for (const auto& row : faultKinds())
        if (name == row.name) return &row;
    return nullptr;
}

// Called once for each moment with the same fault. With no fault, or at the moment the fault does
// not name, the act is skipped and the result is Proceed.
FaultResult applyFault(const std::optional<Fault>& fault, FaultMoment moment,
                       FaultedRequest& request, Answer& answer) {
    if (!fault) return FaultResult::Proceed;
    const FaultKindRow& row = fault->row();
    FaultMoment its = fault->after ? FaultMoment::After : FaultMoment::Before;
    FaultResult result = FaultResult::Proceed;
    if (row.act && moment == its) result = row.act(*fault, moment, request, answer);
    // Spoiling needs a finished answer, so it waits for After whatever the fault's own "after"
    // says.
    if (result != FaultResult::Ended && row.spoil && moment == FaultMoment::After)
        row.spoil(answer);
    return result;
}

const FaultKindRow& Fault::row() const {
    const FaultKindRow* found = findFaultKind(kind);
    // An unknown kind falls back to the "status" row so that there is always a row to return.
    // parseFault() refuses such kinds, so this matters only for a Fault filled in by hand.
    return found ? *found : *findFaultKind("status");
}

json Fault::toJson() const {
    // "count" shows the uses left, not the number first asked for.
    json out = {{"id", id}, {"match", match}, {"kind", kind}, {"count", remaining}};
    for (const char* field : row().fields) {
        // As a std::string the name is compared by its text; two plain char pointers would be
        // compared by address.
        std::string name = field;
        if (name == "bytes" && bytes) out["bytes"] = *bytes;
        if (name == "ms") out["ms"] = ms;
        if (name == "status") out["status"] = status;
        if (name == "code") out["code"] = code;
        if (name == "message" && !message.empty()) out["message"] = message;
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
    // A missing kind or one that is not text becomes "", which matches no row and gets the error
    // listing the known kinds.
    f.kind = v.contains("kind") && v["kind"].is_string() ? v["kind"].get<std::string>() : "";
    const FaultKindRow* row = findFaultKind(f.kind);
    if (!row) {
        std::string names;
        for (const auto& r : faultKinds())
            names += (names.empty() ? "" : ", ") + std::string(r.name);
        return bad("unknown fault kind \"" + f.kind + "\" (" + names + ")");
    }
    // value() and get() throw when a field has the wrong type; the catch below turns that into an
    // ordinary error message.
    try {
        f.match = v.value("match", "any");
        if (f.match.empty()) return bad("a fault needs a match");
        // Only an upload has something to lose; elsewhere the kind would mean nothing.
        if (row->uploadOnly && f.match != "upload")
            return bad(std::string("a ") + row->name + " fault matches upload only");
        f.remaining = v.value("count", 1);
        // take() counts down only values above 0, so a stored 0 would never run out; it is refused
        // here.
        if (f.remaining == 0 || f.remaining < -1)
            return bad("count is a positive number, or -1 for always");
        if (v.contains("bytes")) {
            int64_t b = v["bytes"].get<int64_t>();
            // Must come before the cast, which would turn -1 into the largest uint64_t.
            if (b < 0) return bad("bytes cannot be negative");
            f.bytes = static_cast<uint64_t>(b);
        }
        f.ms = v.value("ms", 0);
        if (f.ms < 0) return bad("ms cannot be negative");
        f.status = v.value("status", 503);
        if (f.status < 100 || f.status > 599) return bad("status must be an HTTP status");
        f.code = v.value("code", codes::kServiceUnavailable);
        f.message = v.value("message", "");
        f.after = v.value("after", false);
    } catch (const json::exception& e) {
        return bad(std::string("a fault field has the wrong type: ") + e.what());
    }
    return f;
}

// Accepts two forms: a JSON object, or pairs such as "kind=status,status=503,count=2", which are
// gathered into a JSON object so that both go through the same checks.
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
        // Each comma ends a pair, so a message containing one must be given in the JSON form.
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        // Only the first "=" splits the pair; later ones belong to the value.
        size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            if (error) *error = "expected name=value in \"" + piece + "\"";
            return std::nullopt;
        }
        std::string name = piece.substr(0, eq);
        std::string value = piece.substr(eq + 1);
        // Looks only at which characters occur, so a lone "-" passes here and is then caught as a
        // bad number when stoll throws.
        bool numeric =
            !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
        // These three stay text even when they are all digits: "message=404" must not become a
        // number, or parseFault() would reject its type.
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
        // After the last pair this is past the end of the text, which ends the loop. A single
        // trailing comma is accepted for the same reason.
        start = end + 1;
    }
    return parseFault(v, error);
}

int FaultSet::add(Fault fault) {
    std::lock_guard lock(mutex_);
    // Any id the caller put in is replaced, so ids are unique within the set.
    fault.id = nextId_++;
    faults_.push_back(fault);
    return fault.id;
}

void FaultSet::clear() {
    std::lock_guard lock(mutex_);
    // The id counter is not reset, so a fault added later never gets the id of a cleared one.
    faults_.clear();
}

json FaultSet::list() const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& f : faults_) out.push_back(f.toJson());
    return out;
}

// The earliest added fault that matches wins, and only its count goes down. Search and countdown
// share one lock, so two requests cannot both take the last use.
std::optional<Fault> FaultSet::take(const std::string& target) {
    std::lock_guard lock(mutex_);
    // "api" stands for any target beginning with "smugmug.", and "oauth" for the three sign-in
    // targets below.
    bool api = target.rfind("smugmug.", 0) == 0;
    bool oauthTarget =
        target == "getRequestToken" || target == "getAccessToken" || target == "authorize";
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        bool hit = it->match == target || it->match == "any" || (it->match == "api" && api) ||
                   (it->match == "oauth" && oauthTarget);
        if (!hit) continue;
        // Copied first, because erase() makes the iterator invalid. The copy keeps the count from
        // before this use: with a count of 2, the first request sees 2 and the second sees 1,
        // after which the fault is gone.
        Fault f = *it;
        // A count of -1 is never above 0, so it is neither lowered nor removed.
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

}  // namespace trovel::emulator
