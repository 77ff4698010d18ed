// The control addresses under /_emulator/: one row per address and method, each served from
// the arguments of the query and the body (JSON or form fields).
#include <string_view>

#include "emulator/oauth.h"
#include "emulator/server.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// A body that opens as JSON is taken as JSON whatever its type says: `curl -d '{...}'` sends
// JSON as a form, and no form field name begins with a brace.
bool looksLikeJson(const std::string& type, const std::string& body) {
    // Compares the beginning only, so a type with a parameter, such as "application/json;
    // charset=utf-8", matches too.
    if (type.rfind("application/json", 0) == 0) return true;
    // Leading blanks are skipped: in "  {}" the first other character is at 2, a brace, so the
    // body is JSON. An empty or blank body finds none and counts as a form.
    size_t first = body.find_first_not_of(" \t\r\n");
    return first != std::string::npos && (body[first] == '{' || body[first] == '[');
}

// One call to a control address.
struct ControlCall {
    Emulator::Impl& impl;
    Emulator::Impl::Exchange& ex;
    // Kept as received beside the parsed args, because feed stores it whole and addFaults parses
    // it itself.
    std::string body;
    bool json = false;  // the body is JSON
    // The query's and the body's arguments together. It starts as an empty object so that lookups
    // and update work even when neither brings any.
    nlohmann::json args = nlohmann::json::object();

    // Gives every argument as text, so the handlers need not care how it was sent: id=12 in a form
    // and {"id": 12} in JSON both give "12". An absent one gives "".
    std::string text(const char* name) const {
        if (!args.contains(name)) return {};
        return args[name].is_string() ? args[name].get<std::string>() : args[name].dump();
    }
    void ok(const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json out = {{"stat", "ok"}};
        out.update(extra);
        impl.respond(ex, jsonAnswer(out));
    }
    void bad(const std::string& message, int status = 400) {
        impl.respond(ex, jsonAnswer({{"stat", "fail"}, {"message", message}}, status));
    }
    // Does what the service's call does, answering its problem when it fails.
    template <typename Fn>
    void done(Fn&& fn, int failStatus = 400) {
        // fn returns whether it succeeded and writes its reason into problem. Exactly one answer
        // goes out either way.
        std::string problem;
        if (!fn(problem)) return bad(problem, failStatus);
        ok();
    }
    // The argument as an id, or nothing (answered as bad) when it is none.
    std::optional<uint64_t> id(const char* what) {
        // stoull throws when there are no digits, as with an absent id, or when the number is too
        // large. Both end in the same answer, and a caller that gets nothing back must not answer
        // again.
        try {
            return std::stoull(text("id"));
        } catch (const std::exception&) {
            bad(std::string("id must be ") + what);
            return std::nullopt;
        }
    }
};

// Form fields arrive as texts; numbers and flags are meant.
json typedFields(json fields) {
    for (auto& [key, value] : fields.items()) {
        // These three are texts by meaning, so a match of "123" must stay a string.
        if (!value.is_string() || key == "match" || key == "kind" || key == "message") continue;
        std::string s = value;
        if (s == "true" || s == "false")
            value = s == "true";
        else if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos)
            value = std::stoll(s);
    }
    return fields;
}

// Takes faults as JSON (one object or an array), as the flag form, or as ordinary arguments, and
// answers with the ids of those added.
void addFaults(ControlCall& c) {
    json values = json::array();
    if (c.json) {
        // With exceptions turned off, a parse error comes back as a discarded value and can be
        // answered as a bad request.
        json v = json::parse(c.body, nullptr, false);
        if (v.is_discarded()) return c.bad("the fault is not valid JSON");
        // A single object is wrapped in an array, so the loop below handles one fault and many
        // alike.
        values = v.is_array() ? v : json::array({v});
    } else if (!c.body.empty() && c.body.find('=') != std::string::npos &&
               c.body.find('&') == std::string::npos) {
        // The flag form, as --fault takes it: kind=status,match=upload.
        std::string error;
        // This form is told by an equals sign without an ampersand, so a form body with just one
        // field is read here too.
        auto f = parseFault(c.body, &error);
        if (!f) return c.bad(error);
        return c.ok({{"ids", {c.impl.faults.add(*f)}}});
    } else {
        values = json::array({c.args});
    }
    // All entries are parsed before the first is added, so one bad entry in an array means that
    // none takes effect.
    std::vector<Fault> parsed;
    for (const auto& v : values) {
        std::string error;
        auto f = parseFault(typedFields(v), &error);
        if (!f) return c.bad(error);
        parsed.push_back(*f);
    }
    json ids = json::array();
    for (auto& f : parsed) ids.push_back(c.impl.faults.add(f));
    c.ok({{"ids", ids}});
}

// An address may have several rows, one for each method it serves differently. The lambdas in the
// table capture nothing, which is what lets them be plain function pointers.
struct ControlRoute {
    std::string_view what;
    std::string_view method;  // "PUT POST" for either
    void (*serve)(ControlCall& c);
};

const ControlRoute kRoutes[] = {
    {"state", "GET",
     [](ControlCall& c) { c.impl.respond(c.ex, jsonAnswer(c.impl.service->stateJson())); }},
    {"log", "GET", [](ControlCall& c) { c.impl.respond(c.ex, jsonAnswer(c.impl.log.toJson())); }},
    {"log", "DELETE",
     [](ControlCall& c) {
         c.impl.log.clear();
         c.ok();
     }},
    {"info", "GET",
     [](ControlCall& c) {
         // Only the consumers' keys are listed, not the whole entries.
         json consumers = json::array();
         for (const auto& consumer : c.impl.service->consumers()) consumers.push_back(consumer.key);
         c.ok({{"plain", c.impl.plainBase},
               {"secure", c.impl.secureBase},
               {"consumer_keys", consumers},
               {"data_dir", c.impl.dataDir.string()},
               {"discard_uploads", c.impl.options.discardUploads},
               {"keep_no_bytes", c.impl.options.keepNoBytes}});
     }},
    {"certificate", "GET",
     [](ControlCall& c) {
         // Sent as plain PEM text and not wrapped in JSON, so the answer can be saved directly as
         // a certificate file.
         c.impl.respond(c.ex, {200, "application/x-pem-file", c.impl.identity.certificatePem});
     }},
    {"faults", "GET",
     [](ControlCall& c) { c.impl.respond(c.ex, jsonAnswer(c.impl.faults.list())); }},
    {"faults", "DELETE",
     [](ControlCall& c) {
         c.impl.faults.clear();
         c.ok();
     }},
    {"faults", "POST", addFaults},
    {"approve", "POST",
     [](ControlCall& c) {
         std::string problem;
         if (!c.impl.service->approve(c.text("oauth_token"), c.text("user"), c.text("Access"),
                                      c.text("Permissions"), &problem))
             return c.bad(problem);
         // A 1.0a token: the verifier, and where the browser would be sent with it.
         if (auto approval = c.impl.service->approvalOf(c.text("oauth_token"))) {
             nlohmann::json extra = {{"verifier", approval->verifier}};
             // "oob" means there is no address to return to, so only the verifier is given.
             // Otherwise the arguments join the callback with "?" or, if it already has a query,
             // with "&": "app/cb?x=1" becomes "app/cb?x=1&oauth_token=...".
             if (approval->callback != "oob")
                 extra["redirect"] =
                     approval->callback +
                     (approval->callback.find('?') == std::string::npos ? "?" : "&") +
                     "oauth_token=" + oauth::percentEncode(c.text("oauth_token")) +
                     "&oauth_verifier=" + approval->verifier;
             return c.ok(extra);
         }
         c.ok();
     }},
    {"deny", "POST",
     [](ControlCall& c) {
         c.done([&](std::string& p) { return c.impl.service->deny(c.text("oauth_token"), &p); });
     }},
    {"revoke", "POST",
     [](ControlCall& c) {
         c.done([&](std::string& p) { return c.impl.service->revoke(c.text("token"), &p); });
     }},
    {"deletegallery", "POST",
     [](ControlCall& c) {
         // When the id is unreadable, c.id has already answered, so nothing more is done here.
         if (auto id = c.id("a gallery id"))
             c.done([&](std::string& p) { return c.impl.service->deleteGallery(*id, &p); }, 404);
     }},
    {"deleteimage", "POST",
     [](ControlCall& c) {
         if (auto id = c.id("an image id"))
             c.done([&](std::string& p) { return c.impl.service->deleteImage(*id, &p); }, 404);
     }},
    {"feed", "PUT POST",
     [](ControlCall& c) {
         {
             // The lock covers only the replacement of the feed and is released before the answer
             // is sent, so a slow client does not hold it.
             std::lock_guard lock(c.impl.feedMutex);
             c.impl.feed = c.body;
         }
         c.ok();
     }},
    {"save", "POST",
     [](ControlCall& c) {
         std::string error;
         // A failed save is answered with 500, as the request itself was not at fault.
         if (!c.impl.service->save(&error)) return c.bad(error, 500);
         c.ok({{"file", c.impl.service->statePath().string()}});
     }},
};

// Looks for the method as a whole word in the list. In "PUT POST", "POST" is found at 4, after a
// space and up to the end, so it fits; "POS" is followed by a T and does not.
bool methodFits(std::string_view methods, const std::string& method) {
    size_t at = methods.find(method);
    return at != std::string_view::npos && (at == 0 || methods[at - 1] == ' ') &&
           (at + method.size() == methods.size() || methods[at + method.size()] == ' ');
}

}  // namespace

void Emulator::Impl::control(Exchange& ex, const std::string& what) {
    ControlCall c{*this, ex, {}};
    if (!readSmallBody(ex, c.body)) return;
    // The query goes in first and the body after it, so the body wins when both name an argument:
    // id=1 in the query and id=2 in the body gives 2.
    for (const auto& [n, v] : oauth::parseForm(rawQuery(ex.req))) c.args[n] = v;
    c.json = looksLikeJson(ex.req.get_header_value("Content-Type"), c.body);
    if (c.json) {
        json v = json::parse(c.body, nullptr, false);
        // Only an object has names to merge. An array, or JSON that does not parse, adds no
        // arguments; addFaults reads the raw body for those cases.
        if (v.is_object()) c.args.update(v);
    } else {
        for (const auto& [n, v] : oauth::parseForm(c.body)) c.args[n] = v;
    }
    // Address and method must both fit, so a known address called with a method it does not serve
    // also ends in the 404 below.
    for (const auto& route : kRoutes)
        if (route.what == what && methodFits(route.method, ex.req.method)) return route.serve(c);
    c.bad("no such control address", 404);
}

}  // namespace trovel::emulator
