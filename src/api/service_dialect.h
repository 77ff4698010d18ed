// The two ways of speaking to the service (API 1.3.0 and API v2) behind one interface: the
// session, the gallery objects, the images and the upload ask their dialect for every exchange,
// so that nothing above this layer knows which one speaks.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_objects.h"
#include "api/smugmug_response.h"
#include "platform/error.h"
#include "platform/http.h"

namespace trovel {

class ZTSmugmugSession;
class ZTSmugMugImage;
class SmugMugCredentials;
struct SmugMugImageEntry;

enum class ServiceAPI { V130, V2 };

// "1.3.0" or "v2", as the preference and the account record spell it.
const char* serviceAPIText(ServiceAPI api);
// Nothing for any other text.
std::optional<ServiceAPI> serviceAPIFromText(const std::string& text);
// The preference's choice; 1.3.0 when it is absent or holds anything else.
ServiceAPI preferredServiceAPI();

// What the upload of one photo says about it, whatever the dialect: the upload engine fills
// it, the dialect makes the request's address and headers from it.
struct UploadFields {
    std::string urlName;                 // the last part of a 1.3.0 upload address, encoded
    std::string fileName;                // the name the service files the photo under
    std::string keywords;                // already encoded for a header; empty: none sent
    std::optional<std::string> caption;  // encoded
    std::optional<std::string> title;    // encoded
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string md5Hex;  // 32 lower-case hex digits of the body
    uint64_t albumId = 0;
    std::string albumKey;
    uint64_t replaceImageId = 0;  // 0: a new image
    std::string replaceImageKey;  // v2: "<ImageKey>-<serial>"
    bool movie = false;
    std::string contentType;  // the type of the file sent ("image/png", "video/mp4")
    uint64_t size = 0;
};

// A stable number standing for a v2 key (album, image, node, template): v2 names objects by
// keys only, while the menus, the ledger and the preferences keep numbers. Never 0, below 2^53
// (so a property list or a JSON double holds it exactly).
uint64_t numberForKey(const std::string& key);

class SmugMugDialect {
public:
    virtual ~SmugMugDialect() = default;
    virtual ServiceAPI api() const = 0;

    // -- login --
    // The address of one OAuth step ("getRequestToken", "authorize", "getAccessToken").
    virtual std::string oauthAddress(const char* step) const = 0;
    std::string requestTokenUrl() const { return oauthAddress("getRequestToken"); }
    std::string accessTokenUrl() const { return oauthAddress("getAccessToken"); }
    // The page where the user approves the request token, for full access with changes.
    std::string authorizeUrl(const std::string& requestToken) const;
    // Whether the request token carries a callback and the access token a verifier (1.0a).
    virtual bool usesVerifier() const = 0;
    // The access check's answer in the shape the session reads ("Auth" with "User"), ok or
    // refused; nothing on a transport failure (the error in the slot).
    virtual std::optional<ZTSmugmugResponse> accessCheck(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error) const = 0;
    // Whether a refused access check says the token itself is refused (not an outage).
    virtual bool refusesTheToken(const ZTSmugmugResponse& response) const = 0;

    // -- the gallery structure --
    virtual std::optional<AlbumList> albums(const std::shared_ptr<ZTSmugmugSession>& session,
                                            Error* error) const = 0;
    virtual std::optional<CategoryList> categories(const std::shared_ptr<ZTSmugmugSession>& session,
                                                   Error* error) const = 0;
    virtual std::optional<SubCategoryList> subCategories(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error) const = 0;
    virtual std::optional<SubCategoryList> subCategoriesOf(
        const std::shared_ptr<ZTSmugmugSession>& session, uint64_t categoryId,
        Error* error) const = 0;
    virtual std::optional<ThemeList> themes(const std::shared_ptr<ZTSmugmugSession>& session,
                                            Error* error) const = 0;
    virtual std::optional<AlbumTemplateList> albumTemplates(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error) const = 0;
    virtual std::optional<ShareGroupList> sharegroups(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error) const = 0;
    // Whether the account can have sharegroups and themes (v2 has no form for them).
    virtual bool hasSharegroupsAndThemes() const = 0;

    virtual std::shared_ptr<ZTSmugMugAlbum> createAlbum(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& title,
        const nlohmann::json& options, Error* error) const = 0;
    virtual std::shared_ptr<ZTSmugMugCategory> createCategory(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
        const nlohmann::json& options, Error* error) const = 0;
    virtual std::shared_ptr<ZTSmugMugSubCategory> createSubCategory(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
        uint64_t categoryId, const nlohmann::json& options, Error* error) const = 0;
    virtual std::shared_ptr<ZTSmugMugShareGroup> createSharegroup(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
        const nlohmann::json& options, Error* error) const = 0;
    virtual bool addAlbumToSharegroup(const ZTSmugMugShareGroup& group, const ZTSmugMugAlbum& album,
                                      const std::shared_ptr<ZTSmugmugSession>& session,
                                      Error* error) const = 0;

    // -- images --
    virtual std::optional<std::vector<SmugMugImageEntry>> imagesForAlbum(
        uint64_t albumId, const std::string& albumKey,
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error) const = 0;
    virtual bool updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                             const std::shared_ptr<ZTSmugmugSession>& session,
                             Error* error) const = 0;

    // -- the upload --
    // The signed request without its body: method, address and headers.
    virtual http::Request uploadRequest(const UploadFields& fields,
                                        const SmugMugCredentials& credentials) const = 0;
    // The upload's answer in the shape the upload engine reads ("Image" with "id", "Key",
    // "URL"), refusals as they came.
    virtual ZTSmugmugResponse uploadAnswer(std::string_view body) const = 0;
    // The most images an album holds; 0 when the dialect knows no limit.
    virtual uint64_t albumImageLimit() const { return 5000; }
};

// An upload request of that method and address, signed in its Authorization header alone
// (method, address and OAuth parameters; the body is not signed), with the program's name.
http::Request signedUploadRequest(const char* method, const std::string& url,
                                  const SmugMugCredentials& credentials);

// The dialect object of each kind; they hold no state.
const SmugMugDialect& dialectFor(ServiceAPI api);

}  // namespace trovel
