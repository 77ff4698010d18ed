// The emulated service: state, strict OAuth checks, API methods and upload bookkeeping.
#include "emulator/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include "emulator/digest.h"
#include "platform/log.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

constexpr uint64_t kDefaultFileSizeLimit = 50ull * 1024 * 1024;
constexpr uint64_t kDefaultVideoSizeLimit = 1024ull * 1024 * 1024;
constexpr size_t kGalleryImageLimit = 5000;

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<uint64_t> parseU64(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<double> parseDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        size_t used = 0;
        double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> parseBool(const std::string& text) {
    std::string t = lower(text);
    if (t == "true" || t == "1" || t == "yes") return true;
    if (t == "false" || t == "0" || t == "no") return false;
    return std::nullopt;
}

std::string niceName(const std::string& name) {
    std::string out;
    bool dash = false;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            if (dash && !out.empty()) out += '-';
            out += static_cast<char>(c);
            dash = false;
        } else {
            dash = true;
        }
    }
    return out.empty() ? "Gallery" : out;
}

int permissionLevel(const std::string& permissions) {
    if (permissions == "Modify") return 3;
    if (permissions == "Add") return 2;
    if (permissions == "Read") return 1;
    return 0;
}

std::string paramValue(const oauth::ParamList& params, const std::string& name) {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return {};
}

bool hasParam(const oauth::ParamList& params, const std::string& name) {
    for (const auto& [n, v] : params)
        if (n == name) return true;
    return false;
}

std::optional<std::string> header(const HeaderList& headers, const std::string& name) {
    std::string wanted = lower(name);
    for (const auto& [n, v] : headers)
        if (lower(n) == wanted) return v;
    return std::nullopt;
}

bool isMovieName(const std::string& name) {
    static const std::set<std::string> endings = {"mov", "mp4", "m4v",  "avi", "mpg", "mpeg",
                                                  "3gp", "mts", "m2ts", "wmv", "mkv", "dv"};
    size_t dot = name.rfind('.');
    return dot != std::string::npos && endings.count(lower(name.substr(dot + 1)));
}

struct Missing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

json demoFixture() {
    return json::parse(R"({
  "accounts": [{
    "id": 1001, "Name": "Demo User", "NickName": "demo",
    "AccountType": "Pro", "AccountStatus": "Active",
    "FileSizeLimit": 52428800, "VideoSizeLimit": 1073741824, "SmugVault": false,
    "categories": [
      {"id": 0, "Name": "Other", "NiceName": "Other", "Type": "SmugMug"},
      {"id": 3, "Name": "Family", "NiceName": "Family", "Type": "SmugMug"},
      {"id": 10, "Name": "Travel", "NiceName": "Travel", "Type": "SmugMug"}
    ],
    "subcategories": [
      {"id": 501, "Name": "Holidays", "NiceName": "Holidays", "CategoryID": 3},
      {"id": 502, "Name": "Europe", "NiceName": "Europe", "CategoryID": 10}
    ],
    "galleries": [
      {"id": 2001, "Key": "xCXXu", "Title": "My Birthday 2008", "CategoryID": 3},
      {"id": 2002, "Key": "Qw3rT", "Title": "Christmas", "CategoryID": 3, "SubCategoryID": 501},
      {"id": 2003, "Key": "Zx9Lp", "Title": "Paris", "CategoryID": 10, "SubCategoryID": 502},
      {"id": 2004, "Key": "Hh7Yd", "Title": "Unsorted", "CategoryID": 0, "Public": false}
    ],
    "themes": [
      {"id": 24, "Name": "SmugMug Classic", "Type": "smugmug"},
      {"id": 25, "Name": "SmugMug Dark", "Type": "smugmug"}
    ],
    "templates": [{"id": 2, "Name": "smugmug default"}],
    "sharegroups": [
      {"id": 3001, "Tag": "yZl6Z52YFiyc", "Name": "Family Photos",
       "Description": "Photos for the family", "AlbumIDs": [2001]}
    ]
  }]
})");
}

}  // namespace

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

json failBody(int code, const std::string& message, const std::string& method) {
    json body = {{"stat", "fail"},
                 {"code", code},
                 {"message", message.empty() ? standardMessage(code) : message}};
    if (!method.empty()) body["method"] = method;
    return body;
}

Service::Service(ServiceOptions options) : options_(std::move(options)) {}

void Service::setPlainBase(std::string base) {
    std::lock_guard lock(mutex_);
    plainBase_ = std::move(base);
}

std::string Service::plainBase() const {
    std::lock_guard lock(mutex_);
    return plainBase_;
}

std::vector<Consumer> Service::consumers() const {
    std::lock_guard lock(mutex_);
    std::vector<Consumer> out;
    for (const auto& c : state_["consumers"])
        out.push_back({c["key"].get<std::string>(), c["secret"].get<std::string>(),
                       c["name"].get<std::string>()});
    return out;
}

uint64_t Service::nextId() {
    uint64_t id = state_["next_id"].get<uint64_t>();
    state_["next_id"] = id + 1;
    return id;
}

bool Service::load(std::string* error) {
    json source;
    try {
        std::error_code ec;
        if (options_.saveState && std::filesystem::exists(statePath(), ec)) {
            std::ifstream in(statePath());
            source = json::parse(in);
            TROVEL_LOG_INFO("Loaded saved state from %@", statePath().string());
        } else if (!options_.fixture.is_null()) {
            source = options_.fixture;
        } else {
            source = demoFixture();
        }
    } catch (const std::exception& e) {
        if (error) *error = std::string("cannot read the saved state: ") + e.what();
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!normalize(source, error)) return false;
    state_ = std::move(source);
    if (options_.saveState) {
        std::string saveError;
        if (!save(&saveError)) TROVEL_LOG_WARN("Cannot save state: %@", saveError);
    }
    return true;
}

bool Service::normalize(json& s, std::string* error) {
    try {
        if (!s.is_object()) throw Missing("the fixture is not a JSON object");
        if (!s.contains("accounts") || !s["accounts"].is_array() || s["accounts"].empty())
            throw Missing("the fixture has no \"accounts\" array");
        uint64_t maxId = 1000;
        auto seeId = [&](uint64_t id) { maxId = std::max(maxId, id); };
        // Ids the fixture leaves out are handed out after every id it names.
        std::vector<json*> needIds;
        auto idOf = [&](json& o) {
            if (o.contains("id")) {
                if (!o["id"].is_number_unsigned() && !o["id"].is_number_integer())
                    throw Missing("an \"id\" is not a number: " + o.dump());
                if (o["id"].get<int64_t>() < 0) throw Missing("an \"id\" is negative");
                seeId(o["id"].get<uint64_t>());
            } else {
                needIds.push_back(&o);
            }
        };
        auto text = [](json& o, const char* key, const std::string& fallback) {
            if (!o.contains(key) || o[key].is_null()) o[key] = fallback;
            if (!o[key].is_string()) throw Missing(std::string("\"") + key + "\" must be a text");
        };
        auto flag = [](json& o, const char* key, bool fallback) {
            if (!o.contains(key)) o[key] = fallback;
            if (!o[key].is_boolean())
                throw Missing(std::string("\"") + key + "\" must be true or false");
        };
        auto number = [](json& o, const char* key, uint64_t fallback) {
            if (!o.contains(key)) o[key] = fallback;
            if (!o[key].is_number_unsigned() &&
                !(o[key].is_number_integer() && o[key].get<int64_t>() >= 0))
                throw Missing(std::string("\"") + key + "\" must be a number");
        };
        auto list = [](json& o, const char* key) {
            if (!o.contains(key)) o[key] = json::array();
            if (!o[key].is_array()) throw Missing(std::string("\"") + key + "\" must be an array");
        };
        std::set<std::string> nicks;
        json tokens = s.contains("access_tokens") ? s["access_tokens"] : json::array();
        if (!tokens.is_array()) throw Missing("\"access_tokens\" must be an array");
        for (auto& a : s["accounts"]) {
            if (!a.is_object()) throw Missing("an account is not an object");
            if (!a.contains("NickName") || !a["NickName"].is_string() ||
                a["NickName"].get<std::string>().empty())
                throw Missing("an account has no \"NickName\"");
            std::string nick = a["NickName"];
            if (!nicks.insert(lower(nick)).second) throw Missing("two accounts are named " + nick);
            idOf(a);
            text(a, "Name", nick);
            text(a, "AccountType", "Pro");
            text(a, "AccountStatus", "Active");
            number(a, "FileSizeLimit", kDefaultFileSizeLimit);
            number(a, "VideoSizeLimit", kDefaultVideoSizeLimit);
            flag(a, "SmugVault", false);
            bool hadCategories = a.contains("categories");
            list(a, "categories");
            if (!hadCategories) a["categories"] = demoFixture()["accounts"][0]["categories"];
            bool hasOther = false;
            for (auto& c : a["categories"]) {
                if (!c.is_object() || !c.contains("Name") || !c["Name"].is_string())
                    throw Missing("a category has no \"Name\"");
                idOf(c);
                if (c.contains("id") && c["id"] == 0) hasOther = true;
                text(c, "NiceName", niceName(c["Name"]));
                text(c, "Type", c.contains("id") && c["id"] == 0 ? "SmugMug" : "User");
            }
            // The service always has the category "Other" with id 0.
            if (!hasOther)
                a["categories"].insert(
                    a["categories"].begin(),
                    json{{"id", 0}, {"Name", "Other"}, {"NiceName", "Other"}, {"Type", "SmugMug"}});
            list(a, "subcategories");
            for (auto& c : a["subcategories"]) {
                if (!c.is_object() || !c.contains("Name") || !c["Name"].is_string())
                    throw Missing("a subcategory has no \"Name\"");
                idOf(c);
                text(c, "NiceName", niceName(c["Name"]));
                number(c, "CategoryID", 0);
            }
            list(a, "themes");
            if (a["themes"].empty()) a["themes"] = demoFixture()["accounts"][0]["themes"];
            for (auto& t : a["themes"]) {
                if (!t.is_object()) throw Missing("a theme is not an object");
                idOf(t);
                text(t, "Name", "Theme");
                text(t, "Type", "user");
            }
            list(a, "templates");
            if (a["templates"].empty()) a["templates"] = demoFixture()["accounts"][0]["templates"];
            for (auto& t : a["templates"]) {
                if (!t.is_object()) throw Missing("a template is not an object");
                idOf(t);
                text(t, "Name", "Template");
            }
            list(a, "galleries");
            for (auto& g : a["galleries"]) {
                if (!g.is_object() || !g.contains("Title") || !g["Title"].is_string())
                    throw Missing("a gallery has no \"Title\"");
                idOf(g);
                text(g, "Key", randomAlnum(5));
                number(g, "CategoryID", 0);
                number(g, "SubCategoryID", 0);
                text(g, "Description", "");
                text(g, "Keywords", "");
                text(g, "NiceName", niceName(g["Title"]));
                flag(g, "Public", true);
                text(g, "Password", "");
                text(g, "PasswordHint", "");
                flag(g, "SquareThumbs", false);
                number(g, "ThemeID", 0);
                number(g, "AlbumTemplateID", 0);
                list(g, "images");
                for (auto& img : g["images"]) {
                    if (!img.is_object()) throw Missing("an image is not an object");
                    idOf(img);
                    text(img, "Key", randomAlnum(7));
                    text(img, "FileName", "");
                    text(img, "Caption", "");
                    text(img, "Keywords", "");
                    text(img, "Title", "");
                    text(img, "MD5Sum", "");
                    text(img, "StoredFile", "");
                    text(img, "ContentType", "image/jpeg");
                    number(img, "Size", 0);
                    number(img, "Revision", 1);
                    flag(img, "Hidden", false);
                    flag(img, "Movie", false);
                    if (!img.contains("Headers")) img["Headers"] = json::object();
                }
            }
            list(a, "sharegroups");
            for (auto& sg : a["sharegroups"]) {
                if (!sg.is_object() || !sg.contains("Name") || !sg["Name"].is_string())
                    throw Missing("a sharegroup has no \"Name\"");
                idOf(sg);
                text(sg, "Tag", randomAlnum(12));
                text(sg, "Description", "");
                flag(sg, "Passworded", false);
                text(sg, "Password", "");
                text(sg, "PasswordHint", "");
                list(sg, "AlbumIDs");
            }
            if (a.contains("tokens")) {
                if (!a["tokens"].is_array()) throw Missing("\"tokens\" must be an array");
                for (auto& t : a["tokens"]) {
                    if (!t.is_object() || !t.contains("Token") || !t.contains("Secret") ||
                        !t["Token"].is_string() || !t["Secret"].is_string())
                        throw Missing("a token needs \"Token\" and \"Secret\" texts");
                    json entry = {{"token", t["Token"]},
                                  {"secret", t["Secret"]},
                                  {"consumer_key", t.value("ConsumerKey", "")},
                                  {"Access", t.value("Access", "Full")},
                                  {"Permissions", t.value("Permissions", "Modify")},
                                  {"revoked", false},
                                  {"nick", nick}};
                    tokens.push_back(entry);
                }
                a.erase("tokens");
            }
        }
        for (json* o : needIds) (*o)["id"] = ++maxId;
        // Cross references, now that every id is known.
        for (auto& a : s["accounts"]) {
            std::set<uint64_t> cats, galleries;
            std::map<uint64_t, uint64_t> subOf;
            for (auto& c : a["categories"]) cats.insert(c["id"].get<uint64_t>());
            for (auto& c : a["subcategories"]) {
                if (!cats.count(c["CategoryID"].get<uint64_t>()))
                    throw Missing("subcategory " + c["Name"].get<std::string>() +
                                  " names an unknown category");
                subOf[c["id"].get<uint64_t>()] = c["CategoryID"].get<uint64_t>();
            }
            for (auto& g : a["galleries"]) {
                galleries.insert(g["id"].get<uint64_t>());
                if (!cats.count(g["CategoryID"].get<uint64_t>()))
                    throw Missing("gallery " + g["Title"].get<std::string>() +
                                  " names an unknown category");
                uint64_t sub = g["SubCategoryID"].get<uint64_t>();
                if (sub && (!subOf.count(sub) || subOf[sub] != g["CategoryID"].get<uint64_t>()))
                    throw Missing("gallery " + g["Title"].get<std::string>() +
                                  " names a subcategory outside its category");
            }
            for (auto& sg : a["sharegroups"])
                for (auto& id : sg["AlbumIDs"])
                    if (!id.is_number() || !galleries.count(id.get<uint64_t>()))
                        throw Missing("sharegroup " + sg["Name"].get<std::string>() +
                                      " names an unknown gallery");
        }
        // Tokens refer to their account by id once loaded.
        for (auto& t : tokens) {
            if (t.contains("nick")) {
                for (auto& a : s["accounts"])
                    if (a["NickName"] == t["nick"]) t["user_id"] = a["id"];
                t.erase("nick");
            }
            if (!t.contains("user_id")) throw Missing("a token names no account");
        }
        s["access_tokens"] = tokens;
        uint64_t next = s.value("next_id", uint64_t{0});
        s["next_id"] = std::max<uint64_t>(next, maxId + 1);

        // Consumers: those named on the command line and in the state; a demo pair only when
        // none is named anywhere.
        json consumers = json::array();
        for (const auto& c : options_.consumers)
            consumers.push_back({{"key", c.key},
                                 {"secret", c.secret},
                                 {"name", c.name.empty() ? "Trovel" : c.name},
                                 {"demo", false}});
        json demo;
        if (s.contains("consumers")) {
            if (!s["consumers"].is_array()) throw Missing("\"consumers\" must be an array");
            for (auto& c : s["consumers"]) {
                if (!c.is_object() || !c.contains("key") || !c.contains("secret"))
                    throw Missing("a consumer needs \"key\" and \"secret\"");
                if (c.value("demo", false)) {
                    demo = c;
                    continue;
                }
                consumers.push_back({{"key", c["key"]},
                                     {"secret", c["secret"]},
                                     {"name", c.value("name", "Trovel")},
                                     {"demo", false}});
            }
        }
        demoConsumer_ = consumers.empty();
        if (demoConsumer_) {
            if (demo.is_null())
                demo = {{"key", randomAlnum(32)},
                        {"secret", randomHex(32)},
                        {"name", "Trovel (demo)"},
                        {"demo", true}};
            consumers.push_back(demo);
        }
        s["consumers"] = consumers;
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string("unusable fixture: ") + e.what();
        return false;
    }
}

json* Service::account(int64_t userId) {
    for (auto& a : state_["accounts"])
        if (a["id"].get<int64_t>() == userId) return &a;
    return nullptr;
}

const json* Service::account(int64_t userId) const {
    for (const auto& a : state_["accounts"])
        if (a["id"].get<int64_t>() == userId) return &a;
    return nullptr;
}

const json* Service::accountByNick(const std::string& nick) const {
    for (const auto& a : state_["accounts"])
        if (lower(a["NickName"].get<std::string>()) == lower(nick)) return &a;
    return nullptr;
}

json* Service::gallery(json& a, uint64_t albumId) {
    for (auto& g : a["galleries"])
        if (g["id"].get<uint64_t>() == albumId) return &g;
    return nullptr;
}

json* Service::moveImage(json& from, json& to, uint64_t imageId) {
    auto& images = from["images"];
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i]["id"] != imageId) continue;
        to["images"].push_back(images[i]);
        images.erase(i);
        return &to["images"].back();
    }
    return nullptr;
}

std::pair<json*, json*> Service::image(json& a, uint64_t imageId) {
    for (auto& g : a["galleries"])
        for (auto& img : g["images"])
            if (img["id"].get<uint64_t>() == imageId) return {&g, &img};
    return {nullptr, nullptr};
}

void Service::changed() {
    if (!options_.saveState) return;
    std::string error;
    if (!save(&error)) TROVEL_LOG_WARN("Cannot save state: %@", error);
}

bool Service::save(std::string* error) {
    // Written whole to a private file, then renamed over the old one, so a crash leaves
    // either the old or the new state.
    std::error_code ec;
    std::filesystem::create_directories(options_.dataDir, ec);
    auto target = statePath();
    auto temp = target;
    temp += ".tmp";
    std::string text = state_.dump(2);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot write " + temp.string();
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            if (error) *error = "cannot write " + temp.string();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        if (error) *error = "cannot rename " + temp.string();
        return false;
    }
    return true;
}

Auth Service::verify(const SignedRequest& r, TokenUse use) {
    Auth auth;
    auto fail = [&](int code, std::string message) {
        auth.failure = {code, std::move(message)};
        return auth;
    };

    // The OAuth members travel in the Authorization header (taking precedence) or among the
    // query and form parameters.
    oauth::ParamList oauthParams;
    oauth::ParamList signed_ = r.query;
    signed_.insert(signed_.end(), r.form.begin(), r.form.end());
    std::optional<oauth::ParamList> fromHeader;
    if (!r.authorization.empty()) {
        fromHeader = oauth::parseAuthorizationHeader(r.authorization);
        std::string scheme =
            lower(r.authorization.substr(0, std::min<size_t>(5, r.authorization.size())));
        if (!fromHeader && scheme == "oauth")
            return fail(codes::kInvalidSignature,
                        "invalid signature (unreadable Authorization header)");
    }
    std::string signature;
    bool haveSignature = false;
    if (fromHeader) {
        std::set<std::string> seen;
        for (const auto& [name, value] : *fromHeader) {
            if (name == "realm") continue;
            if (!seen.insert(name).second)
                return fail(codes::kInvalidSignature,
                            "invalid signature (" + name + " given twice)");
            if (name == "oauth_signature") {
                signature = value;
                haveSignature = true;
                continue;
            }
            oauthParams.emplace_back(name, value);
            signed_.emplace_back(name, value);
        }
    } else {
        oauth::ParamList withoutSignature;
        for (const auto& [name, value] : signed_) {
            if (name == "oauth_signature") {
                signature = value;
                haveSignature = true;
                continue;
            }
            if (name.rfind("oauth_", 0) == 0) oauthParams.emplace_back(name, value);
            withoutSignature.emplace_back(name, value);
        }
        signed_ = std::move(withoutSignature);
    }

    if (hasParam(oauthParams, "oauth_version") && paramValue(oauthParams, "oauth_version") != "1.0")
        return fail(codes::kUnsupportedVersion,
                    "unsupported OAuth version (" + paramValue(oauthParams, "oauth_version") + ")");
    std::string method = paramValue(oauthParams, "oauth_signature_method");
    bool plaintext = method == "PLAINTEXT" && r.secure;
    if (method != "HMAC-SHA1" && !plaintext)
        return fail(codes::kUnsupportedSignatureMethod,
                    method.empty() ? "unsupported signature method (none given)"
                                   : "unsupported signature method (" + method + ")");

    std::lock_guard lock(mutex_);
    std::string consumerKey = paramValue(oauthParams, "oauth_consumer_key");
    const json* consumer = nullptr;
    for (const auto& c : state_["consumers"])
        if (!consumerKey.empty() && c["key"] == consumerKey) consumer = &c;
    if (!consumer)
        return fail(codes::kInvalidConsumerKey, consumerKey.empty()
                                                    ? "invalid consumer key (none given)"
                                                    : "invalid consumer key");
    auth.consumerKey = consumerKey;
    auth.consumerName = (*consumer)["name"];

    std::string timestampText = paramValue(oauthParams, "oauth_timestamp");
    auto timestamp = parseU64(timestampText);
    int64_t now = nowSeconds();
    if (!timestamp)
        return fail(codes::kExpiredTimestamp, "expired timestamp (missing or not a number)");
    int64_t skew = static_cast<int64_t>(*timestamp) - now;
    if (std::llabs(skew) > options_.timestampWindowSeconds)
        return fail(codes::kExpiredTimestamp,
                    "expired timestamp (" + std::to_string(skew) + " seconds off)");
    std::string nonce = paramValue(oauthParams, "oauth_nonce");
    if (nonce.empty()) return fail(codes::kInvalidNonce, "invalid nonce (none given)");

    std::string tokenSecret;
    std::string token = paramValue(oauthParams, "oauth_token");
    if (use == TokenUse::AccessToken) {
        auto it = requestTokens_.find(token);
        if (token.empty() || it == requestTokens_.end())
            return fail(codes::kInvalidToken, "invalid token (unknown request token)");
        RequestToken& rt = it->second;
        if (rt.consumerKey != consumerKey)
            return fail(codes::kInvalidToken, "invalid token (issued to another application)");
        if (now - rt.created > options_.requestTokenLifetimeSeconds) {
            requestTokens_.erase(it);
            return fail(codes::kInvalidToken, "expired token (request tokens live 5 minutes)");
        }
        if (rt.state == RequestToken::State::Pending)
            return fail(codes::kInvalidToken, "invalid token (not approved)");
        if (rt.state == RequestToken::State::Denied)
            return fail(codes::kInvalidToken, "invalid token (access denied by the user)");
        if (rt.state == RequestToken::State::Used)
            return fail(codes::kInvalidToken, "invalid token (already used)");
        tokenSecret = rt.secret;
        auth.token = token;
        auth.userId = rt.userId;
        auth.access = rt.access;
        auth.permissions = rt.permissions;
    } else if ((use == TokenUse::Api || use == TokenUse::Upload) && !token.empty()) {
        const json* found = nullptr;
        for (const auto& t : state_["access_tokens"])
            if (t["token"] == token) found = &t;
        if (!found) {
            if (requestTokens_.count(token))
                return fail(codes::kInvalidToken,
                            "invalid token (a request token, not an access token)");
            return fail(codes::kInvalidToken, "invalid token (unknown)");
        }
        if ((*found)["revoked"].get<bool>())
            return fail(codes::kInvalidToken, "invalid token (revoked)");
        std::string owner = (*found)["consumer_key"];
        if (!owner.empty() && owner != consumerKey)
            return fail(codes::kInvalidToken, "invalid token (issued to another application)");
        tokenSecret = (*found)["secret"];
        auth.token = token;
        auth.userId = (*found)["user_id"].get<int64_t>();
        auth.access = (*found)["Access"];
        auth.permissions = (*found)["Permissions"];
        if (!account(auth.userId))
            return fail(codes::kInvalidToken, "invalid token (no such account)");
    }

    if (!haveSignature) return fail(codes::kInvalidSignature, "invalid signature (none given)");
    std::string consumerSecret = (*consumer)["secret"];
    std::string expected;
    if (plaintext) {
        expected = oauth::signingKey(consumerSecret, tokenSecret);
    } else {
        std::string base = oauth::signatureBaseString(
            r.httpMethod, oauth::baseStringUri(r.scheme, r.host, r.path), signed_);
        expected = oauth::hmacSha1Signature(base, consumerSecret, tokenSecret);
        if (!sameSecret(expected, signature)) {
            TROVEL_LOG_DEBUG("Signature mismatch; base string %@", base);
            return fail(codes::kInvalidSignature, "invalid signature");
        }
    }
    if (!sameSecret(expected, signature))
        return fail(codes::kInvalidSignature, "invalid signature");

    // A nonce is spent only by a request that is otherwise good, so a forged request cannot
    // block a real one.
    std::string nonceKey = consumerKey + "&" + nonce;
    if (nonces_.count(nonceKey)) return fail(codes::kInvalidNonce, "invalid nonce (already used)");
    nonces_[nonceKey] = static_cast<int64_t>(*timestamp);
    if (++nonceInserts_ % 1024 == 0) {
        for (auto it = nonces_.begin(); it != nonces_.end();) {
            if (it->second < now - int64_t{2} * options_.timestampWindowSeconds)
                it = nonces_.erase(it);
            else
                ++it;
        }
    }
    return auth;
}

std::string Service::issueRequestToken(const Auth& auth) {
    std::lock_guard lock(mutex_);
    int64_t now = nowSeconds();
    for (auto it = requestTokens_.begin(); it != requestTokens_.end();) {
        if (now - it->second.created > options_.requestTokenLifetimeSeconds)
            it = requestTokens_.erase(it);
        else
            ++it;
    }
    std::string token = randomHex(32);
    RequestToken rt;
    rt.secret = randomHex(64);
    rt.consumerKey = auth.consumerKey;
    rt.created = now;
    requestTokens_[token] = rt;
    return "oauth_token=" + oauth::percentEncode(token) +
           "&oauth_token_secret=" + oauth::percentEncode(rt.secret);
}

std::string Service::issueAccessToken(const Auth& auth) {
    std::lock_guard lock(mutex_);
    auto it = requestTokens_.find(auth.token);
    if (it != requestTokens_.end()) it->second.state = RequestToken::State::Used;
    std::string token = randomHex(32);
    std::string secret = randomHex(64);
    state_["access_tokens"].push_back({{"token", token},
                                       {"secret", secret},
                                       {"consumer_key", auth.consumerKey},
                                       {"user_id", auth.userId},
                                       {"Access", auth.access},
                                       {"Permissions", auth.permissions},
                                       {"revoked", false}});
    changed();
    return "oauth_token=" + oauth::percentEncode(token) +
           "&oauth_token_secret=" + oauth::percentEncode(secret);
}

std::optional<std::string> Service::requestTokenApplication(const std::string& token,
                                                            std::string* problem) {
    std::lock_guard lock(mutex_);
    auto it = requestTokens_.find(token);
    if (token.empty() || it == requestTokens_.end()) {
        if (problem) *problem = "This authorisation request is unknown.";
        return std::nullopt;
    }
    if (nowSeconds() - it->second.created > options_.requestTokenLifetimeSeconds) {
        if (problem) *problem = "This authorisation request has expired.";
        return std::nullopt;
    }
    if (it->second.state == RequestToken::State::Used) {
        if (problem) *problem = "This authorisation request has already been used.";
        return std::nullopt;
    }
    for (const auto& c : state_["consumers"])
        if (c["key"] == it->second.consumerKey) return c["name"].get<std::string>();
    return std::string("an application");
}

bool Service::approve(const std::string& token, const std::string& user, const std::string& access,
                      const std::string& permissions, std::string* problem) {
    std::lock_guard lock(mutex_);
    auto it = requestTokens_.find(token);
    if (token.empty() || it == requestTokens_.end()) {
        if (problem) *problem = "unknown request token";
        return false;
    }
    if (nowSeconds() - it->second.created > options_.requestTokenLifetimeSeconds) {
        if (problem) *problem = "expired request token";
        return false;
    }
    if (it->second.state == RequestToken::State::Used) {
        if (problem) *problem = "request token already used";
        return false;
    }
    const json* a = nullptr;
    if (user.empty()) {
        a = &state_["accounts"][0];
    } else {
        a = accountByNick(user);
        if (!a) {
            if (auto id = parseU64(user)) a = account(static_cast<int64_t>(*id));
        }
    }
    if (!a) {
        if (problem) *problem = "unknown user " + user;
        return false;
    }
    std::string acc = access.empty() ? "Full" : access;
    std::string perm = permissions.empty() ? "Modify" : permissions;
    if (acc != "Public" && acc != "Full") {
        if (problem) *problem = "Access must be Public or Full";
        return false;
    }
    if (!permissionLevel(perm)) {
        if (problem) *problem = "Permissions must be Read, Add or Modify";
        return false;
    }
    it->second.state = RequestToken::State::Approved;
    it->second.userId = (*a)["id"].get<int64_t>();
    it->second.access = acc;
    it->second.permissions = perm;
    return true;
}

bool Service::deny(const std::string& token, std::string* problem) {
    std::lock_guard lock(mutex_);
    auto it = requestTokens_.find(token);
    if (token.empty() || it == requestTokens_.end()) {
        if (problem) *problem = "unknown request token";
        return false;
    }
    if (it->second.state != RequestToken::State::Used)
        it->second.state = RequestToken::State::Denied;
    return true;
}

bool Service::revoke(const std::string& accessToken, std::string* problem) {
    std::lock_guard lock(mutex_);
    for (auto& t : state_["access_tokens"]) {
        if (t["token"] == accessToken) {
            t["revoked"] = true;
            changed();
            return true;
        }
    }
    if (problem) *problem = "unknown access token";
    return false;
}

bool Service::deleteGallery(uint64_t albumId, std::string* problem) {
    std::lock_guard lock(mutex_);
    for (auto& a : state_["accounts"]) {
        auto& galleries = a["galleries"];
        for (auto it = galleries.begin(); it != galleries.end(); ++it) {
            if ((*it).value("id", uint64_t{0}) != albumId) continue;
            galleries.erase(it);
            changed();
            return true;
        }
    }
    if (problem) *problem = "no gallery with that id";
    return false;
}

std::vector<std::string> Service::accountNickNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : state_["accounts"]) out.push_back(a["NickName"]);
    return out;
}

std::string Service::galleryUrl(const json& g) const {
    return plainBase_ + "/gallery/" + std::to_string(g["id"].get<uint64_t>()) + "_" +
           g["Key"].get<std::string>();
}

std::string Service::imageUrl(const json& g, const json& img) const {
    return galleryUrl(g) + "/" + std::to_string(img["id"].get<uint64_t>()) + "_" +
           img["Key"].get<std::string>();
}

json Service::galleryPayload(const json& a, const json& g, bool heavy,
                             const std::string& extras) const {
    json out = {{"id", g["id"]}, {"Key", g["Key"]}, {"Title", g["Title"]}};
    uint64_t catId = g["CategoryID"];
    for (const auto& c : a["categories"])
        if (c["id"] == catId) out["Category"] = {{"id", c["id"]}, {"Name", c["Name"]}};
    uint64_t subId = g["SubCategoryID"];
    if (subId)
        for (const auto& c : a["subcategories"])
            if (c["id"] == subId) out["SubCategory"] = {{"id", c["id"]}, {"Name", c["Name"]}};
    json heavyFields = {{"Description", g["Description"]},
                        {"Keywords", g["Keywords"]},
                        {"NiceName", g["NiceName"]},
                        {"Public", g["Public"]},
                        {"Passworded", !g["Password"].get<std::string>().empty()},
                        {"PasswordHint", g["PasswordHint"]},
                        {"SquareThumbs", g["SquareThumbs"]},
                        {"ImageCount", g["images"].size()},
                        {"URL", galleryUrl(g)},
                        {"Theme", {{"id", g["ThemeID"]}}},
                        {"Template", {{"id", g["AlbumTemplateID"]}}}};
    if (heavy) {
        out.update(heavyFields);
    } else if (!extras.empty()) {
        size_t start = 0;
        while (start <= extras.size()) {
            size_t end = extras.find(',', start);
            if (end == std::string::npos) end = extras.size();
            std::string name = extras.substr(start, end - start);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (heavyFields.contains(name)) out[name] = heavyFields[name];
            start = end + 1;
        }
    }
    return out;
}

json Service::call(const std::string& method, const ArgMap& args, const Auth& auth, bool secure) {
    std::lock_guard lock(mutex_);
    auto fail = [&](int code, const std::string& message = {}) {
        return failBody(code, message, method);
    };
    auto ok = [&](const char* key, json payload) {
        json body = {{"stat", "ok"}, {"method", method}};
        if (key) body[key] = std::move(payload);
        return body;
    };
    auto arg = [&](const char* name) -> std::optional<std::string> {
        auto it = args.find(name);
        if (it == args.end()) return std::nullopt;
        return it->second;
    };
    auto strict = [&] {
        auto s = arg("Strict");
        return s && parseBool(*s).value_or(false);
    };

    static const std::map<std::string, int> kMethods = {{"smugmug.auth.checkAccessToken", 1},
                                                        {"smugmug.albums.get", 1},
                                                        {"smugmug.albums.create", 2},
                                                        {"smugmug.categories.get", 1},
                                                        {"smugmug.categories.create", 2},
                                                        {"smugmug.subcategories.get", 1},
                                                        {"smugmug.subcategories.getAll", 1},
                                                        {"smugmug.subcategories.create", 2},
                                                        {"smugmug.themes.get", 1},
                                                        {"smugmug.albumtemplates.get", 1},
                                                        {"smugmug.sharegroups.get", 1},
                                                        {"smugmug.sharegroups.create", 2},
                                                        {"smugmug.sharegroups.albums.add", 2},
                                                        {"smugmug.images.changeSettings", 3}};
    auto known = kMethods.find(method);
    if (known == kMethods.end())
        return failBody(codes::kInvalidMethod, method.empty() ? "invalid method (none given)"
                                                              : "invalid method (" + method + ")");

    // Public readers may name another account by its nickname, with or without a token.
    bool publicReader = method == "smugmug.albums.get" || method == "smugmug.categories.get" ||
                        method == "smugmug.subcategories.getAll" ||
                        method == "smugmug.subcategories.get";
    json* me = auth.userId >= 0 ? account(auth.userId) : nullptr;
    json* subject = me;
    bool onlyPublic = auth.access != "Full";
    if (publicReader && arg("NickName") && !arg("NickName")->empty()) {
        const json* other = accountByNick(*arg("NickName"));
        if (!other) return fail(codes::kInvalidUser, "invalid user (" + *arg("NickName") + ")");
        subject = const_cast<json*>(other);
        if (subject != me) onlyPublic = true;
    }
    if (!subject)
        return fail(codes::kInvalidToken, "invalid token (this method needs an access token)");
    if (!publicReader && permissionLevel(auth.permissions) < known->second)
        return fail(codes::kInvalidPermissions, "invalid permissions (" + auth.permissions +
                                                    " access cannot call " + method + ")");
    json& a = *subject;

    auto required = [&](std::initializer_list<const char*> names) -> std::optional<json> {
        for (const char* n : names) {
            auto v = arg(n);
            if (!v || v->empty())
                return fail(codes::kMissingParameter,
                            std::string("missing required parameter (") + n + ")");
        }
        return std::nullopt;
    };
    auto idArg = [&](const char* name, uint64_t& out) -> std::optional<json> {
        auto v = arg(name);
        if (!v) return std::nullopt;
        auto id = parseU64(*v);
        if (!id)
            return fail(codes::kInvalidData,
                        std::string("invalid value (") + name + " is not a number)");
        out = *id;
        return std::nullopt;
    };
    auto boolArg = [&](const char* name, json& target, const char* key) -> std::optional<json> {
        auto v = arg(name);
        if (!v) return std::nullopt;
        auto b = parseBool(*v);
        if (!b)
            return fail(codes::kInvalidData,
                        std::string("invalid value (") + name + " must be true or false)");
        target[key] = *b;
        return std::nullopt;
    };
    auto textArg = [&](const char* name, json& target, const char* key) {
        if (auto v = arg(name)) target[key] = *v;
    };
    // With Unique set, a new item may not share its name (and whatever else same() checks).
    auto clash = [&](const char* list, const std::function<bool(const json&)>& same,
                     const char* what) -> std::optional<json> {
        if (!arg("Unique") || !parseBool(*arg("Unique")).value_or(false)) return std::nullopt;
        for (const auto& other : a[list])
            if (same(other))
                return fail(codes::kInvalidData,
                            std::string("invalid value (") + what + " exists)");
        return std::nullopt;
    };
    auto categoryExists = [&](uint64_t id) {
        for (const auto& c : a["categories"])
            if (c["id"] == id) return true;
        return false;
    };

    if (method == "smugmug.auth.checkAccessToken") {
        if (!secure)
            return fail(
                codes::kInvalidMethod,
                "invalid method (smugmug.auth.checkAccessToken is served on the secure host only)");
        json user = {{"id", a["id"]},
                     {"Name", a["Name"]},
                     {"NickName", a["NickName"]},
                     {"URL", plainBase_ + "/user/" + a["NickName"].get<std::string>()},
                     {"AccountStatus", a["AccountStatus"]},
                     {"AccountType", a["AccountType"]},
                     {"FileSizeLimit", a["FileSizeLimit"]},
                     {"SmugVault", a["SmugVault"]}};
        std::string secret;
        for (const auto& t : state_["access_tokens"])
            if (t["token"] == auth.token) secret = t["secret"];
        return ok("Auth", {{"Token",
                            {{"id", auth.token},
                             {"Secret", secret},
                             {"Access", auth.access},
                             {"Permissions", auth.permissions}}},
                           {"User", user}});
    }
    if (method == "smugmug.albums.get") {
        bool heavy = arg("Heavy") && parseBool(*arg("Heavy")).value_or(false);
        json list = json::array();
        for (const auto& g : a["galleries"]) {
            if (onlyPublic && !g["Public"].get<bool>()) continue;
            list.push_back(galleryPayload(a, g, heavy, arg("Extras").value_or("")));
        }
        if (list.empty() && strict()) return fail(codes::kEmptySet);
        return ok("Albums", list);
    }
    if (method == "smugmug.albums.create") {
        if (auto f = required({"Title"})) return *f;
        json g = {{"Title", *arg("Title")}};
        uint64_t cat = 0, sub = 0, theme = 0, tmpl = 0;
        for (auto [name, target] : {std::pair{"CategoryID", &cat},
                                    {"SubCategoryID", &sub},
                                    {"ThemeID", &theme},
                                    {"AlbumTemplateID", &tmpl}})
            if (auto f = idArg(name, *target)) return *f;
        if (!categoryExists(cat))
            return fail(codes::kInvalidCategory, "invalid category (" + std::to_string(cat) + ")");
        if (sub) {
            bool found = false;
            for (const auto& c : a["subcategories"])
                if (c["id"] == sub && c["CategoryID"] == cat) found = true;
            if (!found)
                return fail(codes::kInvalidCategory, "invalid subcategory (" + std::to_string(sub) +
                                                         " is not in category " +
                                                         std::to_string(cat) + ")");
        }
        if (theme) {
            bool found = false;
            for (const auto& t : a["themes"]) found = found || t["id"] == theme;
            if (!found) return fail(codes::kInvalidData, "invalid value (ThemeID)");
        }
        if (tmpl) {
            bool found = false;
            for (const auto& t : a["templates"]) found = found || t["id"] == tmpl;
            if (!found) return fail(codes::kInvalidData, "invalid value (AlbumTemplateID)");
        }
        g["CategoryID"] = cat;
        g["SubCategoryID"] = sub;
        g["ThemeID"] = theme;
        g["AlbumTemplateID"] = tmpl;
        g["Public"] = true;
        g["SquareThumbs"] = false;
        if (auto f = boolArg("Public", g, "Public")) return *f;
        if (auto f = boolArg("SquareThumbs", g, "SquareThumbs")) return *f;
        g["Description"] = "";
        g["Keywords"] = "";
        g["Password"] = "";
        g["PasswordHint"] = "";
        g["NiceName"] = niceName(*arg("Title"));
        textArg("Description", g, "Description");
        textArg("Keywords", g, "Keywords");
        textArg("Password", g, "Password");
        textArg("PasswordHint", g, "PasswordHint");
        textArg("NiceName", g, "NiceName");
        if (auto f = clash(
                "galleries", [&](const json& o) { return o["Title"] == g["Title"]; },
                "a gallery with this title"))
            return *f;
        g["id"] = nextId();
        g["Key"] = randomAlnum(5);
        g["images"] = json::array();
        a["galleries"].push_back(g);
        changed();
        return ok("Album", {{"id", g["id"]}, {"Key", g["Key"]}});
    }
    if (method == "smugmug.categories.get") {
        json list = json::array();
        for (const auto& c : a["categories"])
            list.push_back({{"id", c["id"]},
                            {"Name", c["Name"]},
                            {"NiceName", c["NiceName"]},
                            {"Type", c["Type"]}});
        return ok("Categories", list);
    }
    if (method == "smugmug.categories.create") {
        if (auto f = required({"Name"})) return *f;
        json c = {{"Name", *arg("Name")},
                  {"NiceName", arg("NiceName").value_or(niceName(*arg("Name")))},
                  {"Type", "User"}};
        if (auto f = clash(
                "categories", [&](const json& o) { return o["Name"] == c["Name"]; },
                "a category with this name"))
            return *f;
        c["id"] = nextId();
        a["categories"].push_back(c);
        changed();
        return ok("Category", {{"id", c["id"]}});
    }
    if (method == "smugmug.subcategories.get") {
        if (auto f = required({"CategoryID"})) return *f;
        uint64_t cat = 0;
        if (auto f = idArg("CategoryID", cat)) return *f;
        if (!categoryExists(cat))
            return fail(codes::kInvalidCategory, "invalid category (" + std::to_string(cat) + ")");
        json list = json::array();
        for (const auto& c : a["subcategories"])
            if (c["CategoryID"] == cat)
                list.push_back({{"id", c["id"]}, {"Name", c["Name"]}, {"NiceName", c["NiceName"]}});
        if (list.empty() && strict()) return fail(codes::kEmptySet);
        return ok("SubCategories", list);
    }
    if (method == "smugmug.subcategories.getAll") {
        json list = json::array();
        for (const auto& c : a["subcategories"])
            list.push_back({{"id", c["id"]},
                            {"Name", c["Name"]},
                            {"NiceName", c["NiceName"]},
                            {"Category", {{"id", c["CategoryID"]}}}});
        if (list.empty() && strict()) return fail(codes::kEmptySet);
        return ok("SubCategories", list);
    }
    if (method == "smugmug.subcategories.create") {
        if (auto f = required({"Name", "CategoryID"})) return *f;
        uint64_t cat = 0;
        if (auto f = idArg("CategoryID", cat)) return *f;
        if (!categoryExists(cat))
            return fail(codes::kInvalidCategory, "invalid category (" + std::to_string(cat) + ")");
        json c = {{"Name", *arg("Name")},
                  {"NiceName", arg("NiceName").value_or(niceName(*arg("Name")))},
                  {"CategoryID", cat}};
        if (auto f = clash(
                "subcategories",
                [&](const json& o) { return o["Name"] == c["Name"] && o["CategoryID"] == cat; },
                "a subcategory with this name"))
            return *f;
        c["id"] = nextId();
        a["subcategories"].push_back(c);
        changed();
        return ok("SubCategory", {{"id", c["id"]}});
    }
    if (method == "smugmug.themes.get") {
        json list = json::array();
        for (const auto& t : a["themes"]) list.push_back(t);
        return ok("Themes", list);
    }
    if (method == "smugmug.albumtemplates.get") {
        json list = json::array();
        for (const auto& t : a["templates"]) list.push_back(t);
        return ok("AlbumTemplates", list);
    }
    if (method == "smugmug.sharegroups.get") {
        bool heavy = arg("Heavy") && parseBool(*arg("Heavy")).value_or(false);
        json list = json::array();
        for (const auto& sg : a["sharegroups"]) {
            json entry = {{"id", sg["id"]},
                          {"Tag", sg["Tag"]},
                          {"Name", sg["Name"]},
                          {"Description", sg["Description"]},
                          {"Passworded", sg["Passworded"]},
                          {"AlbumCount", sg["AlbumIDs"].size()},
                          {"URL", plainBase_ + "/share/" + sg["Tag"].get<std::string>()}};
            if (heavy) {
                json albums = json::array();
                for (const auto& id : sg["AlbumIDs"])
                    if (json* g = gallery(a, id.get<uint64_t>()))
                        albums.push_back(galleryPayload(a, *g, false, ""));
                entry["Albums"] = albums;
            }
            list.push_back(entry);
        }
        return ok("ShareGroups", list);
    }
    if (method == "smugmug.sharegroups.create") {
        if (auto f = required({"Name"})) return *f;
        json sg = {{"Name", *arg("Name")},
                   {"Description", arg("Description").value_or("")},
                   {"Passworded", false},
                   {"Password", arg("Password").value_or("")},
                   {"PasswordHint", arg("PasswordHint").value_or("")},
                   {"AlbumIDs", json::array()}};
        if (auto f = boolArg("AccessPassworded", sg, "Passworded")) return *f;
        sg["id"] = nextId();
        sg["Tag"] = randomAlnum(12);
        a["sharegroups"].push_back(sg);
        changed();
        return ok("ShareGroup", {{"id", sg["id"]}, {"Tag", sg["Tag"]}});
    }
    if (method == "smugmug.sharegroups.albums.add") {
        if (auto f = required({"ShareGroupID", "AlbumID"})) return *f;
        uint64_t sgId = 0, albumId = 0;
        if (auto f = idArg("ShareGroupID", sgId)) return *f;
        if (auto f = idArg("AlbumID", albumId)) return *f;
        json* sg = nullptr;
        for (auto& s : a["sharegroups"])
            if (s["id"] == sgId) sg = &s;
        if (!sg)
            return fail(codes::kInvalidData,
                        "invalid value (no sharegroup " + std::to_string(sgId) + ")");
        if (!gallery(a, albumId))
            return fail(codes::kInvalidAlbum, "invalid album (" + std::to_string(albumId) + ")");
        bool present = false;
        for (const auto& id : (*sg)["AlbumIDs"]) present = present || id == albumId;
        if (!present) (*sg)["AlbumIDs"].push_back(albumId);
        changed();
        return ok(nullptr, nullptr);
    }
    // smugmug.images.changeSettings
    if (auto f = required({"ImageID"})) return *f;
    uint64_t imageId = 0;
    if (auto f = idArg("ImageID", imageId)) return *f;
    auto [g, img] = image(a, imageId);
    if (!img)
        return fail(codes::kInvalidData,
                    "invalid value (no image " + std::to_string(imageId) + ")");
    json changes = json::object();
    for (const char* name : {"Latitude", "Longitude", "Altitude"}) {
        if (auto v = arg(name)) {
            auto d = parseDouble(*v);
            if (!d) return fail(codes::kInvalidData, std::string("invalid value (") + name + ")");
            changes[name] = *d;
        }
    }
    if (auto f = boolArg("Hidden", changes, "Hidden")) return *f;
    uint64_t moveTo = 0;
    if (auto f = idArg("AlbumID", moveTo)) return *f;
    json* target = nullptr;
    if (arg("AlbumID")) {
        target = gallery(a, moveTo);
        if (!target)
            return fail(codes::kInvalidAlbum, "invalid album (" + std::to_string(moveTo) + ")");
    }
    textArg("Caption", changes, "Caption");
    textArg("Keywords", changes, "Keywords");
    textArg("FileName", changes, "FileName");
    img->update(changes);
    if (target && target != g) moveImage(*g, *target, imageId);
    changed();
    return ok("Image", {{"id", imageId}});
}

UploadPlan Service::planUpload(const Auth& auth, const HeaderList& headers,
                               const std::string& urlName) {
    UploadPlan plan;
    auto fail = [&](int code, std::string message) {
        plan.failure = {code, std::move(message)};
        return plan;
    };
    json order = json::array();
    for (const auto& [name, value] : headers) {
        order.push_back(name);
        if (plan.headers.contains(name)) {
            if (!plan.headers[name].is_array())
                plan.headers[name] = json::array({plan.headers[name]});
            plan.headers[name].push_back(value);
        } else {
            plan.headers[name] = value;
        }
    }
    std::lock_guard lock(mutex_);
    json* a = account(auth.userId);
    if (!a) return fail(codes::kInvalidToken, "invalid token (an upload needs an access token)");
    plan.userId = auth.userId;

    if (auto v = header(headers, "X-Smug-Version"); v && *v != "1.3.0")
        return fail(codes::kAncientVersion, "ancient version (X-Smug-Version " + *v + ")");
    if (auto v = header(headers, "X-Smug-ResponseType"); v && lower(*v) != "json")
        return fail(codes::kWrongFormat, "wrong format (X-Smug-ResponseType " + *v + ")");
    auto album = header(headers, "X-Smug-AlbumID");
    if (!album || album->empty())
        return fail(codes::kMissingParameter, "missing required parameter (X-Smug-AlbumID)");
    auto albumId = parseU64(*album);
    json* g = albumId ? gallery(*a, *albumId) : nullptr;
    if (!g) return fail(codes::kInvalidAlbum, "invalid album (" + *album + ")");
    plan.albumId = *albumId;

    if (auto v = header(headers, "X-Smug-ImageID")) {
        auto id = parseU64(*v);
        if (!id || !image(*a, *id).second)
            return fail(codes::kInvalidData,
                        "invalid value (X-Smug-ImageID " + *v + " is no image of this account)");
        plan.replaceImageId = *id;
    }
    int needed = plan.replaceImageId ? 3 : 2;
    if (permissionLevel(auth.permissions) < needed)
        return fail(codes::kInvalidPermissions,
                    "invalid permissions (" + auth.permissions + " access cannot upload)");
    if (!plan.replaceImageId && (*g)["images"].size() >= kGalleryImageLimit)
        return fail(codes::kInvalidData, "invalid value (the gallery holds 5000 images already)");

    auto length = header(headers, "Content-Length");
    if (!length)
        return fail(codes::kMissingParameter, "missing required parameter (Content-Length)");
    auto declared = parseU64(*length);
    if (!declared)
        return fail(codes::kInvalidData, "invalid value (Content-Length " + *length + ")");
    plan.hasLength = true;
    plan.declaredLength = *declared;
    if (*declared == 0) return fail(codes::kInvalidData, "invalid value (the upload is empty)");

    if (auto v = header(headers, "Content-MD5")) {
        std::string md5 = *v;
        bool hex = md5.size() == 32 && std::all_of(md5.begin(), md5.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c));
                   });
        if (hex) {
            std::string raw;
            for (size_t i = 0; i < 32; i += 2)
                raw += static_cast<char>(std::stoi(md5.substr(i, 2), nullptr, 16));
            plan.expectedMd5 = raw;
        } else if (auto raw = unbase64(md5); raw && raw->size() == 16) {
            plan.expectedMd5 = *raw;
        } else {
            return fail(codes::kInvalidData, "invalid value (Content-MD5 " + md5 + ")");
        }
    }

    std::string fileName = header(headers, "X-Smug-FileName").value_or("");
    if (fileName.empty()) fileName = urlName;
    if (fileName.empty()) fileName = "image.jpg";
    plan.fileName = fileName;
    std::string contentType = lower(header(headers, "Content-Type").value_or(""));
    plan.movie = isMovieName(fileName) || contentType.rfind("video/", 0) == 0;
    plan.limit =
        plan.movie ? (*a)["VideoSizeLimit"].get<uint64_t>() : (*a)["FileSizeLimit"].get<uint64_t>();
    if (*declared > plan.limit)
        return fail(codes::kInvalidData, "invalid value (the file of " + std::to_string(*declared) +
                                             " bytes exceeds the limit of " +
                                             std::to_string(plan.limit) + " bytes)");

    // Caption, keywords and title arrive percent-encoded; the file name as it is.
    auto decoded = [&](const char* name) -> std::optional<std::string> {
        auto v = header(headers, name);
        if (!v) return std::nullopt;
        return oauth::percentDecode(*v, false);
    };
    if (auto v = decoded("X-Smug-Caption")) plan.fields["Caption"] = *v;
    if (auto v = decoded("X-Smug-Keywords")) plan.fields["Keywords"] = *v;
    if (auto v = decoded("X-Smug-Title")) plan.fields["Title"] = *v;
    for (const char* name : {"Latitude", "Longitude", "Altitude"}) {
        if (auto v = header(headers, std::string("X-Smug-") + name)) {
            auto d = parseDouble(*v);
            if (!d)
                return fail(codes::kInvalidData,
                            std::string("invalid value (X-Smug-") + name + " " + *v + ")");
            plan.fields[name] = *d;
        }
    }
    if (auto v = header(headers, "X-Smug-Hidden")) {
        auto b = parseBool(*v);
        if (!b) return fail(codes::kInvalidData, "invalid value (X-Smug-Hidden " + *v + ")");
        plan.fields["Hidden"] = *b;
    }
    plan.fields["FileName"] = fileName;
    plan.fields["HeaderOrder"] = order;
    plan.fields["ContentType"] = header(headers, "Content-Type").value_or("");
    return plan;
}

json Service::commitUpload(const UploadPlan& plan, const std::filesystem::path& tempFile,
                           const std::string& md5Hex, uint64_t size) {
    std::lock_guard lock(mutex_);
    const std::string method = "smugmug.images.upload";
    json* a = account(plan.userId);
    json* g = a ? gallery(*a, plan.albumId) : nullptr;
    std::error_code ec;
    if (!g) {
        std::filesystem::remove(tempFile, ec);
        return failBody(codes::kInvalidAlbum, "invalid album (removed during the upload)", method);
    }
    json* img = nullptr;
    if (plan.replaceImageId) {
        auto [oldGallery, existing] = image(*a, plan.replaceImageId);
        if (!existing) {
            std::filesystem::remove(tempFile, ec);
            return failBody(codes::kInvalidData, "invalid value (the image to replace is gone)",
                            method);
        }
        img = oldGallery != g ? moveImage(*oldGallery, *g, plan.replaceImageId) : existing;
        (*img)["Revision"] = (*img)["Revision"].get<uint64_t>() + 1;
    } else {
        (*g)["images"].push_back({{"id", nextId()},
                                  {"Key", randomAlnum(7)},
                                  {"Revision", 1},
                                  {"Caption", ""},
                                  {"Keywords", ""},
                                  {"Title", ""},
                                  {"Hidden", false}});
        img = &(*g)["images"].back();
    }
    std::string ending;
    if (size_t dot = plan.fileName.rfind('.');
        dot != std::string::npos && plan.fileName.size() - dot <= 6)
        ending = lower(plan.fileName.substr(dot));
    for (char c : ending)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') ending.clear();
    auto stored = options_.dataDir / "images" /
                  (std::to_string((*img)["id"].get<uint64_t>()) + "_" +
                   (*img)["Key"].get<std::string>() + ending);
    std::filesystem::create_directories(stored.parent_path(), ec);
    std::string previous = img->value("StoredFile", "");
    if (!previous.empty() && previous != stored.string()) std::filesystem::remove(previous, ec);
    std::filesystem::rename(tempFile, stored, ec);
    if (ec) {
        std::filesystem::remove(tempFile, ec);
        return failBody(codes::kSystemError, "system error (cannot store the image)", method);
    }
    img->update(plan.fields);
    (*img)["MD5Sum"] = md5Hex;
    (*img)["Size"] = size;
    (*img)["Movie"] = plan.movie;
    (*img)["StoredFile"] = stored.string();
    (*img)["Headers"] = plan.headers;
    json answer = {
        {"stat", "ok"},
        {"method", method},
        {"Image", {{"id", (*img)["id"]}, {"Key", (*img)["Key"]}, {"URL", imageUrl(*g, *img)}}}};
    changed();
    return answer;
}

json Service::stateJson() const {
    std::lock_guard lock(mutex_);
    json out = {{"accounts", state_["accounts"]}};
    for (auto& a : out["accounts"]) {
        for (auto& g : a["galleries"]) {
            g["URL"] = galleryUrl(g);
            size_t position = 0;
            for (auto& img : g["images"]) {
                img["Position"] = ++position;
                img["URL"] = imageUrl(g, img);
            }
        }
        for (auto& sg : a["sharegroups"]) sg.erase("Password");
        for (auto& g : a["galleries"]) g.erase("Password");
    }
    json consumers = json::array();
    for (const auto& c : state_["consumers"])
        consumers.push_back(
            {{"key", c["key"]}, {"name", c["name"]}, {"demo", c.value("demo", false)}});
    out["consumers"] = consumers;
    json tokens = json::array();
    for (const auto& t : state_["access_tokens"]) {
        json entry = t;
        entry.erase("secret");
        tokens.push_back(entry);
    }
    out["access_tokens"] = tokens;
    json pending = json::array();
    for (const auto& [token, rt] : requestTokens_) {
        static const char* names[] = {"pending", "approved", "denied", "used"};
        pending.push_back({{"token", token},
                           {"state", names[static_cast<int>(rt.state)]},
                           {"consumer_key", rt.consumerKey},
                           {"user_id", rt.userId}});
    }
    out["request_tokens"] = pending;
    return out;
}

json Service::userView(const std::string& nickName) const {
    std::lock_guard lock(mutex_);
    const json* a = accountByNick(nickName);
    if (!a) return nullptr;
    json out = {
        {"Name", (*a)["Name"]}, {"NickName", (*a)["NickName"]}, {"galleries", json::array()}};
    for (const auto& g : (*a)["galleries"])
        if (g["Public"].get<bool>())
            out["galleries"].push_back({{"Title", g["Title"]},
                                        {"URL", galleryUrl(g)},
                                        {"ImageCount", g["images"].size()}});
    return out;
}

json Service::galleryView(uint64_t albumId, const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : state_["accounts"])
        for (const auto& g : a["galleries"])
            if (g["id"] == albumId && g["Key"] == key) {
                json out = {{"Title", g["Title"]},
                            {"Description", g["Description"]},
                            {"Owner", a["NickName"]},
                            {"URL", galleryUrl(g)},
                            {"images", json::array()}};
                for (const auto& img : g["images"])
                    out["images"].push_back({{"id", img["id"]},
                                             {"Key", img["Key"]},
                                             {"FileName", img["FileName"]},
                                             {"Caption", img["Caption"]},
                                             {"Movie", img["Movie"]},
                                             {"URL", imageUrl(g, img)}});
                return out;
            }
    return nullptr;
}

json Service::imageView(uint64_t imageId, const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : state_["accounts"])
        for (const auto& g : a["galleries"])
            for (const auto& img : g["images"])
                if (img["id"] == imageId && img["Key"] == key) {
                    json out = img;
                    out.erase("StoredFile");
                    out["Gallery"] = {{"Title", g["Title"]}, {"URL", galleryUrl(g)}};
                    out["Owner"] = a["NickName"];
                    return out;
                }
    return nullptr;
}

json Service::shareGroupView(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : state_["accounts"])
        for (const auto& sg : a["sharegroups"])
            if (sg["Tag"] == tag) {
                json out = {{"Name", sg["Name"]},
                            {"Description", sg["Description"]},
                            {"galleries", json::array()}};
                for (const auto& id : sg["AlbumIDs"])
                    for (const auto& g : a["galleries"])
                        if (g["id"] == id)
                            out["galleries"].push_back({{"Title", g["Title"]},
                                                        {"URL", galleryUrl(g)},
                                                        {"ImageCount", g["images"].size()}});
                return out;
            }
    return nullptr;
}

std::optional<std::pair<std::filesystem::path, std::string>> Service::imageFile(
    uint64_t imageId, const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : state_["accounts"])
        for (const auto& g : a["galleries"])
            for (const auto& img : g["images"])
                if (img["id"] == imageId && img["Key"] == key) {
                    std::string stored = img.value("StoredFile", "");
                    if (stored.empty()) return std::nullopt;
                    std::string type = img.value("ContentType", "");
                    if (type.empty() || type == "none")
                        type = img.value("Movie", false) ? "video/quicktime" : "image/jpeg";
                    return std::pair{std::filesystem::path(stored), type};
                }
    return std::nullopt;
}

}  // namespace trovel::emulator
