// The API methods: their table and their handlers.
#include "emulator/api_methods.h"

#include <set>

#include "emulator/answers.h"
#include "emulator/digest.h"
#include "emulator/values.h"

namespace trovel::emulator {

using nlohmann::json;

// Answers API calls out of the account's JSON state. findApiMethod picks a row from one static
// table, and the row's handler reads its arguments through MethodCall and returns the whole
// answer, ok or fail. The argument readers that can refuse return an optional holding the failure:
// a handler returns it at once when it is set and goes on when it is empty. Handlers that change
// something finish their checks first, then edit the account in place and set the state's changed
// mark, so a refused call leaves the account's lists as they were.
std::optional<std::string> MethodCall::arg(const char* name) const {
    auto it = args.find(name);
    // Absent and empty stay apart: a missing argument gives nothing, one sent without a value
    // gives "". Handlers rely on this to let a caller blank a text field.
    if (it == args.end()) return std::nullopt;
    return it->second;
}

bool MethodCall::flag(const char* name) const {
    auto v = arg(name);
    // An unreadable value counts as false and is not reported. Arguments that end up stored go
    // through boolArg instead, which refuses such a value.
    return v && parseBool(*v).value_or(false);
}

// Wraps the payload under key, beside stat and method. A null key leaves the payload out, for
// calls that have nothing to report but success.
json MethodCall::ok(const char* key, json payload) const {
    json body = {{"stat", "ok"}, {"method", method}};
    if (key) body[key] = std::move(payload);
    return body;
}

// Adds the name of the called method to failBody's answer. With the message left empty, the
// standard text for the code is used.
json MethodCall::fail(int code, const std::string& message) const {
    return failBody(code, message, method);
}

// Checks the names in the order given, so the answer names the first one missing. Once this has
// passed, a handler may dereference arg() for these names without asking again.
std::optional<json> MethodCall::required(std::initializer_list<const char*> names) const {
    for (const char* n : names) {
        auto v = arg(n);
        if (!v || v->empty())
            return fail(codes::kMissingParameter,
                        std::string("missing required parameter (") + n + ")");
    }
    return std::nullopt;
}

// An empty result means only that there is nothing to refuse, not that an id was read. The caller
// has to give out a starting value, and the handlers use 0 for "not given".
std::optional<json> MethodCall::idArg(const char* name, uint64_t& out) const {
    auto v = arg(name);
    if (!v) return std::nullopt;
    auto id = parseU64(*v);
    if (!id)
        return fail(codes::kInvalidData,
                    std::string("invalid value (") + name + " is not a number)");
    // Written only after the parse succeeded, so a refused value never reaches the caller's
    // variable.
    out = *id;
    return std::nullopt;
}

// The caller puts a default in target[key] beforehand if the field must exist, because an absent
// argument leaves target as it is. The argument's name and the stored key may differ, as with
// AccessPassworded and Passworded.
std::optional<json> MethodCall::boolArg(const char* name, json& target, const char* key) const {
    auto v = arg(name);
    if (!v) return std::nullopt;
    auto b = parseBool(*v);
    if (!b)
        return fail(codes::kInvalidData,
                    std::string("invalid value (") + name + " must be true or false)");
    target[key] = *b;
    return std::nullopt;
}

// Takes the text as it comes, empty included, and cannot fail. An absent argument keeps whatever
// target already holds.
void MethodCall::textArg(const char* name, json& target, const char* key) const {
    if (auto v = arg(name)) target[key] = *v;
}

// Has to run before the new item is pushed onto the list, or the item would match itself. The
// caller's same() decides what counts as equal, and what completes the message "... exists".
std::optional<json> MethodCall::clash(const char* list,
                                      const std::function<bool(const json&)>& same,
                                      const char* what) const {
    // Without Unique, duplicates are allowed and the list is not looked at.
    if (!flag("Unique")) return std::nullopt;
    for (const auto& other : account[list])
        if (same(other))
            return fail(codes::kInvalidData, std::string("invalid value (") + what + " exists)");
    return std::nullopt;
}

bool MethodCall::categoryExists(uint64_t id) const {
    for (const auto& c : account["categories"])
        if (c["id"] == id) return true;
    return false;
}

namespace {

// Builds one gallery's entry for albumsGet and for the heavy form of sharegroupsGet. g is const,
// so reading a key with [] requires that key to exist: a field read here must also be set in
// albumsCreate, even if only heavy answers show it, since heavyFields is built each time.
json galleryPayload(const StateAccess& s, const json& a, const json& g, bool heavy,
                    const std::string& extras) {
    json out = {{"id", g["id"]}, {"Key", g["Key"]}, {"Title", g["Title"]}};
    uint64_t catId = g["CategoryID"];
    // The gallery stores only the category's id, so the name is looked up in the account. If no
    // category has that id, the answer has no Category.
    for (const auto& c : a["categories"])
        if (c["id"] == catId) out["Category"] = {{"id", c["id"]}, {"Name", c["Name"]}};
    uint64_t subId = g["SubCategoryID"];
    // 0 stands for "no subcategory", and the answer then has no SubCategory key.
    if (subId)
        for (const auto& c : a["subcategories"])
            if (c["id"] == subId) out["SubCategory"] = {{"id", c["id"]}, {"Name", c["Name"]}};
    // The password itself is not among these fields. The answer tells only whether one is set,
    // through Passworded.
    json heavyFields = {{"Description", g["Description"]},
                        {"Keywords", g["Keywords"]},
                        {"NiceName", g["NiceName"]},
                        {"Public", g["Public"]},
                        {"Passworded", !g["Password"].get<std::string>().empty()},
                        {"PasswordHint", g["PasswordHint"]},
                        {"SquareThumbs", g["SquareThumbs"]},
                        {"ImageCount", g["images"].size()},
                        {"URL", s.galleryUrl(g)},
                        {"Theme", {{"id", g["ThemeID"]}}},
                        {"Template", {{"id", g["AlbumTemplateID"]}}}};
    // Heavy wins over Extras, as it already brings every field Extras could name.
    if (heavy) {
        out.update(heavyFields);
    } else if (!extras.empty()) {
        forEachListed(extras, [&](const std::string& name) {
            // A name that is not one of the heavy fields is skipped without an error.
            if (heavyFields.contains(name)) out[name] = heavyFields[name];
        });
    }
    return out;
}

// smugmug.auth.checkAccessToken
json authCheckAccessToken(MethodCall& call) {
    json& a = call.account;
    json user = {{"id", a["id"]},
                 {"Name", a["Name"]},
                 {"NickName", a["NickName"]},
                 {"URL", call.s.plainBase + "/user/" + a["NickName"].get<std::string>()},
                 {"AccountStatus", a["AccountStatus"]},
                 {"AccountType", a["AccountType"]},
                 {"FileSizeLimit", a["FileSizeLimit"]},
                 {"SmugVault", a["SmugVault"]}};
    // The secret is fetched from the stored tokens by the caller's token, and stays empty if no
    // entry matches.
    std::string secret;
    for (const auto& t : call.s.state["access_tokens"])
        if (t["token"] == call.auth.token) secret = t["secret"];
    return call.ok("Auth", {{"Token",
                             {{"id", call.auth.token},
                              {"Secret", secret},
                              {"Access", call.auth.access},
                              {"Permissions", call.auth.permissions}}},
                            {"User", user}});
}

// smugmug.albums.get
json albumsGet(MethodCall& call) {
    json& a = call.account;
    bool heavy = call.flag("Heavy");
    json list = json::array();
    for (const auto& g : a["galleries"]) {
        // Private galleries are dropped from the list without a word to a caller who may see
        // public ones only.
        if (call.onlyPublic && !g["Public"].get<bool>()) continue;
        list.push_back(galleryPayload(call.s, a, g, heavy, call.arg("Extras").value_or("")));
    }
    // Tested after the filter above, so with Strict an account holding only private galleries is
    // an empty set to a public caller. Without Strict the answer is ok with an empty list.
    if (list.empty() && call.flag("Strict")) return call.fail(codes::kEmptySet);
    return call.ok("Albums", list);
}

// smugmug.albums.create
json albumsCreate(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"Title"})) return *f;
    json g = {{"Title", *call.arg("Title")}};
    // 0 means "not given" for all four. idArg leaves these untouched when the argument is absent,
    // so they must start at 0.
    uint64_t cat = 0, sub = 0, theme = 0, tmpl = 0;
    for (auto [name, target] : {std::pair{"CategoryID", &cat},
                                {"SubCategoryID", &sub},
                                {"ThemeID", &theme},
                                {"AlbumTemplateID", &tmpl}})
        if (auto f = call.idArg(name, *target)) return *f;
    // CategoryID is not in the required list. When it is left out, cat is still 0 and the call
    // fails here with "invalid category (0)", unless the account has a category with that id.
    if (!call.categoryExists(cat))
        return call.fail(codes::kInvalidCategory, "invalid category (" + std::to_string(cat) + ")");
    if (sub) {
        bool found = false;
        // The subcategory must exist and also belong to the chosen category. If subcategory 12
        // belongs to category 3, sending it with category 4 is refused.
        for (const auto& c : a["subcategories"])
            if (c["id"] == sub && c["CategoryID"] == cat) found = true;
        if (!found)
            return call.fail(codes::kInvalidCategory,
                             "invalid subcategory (" + std::to_string(sub) +
                                 " is not in category " + std::to_string(cat) + ")");
    }
    // Theme and template are optional: 0 skips the check and is stored as it is, while any other
    // id must be in the account's list.
    if (theme) {
        bool found = false;
        for (const auto& t : a["themes"]) found = found || t["id"] == theme;
        if (!found) return call.fail(codes::kInvalidData, "invalid value (ThemeID)");
    }
    if (tmpl) {
        bool found = false;
        for (const auto& t : a["templates"]) found = found || t["id"] == tmpl;
        if (!found) return call.fail(codes::kInvalidData, "invalid value (AlbumTemplateID)");
    }
    g["CategoryID"] = cat;
    g["SubCategoryID"] = sub;
    g["ThemeID"] = theme;
    g["AlbumTemplateID"] = tmpl;
    // The defaults come before boolArg, which overwrites them only when the argument was sent. The
    // other way round they would undo the caller's choice.
    g["Public"] = true;
    g["SquareThumbs"] = false;
    if (auto f = call.boolArg("Public", g, "Public")) return *f;
    if (auto f = call.boolArg("SquareThumbs", g, "SquareThumbs")) return *f;
    g["Description"] = "";
    g["Keywords"] = "";
    g["Password"] = "";
    g["PasswordHint"] = "";
    // The nice name is derived from the title first, then replaced by the NiceName argument below
    // if there is one.
    g["NiceName"] = niceName(*call.arg("Title"));
    call.textArg("Description", g, "Description");
    call.textArg("Keywords", g, "Keywords");
    call.textArg("Password", g, "Password");
    call.textArg("PasswordHint", g, "PasswordHint");
    call.textArg("NiceName", g, "NiceName");
    // The title alone decides here, so with Unique set the same title in another category clashes
    // too.
    if (auto f = call.clash(
            "galleries", [&](const json& o) { return o["Title"] == g["Title"]; },
            "a gallery with this title"))
        return *f;
    // The id is taken only once nothing can refuse the call any more, so a failed create uses none
    // up.
    g["id"] = call.s.nextId();
    g["Key"] = randomAlnum(5);
    // An empty array rather than a missing key, because galleryPayload counts the images and
    // imagesGet walks them.
    g["images"] = json::array();
    a["galleries"].push_back(g);
    call.s.changed = true;
    return call.ok("Album", {{"id", g["id"]}, {"Key", g["Key"]}});
}

// smugmug.categories.get
json categoriesGet(MethodCall& call) {
    json& a = call.account;
    json list = json::array();
    for (const auto& c : a["categories"])
        list.push_back({{"id", c["id"]},
                        {"Name", c["Name"]},
                        {"NiceName", c["NiceName"]},
                        {"Type", c["Type"]}});
    return call.ok("Categories", list);
}

// smugmug.categories.create
json categoriesCreate(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"Name"})) return *f;
    // NiceName falls back to one made from Name only when the argument is absent. Name can be
    // dereferenced here because required() has passed.
    json c = {{"Name", *call.arg("Name")},
              {"NiceName", call.arg("NiceName").value_or(niceName(*call.arg("Name")))},
              {"Type", "User"}};
    if (auto f = call.clash(
            "categories", [&](const json& o) { return o["Name"] == c["Name"]; },
            "a category with this name"))
        return *f;
    c["id"] = call.s.nextId();
    a["categories"].push_back(c);
    call.s.changed = true;
    return call.ok("Category", {{"id", c["id"]}});
}

// smugmug.subcategories.get
json subcategoriesGet(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"CategoryID"})) return *f;
    uint64_t cat = 0;
    if (auto f = call.idArg("CategoryID", cat)) return *f;
    if (!call.categoryExists(cat))
        return call.fail(codes::kInvalidCategory, "invalid category (" + std::to_string(cat) + ")");
    // An existing category without subcategories gives an empty list, or code 15 with Strict. An
    // unknown category has already failed above with code 8.
    json list = json::array();
    for (const auto& c : a["subcategories"])
        if (c["CategoryID"] == cat)
            list.push_back({{"id", c["id"]}, {"Name", c["Name"]}, {"NiceName", c["NiceName"]}});
    if (list.empty() && call.flag("Strict")) return call.fail(codes::kEmptySet);
    return call.ok("SubCategories", list);
}

// smugmug.subcategories.getAll
json subcategoriesGetAll(MethodCall& call) {
    json& a = call.account;
    json list = json::array();
    // Covers the whole account, so each entry carries its category's id, which subcategoriesGet
    // leaves out because the caller named it.
    for (const auto& c : a["subcategories"])
        list.push_back({{"id", c["id"]},
                        {"Name", c["Name"]},
                        {"NiceName", c["NiceName"]},
                        {"Category", {{"id", c["CategoryID"]}}}});
    if (list.empty() && call.flag("Strict")) return call.fail(codes::kEmptySet);
    return call.ok("SubCategories", list);
}

// smugmug.subcategories.create
json subcategoriesCreate(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"Name", "CategoryID"})) return *f;
    uint64_t cat = 0;
    if (auto f = call.idArg("CategoryID", cat)) return *f;
    if (!call.categoryExists(cat))
        return call.fail(codes::kInvalidCategory, "invalid category (" + std::to_string(cat) + ")");
    json c = {{"Name", *call.arg("Name")},
              {"NiceName", call.arg("NiceName").value_or(niceName(*call.arg("Name")))},
              {"CategoryID", cat}};
    if (auto f = call.clash(
            "subcategories",
            [&](const json& o) { return o["Name"] == c["Name"] && o["CategoryID"] == cat; },
            "a subcategory with this name"))
        return *f;
    c["id"] = call.s.nextId();
    a["subcategories"].push_back(c);
    call.s.changed = true;
    return call.ok("SubCategory", {{"id", c["id"]}});
}

// smugmug.themes.get
json themesGet(MethodCall& call) {
    json& a = call.account;
    json list = json::array();
    for (const auto& t : a["themes"]) list.push_back(t);
    return call.ok("Themes", list);
}

// smugmug.albumtemplates.get
json albumtemplatesGet(MethodCall& call) {
    json& a = call.account;
    json list = json::array();
    for (const auto& t : a["templates"]) list.push_back(t);
    return call.ok("AlbumTemplates", list);
}

// smugmug.sharegroups.get
json sharegroupsGet(MethodCall& call) {
    json& a = call.account;
    bool heavy = call.flag("Heavy");
    json list = json::array();
    for (const auto& sg : a["sharegroups"]) {
        json entry = {{"id", sg["id"]},
                      {"Tag", sg["Tag"]},
                      {"Name", sg["Name"]},
                      {"Description", sg["Description"]},
                      {"Passworded", sg["Passworded"]},
                      {"AlbumCount", sg["AlbumIDs"].size()},
                      {"URL", call.s.plainBase + "/share/" + sg["Tag"].get<std::string>()}};
        // Heavy adds the galleries themselves, in their light form. An id for which no gallery is
        // found is left out of Albums.
        if (heavy) {
            json albums = json::array();
            for (const auto& id : sg["AlbumIDs"])
                if (json* g = galleryById(a, id.get<uint64_t>()))
                    albums.push_back(galleryPayload(call.s, a, *g, false, ""));
            entry["Albums"] = albums;
        }
        list.push_back(entry);
    }
    return call.ok("ShareGroups", list);
}

// smugmug.sharegroups.create
json sharegroupsCreate(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"Name"})) return *f;
    // Passworded starts as false and is set from AccessPassworded below, not worked out from
    // whether a Password was sent.
    json sg = {{"Name", *call.arg("Name")},
               {"Description", call.arg("Description").value_or("")},
               {"Passworded", false},
               {"Password", call.arg("Password").value_or("")},
               {"PasswordHint", call.arg("PasswordHint").value_or("")},
               {"AlbumIDs", json::array()}};
    if (auto f = call.boolArg("AccessPassworded", sg, "Passworded")) return *f;
    sg["id"] = call.s.nextId();
    sg["Tag"] = randomAlnum(12);
    a["sharegroups"].push_back(sg);
    call.s.changed = true;
    return call.ok("ShareGroup", {{"id", sg["id"]}, {"Tag", sg["Tag"]}});
}

// smugmug.sharegroups.albums.add
json sharegroupsAlbumsAdd(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"ShareGroupID", "AlbumID"})) return *f;
    uint64_t sgId = 0, albumId = 0;
    if (auto f = call.idArg("ShareGroupID", sgId)) return *f;
    if (auto f = call.idArg("AlbumID", albumId)) return *f;
    // Points into the account's own array, so the push below changes the stored group and not a
    // copy. Nothing may be added to or removed from sharegroups while it is in use.
    json* sg = nullptr;
    for (auto& s : a["sharegroups"])
        if (s["id"] == sgId) sg = &s;
    if (!sg)
        return call.fail(codes::kInvalidData,
                         "invalid value (no sharegroup " + std::to_string(sgId) + ")");
    if (!galleryById(a, albumId))
        return call.fail(codes::kInvalidAlbum, "invalid album (" + std::to_string(albumId) + ")");
    // Adding a gallery that is already in the group succeeds and leaves a single entry.
    bool present = false;
    for (const auto& id : (*sg)["AlbumIDs"]) present = present || id == albumId;
    if (!present) (*sg)["AlbumIDs"].push_back(albumId);
    call.s.changed = true;
    return call.ok(nullptr, nullptr);
}

// smugmug.images.changeSettings
json imagesChangeSettings(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"ImageID"})) return *f;
    uint64_t imageId = 0;
    if (auto f = call.idArg("ImageID", imageId)) return *f;
    auto [g, img] = imageById(a, imageId);
    if (!img)
        return call.fail(codes::kInvalidData,
                         "invalid value (no image " + std::to_string(imageId) + ")");
    // The new values are gathered here and reach the image only after every argument has been
    // checked. A good Latitude sent with an unreadable Hidden therefore changes nothing.
    json changes = json::object();
    for (const char* name : {"Latitude", "Longitude", "Altitude"}) {
        if (auto v = call.arg(name)) {
            auto d = parseDouble(*v);
            if (!d)
                return call.fail(codes::kInvalidData, std::string("invalid value (") + name + ")");
            changes[name] = *d;
        }
    }
    if (auto f = call.boolArg("Hidden", changes, "Hidden")) return *f;
    uint64_t moveTo = 0;
    if (auto f = call.idArg("AlbumID", moveTo)) return *f;
    // moveTo is 0 both when AlbumID is absent and when it was sent as 0, so the argument's
    // presence is asked for separately. A null target means no move was requested.
    json* target = nullptr;
    if (call.arg("AlbumID")) {
        target = galleryById(a, moveTo);
        if (!target)
            return call.fail(codes::kInvalidAlbum,
                             "invalid album (" + std::to_string(moveTo) + ")");
    }
    call.textArg("Caption", changes, "Caption");
    call.textArg("Keywords", changes, "Keywords");
    call.textArg("FileName", changes, "FileName");
    // Overwrites just the keys in changes and keeps the image's other fields. It comes before the
    // move because img points at the image where it is now.
    img->update(changes);
    // Both pointers lead into the same account, so comparing them tells whether the image is
    // already in the wanted gallery, in which case it stays in place.
    if (target && target != g) moveImage(*g, *target, imageId);
    call.s.changed = true;
    return call.ok("Image", {{"id", imageId}});
}

// smugmug.images.get: the images of a gallery named by its id and key, in gallery order. Light
// answers carry id and Key; Heavy, or the names in Extras, bring the rest (the checksum fields
// a closing check compares among them).
json imagesGet(MethodCall& call) {
    json& a = call.account;
    if (auto f = call.required({"AlbumID", "AlbumKey"})) return *f;
    uint64_t albumId = 0;
    if (auto f = call.idArg("AlbumID", albumId)) return *f;
    // An unknown id, a wrong key and a private gallery share one answer, so the caller cannot tell
    // which it was. The null test has to come first, as the other two dereference g.
    json* g = galleryById(a, albumId);
    // The key belongs to the id; an Access=Public token sees public galleries only.
    if (!g || (*g)["Key"] != *call.arg("AlbumKey") ||
        (call.onlyPublic && !(*g)["Public"].get<bool>()))
        return call.fail(codes::kInvalidAlbum, "invalid album (" + std::to_string(albumId) + "_" +
                                                   *call.arg("AlbumKey") + ")");
    bool heavy = call.flag("Heavy");
    std::string extras = call.arg("Extras").value_or("");
    // The names asked for, looked up once: a gallery can hold thousands of images, and each
    // field is built only when the answer carries it.
    std::set<std::string> wanted;
    if (!heavy) forEachListed(extras, [&](const std::string& name) { wanted.insert(name); });
    // The keys of entry and the names a caller may list in Extras are the same words, so one test
    // serves each field.
    auto wants = [&](const char* name) { return heavy || wanted.count(name) > 0; };
    json images = json::array();
    size_t position = 0;
    for (const auto& img : (*g)["images"]) {
        // Counted from 1 for each image, whether or not Position is asked for: the first image is
        // 1, the third is 3.
        ++position;
        json entry = {{"id", img["id"]}, {"Key", img["Key"]}};
        if (heavy || !wanted.empty()) {
            // Read without asking whether they exist, so each stored image must hold these six.
            // The coordinates below are optional and are tested with contains first.
            for (const char* name : {"FileName", "Caption", "Keywords", "Size", "MD5Sum", "Hidden"})
                if (wants(name)) entry[name] = img[name];
            if (wants("Position")) entry["Position"] = position;
            if (wants("Serial")) entry["Serial"] = img["Revision"];
            if (wants("URL")) entry["URL"] = call.s.imageUrl(*g, img);
            for (const char* name : {"Latitude", "Longitude", "Altitude"})
                if (img.contains(name) && wants(name)) entry[name] = img[name];
        }
        images.push_back(std::move(entry));
    }
    if (images.empty() && call.flag("Strict")) return call.fail(codes::kEmptySet);
    return call.ok("Album", {{"id", (*g)["id"]},
                             {"Key", (*g)["Key"]},
                             {"ImageCount", images.size()},
                             {"Images", images}});
}

}  // namespace

// The table is built on the first call and does not change afterwards, so references to it and
// pointers to its rows stay valid while the program runs.
const std::vector<ApiMethod>& apiMethods() {
    using P = Permission;
    // name, least permission, public reader, secure only, handler
    static const std::vector<ApiMethod> table = {
        {"smugmug.auth.checkAccessToken", P::Read, false, true, authCheckAccessToken},
        {"smugmug.albums.get", P::Read, true, false, albumsGet},
        {"smugmug.albums.create", P::Add, false, false, albumsCreate},
        {"smugmug.categories.get", P::Read, true, false, categoriesGet},
        {"smugmug.categories.create", P::Add, false, false, categoriesCreate},
        {"smugmug.subcategories.get", P::Read, true, false, subcategoriesGet},
        {"smugmug.subcategories.getAll", P::Read, true, false, subcategoriesGetAll},
        {"smugmug.subcategories.create", P::Add, false, false, subcategoriesCreate},
        {"smugmug.themes.get", P::Read, false, false, themesGet},
        {"smugmug.albumtemplates.get", P::Read, false, false, albumtemplatesGet},
        {"smugmug.sharegroups.get", P::Read, false, false, sharegroupsGet},
        {"smugmug.sharegroups.create", P::Add, false, false, sharegroupsCreate},
        {"smugmug.sharegroups.albums.add", P::Add, false, false, sharegroupsAlbumsAdd},
        {"smugmug.images.changeSettings", P::Modify, false, false, imagesChangeSettings},
        {"smugmug.images.get", P::Read, false, false, imagesGet},
    };
    return table;
}

// The match is exact, upper and lower case included. The pointer leads into the static table, so
// the caller does not own it.
const ApiMethod* findApiMethod(const std::string& name) {
    for (const auto& m : apiMethods())
        if (name == m.name) return &m;
    return nullptr;
}

}  // namespace trovel::emulator
