// The service's state: fixture loading, the saved file and the shared lookups.
#include "emulator/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "emulator/digest.h"
#include "emulator/values.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// Turns a sparse fixture or a saved file into a complete state, writes it to disk and finds things
// in it. normalizeState() first fills in defaults and checks types, then hands out ids, and only
// then checks references between objects, since those need the ids. The lookups and URL builders
// rely on that work and read fields such as "id" and "Key" without testing for them. They return
// pointers into the state's own arrays, so a pointer is good only until its array grows, shrinks
// or is replaced. Nothing here locks; Service calls in with its mutex held.
constexpr uint64_t kDefaultFileSizeLimit = 50ull * 1024 * 1024;
// The two defaults equal the limits written out in demoFixture(): 50 * 1024 * 1024 is 52428800
// bytes and 1024 * 1024 * 1024 is 1073741824. The ull suffix makes the multiplication 64 bits
// wide.
constexpr uint64_t kDefaultVideoSizeLimit = 1024ull * 1024 * 1024;

// Thrown and caught inside normalizeState() only. As a std::exception it shares one handler with
// the JSON library's own errors, and both end as a reason text.
struct Missing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Parsed anew on each call, so callers may change the result. Besides being the demo state, its
// first account lends its categories, themes and templates to fixtures without them, so
// accounts[0] must keep these three lists. All its objects have ids, the highest being 3001, so a
// state made from it starts with next_id 3002.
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

// Changes s in place and may leave it half filled when it fails, so callers should pass a value
// they can throw away, as load() does. Values already present are kept, which lets a saved state
// go through the same path as a fixture. demoConsumer must not be null; error may be.
bool normalizeState(json& s, const std::vector<Consumer>& named, bool* demoConsumer,
                    std::string* error) {
    try {
        if (!s.is_object()) throw Missing("the fixture is not a JSON object");
        if (!s.contains("accounts") || !s["accounts"].is_array() || s["accounts"].empty())
            throw Missing("the fixture has no \"accounts\" array");
        // Starting at 1000 puts the first id handed out at 1001 or above, clear of small ids such
        // as category 0.
        uint64_t maxId = 1000;
        auto seeId = [&](uint64_t id) { maxId = std::max(maxId, id); };
        // Ids the fixture leaves out are handed out after every id it names.
        std::vector<json*> needIds;
        // An object without an id is only queued, so "id" may still be absent during this first
        // pass. Code in this loop has to test contains("id") before it compares one.
        auto idOf = [&](json& o) {
            if (o.contains("id")) {
                if (!o["id"].is_number_unsigned() && !o["id"].is_number_integer())
                    throw Missing("an \"id\" is not a number: " + o.dump());
                // Read as signed, so an id of 2^63 or more also turns out negative and is refused.
                // Account lookups compare ids as int64_t and depend on this range.
                if (o["id"].get<int64_t>() < 0) throw Missing("an \"id\" is negative");
                seeId(o["id"].get<uint64_t>());
            } else {
                needIds.push_back(&o);
            }
        };
        // Null counts as missing here and gets the fallback, while flag(), number() and list()
        // refuse a null. The fallback is computed by the caller even when the field is present.
        auto text = [](json& o, const char* key, const std::string& fallback) {
            if (!o.contains(key) || o[key].is_null()) o[key] = fallback;
            if (!o[key].is_string()) throw Missing(std::string("\"") + key + "\" must be a text");
        };
        auto flag = [](json& o, const char* key, bool fallback) {
            if (!o.contains(key)) o[key] = fallback;
            if (!o[key].is_boolean())
                throw Missing(std::string("\"") + key + "\" must be true or false");
        };
        // The library stores a parsed 5 as unsigned but an int set from code as signed, so both
        // kinds are accepted as long as the value is not negative. A fraction such as 2.5 is
        // refused.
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
        // Starts from the tokens of a saved state; those listed under the accounts are added in
        // the loop, and the whole array is written back once their accounts have ids.
        json tokens = s.contains("access_tokens") ? s["access_tokens"] : json::array();
        if (!tokens.is_array()) throw Missing("\"access_tokens\" must be an array");
        for (auto& a : s["accounts"]) {
            if (!a.is_object()) throw Missing("an account is not an object");
            if (!a.contains("NickName") || !a["NickName"].is_string() ||
                a["NickName"].get<std::string>().empty())
                throw Missing("an account has no \"NickName\"");
            std::string nick = a["NickName"];
            // Compared in lower case because accountByNick() ignores case: "Demo" and "demo" would
            // both answer to the same nickname.
            if (!nicks.insert(lower(nick)).second) throw Missing("two accounts are named " + nick);
            idOf(a);
            text(a, "Name", nick);
            text(a, "AccountType", "Pro");
            text(a, "AccountStatus", "Active");
            number(a, "FileSizeLimit", kDefaultFileSizeLimit);
            number(a, "VideoSizeLimit", kDefaultVideoSizeLimit);
            flag(a, "SmugVault", false);
            // Has to be read before list() creates the key. A fixture without "categories" gets
            // the demo's three, while one with an empty array keeps no category but "Other".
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
                // Only id 0 counts as built in. A category still waiting for its id is a "User"
                // one, as the id it gets later is above 1000.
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
            // Unlike the categories, an empty list is replaced here too, so an account ends up
            // with at least one theme. The templates below follow the same rule.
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
                // The random key is used only when the gallery has none. Keys are part of
                // galleryUrl() and imageUrl(), so keeping a saved one keeps the links the same
                // after a restart.
                text(g, "Key", randomAlnum(5));
                // 0 is the category "Other", which the account has by now, so a gallery that names
                // no category passes the reference check below. A SubCategoryID of 0 means none
                // and is not looked up.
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
            // A fixture may list tokens under their account; they are turned into entries of the
            // state's shared "access_tokens" array.
            if (a.contains("tokens")) {
                if (!a["tokens"].is_array()) throw Missing("\"tokens\" must be an array");
                for (auto& t : a["tokens"]) {
                    if (!t.is_object() || !t.contains("Token") || !t.contains("Secret") ||
                        !t["Token"].is_string() || !t["Secret"].is_string())
                        throw Missing("a token needs \"Token\" and \"Secret\" texts");
                    // The account may not have an id yet, so the entry carries the nickname until
                    // the ids are handed out. A token that states no rights gets Full access and
                    // Modify permissions.
                    json entry = {{"token", t["Token"]},
                                  {"secret", t["Secret"]},
                                  {"consumer_key", t.value("ConsumerKey", "")},
                                  {"Access", t.value("Access", "Full")},
                                  {"Permissions", t.value("Permissions", "Modify")},
                                  {"revoked", false},
                                  {"nick", nick}};
                    tokens.push_back(entry);
                }
                // Removed so that a later load of the saved state does not add the same tokens a
                // second time.
                a.erase("tokens");
            }
        }
        // Runs after the whole first pass, so maxId covers the ids named in all accounts. If 3001
        // is the highest and two galleries have none, they get 3002 and 3003, and next_id becomes
        // 3004.
        for (json* o : needIds) (*o)["id"] = ++maxId;
        // Cross references, now that every id is known.
        for (auto& a : s["accounts"]) {
            // Made anew for each account, so a gallery or sharegroup cannot refer to something in
            // another account.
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
                // The count() test comes first, so subOf[sub] is read only for a known key. In the
                // demo, gallery 2002 has category 3 and subcategory 501, and subOf[501] is 3, so
                // it passes; with category 10 it would be refused.
                if (sub && (!subOf.count(sub) || subOf[sub] != g["CategoryID"].get<uint64_t>()))
                    throw Missing("gallery " + g["Title"].get<std::string>() +
                                  " names a subcategory outside its category");
            }
            // Needs the loop above to have finished, as that is where the galleries set is filled.
            for (auto& sg : a["sharegroups"])
                for (auto& id : sg["AlbumIDs"])
                    if (!id.is_number() || !galleries.count(id.get<uint64_t>()))
                        throw Missing("sharegroup " + sg["Name"].get<std::string>() +
                                      " names an unknown gallery");
        }
        // Tokens refer to their account by id once loaded.
        for (auto& t : tokens) {
            // Only tokens taken from an account's own list carry "nick"; those from a saved state
            // already have their user_id. An exact comparison is enough, since the text was copied
            // from that account's NickName.
            if (t.contains("nick")) {
                for (auto& a : s["accounts"])
                    if (a["NickName"] == t["nick"]) t["user_id"] = a["id"];
                t.erase("nick");
            }
            if (!t.contains("user_id")) throw Missing("a token names no account");
        }
        s["access_tokens"] = tokens;
        uint64_t next = s.value("next_id", uint64_t{0});
        // A stored counter that is ahead is kept, so ids of deleted objects are not used again:
        // with next_id 3010 and 3005 as the highest id left, it stays 3010.
        s["next_id"] = std::max<uint64_t>(next, maxId + 1);

        // Consumers: those named on the command line and in the state; a demo pair only when
        // none is named anywhere.
        json consumers = json::array();
        for (const auto& c : named)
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
                // A saved demo pair is set aside instead of counted, so it cannot stop
                // *demoConsumer from becoming true. It is used again when there is no other
                // consumer, and dropped from the state when there is one.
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
        *demoConsumer = consumers.empty();
        if (*demoConsumer) {
            // A pair is made up only when the state holds none, so a client set up with the saved
            // one keeps working after a restart.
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
        // load() sends saved files through here as well, so this wording also appears for a state
        // file that parses but does not fit.
        if (error) *error = std::string("unusable fixture: ") + e.what();
        return false;
    }
}

// Each call for a target uses the same temporary name, so two writers must not run at once;
// Service ensures this by calling it under its lock.
bool writeStateFile(const json& state, const std::filesystem::path& target, std::string* error) {
    // Written whole to a private file, then renamed over the old one, so a crash leaves
    // either the old or the new state.
    std::error_code ec;
    // The result in ec is not looked at: if the directory cannot be made, the open() below fails
    // and reports it.
    std::filesystem::create_directories(target.parent_path(), ec);
    auto temp = target;
    temp += ".tmp";
    // Built in full before the file is opened, so an exception from dump() leaves no open
    // descriptor behind.
    std::string text = state.dump(2);
    // The state holds consumer and token secrets, so a newly created file is readable by its owner
    // only. O_TRUNC clears what an interrupted save may have left under this name.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot write " + temp.string();
        return false;
    }
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. On
    // failure the old state file is still untouched, as only the temporary one was written.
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
    // The temporary file is in the target's own directory, because rename() replaces a file in one
    // step only within a file system. fsync() comes first so that the contents go to disk before
    // they take over the name.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        if (error) *error = "cannot rename " + temp.string();
        return false;
    }
    return true;
}

// Ids in the state are not negative, so a negative userId, which Service::call() treats as no
// user, finds nothing and gives null.
json* accountById(json& state, int64_t userId) {
    for (auto& a : state["accounts"])
        if (a["id"].get<int64_t>() == userId) return &a;
    return nullptr;
}

const json* accountById(const json& state, int64_t userId) {
    for (const auto& a : state["accounts"])
        if (a["id"].get<int64_t>() == userId) return &a;
    return nullptr;
}

// normalizeState() refuses nicknames that differ only in case, so the first match is the only one.
const json* accountByNick(const json& state, const std::string& nick) {
    for (const auto& a : state["accounts"])
        if (lower(a["NickName"].get<std::string>()) == lower(nick)) return &a;
    return nullptr;
}

// Searches this one account, so the id of another account's gallery gives null, just like an
// unknown id.
json* galleryById(json& a, uint64_t albumId) {
    for (auto& g : a["galleries"])
        if (g["id"].get<uint64_t>() == albumId) return &g;
    return nullptr;
}

// Returns the gallery along with the image because an image entry does not name its gallery. Both
// pointers are null when nothing matches, so testing one is enough.
std::pair<json*, json*> imageById(json& a, uint64_t imageId) {
    for (auto& g : a["galleries"])
        for (auto& img : g["images"])
            if (img["id"].get<uint64_t>() == imageId) return {&g, &img};
    return {nullptr, nullptr};
}

// Appends a copy and then erases the original, so pointers to images in either gallery must be
// fetched again afterwards; the returned one points to the new place. When both galleries are the
// same one, the image moves to the end: A, B, C with A moved becomes B, C, A. Null means that from
// has no such image and nothing changed.
json* moveImage(json& from, json& to, uint64_t imageId) {
    auto& images = from["images"];
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i]["id"] != imageId) continue;
        to["images"].push_back(images[i]);
        images.erase(i);
        return &to["images"].back();
    }
    return nullptr;
}

// Joins id and key, so the demo's first gallery gives base + "/gallery/2001_xCXXu". imageUrl()
// adds the image's own id and key in the same form after a slash.
std::string galleryUrl(const std::string& base, const json& g) {
    return base + "/gallery/" + std::to_string(g["id"].get<uint64_t>()) + "_" +
           g["Key"].get<std::string>();
}

std::string imageUrl(const std::string& base, const json& g, const json& img) {
    return galleryUrl(base, g) + "/" + std::to_string(img["id"].get<uint64_t>()) + "_" +
           img["Key"].get<std::string>();
}

// Returns the current counter and moves it on: 3002 is handed out and 3003 stored. It does not set
// the changed flag, so marking the state for saving is left to the calling code.
uint64_t StateAccess::nextId() {
    uint64_t id = state["next_id"].get<uint64_t>();
    state["next_id"] = id + 1;
    return id;
}

}  // namespace trovel::emulator
