// The API v2 dialect: OAuth 1.0a, the signed-in user, the node tree read as categories,
// subcategories and galleries, albums and folders made under a node, album images with their
// archived checksums, image details by PATCH, and the upload with album and image URIs.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "api/dialect_130.h"
#include "api/request_method_helper.h"
#include "api/service_dialect.h"
#include "api/smugmug_image.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "api/v2_request.h"
#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/service_config.h"

namespace trovel {
namespace {

using nlohmann::json;
using Session = std::shared_ptr<ZTSmugmugSession>;

// The root node stands for the category "Other" (id 0) that every 1.3.0 account has: albums at
// the root show there, and a gallery made in it is made at the root.
constexpr uint64_t kRootCategoryId = 0;
// Serves as both the Name and the NiceName of the entry that rootCategory builds.
constexpr const char* kRootCategoryName = "Other";

// A missing key, a null, a number and a non-object all give an empty string, so callers need just
// an empty() test and can pass a service answer without checking its shape first.
std::string text(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fallback stands for an absent key or an unusable type such as null or an array. A string is
// decided by its text: "true" and "1" are true, and another one, "yes" for instance, is false even
// when the fallback is true.
bool flagOption(const json& options, const char* key, bool fallback) {
    if (!options.is_object() || !options.contains(key)) return fallback;
    const json& v = options[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return v.get<std::string>() == "true" || v.get<std::string>() == "1";
    if (v.is_number()) return v.get<double>() != 0;
    return fallback;
}

// Returns 0 for an absent option. For a category that is also the root's id, so a gallery with no
// category chosen goes to the root.
uint64_t idOption(const json& options, const char* key) {
    return options.is_object() && options.contains(key) ? readServiceId(options[key]) : 0;
}

std::string lowerText(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string nickOf(const ZTSmugmugSession& session) {
    auto account = session.accountDetails();
    return account ? account->nickName() : std::string();
}

// Reads the "RootNode" value that accessCheck puts into the user it shapes. It is empty without
// account details, and children and createNode turn that into an error instead of sending a
// request.
std::string rootNodeOf(const ZTSmugmugSession& session) {
    auto account = session.accountDetails();
    return account ? text(account->allValues(), "RootNode") : std::string();
}

// Goes from a 1.3.0-style id back to the node it was made from. The id cannot be reversed by
// itself, so the category must be one the session already holds, with the NodeID that folderEntry
// stored; an unknown id gives an empty string.
std::string nodeOfCategory(const ZTSmugmugSession& session, uint64_t categoryId) {
    if (categoryId == kRootCategoryId) return rootNodeOf(session);
    auto category = session.categoryForID(categoryId);
    return category ? text(category->allValues(), "NodeID") : std::string();
}

std::string nodeOfSubCategory(const ZTSmugmugSession& session, uint64_t subCategoryId) {
    auto sub = session.subCategoryForID(subCategoryId);
    return sub ? text(sub->allValues(), "NodeID") : std::string();
}

// A URL name the service takes: letters, digits and dashes, a capital first, at most 32.
std::string urlNameFor(const std::string& wanted) {
    std::string out;
    bool dash = false;
    for (char ch : wanted) {
        auto c = static_cast<unsigned char>(ch);
        // ASCII ranges are tested by hand because isalnum depends on the locale. The bytes of an
        // accented letter count as separators: "Café 2" becomes "Caf-2".
        bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (word) {
            // The dash waits for the next accepted character, so runs of separators collapse to
            // one and none stands at the start or end.
            if (dash && !out.empty()) out += '-';
            dash = false;
            out += static_cast<char>(c);
        } else {
            dash = true;
        }
        // A dash and a character can be added in one round, taking 31 to 33, so the length may
        // pass the limit by one here; the trimming at the end takes it off.
        if (out.size() >= 32) break;
    }
    // A name must start with a letter. "2024 trip" becomes "Gallery-2024-trip"; an input without
    // usable characters becomes "Gallery-", and the trimming below cuts that to "Gallery".
    if (out.empty() || (!(out[0] >= 'A' && out[0] <= 'Z') && !(out[0] >= 'a' && out[0] <= 'z')))
        out = "Gallery-" + out;
    // The prefix above guarantees a first character, so out[0] exists. The loop that follows cuts
    // to 32 and also removes a dash that the cut or the empty case left at the end.
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    while (out.size() > 32 || (!out.empty() && out.back() == '-')) out.pop_back();
    return out;
}

// Splits at commas and semicolons and trims blanks, keeping spaces inside a keyword: "sea, ;blue
// sky " gives "sea" and "blue sky".
std::vector<std::string> keywordList(const std::string& keywords) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        size_t a = current.find_first_not_of(" \t"), b = current.find_last_not_of(" \t");
        // A piece of nothing but blanks has no first character and is dropped; when there is one,
        // b is valid as well.
        if (a != std::string::npos) out.push_back(current.substr(a, b - a + 1));
        current.clear();
    };
    for (char c : keywords) {
        if (c == ',' || c == ';')
            flush();
        else
            current += c;
    }
    // The last keyword has no separator after it and would be lost without this call.
    flush();
    return out;
}

// A refusal of a listing or a create call, as 1.3.0's are reported.
template <typename T>
T refused(Error* error, long code, const char* description,
          const std::optional<ZTSmugmugResponse>& refusal, T none) {
    // Without a refusal no answer of the service is at hand to report, and the error is left
    // untouched, so the message children sets for an unknown folder survives. The value to return
    // is passed in because each caller has its own result type.
    if (refusal) {
        TROVEL_LOG_WARN("%@ %@", description, *refusal);
        setServiceFailure(error, code, description, &*refusal, false);
    }
    return none;
}

// Lists the direct children of one node. Failure has two forms: the service's own refusal, handed
// out through the last argument so the caller can word the error for its list, or nullopt with the
// refusal unset.
std::optional<std::vector<json>> children(const Session& session, const std::string& node,
                                          const char* type, Error* error,
                                          std::optional<ZTSmugmugResponse>* refusal) {
    // An empty id would make an address that names no node, so it is caught before a request is
    // made.
    if (node.empty()) {
        setError(error,
                 makeTrovelError(kTrovelErrorGalleries,
                                 std::string(TROVEL_N_("Failed to get galleries from SmugMug.")),
                                 localized("the account's folders are not known; log in again")));
        return std::nullopt;
    }
    // The Album link is the one link albumEntry reads from a node, so the others are filtered out
    // of the answer.
    return v2::listAll(*session, "/api/v2/node/" + node + "!children",
                       {{"Type", type}, {"_filteruri", "Album"}}, error, refusal);
}

// Gives a folder node the fields of a 1.3.0 category or subcategory. The numeric id is derived
// from the NodeID, so the same folder gets the same id in each listing; the NodeID is stored
// beside it because nodeOfCategory and nodeOfSubCategory need it to address the folder.
json folderEntry(const json& node, uint64_t categoryId) {
    json entry = {{"id", numberForKey(text(node, "NodeID"))},
                  {"Name", text(node, "Name")},
                  {"NiceName", text(node, "UrlName")},
                  {"NodeID", text(node, "NodeID")}};
    // A second-level folder names its first-level one, as a 1.3.0 subcategory does.
    if (categoryId != kRootCategoryId) entry["Category"] = {{"id", categoryId}};
    return entry;
}

// The root does not appear among its own children, so its category is made from the account
// details without a request.
json rootCategory(const ZTSmugmugSession& session) {
    return {{"id", kRootCategoryId},
            {"Name", kRootCategoryName},
            {"NiceName", kRootCategoryName},
            {"NodeID", rootNodeOf(session)}};
}

// An album node as the gallery list's entry, filed under the category and subcategory given.
std::optional<json> albumEntry(const json& node, const json& category, const json& sub) {
    // The album's key is the end of its link: "/api/v2/album/AbC12" gives "AbC12". This key, not
    // the NodeID, addresses the album in image and upload calls.
    std::string key = v2::lastSegment(v2::linkUri(node, "Album"));
    // Returns nothing for folders and other node types, so the callers can offer it each child
    // without sorting them first.
    if (key.empty() || lowerText(text(node, "Type")) != "album") return std::nullopt;
    json entry = {{"id", numberForKey(key)},
                  {"Key", key},
                  {"Title", text(node, "Name")},
                  {"NodeID", text(node, "NodeID")},
                  {"UrlName", text(node, "UrlName")},
                  {"Category", {{"id", category["id"]}, {"Name", category["Name"]}}}};
    // A null sub marks an album that lies directly in a category or at the root; its entry then
    // has no SubCategory member.
    if (sub.is_object()) entry["SubCategory"] = {{"id", sub["id"]}, {"Name", sub["Name"]}};
    return entry;
}

// Compared without regard to case. The listings that ask the service for folders check each node
// again with this.
bool isFolder(const json& node) {
    return lowerText(text(node, "Type")) == "folder";
}

// Fits the v2 node tree to the interface that 1.3.0 shaped. First-level folders are categories,
// second-level ones subcategories, and deeper albums are flattened into their second-level folder.
// Ids are numbers derived from v2 keys with numberForKey, and entries keep the key, NodeID or Uri
// they came from, since requests need those. The object has no state; node ids come from the
// session, so the access check and the category lists must have been taken into it before calls
// that depend on them.
class DialectV2 final : public SmugMugDialect {
public:
    ServiceAPI api() const override { return ServiceAPI::V2; }

    std::string oauthAddress(const char* step) const override {
        return ServiceConfig::current().oauthBase + "/services/oauth/1.0a/" + step;
    }
    // OAuth 1.0a returns a verifier with the user's approval, and the access token request has to
    // carry it.
    bool usesVerifier() const override { return true; }

    // Asks for the signed-in user and rebuilds the answer in the layout of 1.3.0's check. No
    // answer gives nullopt, and a refusal is returned as it came, so that refusesTheToken can read
    // its status and message.
    std::optional<ZTSmugmugResponse> accessCheck(const Session& session,
                                                 Error* error) const override {
        auto answer = v2::call(*session, "GET", "/api/v2!authuser", {}, nullptr, error);
        if (!answer) return std::nullopt;
        ZTSmugmugResponse response = v2::responseOf(*answer);
        if (!response.isOk()) return response;
        const json& user = v2::payloadOf(*answer);
        std::string nick = text(user, "NickName");
        if (!user.is_object() || nick.empty()) {
            // A success without a user or nickname cannot identify an account. It is returned as a
            // response with null data and the real HTTP status, so it does not pass for a valid
            // login or for a refused token.
            ZTSmugmugResponse garbled{json(nullptr)};
            garbled.setHttpStatus(answer->status);
            return garbled;
        }
        std::string plan = text(user, "Plan");
        // The plan's name is matched by parts, and the first match wins: "Power User" gives
        // "Power", a name with both "portfolio" and "pro" gives "Portfolio". An unrecognized plan
        // is "Standard", and an absent one stays empty.
        std::string lowerPlan = lowerText(plan);
        const char* type = lowerPlan.find("portfolio") != std::string::npos ? "Portfolio"
                           : lowerPlan.find("pro") != std::string::npos     ? "Pro"
                           : lowerPlan.find("power") != std::string::npos   ? "Power"
                           : plan.empty()                                   ? ""
                                                                            : "Standard";
        // The id is derived from the nickname, so it stays the same from one login to the next
        // while the nickname does. RootNode is what rootNodeOf looks for later; if it is empty,
        // the tree cannot be listed. The size limit costs a further request.
        json shaped = {{"id", numberForKey(nick)},
                       {"Name", text(user, "Name")},
                       {"NickName", nick},
                       {"URL", text(user, "WebUri")},
                       {"AccountStatus", text(user, "AccountStatus")},
                       {"AccountType", type},
                       {"Plan", plan},
                       {"RootNode", v2::lastSegment(v2::linkUri(user, "Node"))},
                       {"FileSizeLimit", uploadLimit(session, nick)}};
        // The payload is wrapped with stat "ok" under Auth and User, so readers of the 1.3.0
        // answer find the user in the same place.
        ZTSmugmugResponse checked(json{{"stat", "ok"}, {"Auth", {{"User", shaped}}}});
        checked.setHttpStatus(answer->status);
        return checked;
    }

    // The token itself refused: the OAuth problems about the token, not a bad signature or an
    // outage.
    bool refusesTheToken(const ZTSmugmugResponse& response) const override {
        // Both the status and the message must fit: a 401 with "token_rejected" or "token_expired"
        // counts, while a 401 with "signature_invalid" does not, nor does "token_rejected" under
        // another status.
        if (response.httpStatus() != 401) return false;
        auto message = response.message().value_or("");
        return message.find("token_") != std::string::npos;
    }

    // Walks the whole tree, with a listing for each folder. A failure at one folder gives up the
    // whole list, so a partial one is not mistaken for the account's galleries.
    std::optional<AlbumList> albums(const Session& session, Error* error) const override {
        std::optional<ZTSmugmugResponse> refusal;
        const char* failed = TROVEL_N_("Failed to get galleries from SmugMug.");
        // Type "All" brings albums and folders in one listing; the loop takes the albums as
        // entries and descends into the folders.
        auto top = children(session, rootNodeOf(*session), "All", error, &refusal);
        if (!top)
            return refused(error, kTrovelErrorGalleries, failed, refusal,
                           std::optional<AlbumList>());
        std::vector<json> entries;
        json root = rootCategory(*session);
        for (const auto& node : *top) {
            if (auto entry = albumEntry(node, root, nullptr)) entries.push_back(*entry);
            if (!isFolder(node)) continue;
            // Category 0 leaves out the Category member, which marks this folder as first-level.
            json category = folderEntry(node, 0);
            auto inCategory = children(session, text(node, "NodeID"), "All", error, &refusal);
            if (!inCategory)
                return refused(error, kTrovelErrorGalleries, failed, refusal,
                               std::optional<AlbumList>());
            for (const auto& child : *inCategory) {
                if (auto entry = albumEntry(child, category, nullptr)) entries.push_back(*entry);
                if (!isFolder(child)) continue;
                // Every album below a second-level folder shows in that subcategory.
                json sub = folderEntry(child, category["id"].get<uint64_t>());
                // A stack replaces recursion, so the tree may be of any depth. Galleries from
                // deeper folders are filed under the same category and sub; the names of the
                // folders between are not kept.
                std::vector<std::string> pending = {text(child, "NodeID")};
                while (!pending.empty()) {
                    std::string folder = pending.back();
                    pending.pop_back();
                    auto below = children(session, folder, "All", error, &refusal);
                    if (!below)
                        return refused(error, kTrovelErrorGalleries, failed, refusal,
                                       std::optional<AlbumList>());
                    for (const auto& deeper : *below) {
                        if (auto entry = albumEntry(deeper, category, sub))
                            entries.push_back(*entry);
                        // A deeper folder is put on the stack to be listed in its turn and does
                        // not become a subcategory itself.
                        if (isFolder(deeper)) pending.push_back(text(deeper, "NodeID"));
                    }
                }
            }
        }
        AlbumList list;
        list.reserve(entries.size());
        // The albums are filed after the whole walk has succeeded. Filing can add categories to
        // the session, so doing it inside the walk would leave traces of a listing that later
        // failed.
        for (const auto& entry : entries) {
            auto album = std::make_shared<ZTSmugMugAlbum>(entry);
            fileAlbumInCategories(*album, entry, *session);
            list.push_back(album);
        }
        TROVEL_LOG_DEBUG("Albums: %lu", list.size());
        return list;
    }

    // Lists the first-level folders after the root's entry, which is present even for an account
    // without folders.
    std::optional<CategoryList> categories(const Session& session, Error* error) const override {
        std::optional<ZTSmugmugResponse> refusal;
        auto top = children(session, rootNodeOf(*session), "Folder", error, &refusal);
        if (!top)
            return refused(error, kTrovelErrorCategories,
                           TROVEL_N_("Failed to get categories from SmugMug."), refusal,
                           std::optional<CategoryList>());
        // The subcategories come from the session, not from a new request, so they must be loaded
        // before this call if the categories are to contain them.
        SubCategoryList known = session->subCategories();
        CategoryList list;
        list.push_back(std::make_shared<ZTSmugMugCategory>(rootCategory(*session)));
        for (const auto& node : *top) {
            if (!isFolder(node)) continue;
            auto category = std::make_shared<ZTSmugMugCategory>(folderEntry(node, 0));
            // The match works because both ids are derived from the parent folder's NodeID:
            // folderEntry does it for the category, subCategories for its children.
            for (const auto& sub : known)
                if (sub->categoryId() == category->categoryId()) category->addSubCategory(sub);
            list.push_back(category);
        }
        return list;
    }

    // Makes one listing of the root and one more for each first-level folder, as a listing reaches
    // a single level. If one fails, no list is returned.
    std::optional<SubCategoryList> subCategories(const Session& session,
                                                 Error* error) const override {
        std::optional<ZTSmugmugResponse> refusal;
        const char* failed = TROVEL_N_("Failed to get sub categories from SmugMug.");
        auto top = children(session, rootNodeOf(*session), "Folder", error, &refusal);
        if (!top)
            return refused(error, kTrovelErrorSubCategories, failed, refusal,
                           std::optional<SubCategoryList>());
        SubCategoryList list;
        for (const auto& node : *top) {
            if (!isFolder(node)) continue;
            // The category id is computed from the NodeID just as folderEntry does; a different
            // derivation would leave the subcategories without a matching category.
            auto subs = subFolders(session, text(node, "NodeID"),
                                   numberForKey(text(node, "NodeID")), error, &refusal);
            if (!subs)
                return refused(error, kTrovelErrorSubCategories, failed, refusal,
                               std::optional<SubCategoryList>());
            list.insert(list.end(), subs->begin(), subs->end());
        }
        return list;
    }

    std::optional<SubCategoryList> subCategoriesOf(const Session& session, uint64_t categoryId,
                                                   Error* error) const override {
        std::optional<ZTSmugmugResponse> refusal;
        // Folders directly under the root are categories in their own right. The root therefore
        // has no subcategories, and this is answered without a request.
        if (categoryId == kRootCategoryId) return SubCategoryList{};
        // A category the session does not hold gives an empty node, and children then reports that
        // the folders are not known.
        auto subs =
            subFolders(session, nodeOfCategory(*session, categoryId), categoryId, error, &refusal);
        if (!subs)
            return refused(error, kTrovelErrorSubCategories,
                           TROVEL_N_("Failed to get subcategories from SmugMug."), refusal,
                           std::optional<SubCategoryList>());
        return subs;
    }

    // No theme has a v2 form on a new account; the sheet hides the choice.
    std::optional<ThemeList> themes(const Session&, Error*) const override { return ThemeList{}; }

    // A v2 template is identified by its Uri. The number is derived from that Uri for the callers
    // that choose by id, and the Uri is kept so that createAlbum can send it.
    std::optional<AlbumTemplateList> albumTemplates(const Session& session,
                                                    Error* error) const override {
        std::optional<ZTSmugmugResponse> refusal;
        auto items = v2::listAll(*session, "/api/v2/user/" + nickOf(*session) + "!albumtemplates",
                                 {}, error, &refusal);
        if (!items)
            return refused(error, kTrovelErrorAlbumTemplates,
                           TROVEL_N_("Failed to get album templates from SmugMug."), refusal,
                           std::optional<AlbumTemplateList>());
        AlbumTemplateList list;
        for (const auto& t : *items) {
            std::string uri = text(t, "Uri");
            // Without a Uri the template could not be named when a gallery is made, so it is not
            // offered.
            if (uri.empty()) continue;
            list.push_back(std::make_shared<ZTSmugMugAlbumTemplate>(
                json{{"id", numberForKey(uri)}, {"Name", text(t, "Name")}, {"Uri", uri}}));
        }
        return list;
    }

    // Sharegroups have no v2 form: the list holds only the entry for none.
    std::optional<ShareGroupList> sharegroups(const Session&, Error*) const override {
        // One entry with id 0 keeps the list from being empty.
        return ShareGroupList{ZTSmugMugShareGroup::initWithName(localized("None"), 0)};
    }
    bool hasSharegroupsAndThemes() const override { return false; }

    // Makes the gallery as an Album node under its folder, then reads the album's key from the
    // answer. The result is put together locally and the gallery is not fetched again.
    std::shared_ptr<ZTSmugMugAlbum> createAlbum(const Session& session, const std::string& title,
                                                const json& options, Error* error) const override {
        std::string parent;
        // The subcategory is the more exact place and is tried first. If none is given, or the
        // session does not know it, the category's folder is used, and category 0 or none means
        // the root.
        if (uint64_t sub = idOption(options, SM_SUBCATEGORY_ID_KEY))
            parent = nodeOfSubCategory(*session, sub);
        if (parent.empty())
            parent = nodeOfCategory(*session, idOption(options, SM_CATEGORY_ID_KEY));
        // A URL name chosen by the user wins over the title; both go through urlNameFor, so either
        // may be free text.
        std::string niceName = options.is_object() ? text(options, SM_NICENAME_KEY) : "";
        json body = {{"Type", "Album"},
                     {"Name", title},
                     {"UrlName", urlNameFor(niceName.empty() ? title : niceName)},
                     {"Privacy", flagOption(options, SM_PUBLIC_KEY, true) ? "Public" : "Unlisted"},
                     // Only a gallery the user asked to be unique is refused for its name.
                     {"AutoRename", !flagOption(options, "Unique", false)}};
        // Empty texts are left out of the body instead of being sent as empty values.
        if (std::string d = text(options, "Description"); !d.empty()) body["Description"] = d;
        if (std::string k = text(options, "Keywords"); !k.empty())
            body["Keywords"] = keywordList(k);
        // The security type and the password go together, and a hint is sent just with a password.
        // Without one, none of the three is in the body.
        if (std::string p = text(options, SM_PASSWORD_KEY); !p.empty()) {
            body["SecurityType"] = "Password";
            body["Password"] = p;
            if (std::string hint = text(options, "PasswordHint"); !hint.empty())
                body["PasswordHint"] = hint;
        }
        // An id of 0 means no template. The Uri is looked up in the session's loaded templates, so
        // an id that is not among them adds nothing to the body.
        if (uint64_t templateId = idOption(options, SM_TEMPLATE_ID_KEY))
            for (const auto& t : session->albumTemplates())
                if (t->templateId() == templateId)
                    body["AlbumTemplateUri"] = text(t->allValues(), "Uri");
        const char* failed = TROVEL_N_("Failed to create gallery.");
        // The body can hold the gallery's password, so it goes through redactedForLog and must not
        // be logged directly.
        TROVEL_LOG_DEBUG("Create album with arguments %@", redactedForLog(body));
        auto node = createNode(session, parent, body, kTrovelErrorCreateGallery, failed, error);
        if (!node) return nullptr;
        std::string key = v2::lastSegment(v2::linkUri(*node, "Album"));
        // Uploads and image listings address the album by its key, so a node without an Album link
        // is of no use to the caller and is reported as a failure.
        if (key.empty()) {
            setError(error, makeTrovelError(kTrovelErrorCreateGallery, std::string(failed),
                                            localized("no valid answer from SmugMug")));
            return nullptr;
        }
        if (flagOption(options, SM_SQUARE_THUMBS_KEY, false)) {
            // Album-only settings go to the album itself.
            auto patched = v2::call(*session, "PATCH", "/api/v2/album/" + key, {},
                                    json{{"SquareThumbs", true}}, error);
            if (!patched || !v2::responseOf(*patched).isOk())
                TROVEL_LOG_WARN("The new gallery %@ keeps its thumbnails: SmugMug refused", key);
        }
        // The id is derived from the key as in albumEntry, so the new gallery and the same one in
        // a later listing have equal ids.
        auto album = ZTSmugMugAlbum::initWithTitle(title, key, numberForKey(key));
        // Stored here because entries from a listing carry the NodeID too.
        album->setValue(text(*node, "NodeID"), "NodeID");
        log::system(format("Gallery Created : %@", *album));
        return album;
    }

    // A category is a folder directly under the root. The object is built from the node the
    // service returns, so it has the name and URL name actually given, which may differ from those
    // asked for.
    std::shared_ptr<ZTSmugMugCategory> createCategory(const Session& session,
                                                      const std::string& name, const json& options,
                                                      Error* error) const override {
        auto node =
            createFolder(session, rootNodeOf(*session), name, options, kTrovelErrorCreateCategory,
                         TROVEL_N_("Failed to create category."), error);
        if (!node) return nullptr;
        auto category = std::make_shared<ZTSmugMugCategory>(folderEntry(*node, 0));
        log::system(format("Category Created : %@", *category));
        return category;
    }

    std::shared_ptr<ZTSmugMugSubCategory> createSubCategory(const Session& session,
                                                            const std::string& name,
                                                            uint64_t categoryId,
                                                            const json& options,
                                                            Error* error) const override {
        // The category must be known to the session; otherwise the parent is empty and createNode
        // reports the error without a request.
        auto node = createFolder(session, nodeOfCategory(*session, categoryId), name, options,
                                 kTrovelErrorCreateSubCategory,
                                 TROVEL_N_("Failed to create subcategory."), error);
        if (!node) return nullptr;
        auto sub = std::make_shared<ZTSmugMugSubCategory>(folderEntry(*node, categoryId));
        sub->setCategoryId(categoryId);
        log::system(format("SubCategory Created : %@", *sub));
        return sub;
    }

    // Fails without a request and tells the user why. Callers can avoid it by asking
    // hasSharegroupsAndThemes first.
    std::shared_ptr<ZTSmugMugShareGroup> createSharegroup(const Session&, const std::string&,
                                                          const json&,
                                                          Error* error) const override {
        setError(error, makeTrovelError(kTrovelErrorCreateShareGroup,
                                        std::string(TROVEL_N_("Failed to create sharegroup.")),
                                        localized("SmugMug's API v2 has no sharegroups")));
        return nullptr;
    }
    bool addAlbumToSharegroup(const ZTSmugMugShareGroup&, const ZTSmugMugAlbum&, const Session&,
                              Error* error) const override {
        setError(error,
                 makeTrovelError(kTrovelErrorAddToShareGroup,
                                 std::string(TROVEL_N_("Failed to add album to sharegroup.")),
                                 localized("SmugMug's API v2 has no sharegroups")));
        return false;
    }

    // The album's key makes the address; the number is used just for the log line.
    std::optional<std::vector<SmugMugImageEntry>> imagesForAlbum(uint64_t albumId,
                                                                 const std::string& albumKey,
                                                                 const Session& session,
                                                                 Error* error) const override {
        std::optional<ZTSmugmugResponse> refusal;
        // Only the fields the comparisons read: a large album's listing stays small.
        auto items =
            v2::listAll(*session, "/api/v2/album/" + albumKey + "!images",
                        {{"_filter", "ImageKey,Serial,FileName,ArchivedMD5,ArchivedSize,WebUri"},
                         {"_filteruri", ""}},
                        error, &refusal);
        if (!items)
            return refused(error, kTrovelErrorImages,
                           TROVEL_N_("Failed to get images from SmugMug."), refusal,
                           std::optional<std::vector<SmugMugImageEntry>>());
        std::vector<SmugMugImageEntry> entries;
        entries.reserve(items->size());
        for (const auto& image : *items) {
            // The id and the comparison key below are both made from the image key, so an image
            // without one cannot be matched and is skipped.
            std::string key = text(image, "ImageKey");
            if (key.empty()) continue;
            SmugMugImageEntry entry;
            // Derived from the key without its serial, as in uploadAnswer, so an image keeps its
            // id when a replacement raises the serial.
            entry.imageId = numberForKey(key);
            uint64_t serial = image.contains("Serial") ? readServiceId(image["Serial"]) : 0;
            // Key and serial joined, "AbC" with serial 2 giving "AbC-2". A missing serial counts
            // as 0, which agrees with the "-0" that uploadAnswer adds.
            entry.key = format("%@-%lu", key, serial);
            entry.fileName = text(image, "FileName");
            // Only these are stored as sent; a movie or a HEIC file is made over on the
            // service, so its checksum there says nothing of the file sent.
            std::string name = lowerText(entry.fileName);
            // Compares the end of the lowercased name. The length is tested first because the
            // subtraction would wrap around for a name shorter than the ending; for "a.jpg" the
            // comparison starts at 5 - 4 = 1.
            bool kept = false;
            for (const char* ending : {".jpg", ".jpeg", ".png", ".gif"})
                kept = kept || (name.size() >= std::strlen(ending) &&
                                name.compare(name.size() - std::strlen(ending), std::string::npos,
                                             ending) == 0);
            // Lowercased so that hex digits compare equal whatever their case. For other file
            // types no checksum is taken over, while the size below is.
            if (kept) entry.md5Sum = lowerText(text(image, "ArchivedMD5"));
            entry.size = image.contains("ArchivedSize") ? readServiceId(image["ArchivedSize"]) : 0;
            entry.url = text(image, "WebUri");
            entries.push_back(std::move(entry));
        }
        TROVEL_LOG_DEBUG("Images of album %lu: %lu", albumId, entries.size());
        return entries;
    }

    // Sends the settings that imageSettingsArguments collects, as a change to the existing image.
    // A refusal by the service is reported with its response.
    bool updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                     const Session& session, Error* error) const override {
        json body = imageSettingsArguments(image, keywordString);
        // The image is named by its key in the address, so the numeric id, which is derived on
        // this side and means nothing to the service, is taken out.
        body.erase("ImageID");
        TROVEL_LOG_DEBUG("Update image with arguments %@", body);
        auto answer = v2::call(*session, "PATCH", "/api/v2/image/" + image.key(), {}, body, error);
        if (!answer) return false;
        ZTSmugmugResponse response = v2::responseOf(*answer);
        if (response.isOk()) return true;
        TROVEL_LOG_WARN("Change settings failed %@", response);
        setServiceFailure(error, kTrovelErrorImageSettings,
                          TROVEL_N_("Failed to update image settings on SmugMug."), &response,
                          false);
        return false;
    }

    // Unlike 1.3.0, this is a POST to one fixed address: the album and a replaced image are named
    // by URIs in headers, and the file name stands in a header alone.
    http::Request uploadRequest(const UploadFields& f,
                                const SmugMugCredentials& credentials) const override {
        // The uploader reads OAuth from the header alone; the body is not part of it.
        http::Request request =
            signedUploadRequest("POST", ServiceConfig::current().uploadBase + "/", credentials);
        auto& h = request.headers;
        h.push_back({"X-Smug-Version", "v2"});
        h.push_back({"X-Smug-ResponseType", "JSON"});
        h.push_back({"X-Smug-AlbumUri", "/api/v2/album/" + f.albumKey});
        // The URI is built from the image's key, so the id alone is not enough to name the image
        // to replace; both must be given.
        if (f.replaceImageId != 0 && !f.replaceImageKey.empty())
            h.push_back({"X-Smug-ImageUri", "/api/v2/image/" + f.replaceImageKey});
        h.push_back({"X-Smug-FileName", f.fileName});
        // A title or caption that is set but empty is sent, while empty keywords are not.
        if (f.title) h.push_back({"X-Smug-Title", *f.title});
        if (f.caption) h.push_back({"X-Smug-Caption", *f.caption});
        if (!f.keywords.empty()) h.push_back({"X-Smug-Keywords", f.keywords});
        if (f.latitude && f.longitude) {
            h.push_back({"X-Smug-Latitude", format("%f", *f.latitude)});
            h.push_back({"X-Smug-Longitude", format("%f", *f.longitude)});
        }
        // Content-MD5 is defined as the base64 of the raw digest, so the hex text is turned back
        // into bytes: 32 digits give 16 bytes, and "ff" gives the single byte 255. stoi throws on
        // text that does not start as a number, so md5Hex must be hex.
        std::string digest;
        // Writing i + 1 < size instead of i < size - 1 keeps the unsigned size from wrapping
        // around when the text is empty.
        for (size_t i = 0; i + 1 < f.md5Hex.size(); i += 2)
            digest += static_cast<char>(std::stoi(f.md5Hex.substr(i, 2), nullptr, 16));
        h.push_back({"Content-MD5", crypto::base64Encode(digest)});
        h.push_back({"Content-Type", f.contentType.empty() ? "image/jpeg" : f.contentType});
        h.push_back({"Content-Length", format("%lu", f.size)});
        return request;
    }

    // Rewrites a successful answer so that its Image has the id and Key that 1.3.0 callers read.
    // Failures pass through unchanged.
    ZTSmugmugResponse uploadAnswer(std::string_view body) const override {
        ZTSmugmugResponse response = ZTSmugmugResponse::fromBody(body);
        if (!response.isOk()) return response;
        json shaped = response.responseData();
        // The brackets add a null Image to the copy if there was none. text then yields an empty
        // string, and the untouched response is returned below, so the added member does not get
        // out.
        json& image = shaped["Image"];
        std::string uri = text(image, "ImageUri");
        std::string key = v2::lastSegment(uri);
        // Splits at the last dash: "AbC-2" has the key "AbC" and the serial 2.
        size_t dash = key.rfind('-');
        if (!image.is_object() || key.empty()) return response;
        // The image is named by key and serial; the number stands for the key alone, which a
        // replacement keeps.
        image["id"] = numberForKey(dash == std::string::npos ? key : key.substr(0, dash));
        // A name without a serial gets "-0", the form imagesForAlbum gives to an image without
        // one; the two must stay alike for an uploaded image to be found in a listing.
        image["Key"] = dash == std::string::npos ? key + "-0" : key;
        return ZTSmugmugResponse(shaped);
    }

private:
    static uint64_t uploadLimit(const Session& session, const std::string& nick) {
        // The account's own figure for photos replaces 1.3.0's FileSizeLimit; without one the
        // service's own refusal is the limit.
        Error ignored;
        // The error goes into a local variable, so a failure here does not spoil the login check
        // that asked for the limit; the result is then 0.
        auto items = v2::listAll(*session, "/api/v2/user/" + nick + "!uploadlimits", {}, &ignored);
        uint64_t photo = 0, any = 0;
        if (items)
            for (const auto& limit : *items) {
                uint64_t size = limit.contains("MaxSize") ? readServiceId(limit["MaxSize"]) : 0;
                // Two maxima are kept: one over all limits and one over those for photos. With 150
                // for photos and 3000 for videos the result is 150; with the video limit alone it
                // is 3000.
                any = std::max(any, size);
                std::string type = lowerText(text(limit, "Type"));
                if (type.find("photo") != std::string::npos ||
                    type.find("image") != std::string::npos)
                    photo = std::max(photo, size);
            }
        return photo ? photo : any;
    }

    // Shared by subCategories and subCategoriesOf. It reads one level and passes the refusal up,
    // since each caller has its own error text.
    static std::optional<std::vector<SubCategoryList::value_type>> subFolders(
        const Session& session, const std::string& node, uint64_t categoryId, Error* error,
        std::optional<ZTSmugmugResponse>* refusal) {
        auto items = children(session, node, "Folder", error, refusal);
        if (!items) return std::nullopt;
        SubCategoryList list;
        for (const auto& child : *items) {
            if (!isFolder(child)) continue;
            auto sub = std::make_shared<ZTSmugMugSubCategory>(folderEntry(child, categoryId));
            // Set on the object as well as in its entry, because categories() compares
            // categoryId() to place each subcategory.
            sub->setCategoryId(categoryId);
            list.push_back(sub);
        }
        return list;
    }

    // Posts a new child to a folder, for galleries and folders alike, and returns the node as the
    // service describes it. The caller supplies the error code and text, so a failure names the
    // thing that was to be made.
    static std::optional<json> createNode(const Session& session, const std::string& parent,
                                          const json& body, long code, const char* failed,
                                          Error* error) {
        // An empty parent means that the session does not know the folder; it is refused here,
        // since the address would otherwise name no node.
        if (parent.empty()) {
            setError(error, makeTrovelError(code, std::string(failed),
                                            localized("the folder to make it in is not known")));
            return std::nullopt;
        }
        auto answer =
            v2::call(*session, "POST", "/api/v2/node/" + parent + "!children", {}, body, error);
        if (!answer) return std::nullopt;
        ZTSmugmugResponse response = v2::responseOf(*answer);
        const json& node = v2::payloadOf(*answer);
        // A success without a node object counts as a failure too, because callers read links and
        // ids from it.
        if (!response.isOk() || !node.is_object()) {
            TROVEL_LOG_WARN("%@ %@", failed, response);
            setServiceFailure(error, code, failed, &response, false);
            return std::nullopt;
        }
        // The node is copied into the result, so it stays valid after the answer it was read from
        // is gone.
        return node;
    }

    // Makes the body for a category or a subcategory; the two differ just in the parent. Folders
    // are created as public, whatever the options say.
    static std::optional<json> createFolder(const Session& session, const std::string& parent,
                                            const std::string& name, const json& options, long code,
                                            const char* failed, Error* error) {
        std::string niceName = options.is_object() ? text(options, "NiceName") : "";
        // As with galleries, the service may rename the folder when its URL name is taken, unless
        // the "Unique" option is set, in which case a taken name is refused.
        json body = {{"Type", "Folder"},
                     {"Name", name},
                     {"UrlName", urlNameFor(niceName.empty() ? name : niceName)},
                     {"Privacy", "Public"},
                     {"AutoRename", !flagOption(options, "Unique", false)}};
        return createNode(session, parent, body, code, failed, error);
    }
};

}  // namespace

// One shared instance, built on first use and kept until the program ends, like the one dialect130
// returns.
const SmugMugDialect& dialectV2() {
    static const DialectV2 dialect;
    return dialect;
}

}  // namespace trovel
