// The connection to one SmugMug account: its OAuth consumer and tokens, the authorisation
// steps, the access check, and the cache of the account's gallery structure.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/oauth.h"
#include "api/request_method_helper.h"
#include "api/smugmug_objects.h"
#include "platform/application.h"
#include "platform/error.h"

namespace trovel {

extern const char* const LoginNotification;   // "TrovelLoginNotification"
extern const char* const LogoutNotification;  // "TrovelLogoutNotification"
// Posted when the service answers that API 1.3.0 is gone, so a front end can offer v2.
extern const char* const ServiceVersionGoneNotification;  // "TrovelServiceVersionGone"

class ZTSmugMugAccount : public ZTSmugMugObject {
public:
    // From the "User" dictionary of the access check (or a dictionary holding one).
    explicit ZTSmugMugAccount(const nlohmann::json& dictionary);

    int32_t accountStatus() const { return accountStatus_; }
    int32_t accountType() const { return accountType_; }
    uint64_t fileSizeLimit() const { return fileSizeLimit_; }
    bool smugVault() const { return smugVault_; }
    int64_t userId() const { return userId_; }
    const std::string& displayName() const { return displayName_; }
    const std::string& nickName() const { return nickName_; }
    std::string description() const override;

    static std::string textForAccountType(int32_t type);
    static std::optional<std::string> textForAccountStatus(int32_t status);

private:
    int32_t accountStatus_ = 0;
    int32_t accountType_ = 0;
    uint64_t fileSizeLimit_ = 0;
    bool smugVault_ = false;
    int64_t userId_ = 0;
    std::string displayName_;
    std::string nickName_;
};

// A category name maps to a group; a group maps a subcategory name (or GALLERY_LIST) to the
// galleries filed there, in the order of the gallery list.
using AlbumGroup = std::map<std::string, AlbumList>;
using AlbumGroups = std::map<std::string, AlbumGroup>;

class ZTSmugmugSession : public SmugMugCredentials,
                         public std::enable_shared_from_this<ZTSmugmugSession> {
public:
    // A session for the account named in the preferences.
    static std::shared_ptr<ZTSmugmugSession> init();
    // A session for the given consumer and no account (tests, and the login of a new account).
    static std::shared_ptr<ZTSmugmugSession> initWithConsumer(OAuthConsumer consumer);

    // -- authorisation and access --
    bool connect(Error* error = nullptr);
    bool disconnect();
    bool checkAccess(Error* error = nullptr);
    void beginAuthentication();
    void requestAccessToken();
    // After a successful access check of a new account: keeps the token secret in the keychain
    // and the user name and token key in the preferences, so connect() finds them again.
    bool storeAccessToken(Error* error = nullptr);
    // The address the user opens to approve the request token ("" without one).
    std::string authorizationUrl() const;
    bool isLoggedIn() const { return accountDetails() != nullptr; }
    bool canConnect() const { return userName().has_value(); }

    // -- the dialect --
    ServiceAPI serviceAPI() const override;
    void setServiceAPI(ServiceAPI api);
    // The dialect the account logged in with, as its record remembers it (1.3.0 for a record
    // from before there were two); nothing without an account.
    std::optional<ServiceAPI> loginServiceAPI() const;
    // v2 login: the user types the code the service shows instead of the service calling back.
    void setOutOfBand(bool outOfBand);
    bool isOutOfBand() const;
    // The code of an out-of-band login, as the user typed it.
    void setVerifier(std::optional<std::string> verifier);

    // -- credentials --
    OAuthConsumer consumer() const override;
    std::optional<OAuthToken> accessToken() const override;
    void setAccessToken(std::optional<OAuthToken> token);
    std::optional<OAuthToken> requestToken() const;
    void setRequestToken(std::optional<OAuthToken> token);
    // Why the last authorisation step failed; no error while one runs or once it succeeded.
    Error oauthError() const;
    std::optional<std::string> userName() const;
    void setUserName(std::optional<std::string> name);
    std::string key() const;
    std::shared_ptr<ZTSmugMugAccount> accountDetails() const;
    void setAccountDetails(std::shared_ptr<ZTSmugMugAccount> account);

    // -- the gallery structure --
    AlbumList albums() const;
    CategoryList categories() const;
    SubCategoryList subCategories() const;
    ThemeList themes() const;
    AlbumTemplateList albumTemplates() const;
    ShareGroupList sharegroups() const;
    AlbumGroups albumGroups() const;

    void setAlbums(AlbumList albums);
    void setCategories(CategoryList categories);
    void setSubCategories(SubCategoryList subCategories);
    void setSharegroups(ShareGroupList sharegroups);
    void setThemes(ThemeList themes);
    void setAlbumTemplates(AlbumTemplateList templates);
    void addAlbum(std::shared_ptr<ZTSmugMugAlbum> album);
    void addCategory(std::shared_ptr<ZTSmugMugCategory> category);
    void addSharegroup(std::shared_ptr<ZTSmugMugShareGroup> sharegroup);
    static void addAlbumToCategory(const std::shared_ptr<ZTSmugMugAlbum>& album, AlbumGroup& group);

    std::shared_ptr<ZTSmugMugAlbum> albumForID(uint64_t id) const;
    std::string albumKeyFor(uint64_t albumId) const override;
    std::shared_ptr<ZTSmugMugCategory> categoryForID(uint64_t id) const;
    std::shared_ptr<ZTSmugMugSubCategory> subCategoryForID(uint64_t id) const;

    // The keychain item's service name of an account: "TrovelForiPhoto::OAuth::<user name>".
    static std::string keychainServiceName(const std::string& userName);

    explicit ZTSmugmugSession(OAuthConsumer consumer);

private:
    mutable std::recursive_mutex lock_;
    ServiceAPI serviceAPI_ = ServiceAPI::V130;
    bool outOfBand_ = false;
    std::optional<std::string> verifier_;
    std::shared_ptr<class LoopbackCallback> callback_;
    OAuthConsumer consumer_;
    std::optional<OAuthToken> requestToken_;
    std::optional<OAuthToken> accessToken_;
    Error oauthError_;
    std::optional<std::string> userName_;
    std::string key_;
    std::shared_ptr<ZTSmugMugAccount> accountDetails_;

    AlbumList albums_;
    CategoryList categories_;
    SubCategoryList subCategories_;
    ThemeList themes_;
    AlbumTemplateList albumTemplates_;
    ShareGroupList sharegroups_;
    AlbumGroups albumGroups_;
};

}  // namespace trovel
