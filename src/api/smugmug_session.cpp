// The session's account details, credentials and gallery-structure cache.
#include "api/smugmug_session.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

// Keeps what is known about one account: its profile, its OAuth credentials and the cached lists
// of galleries, categories and related objects. The session's accessors take one recursive lock
// and hand out copies, so a caller can walk a list while another thread replaces it, though the
// objects in the lists are shared. Setting the albums also rebuilds the grouping by category and
// subcategory, and the category, subcategory and share group lists are sorted as they are stored.
// The add methods copy the current list, append and go through the matching setter, so those steps
// apply to them as well.
const char* const LoginNotification = "TrovelLoginNotification";
const char* const LogoutNotification = "TrovelLogoutNotification";
const char* const ServiceVersionGoneNotification = "TrovelServiceVersionGone";

namespace {

// Accepts either the user object itself or an object wrapping it under "User". The result refers
// into the argument, which must outlive it.
const nlohmann::json& userOf(const nlohmann::json& dictionary) {
    if (dictionary.is_object()) {
        auto it = dictionary.find("User");
        if (it != dictionary.end() && it->is_object()) return *it;
    }
    return dictionary;
}

// A value that is not a string is returned as its JSON text, so the number 42 becomes "42"; a
// missing or null field gives an empty string.
std::string text(const nlohmann::json& d, const char* key) {
    if (!d.is_object()) return {};
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

int32_t intField(const nlohmann::json& d, const char* key) {
    if (!d.is_object()) return 0;
    auto it = d.find(key);
    return it == d.end() ? 0 : jsonToInt32(*it);
}

template <typename T>
void sortByName(std::vector<std::shared_ptr<T>>& list) {
    // A stable sort keeps entries that compare equal in the order they arrived. The comparison
    // dereferences both pointers, so the list must hold no null entries.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
}

}  // namespace

// ---- ZTSmugMugAccount ----

ZTSmugMugAccount::ZTSmugMugAccount(const nlohmann::json& dictionary) : ZTSmugMugObject(dictionary) {
    // Status, type, size limit and vault flag are read from the dictionary as passed, while id and
    // names below come from the object userOf picks. Unrecognised text gives 0 for status and
    // type.
    std::string status = text(dictionary, "AccountStatus");
    accountStatus_ = status == "Active" ? 1 : status == "Expired" ? 2 : 0;
    std::string type = text(dictionary, "AccountType");
    accountType_ = type == "Standard"    ? 1
                   : type == "Power"     ? 2
                   : type == "Portfolio" ? 3
                   : type == "Pro"       ? 4
                                         : 0;
    // intField clamps to 32 bits, so a larger limit is stored as 2147483647. Widening through
    // int64_t keeps the sign, so -1 is stored as 18446744073709551615.
    fileSizeLimit_ =
        static_cast<uint64_t>(static_cast<int64_t>(intField(dictionary, "FileSizeLimit")));
    if (auto it = dictionary.find("SmugVault"); it != dictionary.end())
        smugVault_ = it->is_boolean() ? it->get<bool>() : jsonToInt32(*it) != 0;
    const nlohmann::json& user = userOf(dictionary);
    // The contains test is required: operator[] on a const JSON object has undefined behaviour
    // when the key is missing.
    userId_ = user.is_object() && user.contains("id")
                  ? static_cast<int64_t>(readServiceId(user["id"]))
                  : 0;
    displayName_ = text(user, "Name");
    nickName_ = text(user, "NickName");
}

std::string ZTSmugMugAccount::description() const {
    return format("%@ %@ %ld", displayName_, nickName_, static_cast<long>(userId_));
}

// The numbers are the ones the constructor assigns from "AccountType", so a new type has to be
// added in both places.
std::string ZTSmugMugAccount::textForAccountType(int32_t type) {
    switch (type) {
        case 1:
            return localized("Standard");
        case 2:
            return localized("Power");
        case 3:
            return localized("Portfolio");
        case 4:
            return localized("Pro");
        default:
            return localized("Unknown");
    }
}

std::optional<std::string> ZTSmugMugAccount::textForAccountStatus(int32_t status) {
    switch (status) {
        case 1:
            return localized("Active");
        case 2:
            return localized("Expired");
        default:
            return std::nullopt;
    }
}

// ---- ZTSmugmugSession: credentials ----

ZTSmugmugSession::ZTSmugmugSession(OAuthConsumer consumer)
    : serviceAPI_(preferredServiceAPI()), consumer_(std::move(consumer)) {}

ServiceAPI ZTSmugmugSession::serviceAPI() const {
    std::lock_guard lock(lock_);
    return serviceAPI_;
}

void ZTSmugmugSession::setServiceAPI(ServiceAPI api) {
    std::lock_guard lock(lock_);
    serviceAPI_ = api;
}

// Has to be set before beginAuthentication, which reads it to choose between listening for the
// browser and sending "oob" as the callback.
void ZTSmugmugSession::setOutOfBand(bool outOfBand) {
    std::lock_guard lock(lock_);
    outOfBand_ = outOfBand;
}

bool ZTSmugmugSession::isOutOfBand() const {
    std::lock_guard lock(lock_);
    return outOfBand_;
}

// Belongs between the two login steps: beginAuthentication clears the verifier, and
// requestAccessToken uses one set here instead of waiting for the browser.
void ZTSmugmugSession::setVerifier(std::optional<std::string> verifier) {
    std::lock_guard lock(lock_);
    verifier_ = std::move(verifier);
}

std::shared_ptr<ZTSmugmugSession> ZTSmugmugSession::initWithConsumer(OAuthConsumer consumer) {
    return std::make_shared<ZTSmugmugSession>(std::move(consumer));
}

// storeAccessToken saves the secret under this name and connect searches for it, so a changed
// format would leave connect unable to find items stored earlier.
std::string ZTSmugmugSession::keychainServiceName(const std::string& userName) {
    return format("%@::OAuth::%@", kTrovelApplicationName, userName);
}

OAuthConsumer ZTSmugmugSession::consumer() const {
    std::lock_guard lock(lock_);
    return consumer_;
}

std::optional<OAuthToken> ZTSmugmugSession::accessToken() const {
    std::lock_guard lock(lock_);
    return accessToken_;
}

void ZTSmugmugSession::setAccessToken(std::optional<OAuthToken> token) {
    std::lock_guard lock(lock_);
    accessToken_ = std::move(token);
}

// Returns a copy; requestAccessToken adds the verifier to its own copy, and the stored token stays
// as it was.
std::optional<OAuthToken> ZTSmugmugSession::requestToken() const {
    std::lock_guard lock(lock_);
    return requestToken_;
}

void ZTSmugmugSession::setRequestToken(std::optional<OAuthToken> token) {
    std::lock_guard lock(lock_);
    requestToken_ = std::move(token);
}

// Both login steps return nothing, so a caller learns of a failure here. Each step clears the
// error when it starts, so read it before beginning the next one. A browser that fails to open is
// only logged and leaves no error.
Error ZTSmugmugSession::oauthError() const {
    std::lock_guard lock(lock_);
    return oauthError_;
}

std::optional<std::string> ZTSmugmugSession::userName() const {
    std::lock_guard lock(lock_);
    return userName_;
}

void ZTSmugmugSession::setUserName(std::optional<std::string> name) {
    std::lock_guard lock(lock_);
    userName_ = std::move(name);
}

// The public half of the access token, which connect joins with the secret from the keychain. It
// is filled by init from the preferences and by storeAccessToken.
std::string ZTSmugmugSession::key() const {
    std::lock_guard lock(lock_);
    return key_;
}

std::shared_ptr<ZTSmugMugAccount> ZTSmugmugSession::accountDetails() const {
    std::lock_guard lock(lock_);
    return accountDetails_;
}

// A non-null account is what isLoggedIn tests. disconnect passes null here and leaves the tokens
// in place.
void ZTSmugmugSession::setAccountDetails(std::shared_ptr<ZTSmugMugAccount> account) {
    std::lock_guard lock(lock_);
    accountDetails_ = std::move(account);
}

// ---- ZTSmugmugSession: the gallery structure ----

AlbumList ZTSmugmugSession::albums() const {
    std::lock_guard lock(lock_);
    return albums_;
}
CategoryList ZTSmugmugSession::categories() const {
    std::lock_guard lock(lock_);
    return categories_;
}
SubCategoryList ZTSmugmugSession::subCategories() const {
    std::lock_guard lock(lock_);
    return subCategories_;
}
ThemeList ZTSmugmugSession::themes() const {
    std::lock_guard lock(lock_);
    return themes_;
}
AlbumTemplateList ZTSmugmugSession::albumTemplates() const {
    std::lock_guard lock(lock_);
    return albumTemplates_;
}
ShareGroupList ZTSmugmugSession::sharegroups() const {
    std::lock_guard lock(lock_);
    return sharegroups_;
}
AlbumGroups ZTSmugmugSession::albumGroups() const {
    std::lock_guard lock(lock_);
    return albumGroups_;
}

void ZTSmugmugSession::setAlbums(AlbumList albums) {
    std::lock_guard lock(lock_);
    // The lists hold shared pointers, so this compares identities, not contents: the same albums
    // in the same order return here without being regrouped.
    if (albums == albums_) return;
    albums_ = std::move(albums);
    albumGroups_.clear();
    for (const auto& album : albums_) {
        // An album without a category stays in albums_ but appears in no group.
        if (!album->category()) continue;
        // Indexing creates the group on first use. An album in category "Travel" with subcategory
        // "Italy" lands in albumGroups_["Travel"]["Italy"]; without a subcategory it goes under
        // GALLERY_LIST in "Travel".
        addAlbumToCategory(album, albumGroups_[album->category()->name()]);
    }
    // Tested first so that the summary string is built only when it will be logged.
    if (log::enabled(log::Level::Debug)) {
        std::string grouped;
        for (const auto& [category, group] : albumGroups_) {
            grouped += category + ": {";
            for (const auto& [sub, list] : group) grouped += format(" %@ (%lu)", sub, list.size());
            grouped += " } ";
        }
        TROVEL_LOG_DEBUG("Grouped : %@", grouped);
    }
}

// Static and without a lock of its own: the caller must guard the group, as setAlbums does.
void ZTSmugmugSession::addAlbumToCategory(const std::shared_ptr<ZTSmugMugAlbum>& album,
                                          AlbumGroup& group) {
    const auto& sub = album->subCategory();
    group[sub ? sub->name() : std::string(GALLERY_LIST)].push_back(album);
}

void ZTSmugmugSession::setCategories(CategoryList categories) {
    std::lock_guard lock(lock_);
    // The stored list is already sorted, so the same categories in another order do not match and
    // are simply sorted and stored again.
    if (categories == categories_) return;
    sortByName(categories);
    categories_ = std::move(categories);
}

void ZTSmugmugSession::setSubCategories(SubCategoryList subCategories) {
    std::lock_guard lock(lock_);
    if (subCategories == subCategories_) return;
    sortByName(subCategories);
    subCategories_ = std::move(subCategories);
}

void ZTSmugmugSession::setSharegroups(ShareGroupList sharegroups) {
    std::lock_guard lock(lock_);
    if (sharegroups == sharegroups_) return;
    sortByName(sharegroups);
    sharegroups_ = std::move(sharegroups);
}

void ZTSmugmugSession::setThemes(ThemeList themes) {
    std::lock_guard lock(lock_);
    themes_ = std::move(themes);
}

void ZTSmugmugSession::setAlbumTemplates(AlbumTemplateList templates) {
    std::lock_guard lock(lock_);
    albumTemplates_ = std::move(templates);
}

void ZTSmugmugSession::addAlbum(std::shared_ptr<ZTSmugMugAlbum> album) {
    std::lock_guard lock(lock_);
    // Works on a copy because setAlbums compares against albums_; appending in place would make
    // the two equal and skip the regrouping. The lock is held throughout so that no concurrent
    // addition is lost, and setAlbums takes it again, which needs a recursive mutex.
    AlbumList list = albums_;
    list.push_back(std::move(album));
    setAlbums(std::move(list));
}

void ZTSmugmugSession::addCategory(std::shared_ptr<ZTSmugMugCategory> category) {
    std::lock_guard lock(lock_);
    CategoryList list = categories_;
    list.push_back(std::move(category));
    // The new category is appended last, and the setter sorts it into place.
    setCategories(std::move(list));
}

void ZTSmugmugSession::addSharegroup(std::shared_ptr<ZTSmugMugShareGroup> sharegroup) {
    std::lock_guard lock(lock_);
    ShareGroupList list = sharegroups_;
    list.push_back(std::move(sharegroup));
    setSharegroups(std::move(list));
}

// A linear search that returns the first match, or null when the id is not cached.
std::shared_ptr<ZTSmugMugAlbum> ZTSmugmugSession::albumForID(uint64_t id) const {
    std::lock_guard lock(lock_);
    for (const auto& a : albums_)
        if (a->albumId() == id) return a;
    return nullptr;
}

std::string ZTSmugmugSession::albumKeyFor(uint64_t albumId) const {
    // The lock is released when albumForID returns, but the shared pointer keeps the album alive
    // while its key is read. An unknown id gives an empty key.
    auto album = albumForID(albumId);
    return album ? album->key() : std::string();
}

std::shared_ptr<ZTSmugMugCategory> ZTSmugmugSession::categoryForID(uint64_t id) const {
    std::lock_guard lock(lock_);
    for (const auto& c : categories_)
        if (c->categoryId() == id) return c;
    return nullptr;
}

std::shared_ptr<ZTSmugMugSubCategory> ZTSmugmugSession::subCategoryForID(uint64_t id) const {
    std::lock_guard lock(lock_);
    for (const auto& s : subCategories_)
        if (s->subCategoryId() == id) return s;
    return nullptr;
}

}  // namespace trovel
