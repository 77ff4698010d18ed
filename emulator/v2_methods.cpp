// The v2 method table and its handlers.
#include "emulator/v2_methods.h"

#include <algorithm>

#include "emulator/digest.h"
#include "emulator/values.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// Builds one entry of a "Uris" object. The locator names the type found behind the link, and many
// tells a listing ("Objects") from a single thing ("Object").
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

// Returns a pointer into the account's own array, so a handler can change the category in place.
// Adding to or erasing from that array may move its elements and leave the pointer dangling. The
// three lookups that follow work the same way.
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
    // Splits at the last dash: "Ab3x-0" gives the key "Ab3x", while "Ab3x-1" and a bare "Ab3x"
    // find nothing. Both pointers are set or both are null, so a caller need test only one.
    size_t dash = keyAndSerial.rfind('-');
    if (dash == std::string::npos || keyAndSerial.substr(dash + 1) != "0")
        return {nullptr, nullptr};
    std::string key = keyAndSerial.substr(0, dash);
    for (auto& g : a["galleries"])
        for (auto& img : g["images"])
            if (img["Key"] == key) return {&g, &img};
    return {nullptr, nullptr};
}

// The id and path come from the caller because c holds neither: categories and subcategories use
// different id letters, and a path depends on the parent. HasChildren is fixed at true, so an
// empty folder claims children too and its listing simply comes back empty.
json folderNode(const json& c, const std::string& id, const std::string& path) {
    std::string uri = "/api/v2/node/" + id;
    return {
        {"NodeID", id},      {"Type", "Folder"},
        {"Name", c["Name"]}, {"UrlName", c["NiceName"]},
        {"UrlPath", path},   {"Privacy", "Public"},
        {"IsRoot", false},   {"HasChildren", true},
        {"Uri", uri},        {"Uris", {{"ChildNodes", linkTo(uri + "!children", "Node", true)}}}};
}

// parentPath is the path of the folder holding the album, without a trailing slash: "/Travel" and
// the NiceName "Rome" give "/Travel/Rome", and "" for the root gives "/Rome".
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
    // Null for None and for Root, since the root is the account itself and has no entry in an
    // array. Test kind before following it.
    json* object = nullptr;
    // Filled for categories and subcategories. It stays empty for the root, so that a child's
    // path, built as path + "/" + name, starts with one slash.
    std::string path;
};

// Reads an id as a letter and a number: "C12" is category 12, "S12" subcategory 12, "A12" album
// 12. The root is compared as a whole string first. An unknown letter, an unreadable number or an
// id with no object behind it leaves kind at None.
NodeRef resolveNode(json& a, const std::string& id) {
    NodeRef ref;
    if (id == rootNodeId(a)) {
        ref.kind = NodeRef::Root;
        return ref;
    }
    if (id.size() < 2) return ref;
    auto number = parseU64(id.substr(1));
    if (!number) return ref;
    // Category 0 is refused because it stands for the root: albums in it are listed directly under
    // the root node, and childrenOf skips it as a folder.
    if (id[0] == 'C' && *number != 0) {
        // The assignment inside the condition is meant: kind is set only once the lookup has found
        // something, so a kind other than None or Root comes with a non-null object.
        if ((ref.object = categoryById(a, *number))) {
            ref.kind = NodeRef::Category;
            ref.path = "/" + (*ref.object)["NiceName"].get<std::string>();
        }
    } else if (id[0] == 'S') {
        if ((ref.object = subCategoryById(a, *number))) {
            ref.kind = NodeRef::SubCategory;
            // A subcategory stores its parent's id but not its path, so the parent is looked up
            // for the first part: "/Travel" and "Italy" make "/Travel/Italy". If the parent is
            // gone the path is just "/Italy".
            json* c = categoryById(a, (*ref.object)["CategoryID"].get<uint64_t>());
            ref.path = (c ? "/" + (*c)["NiceName"].get<std::string>() : std::string()) + "/" +
                       (*ref.object)["NiceName"].get<std::string>();
        }
    } else if (id[0] == 'A') {
        if ((ref.object = galleryById(a, *number))) ref.kind = NodeRef::Album;
    }
    return ref;
}

// A child of a folder node, cheap to list: its node is built only when a page shows it.
struct Child {
    // Points into the account's arrays, so a list of children must be used up before categories,
    // subcategories or galleries are added to or erased from.
    const json* object;
    bool album;
    std::string id;    // a folder's node id
    std::string path;  // a folder's own path, an album's parent's

    const json& urlName() const { return (*object)["NiceName"]; }
    json node() const { return album ? albumNode(*object, path) : folderNode(*object, id, path); }
};

// The children of a folder node, in the order the state keeps them.
std::vector<Child> childrenOf(json& a, const NodeRef& ref) {
    // Folders come before albums at each level. The root holds the categories and the albums of
    // category 0, a category holds its subcategories and its direct albums, and a subcategory
    // holds albums alone. None and Album give an empty list.
    std::vector<Child> out;
    auto folder = [&](const json& c, std::string id, const std::string& parentPath) {
        out.push_back(
            {&c, false, std::move(id), parentPath + "/" + c["NiceName"].get<std::string>()});
    };
    auto album = [&](const json& g) { out.push_back({&g, true, {}, ref.path}); };
    if (ref.kind == NodeRef::Root) {
        for (const auto& c : a["categories"])
            if (c["id"] != 0) folder(c, categoryNodeId(c["id"]), "");
        for (const auto& g : a["galleries"])
            if (g["CategoryID"] == 0) album(g);
    } else if (ref.kind == NodeRef::Category) {
        uint64_t id = (*ref.object)["id"];
        for (const auto& c : a["subcategories"])
            if (c["CategoryID"] == id) folder(c, subCategoryNodeId(c["id"]), ref.path);
        // An album in a subcategory carries its category's id as well. Without the test for
        // SubCategoryID 0 it would be listed twice, under the category and again under the
        // subcategory.
        for (const auto& g : a["galleries"])
            if (g["CategoryID"] == id && g["SubCategoryID"] == 0) album(g);
    } else if (ref.kind == NodeRef::SubCategory) {
        uint64_t id = (*ref.object)["id"];
        for (const auto& g : a["galleries"])
            if (g["SubCategoryID"] == id) album(g);
    }
    return out;
}

// Title and NiceName each go out under two names. The password itself is not sent, only whether
// there is one, through SecurityType.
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

// The defaults of value() cover fields that an image may lack; a key that is present must hold the
// expected type, or value() throws. inAlbum picks the address the image gives for itself: the one
// under its album in a listing, or its own. The "Image" link uses its own address in both cases.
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
    // The coordinates have no default: an image without a position leaves the keys out, since 0
    // would be a real place.
    for (const char* name : {"Latitude", "Longitude", "Altitude"})
        if (img.contains(name)) out[name] = img[name];
    return out;
}

// _filter keeps the named data fields; _filteruri the named links ("" none).
json shaped(const V2Call& call, json object) {
    // Looks for the parameter's presence, which param() cannot tell: it returns "" both for a
    // missing parameter and for an empty one. An empty "_filteruri=" asks for no links, while a
    // missing one leaves the links as they are.
    auto has = [&](const char* name) {
        for (const auto& [n, v] : call.request.query)
            if (n == name) return true;
        return false;
    };
    if (has("_filter")) {
        json kept = json::object();
        forEachListed(call.param("_filter"), [&](const std::string& name) {
            // Moved, not copied: a listing shapes every item it shows; a name listed twice
            // is kept once.
            auto it = object.find(name);
            if (it != object.end() && !kept.contains(name)) kept[name] = std::move(*it);
        });
        if (auto it = object.find("Uris"); it != object.end()) kept["Uris"] = std::move(*it);
        object = std::move(kept);
    }
    if (has("_filteruri") && object.contains("Uris")) {
        json kept = json::object();
        forEachListed(call.param("_filteruri"), [&](const std::string& name) {
            if (object["Uris"].contains(name)) kept[name] = object["Uris"][name];
        });
        // A list that matches no link removes "Uris" altogether instead of leaving an empty
        // object. Names that are not links of this object are passed over without an error.
        if (kept.empty())
            object.erase("Uris");
        else
            object["Uris"] = kept;
    }
    return object;
}

// A missing key and a null both read as "", so a caller that must tell them apart checks
// contains() first. Other types become their JSON text: 12 gives "12" and true gives "true".
std::string bodyText(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Keeps "not given" apart from false, so a patch can leave a flag alone. A value that is neither a
// boolean nor a string, such as 1 or null, also counts as not given.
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
    // The stored status is narrowed to two words: "Active" stays, and whatever else the account
    // holds is reported as "PastDue".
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

// The rows whose path names a user, a folder, an album or an image: the handler is called with what
// the path names, or the call is refused as the service refuses it. A user must be the caller's own
// account.
using UserHandler = json (*)(V2Call& call, json& account);
using AlbumHandler = json (*)(V2Call& call, json& album);
using ImageHandler = json (*)(V2Call& call, json& album, json& image);
using FolderHandler = json (*)(V2Call& call, json& account, const NodeRef& folder);

// The handler is a template argument, so each use makes an ordinary function that fits the plain
// function pointer of V2Handler; a lambda capturing the handler would not convert. The wrappers
// take the name from match[1], so the row's pattern must capture it in its first group.
template <UserHandler handler>
json ofOwnUser(V2Call& call) {
    if (std::string(call.match[1]) != nick(call.account))
        return v2Failure(403, "Forbidden (not the signed-in user)");
    return handler(call, call.account);
}

template <AlbumHandler handler>
json ofAlbum(V2Call& call) {
    json* g = galleryByKey(call.account, call.match[1]);
    if (!g) return v2Failure(404, "Not Found (no album " + std::string(call.match[1]) + ")");
    return handler(call, *g);
}

template <FolderHandler handler>
json ofFolder(V2Call& call) {
    // An album node is refused like an unknown one, so a folder handler gets only Root, Category
    // or SubCategory and can treat whatever is not one of the first two as a subcategory.
    NodeRef ref = resolveNode(call.account, call.match[1]);
    if (ref.kind == NodeRef::None || ref.kind == NodeRef::Album)
        return v2Failure(404, "Not Found (no folder " + std::string(call.match[1]) + ")");
    return handler(call, call.account, ref);
}

template <ImageHandler handler>
json ofImage(V2Call& call) {
    auto [g, img] = imageByUriKey(call.account, call.match[1]);
    if (!img) return v2Failure(404, "Not Found (no image " + std::string(call.match[1]) + ")");
    return handler(call, *g, *img);
}

json uploadLimits(V2Call& call, json& a) {
    const json limits = json::array({{{"Type", "Photo"},
                                      {"MimeTypes", {"image/jpeg", "image/png", "image/gif"}},
                                      {"MaxSize", a["FileSizeLimit"]},
                                      {"MaxPixels", 0}},
                                     {{"Type", "Video"},
                                      {"MimeTypes", {"video/quicktime", "video/mp4"}},
                                      {"MaxSize", a["VideoSizeLimit"]},
                                      {"MaxPixels", 0}}});
    // objects() calls the lambda before it returns and does not keep it, so capturing locals by
    // reference is sound here and in the other listings.
    return call.objects("UserUploadLimits", limits.size(), [&](size_t i) { return limits[i]; });
}

json albumTemplates(V2Call& call, json& a) {
    const json& templates = a["templates"];
    // The address ends in the template's id, which is the part nodeCreate reads back from
    // "AlbumTemplateUri".
    return call.objects("AlbumTemplate", templates.size(), [&](size_t i) {
        const json& t = templates[i];
        return json{{"Name", t["Name"]},
                    {"Uri", "/api/v2/albumtemplate/" + std::to_string(t["id"].get<uint64_t>())}};
    });
}

// Lists the galleries of the whole account, flat and in stored order, whichever folder they are
// in.
json userAlbums(V2Call& call, json& a) {
    const json& galleries = a["galleries"];
    return call.objects("Album", galleries.size(),
                        [&](size_t i) { return shaped(call, albumObject(call.s, galleries[i])); });
}

json nodeGet(V2Call& call) {
    json& a = call.account;
    std::string id = call.match[1];
    // Resolves the id itself instead of going through ofFolder, because this call answers for
    // albums too.
    NodeRef ref = resolveNode(a, id);
    switch (ref.kind) {
        case NodeRef::Root: {
            std::string uri = "/api/v2/node/" + id;
            // The root has no stored folder to pass to folderNode, so its node is written out here
            // from the account, with an empty UrlName and "/" as its path.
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

json nodeChildren(V2Call& call, json& a, const NodeRef& ref) {
    // The type is filtered before paging, so Total and the page links count only the matching
    // children. A Type other than "All", "Album" or "Folder" matches nothing and gives an empty
    // listing, not an error.
    std::string type = call.param("Type");
    std::vector<Child> listed;
    for (auto& child : childrenOf(a, ref))
        if (type.empty() || type == "All" || type == (child.album ? "Album" : "Folder"))
            listed.push_back(std::move(child));
    return call.objects("Node", listed.size(),
                        [&](size_t i) { return shaped(call, listed[i].node()); });
}

json nodeCreate(V2Call& call, json& a, const NodeRef& ref) {
    // Every refusal below comes before an id is taken or an array is changed, so a refused call
    // leaves the account as it was. Keep new checks ahead of nextId() and push_back.
    const json& b = call.body;
    std::string type = bodyText(b, "Type");
    std::string name = bodyText(b, "Name");
    std::string urlName = bodyText(b, "UrlName");
    if (type != "Album" && type != "Folder")
        return v2Failure(400, "Bad Request (Type must be Album or Folder)");
    // The limit counts bytes, not characters, so a name in a multi-byte script reaches it sooner.
    if (name.empty() || name.size() > 254) return v2Failure(400, "Bad Request (Name is required)");
    // A UrlName made from the name goes through the same capital letter check as one sent by the
    // client, so a request without a UrlName can still be refused by it.
    if (urlName.empty()) urlName = niceName(name);
    if (urlName.empty() || !(urlName[0] >= 'A' && urlName[0] <= 'Z'))
        return v2Failure(400, "Bad Request (UrlName must start with a capital letter)");
    // Unique among the siblings, unless the service may rename it.
    bool autoRename = bodyFlag(b, "AutoRename").value_or(false);
    // Keeps the first choice as the stem, so that the numbers do not pile up: with "Rome" and
    // "Rome-2" taken the result is "Rome-3", not "Rome-2-3". Folders and albums share one set of
    // names, compared with case.
    std::string wanted = urlName;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const auto& sibling : childrenOf(a, ref))
            taken = taken || sibling.urlName() == urlName;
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
        // The state has categories and subcategories and nothing deeper, so a folder below a
        // subcategory could not be stored. Albums may still be created there.
        if (ref.kind == NodeRef::SubCategory)
            return v2Failure(400, "Bad Request (this account keeps folders two deep)");
        json c = {{"Name", name}, {"NiceName", urlName}, {"id", call.s.nextId()}};
        if (ref.kind == NodeRef::Root) {
            c["Type"] = "User";
            a["categories"].push_back(c);
            node = folderNode(c, categoryNodeId(c["id"]), "/" + urlName);
        } else {
            // The parent is a category here, as the root and subcategories were dealt with above.
            // The array stores a copy of c, and the answer is built from the local one.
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
        // An array is joined with "; " and its non-string items are skipped: ["sea", 3, "sun"]
        // becomes "sea; sun". Other forms are taken as text.
        if (b.contains("Keywords") && b["Keywords"].is_array()) {
            std::string joined;
            for (const auto& k : b["Keywords"])
                if (k.is_string()) joined += (joined.empty() ? "" : "; ") + k.get<std::string>();
            g["Keywords"] = joined;
        } else {
            g["Keywords"] = bodyText(b, "Keywords");
        }
        // A password sent without SecurityType "Password" is ignored, and the album stays open.
        // With it, an empty password also leaves the album reported as "None", since albumObject
        // judges by the stored text.
        if (bodyText(b, "SecurityType") == "Password") g["Password"] = bodyText(b, "Password");
        if (std::string t = bodyText(b, "AlbumTemplateUri"); !t.empty()) {
            // Takes what follows the last slash. Without a slash rfind gives npos, and npos + 1
            // wraps to 0, so the whole text is read: "7" and "/api/v2/albumtemplate/7" name the
            // same template.
            auto id = parseU64(t.substr(t.rfind('/') + 1));
            bool found = false;
            // found can become true only when id holds a number, which is what allows *id to be
            // read after the check.
            for (const auto& tmpl : a["templates"]) found = found || (id && tmpl["id"] == *id);
            if (!found) return v2Failure(400, "Bad Request (AlbumTemplateUri)");
            g["AlbumTemplateID"] = *id;
        }
        if (ref.kind == NodeRef::Category) g["CategoryID"] = (*ref.object)["id"];
        // Both ids are stored: childrenOf finds the album by its SubCategoryID, and the category
        // id copied from the folder keeps it out of the root's own albums.
        if (ref.kind == NodeRef::SubCategory) {
            g["CategoryID"] = (*ref.object)["CategoryID"];
            g["SubCategoryID"] = (*ref.object)["id"];
        }
        g["id"] = call.s.nextId();
        g["Key"] = randomAlnum(5);
        // The array must exist even when empty: albumObject reads g["images"] through a const
        // reference, where a missing key is not created but is undefined behaviour.
        g["images"] = json::array();
        a["galleries"].push_back(g);
        node = albumNode(g, ref.path);
    }
    call.s.changed = true;
    return call.object("Node", node, 201);
}

json albumGet(V2Call& call, json& g) {
    return call.object("Album", shaped(call, albumObject(call.s, g)));
}

// Only the fields present in the body change, and a null text field is emptied, because bodyText
// reads it as "". A new Name changes the title but leaves NiceName, so the album's UrlName stays
// as it was.
json albumPatch(V2Call& call, json& g) {
    const json& b = call.body;
    if (auto v = bodyFlag(b, "SquareThumbs")) g["SquareThumbs"] = *v;
    if (b.contains("Name")) g["Title"] = bodyText(b, "Name");
    if (b.contains("Description")) g["Description"] = bodyText(b, "Description");
    if (b.contains("Keywords")) g["Keywords"] = bodyText(b, "Keywords");
    call.s.changed = true;
    return call.object("Album", albumObject(call.s, g));
}

json albumImages(V2Call& call, json& g) {
    std::string names = call.param("FileNames");
    // Pointers spare copying the images before the page is known; nothing alters g["images"] until
    // the page is built. File names are matched exactly, and several images with the same name are
    // all listed.
    std::vector<const json*> listed;
    for (const auto& img : g["images"]) {
        if (!names.empty()) {
            bool named = false;
            forEachListed(names, [&](const std::string& n) {
                named = named || img.value("FileName", "") == n;
            });
            if (!named) continue;
        }
        listed.push_back(&img);
    }
    return call.objects("AlbumImage", listed.size(), [&](size_t i) {
        return shaped(call, imageObject(call.s, g, *listed[i], true));
    });
}

json imageGet(V2Call& call, json& g, json& img) {
    return call.object("Image", shaped(call, imageObject(call.s, g, img, false)));
}

json imagePatch(V2Call& call, json& g, json& img) {
    const json& b = call.body;
    for (const char* name : {"Title", "Caption", "Keywords"})
        if (b.contains(name)) img[name] = bodyText(b, name);
    // Runs after the plain "Keywords" above, so the array wins when a body has both.
    if (b.contains("KeywordArray") && b["KeywordArray"].is_array()) {
        std::string joined;
        for (const auto& k : b["KeywordArray"])
            if (k.is_string()) joined += (joined.empty() ? "" : "; ") + k.get<std::string>();
        img["Keywords"] = joined;
    }
    for (const char* name : {"Latitude", "Longitude", "Altitude"}) {
        if (!b.contains(name)) continue;
        // A coordinate may come as a number or as its text, and is stored as a double either way,
        // so imageObject sends back a number.
        std::optional<double> d = b[name].is_number() ? std::optional<double>(b[name].get<double>())
                                                      : parseDouble(bodyText(b, name));
        if (!d) return v2Failure(400, std::string("Bad Request (") + name + ")");
        img[name] = *d;
    }
    if (auto v = bodyFlag(b, "Hidden")) img["Hidden"] = *v;
    // FileName cannot be changed: it is ignored, as the service does.
    call.s.changed = true;
    return call.object("Image", imageObject(call.s, g, img, false));
}

// Finds the image by its address, not its key, so img must point to an element of this gallery's
// images; a copy would match nothing. After the erase img and other pointers into the array no
// longer hold, and the loop must stop because its iterator is spent.
json eraseImage(V2Call& call, json& g, const json* img) {
    auto& images = g["images"];
    for (auto it = images.begin(); it != images.end(); ++it)
        if (&*it == img) {
            images.erase(it);
            break;
        }
    call.s.changed = true;
    // Despite its name, v2Failure just builds the short answer of code and message, which suits a
    // deletion as there is no object left to show.
    return v2Failure(200, "Ok");
}

json imageDelete(V2Call& call, json& g, json& img) {
    return eraseImage(call, g, &img);
}

json albumImageDelete(V2Call& call) {
    json* g = galleryByKey(call.account, call.match[1]);
    // Both the album and the image come from the path, so neither wrapper fits. Comparing owner
    // with g refuses an image that exists but belongs to another album.
    auto [owner, img] = imageByUriKey(call.account, call.match[2]);
    if (!g || !img || owner != g) return v2Failure(404, "Not Found");
    return eraseImage(call, *g, img);
}

// The image named without its serial moves to the one with it: a client must sign again.
json imageWithoutSerial(V2Call& call) {
    // The key is not looked up: an unknown image is redirected as well, and gets its 404 at the
    // new address.
    json out = v2Failure(301, "Moved Permanently");
    out["Location"] = "/api/v2/image/" + std::string(call.match[1]) + "-0";
    return out;
}

}  // namespace

// The first parameter of that name wins if it is repeated. An absent one gives "", the same as one
// sent empty.
std::string V2Call::param(const char* name) const {
    for (const auto& [n, v] : request.query)
        if (n == name) return v;
    return {};
}

// The locator is used twice, as the value of "Locator" and as the key holding the payload, so a
// client reads the first to find the second. The Uri repeats the path without its query.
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

json V2Call::objects(const char* locator, size_t total,
                     const std::function<json(size_t)>& item) const {
    // start counts from 1, as the query does. A missing, unreadable or zero value keeps the
    // default, so start - 1 below cannot wrap.
    size_t start = 1, count = 100;
    if (auto v = parseU64(param("start")); v && *v > 0) start = *v;
    if (auto v = parseU64(param("count")); v && *v > 0) count = *v;
    size_t requested = count;
    // The row's page limit must not be 0: count would become 0 and then be the divisor in
    // LastPage. A new row whose handler calls objects() therefore has to set it. The value asked
    // for was kept above, for RequestedCount.
    count = std::min(count, pageLimit);
    json page = json::array();
    // A start beyond the end skips the loop, giving an empty page and no NextPage.
    for (size_t i = start - 1; i < total && page.size() < count; ++i) page.push_back(item(i));
    // Page links keep the other parameters, such as filters, so that following them stays in the
    // same listing. Names and values are encoded again for use in an address, and count is the
    // clamped one, which matches the steps between pages.
    auto pageUri = [&](size_t from) {
        std::string uri = request.path + "?";
        for (const auto& [n, v] : request.query)
            if (n != "start" && n != "count")
                uri += oauth::percentEncode(n) + "=" + oauth::percentEncode(v) + "&";
        return uri + "start=" + std::to_string(from) + "&count=" + std::to_string(count);
    };
    // LastPage is the start of the last page when counting from 1: 450 items at 200 a page give
    // (449 / 200) * 200 + 1 = 401. Subtracting 1 first keeps a full last page right: 400 items
    // give 201, not 401.
    json pages = {{"Total", total},
                  {"Start", start},
                  {"Count", page.size()},
                  {"RequestedCount", requested},
                  {"FirstPage", pageUri(1)},
                  {"LastPage", pageUri(total > 0 ? ((total - 1) / count) * count + 1 : 1)}};
    // With 450 items, a page of 200 from 201 ends at 400 and links to 401; the page from 401 ends
    // at 450 and has no NextPage, which is how a client knows to stop.
    if (start - 1 + page.size() < total) pages["NextPage"] = pageUri(start + page.size());
    // The comparison avoids an unsigned wrap: from 401 with count 200 the previous page starts at
    // 201, but from 150 it starts at 1.
    if (start > 1) pages["PrevPage"] = pageUri(start > count ? start - count : 1);
    // The null payload is a placeholder, erased or replaced below once the page is known to be
    // empty or not.
    json out = object(locator, nullptr);
    out["Response"]["LocatorType"] = "Objects";
    // An empty listing leaves its key out, as the service's do.
    if (page.empty())
        out["Response"].erase(locator);
    else
        out["Response"][locator] = std::move(page);
    out["Response"]["Pages"] = std::move(pages);
    return out;
}

json v2Failure(int code, const std::string& message) {
    return {{"Code", code}, {"Message", message}};
}

// Codes without a case of their own, including ones added later, fall to "permission_denied".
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

// The letters R, C, S and A keep ids apart when a category and an album share a number.
// resolveNode reads these same letters back, so a change here must be made there too.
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
    // The name stops at "!" so that "/api/v2/user/ann!albums" captures "ann" and leaves "!albums"
    // for the rest of the pattern.
    const char* const user = R"(/api/v2/user/([^/!]+))";
    const char* const node = R"(/api/v2/node/([A-Za-z0-9]+))";
    const char* const album = R"(/api/v2/album/([A-Za-z0-9]+))";
    // The capture includes the serial, as imageByUriKey expects. Any number matches here, and a
    // serial other than 0 is turned down there with a 404.
    const char* const image = R"(/api/v2/image/([A-Za-z0-9]+-[0-9]+))";
    // This class has no dash, so "Ab3x-0" cannot match it as a whole path and "Ab3x" cannot match
    // the one above: an image path fits one of the two, whatever the order of the rows.
    const char* const imageWithoutItsSerial = R"(/api/v2/image/([A-Za-z0-9]+))";
    // Compiled once: every request is matched against the rows.
    auto path = [](const char* base, const char* rest = "") {
        // The rest is appended to the base, so its groups are numbered after the base's: in the
        // album image delete row the album key is match[1] and the image is match[2].
        return std::regex(std::string(base) + rest);
    };
    // name, HTTP method, path, least permission, handler, for a listing its page limit
    static const std::vector<V2Method> table = {
        {"v2!authuser", "GET", path(R"(/api/v2!authuser)"), P::Read, authUser},
        {"v2 user!uploadlimits", "GET", path(user, "!uploadlimits"), P::Read,
         ofOwnUser<uploadLimits>, kV2PageLimit},
        {"v2 user!albumtemplates", "GET", path(user, "!albumtemplates"), P::Read,
         ofOwnUser<albumTemplates>, kV2PageLimit},
        {"v2 user!albums", "GET", path(user, "!albums"), P::Read, ofOwnUser<userAlbums>,
         kV2PageLimit},
        {"v2 node", "GET", path(node), P::Read, nodeGet},
        {"v2 node!children", "GET", path(node, "!children"), P::Read, ofFolder<nodeChildren>,
         kV2ChildrenPageLimit},
        {"v2 node!children create", "POST", path(node, "!children"), P::Add, ofFolder<nodeCreate>},
        {"v2 album", "GET", path(album), P::Read, ofAlbum<albumGet>},
        {"v2 album patch", "PATCH", path(album), P::Modify, ofAlbum<albumPatch>},
        {"v2 album!images", "GET", path(album, "!images"), P::Read, ofAlbum<albumImages>,
         kV2PageLimit},
        {"v2 album image delete", "DELETE", path(album, R"(/image/([A-Za-z0-9]+-[0-9]+))"),
         P::Modify, albumImageDelete},
        {"v2 image", "GET", path(image), P::Read, ofImage<imageGet>},
        {"v2 image patch", "PATCH", path(image), P::Modify, ofImage<imagePatch>},
        {"v2 image delete", "DELETE", path(image), P::Modify, ofImage<imageDelete>},
        {"v2 image moved", "GET", path(imageWithoutItsSerial), P::Read, imageWithoutSerial},
        {"v2 image moved patch", "PATCH", path(imageWithoutItsSerial), P::Read, imageWithoutSerial},
    };
    // The table is built on the first call and lives until the program ends, so callers may keep
    // references to its rows.
    return table;
}

}  // namespace trovel::emulator
