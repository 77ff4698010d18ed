// The v2 method table and its handlers.
#include "emulator/v2_methods.h"

#include <algorithm>

#include "emulator/digest.h"
#include "emulator/values.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

json linkTo(const std::string& uri, const char* locator, bool many = false) {
    return {{"Uri", uri}, {"Locator", locator}, {"LocatorType", many ? "Objects" : "Object"}};
}

std::string nick(const json& a) {
    return a["NickName"].get<std::string>();
}

std::string albumUri(const json& g) {
    return "/api/v2/album/" + g["Key"].get<std::string>();
}

std::string imageUri(const json& img) {
    return "/api/v2/image/" + img["Key"].get<std::string>() + "-0";
}

json* categoryById(json& a, uint64_t id) {
    for (auto& c : a["categories"])
        if (c["id"] == id) return &c;
    return nullptr;
}

json* subCategoryById(json& a, uint64_t id) {
    for (auto& c : a["subcategories"])
        if (c["id"] == id) return &c;
    return nullptr;
}

json* galleryByKey(json& a, const std::string& key) {
    for (auto& g : a["galleries"])
        if (g["Key"] == key) return &g;
    return nullptr;
}

// The gallery and image of "<ImageKey>-<serial>"; serials other than 0 are not known.
std::pair<json*, json*> imageByUriKey(json& a, const std::string& keyAndSerial) {
    size_t dash = keyAndSerial.rfind('-');
    if (dash == std::string::npos || keyAndSerial.substr(dash + 1) != "0")
        return {nullptr, nullptr};
    std::string key = keyAndSerial.substr(0, dash);
    for (auto& g : a["galleries"])
        for (auto& img : g["images"])
            if (img["Key"] == key) return {&g, &img};
    return {nullptr, nullptr};
}

json folderNode(const json& c, const std::string& id, const std::string& path) {
    std::string uri = "/api/v2/node/" + id;
    return {
        {"NodeID", id},      {"Type", "Folder"},
        {"Name", c["Name"]}, {"UrlName", c["NiceName"]},
        {"UrlPath", path},   {"Privacy", "Public"},
        {"IsRoot", false},   {"HasChildren", true},
        {"Uri", uri},        {"Uris", {{"ChildNodes", linkTo(uri + "!children", "Node", true)}}}};
}

json albumNode(const json& g, const std::string& parentPath) {
    std::string id = albumNodeId(g["id"].get<uint64_t>());
    std::string uri = "/api/v2/node/" + id;
    return {{"NodeID", id},
            {"Type", "Album"},
            {"Name", g["Title"]},
            {"UrlName", g["NiceName"]},
            {"UrlPath", parentPath + "/" + g["NiceName"].get<std::string>()},
            {"Privacy", g["Public"].get<bool>() ? "Public" : "Unlisted"},
            {"IsRoot", false},
            {"HasChildren", false},
            {"Uri", uri},
            {"Uris", {{"Album", linkTo(albumUri(g), "Album")}}}};
}

// What a node id names in the account.
struct NodeRef {
    enum Kind { None, Root, Category, SubCategory, Album } kind = None;
    json* object = nullptr;
    std::string path;
};

NodeRef resolveNode(json& a, const std::string& id) {
    NodeRef ref;
    if (id == rootNodeId(a)) {
        ref.kind = NodeRef::Root;
        return ref;
    }
    if (id.size() < 2) return ref;
    auto number = parseU64(id.substr(1));
    if (!number) return ref;
    if (id[0] == 'C' && *number != 0) {
        if ((ref.object = categoryById(a, *number))) {
            ref.kind = NodeRef::Category;
            ref.path = "/" + (*ref.object)["NiceName"].get<std::string>();
        }
    } else if (id[0] == 'S') {
        if ((ref.object = subCategoryById(a, *number))) {
            ref.kind = NodeRef::SubCategory;
            json* c = categoryById(a, (*ref.object)["CategoryID"].get<uint64_t>());
            ref.path = (c ? "/" + (*c)["NiceName"].get<std::string>() : std::string()) + "/" +
                       (*ref.object)["NiceName"].get<std::string>();
        }
    } else if (id[0] == 'A') {
        if ((ref.object = galleryById(a, *number))) ref.kind = NodeRef::Album;
    }
    return ref;
}

// The children of a folder node, in the order the state keeps them.
json childrenOf(json& a, const NodeRef& ref) {
    json out = json::array();
    if (ref.kind == NodeRef::Root) {
        for (const auto& c : a["categories"])
            if (c["id"] != 0)
                out.push_back(
                    folderNode(c, categoryNodeId(c["id"]), "/" + c["NiceName"].get<std::string>()));
        for (const auto& g : a["galleries"])
            if (g["CategoryID"] == 0) out.push_back(albumNode(g, ""));
    } else if (ref.kind == NodeRef::Category) {
        uint64_t id = (*ref.object)["id"];
        for (const auto& c : a["subcategories"])
            if (c["CategoryID"] == id)
                out.push_back(folderNode(c, subCategoryNodeId(c["id"]),
                                         ref.path + "/" + c["NiceName"].get<std::string>()));
        for (const auto& g : a["galleries"])
            if (g["CategoryID"] == id && g["SubCategoryID"] == 0)
                out.push_back(albumNode(g, ref.path));
    } else if (ref.kind == NodeRef::SubCategory) {
        uint64_t id = (*ref.object)["id"];
        for (const auto& g : a["galleries"])
            if (g["SubCategoryID"] == id) out.push_back(albumNode(g, ref.path));
    }
    return out;
}

json albumObject(const StateAccess& s, const json& g) {
    return {{"AlbumKey", g["Key"]},
            {"Name", g["Title"]},
            {"Title", g["Title"]},
            {"UrlName", g["NiceName"]},
            {"NiceName", g["NiceName"]},
            {"NodeID", albumNodeId(g["id"].get<uint64_t>())},
            {"Description", g["Description"]},
            {"Keywords", g["Keywords"]},
            {"Privacy", g["Public"].get<bool>() ? "Public" : "Unlisted"},
            {"SecurityType", g["Password"].get<std::string>().empty() ? "None" : "Password"},
            {"PasswordHint", g["PasswordHint"]},
            {"SquareThumbs", g["SquareThumbs"]},
            {"ImageCount", g["images"].size()},
            {"WebUri", s.galleryUrl(g)},
            {"Uri", albumUri(g)},
            {"Uris", {{"AlbumImages", linkTo(albumUri(g) + "!images", "AlbumImage", true)}}}};
}

json imageObject(const StateAccess& s, const json& g, const json& img, bool inAlbum) {
    json out = {{"ImageKey", img["Key"]},
                {"Serial", 0},
                {"FileName", img.value("FileName", "")},
                {"Title", img.value("Title", "")},
                {"Caption", img.value("Caption", "")},
                {"Keywords", img.value("Keywords", "")},
                {"ArchivedMD5", img.value("MD5Sum", "")},
                {"ArchivedSize", img.value("Size", uint64_t{0})},
                {"Hidden", img.value("Hidden", false)},
                {"WebUri", s.imageUrl(g, img)},
                {"Uri", inAlbum ? albumUri(g) + "/image/" + img["Key"].get<std::string>() + "-0"
                                : imageUri(img)},
                {"Uris", {{"Image", linkTo(imageUri(img), "Image")}}}};
    for (const char* name : {"Latitude", "Longitude", "Altitude"})
        if (img.contains(name)) out[name] = img[name];
    return out;
}

// _filter keeps the named data fields; _filteruri the named links ("" none).
json shaped(const V2Call& call, json object) {
    auto has = [&](const char* name) {
        for (const auto& [n, v] : call.request.query)
            if (n == name) return true;
        return false;
    };
    if (has("_filter")) {
        json kept = json::object();
        forEachListed(call.param("_filter"), [&](const std::string& name) {
            if (object.contains(name)) kept[name] = object[name];
        });
        if (object.contains("Uris")) kept["Uris"] = object["Uris"];
        object = kept;
    }
    if (has("_filteruri") && object.contains("Uris")) {
        json kept = json::object();
        forEachListed(call.param("_filteruri"), [&](const std::string& name) {
            if (object["Uris"].contains(name)) kept[name] = object["Uris"][name];
        });
        if (kept.empty())
            object.erase("Uris");
        else
            object["Uris"] = kept;
    }
    return object;
}

std::string bodyText(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<bool> bodyFlag(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return parseBool(it->get<std::string>());
    return std::nullopt;
}

// --- the handlers ------------------------------------------------------------------------

json authUser(V2Call& call) {
    json& a = call.account;
    std::string user = "/api/v2/user/" + nick(a);
    std::string node = "/api/v2/node/" + rootNodeId(a);
    return call.object(
        "User", {{"NickName", a["NickName"]},
                 {"Name", a["Name"]},
                 {"AccountStatus", a["AccountStatus"] == "Active" ? "Active" : "PastDue"},
                 {"Plan", a["AccountType"].get<std::string>() + " plan"},
                 {"IsTrial", false},
                 {"WebUri", call.s.plainBase + "/user/" + nick(a)},
                 {"Uri", user},
                 {"Uris",
                  {{"Node", linkTo(node, "Node")},
                   {"Folder", linkTo("/api/v2/folder/user/" + nick(a), "Folder")},
                   {"UserAlbums", linkTo(user + "!albums", "Album", true)},
                   {"UserAlbumTemplates", linkTo(user + "!albumtemplates", "AlbumTemplate", true)},
                   {"UserUploadLimits", linkTo(user + "!uploadlimits", "UserUploadLimits")}}}});
}

// The path names a user: it must be the caller's own account.
std::optional<json> notOwnUser(V2Call& call) {
    if (std::string(call.match[1]) != nick(call.account))
        return v2Failure(403, "Forbidden (not the signed-in user)");
    return std::nullopt;
}

json uploadLimits(V2Call& call) {
    if (auto f = notOwnUser(call)) return *f;
    json& a = call.account;
    return call.objects("UserUploadLimits",
                        json::array({{{"Type", "Photo"},
                                      {"MimeTypes", {"image/jpeg", "image/png", "image/gif"}},
                                      {"MaxSize", a["FileSizeLimit"]},
                                      {"MaxPixels", 0}},
                                     {{"Type", "Video"},
                                      {"MimeTypes", {"video/quicktime", "video/mp4"}},
                                      {"MaxSize", a["VideoSizeLimit"]},
                                      {"MaxPixels", 0}}}));
}

json albumTemplates(V2Call& call) {
    if (auto f = notOwnUser(call)) return *f;
    json list = json::array();
    for (const auto& t : call.account["templates"])
        list.push_back(
            {{"Name", t["Name"]},
             {"Uri", "/api/v2/albumtemplate/" + std::to_string(t["id"].get<uint64_t>())}});
    return call.objects("AlbumTemplate", list);
}

json userAlbums(V2Call& call) {
    if (auto f = notOwnUser(call)) return *f;
    json list = json::array();
    for (const auto& g : call.account["galleries"])
        list.push_back(shaped(call, albumObject(call.s, g)));
    return call.objects("Album", list);
}

json nodeGet(V2Call& call) {
    json& a = call.account;
    std::string id = call.match[1];
    NodeRef ref = resolveNode(a, id);
    switch (ref.kind) {
        case NodeRef::Root: {
            std::string uri = "/api/v2/node/" + id;
            return call.object(
                "Node", {{"NodeID", id},
                         {"Type", "Folder"},
                         {"Name", a["Name"]},
                         {"UrlName", ""},
                         {"UrlPath", "/"},
                         {"IsRoot", true},
                         {"HasChildren", true},
                         {"Uri", uri},
                         {"Uris", {{"ChildNodes", linkTo(uri + "!children", "Node", true)}}}});
        }
        case NodeRef::Category:
        case NodeRef::SubCategory:
            return call.object("Node", folderNode(*ref.object, id, ref.path));
        case NodeRef::Album:
            return call.object("Node", albumNode(*ref.object, ""));
        case NodeRef::None:
            break;
    }
    return v2Failure(404, "Not Found (no node " + id + ")");
}

json nodeChildren(V2Call& call) {
    json& a = call.account;
    NodeRef ref = resolveNode(a, call.match[1]);
    if (ref.kind == NodeRef::None || ref.kind == NodeRef::Album)
        return v2Failure(404, "Not Found (no folder " + std::string(call.match[1]) + ")");
    std::string type = call.param("Type");
    json list = json::array();
    for (auto& node : childrenOf(a, ref))
        if (type.empty() || type == "All" || node["Type"] == type)
            list.push_back(shaped(call, node));
    return call.objects("Node", list);
}

json nodeCreate(V2Call& call) {
    json& a = call.account;
    NodeRef ref = resolveNode(a, call.match[1]);
    if (ref.kind == NodeRef::None || ref.kind == NodeRef::Album)
        return v2Failure(404, "Not Found (no folder " + std::string(call.match[1]) + ")");
    const json& b = call.body;
    std::string type = bodyText(b, "Type");
    std::string name = bodyText(b, "Name");
    std::string urlName = bodyText(b, "UrlName");
    if (type != "Album" && type != "Folder")
        return v2Failure(400, "Bad Request (Type must be Album or Folder)");
    if (name.empty() || name.size() > 254) return v2Failure(400, "Bad Request (Name is required)");
    if (urlName.empty()) urlName = niceName(name);
    if (urlName.empty() || !(urlName[0] >= 'A' && urlName[0] <= 'Z'))
        return v2Failure(400, "Bad Request (UrlName must start with a capital letter)");
    // Unique among the siblings, unless the service may rename it.
    bool autoRename = bodyFlag(b, "AutoRename").value_or(false);
    std::string wanted = urlName;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const auto& sibling : childrenOf(a, ref))
            taken = taken || sibling["UrlName"] == urlName;
        if (!taken) break;
        if (!autoRename)
            return v2Failure(409, "Conflict (a node named " + urlName + " exists here)");
        urlName = wanted + "-" + std::to_string(n);
    }
    std::string privacy = bodyText(b, "Privacy");
    if (!privacy.empty() && privacy != "Public" && privacy != "Unlisted" && privacy != "Private")
        return v2Failure(400, "Bad Request (Privacy)");
    json node;
    if (type == "Folder") {
        if (ref.kind == NodeRef::SubCategory)
            return v2Failure(400, "Bad Request (this account keeps folders two deep)");
        json c = {{"Name", name}, {"NiceName", urlName}, {"id", call.s.nextId()}};
        if (ref.kind == NodeRef::Root) {
            c["Type"] = "User";
            a["categories"].push_back(c);
            node = folderNode(c, categoryNodeId(c["id"]), "/" + urlName);
        } else {
            c["CategoryID"] = (*ref.object)["id"];
            a["subcategories"].push_back(c);
            node = folderNode(c, subCategoryNodeId(c["id"]), ref.path + "/" + urlName);
        }
    } else {
        json g = {{"Title", name},
                  {"NiceName", urlName},
                  {"CategoryID", 0},
                  {"SubCategoryID", 0},
                  {"ThemeID", 0},
                  {"AlbumTemplateID", 0},
                  {"Public", privacy.empty() || privacy == "Public"},
                  {"SquareThumbs", false},
                  {"Description", bodyText(b, "Description")},
                  {"Keywords", ""},
                  {"Password", ""},
                  {"PasswordHint", bodyText(b, "PasswordHint")}};
        if (b.contains("Keywords") && b["Keywords"].is_array()) {
            std::string joined;
            for (const auto& k : b["Keywords"])
                if (k.is_string()) joined += (joined.empty() ? "" : "; ") + k.get<std::string>();
            g["Keywords"] = joined;
        } else {
            g["Keywords"] = bodyText(b, "Keywords");
        }
        if (bodyText(b, "SecurityType") == "Password") g["Password"] = bodyText(b, "Password");
        if (std::string t = bodyText(b, "AlbumTemplateUri"); !t.empty()) {
            auto id = parseU64(t.substr(t.rfind('/') + 1));
            bool found = false;
            for (const auto& tmpl : a["templates"]) found = found || (id && tmpl["id"] == *id);
            if (!found) return v2Failure(400, "Bad Request (AlbumTemplateUri)");
            g["AlbumTemplateID"] = *id;
        }
        if (ref.kind == NodeRef::Category) g["CategoryID"] = (*ref.object)["id"];
        if (ref.kind == NodeRef::SubCategory) {
            g["CategoryID"] = (*ref.object)["CategoryID"];
            g["SubCategoryID"] = (*ref.object)["id"];
        }
        g["id"] = call.s.nextId();
        g["Key"] = randomAlnum(5);
        g["images"] = json::array();
        a["galleries"].push_back(g);
        node = albumNode(g, ref.path);
    }
    call.s.changed = true;
    return call.object("Node", node, 201);
}

json albumGet(V2Call& call) {
    json* g = galleryByKey(call.account, call.match[1]);
    if (!g) return v2Failure(404, "Not Found (no album " + std::string(call.match[1]) + ")");
    return call.object("Album", shaped(call, albumObject(call.s, *g)));
}

json albumPatch(V2Call& call) {
    json* g = galleryByKey(call.account, call.match[1]);
    if (!g) return v2Failure(404, "Not Found (no album " + std::string(call.match[1]) + ")");
    const json& b = call.body;
    if (auto v = bodyFlag(b, "SquareThumbs")) (*g)["SquareThumbs"] = *v;
    if (b.contains("Name")) (*g)["Title"] = bodyText(b, "Name");
    if (b.contains("Description")) (*g)["Description"] = bodyText(b, "Description");
    if (b.contains("Keywords")) (*g)["Keywords"] = bodyText(b, "Keywords");
    call.s.changed = true;
    return call.object("Album", albumObject(call.s, *g));
}

json albumImages(V2Call& call) {
    json* g = galleryByKey(call.account, call.match[1]);
    if (!g) return v2Failure(404, "Not Found (no album " + std::string(call.match[1]) + ")");
    std::string names = call.param("FileNames");
    json list = json::array();
    for (const auto& img : (*g)["images"]) {
        if (!names.empty()) {
            bool listed = false;
            forEachListed(names, [&](const std::string& n) {
                listed = listed || img.value("FileName", "") == n;
            });
            if (!listed) continue;
        }
        list.push_back(shaped(call, imageObject(call.s, *g, img, true)));
    }
    return call.objects("AlbumImage", list);
}

json imageGet(V2Call& call) {
    auto [g, img] = imageByUriKey(call.account, call.match[1]);
    if (!img) return v2Failure(404, "Not Found (no image " + std::string(call.match[1]) + ")");
    return call.object("Image", shaped(call, imageObject(call.s, *g, *img, false)));
}

json imagePatch(V2Call& call) {
    auto [g, img] = imageByUriKey(call.account, call.match[1]);
    if (!img) return v2Failure(404, "Not Found (no image " + std::string(call.match[1]) + ")");
    const json& b = call.body;
    for (const char* name : {"Title", "Caption", "Keywords"})
        if (b.contains(name)) (*img)[name] = bodyText(b, name);
    if (b.contains("KeywordArray") && b["KeywordArray"].is_array()) {
        std::string joined;
        for (const auto& k : b["KeywordArray"])
            if (k.is_string()) joined += (joined.empty() ? "" : "; ") + k.get<std::string>();
        (*img)["Keywords"] = joined;
    }
    for (const char* name : {"Latitude", "Longitude", "Altitude"}) {
        if (!b.contains(name)) continue;
        std::optional<double> d = b[name].is_number() ? std::optional<double>(b[name].get<double>())
                                                      : parseDouble(bodyText(b, name));
        if (!d) return v2Failure(400, std::string("Bad Request (") + name + ")");
        (*img)[name] = *d;
    }
    if (auto v = bodyFlag(b, "Hidden")) (*img)["Hidden"] = *v;
    // FileName cannot be changed: it is ignored, as the service does.
    call.s.changed = true;
    return call.object("Image", imageObject(call.s, *g, *img, false));
}

json eraseImage(V2Call& call, json& g, const json* img) {
    auto& images = g["images"];
    for (auto it = images.begin(); it != images.end(); ++it)
        if (&*it == img) {
            images.erase(it);
            break;
        }
    call.s.changed = true;
    return v2Failure(200, "Ok");
}

json imageDelete(V2Call& call) {
    auto [g, img] = imageByUriKey(call.account, call.match[1]);
    if (!img) return v2Failure(404, "Not Found (no image " + std::string(call.match[1]) + ")");
    return eraseImage(call, *g, img);
}

json albumImageDelete(V2Call& call) {
    json* g = galleryByKey(call.account, call.match[1]);
    auto [owner, img] = imageByUriKey(call.account, call.match[2]);
    if (!g || !img || owner != g) return v2Failure(404, "Not Found");
    return eraseImage(call, *g, img);
}

// The image named without its serial moves to the one with it: a client must sign again.
json imageWithoutSerial(V2Call& call) {
    json out = v2Failure(301, "Moved Permanently");
    out["Location"] = "/api/v2/image/" + std::string(call.match[1]) + "-0";
    return out;
}

}  // namespace

std::string V2Call::param(const char* name) const {
    for (const auto& [n, v] : request.query)
        if (n == name) return v;
    return {};
}

json V2Call::object(const char* locator, json payload, int code) const {
    json response = {{"Uri", request.path},
                     {"Locator", locator},
                     {"LocatorType", "Object"},
                     {locator, std::move(payload)}};
    return {{"Request", {{"Version", "v2"}, {"Method", request.method}, {"Uri", request.path}}},
            {"Response", response},
            {"Code", code},
            {"Message", code == 201 ? "Created" : "Ok"}};
}

json V2Call::objects(const char* locator, const json& list) const {
    size_t start = 1, count = 100;
    if (auto v = parseU64(param("start")); v && *v > 0) start = *v;
    if (auto v = parseU64(param("count")); v && *v > 0) count = *v;
    size_t requested = count;
    count = std::min(count, kV2MaxPageCount);
    size_t total = list.size();
    json page = json::array();
    for (size_t i = start - 1; i < total && page.size() < count; ++i) page.push_back(list[i]);
    auto pageUri = [&](size_t from) {
        std::string uri = request.path + "?";
        for (const auto& [n, v] : request.query)
            if (n != "start" && n != "count")
                uri += oauth::percentEncode(n) + "=" + oauth::percentEncode(v) + "&";
        return uri + "start=" + std::to_string(from) + "&count=" + std::to_string(count);
    };
    json pages = {{"Total", total},
                  {"Start", start},
                  {"Count", page.size()},
                  {"RequestedCount", requested},
                  {"FirstPage", pageUri(1)},
                  {"LastPage", pageUri(total > 0 ? ((total - 1) / count) * count + 1 : 1)}};
    if (start - 1 + page.size() < total) pages["NextPage"] = pageUri(start + page.size());
    if (start > 1) pages["PrevPage"] = pageUri(start > count ? start - count : 1);
    json out = object(locator, nullptr);
    out["Response"]["LocatorType"] = "Objects";
    // An empty listing leaves its key out, as the service's do.
    if (page.empty())
        out["Response"].erase(locator);
    else
        out["Response"][locator] = page;
    out["Response"]["Pages"] = pages;
    return out;
}

json v2Failure(int code, const std::string& message) {
    return {{"Code", code}, {"Message", message}};
}

std::string oauthProblemFor(int code) {
    switch (code) {
        case codes::kUnsupportedVersion:
            return "version_rejected";
        case codes::kUnsupportedSignatureMethod:
            return "signature_method_rejected";
        case codes::kInvalidConsumerKey:
            return "consumer_key_unknown";
        case codes::kExpiredTimestamp:
            return "timestamp_refused";
        case codes::kInvalidNonce:
            return "nonce_used";
        case codes::kInvalidSignature:
            return "signature_invalid";
        case codes::kInvalidToken:
            return "token_rejected";
        default:
            return "permission_denied";
    }
}

std::string rootNodeId(const json& account) {
    return "R" + std::to_string(account["id"].get<int64_t>());
}
std::string categoryNodeId(uint64_t id) {
    return "C" + std::to_string(id);
}
std::string subCategoryNodeId(uint64_t id) {
    return "S" + std::to_string(id);
}
std::string albumNodeId(uint64_t id) {
    return "A" + std::to_string(id);
}

const std::vector<V2Method>& v2Methods() {
    using P = Permission;
    // name, HTTP method, path, least permission, handler
    static const std::vector<V2Method> table = {
        {"v2!authuser", "GET", R"(/api/v2!authuser)", P::Read, authUser},
        {"v2 user!uploadlimits", "GET", R"(/api/v2/user/([^/!]+)!uploadlimits)", P::Read,
         uploadLimits},
        {"v2 user!albumtemplates", "GET", R"(/api/v2/user/([^/!]+)!albumtemplates)", P::Read,
         albumTemplates},
        {"v2 user!albums", "GET", R"(/api/v2/user/([^/!]+)!albums)", P::Read, userAlbums},
        {"v2 node", "GET", R"(/api/v2/node/([A-Za-z0-9]+))", P::Read, nodeGet},
        {"v2 node!children", "GET", R"(/api/v2/node/([A-Za-z0-9]+)!children)", P::Read,
         nodeChildren},
        {"v2 node!children create", "POST", R"(/api/v2/node/([A-Za-z0-9]+)!children)", P::Add,
         nodeCreate},
        {"v2 album", "GET", R"(/api/v2/album/([A-Za-z0-9]+))", P::Read, albumGet},
        {"v2 album patch", "PATCH", R"(/api/v2/album/([A-Za-z0-9]+))", P::Modify, albumPatch},
        {"v2 album!images", "GET", R"(/api/v2/album/([A-Za-z0-9]+)!images)", P::Read, albumImages},
        {"v2 album image delete", "DELETE",
         R"(/api/v2/album/([A-Za-z0-9]+)/image/([A-Za-z0-9]+-[0-9]+))", P::Modify,
         albumImageDelete},
        {"v2 image", "GET", R"(/api/v2/image/([A-Za-z0-9]+-[0-9]+))", P::Read, imageGet},
        {"v2 image patch", "PATCH", R"(/api/v2/image/([A-Za-z0-9]+-[0-9]+))", P::Modify,
         imagePatch},
        {"v2 image delete", "DELETE", R"(/api/v2/image/([A-Za-z0-9]+-[0-9]+))", P::Modify,
         imageDelete},
        {"v2 image moved", "GET", R"(/api/v2/image/([A-Za-z0-9]+))", P::Read, imageWithoutSerial},
        {"v2 image moved patch", "PATCH", R"(/api/v2/image/([A-Za-z0-9]+))", P::Read,
         imageWithoutSerial},
    };
    return table;
}

}  // namespace trovel::emulator
