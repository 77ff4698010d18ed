// The API 1.3.0 dialect: method calls on the JSON endpoint, OAuth 1.0 token addresses, and the
// signed PUT of an upload with its "X-Smug-" headers.
#include "api/dialect_130.h"

#include "api/request_method_helper.h"
#include "api/service_dialect.h"
#include "api/smugmug_session.h"
#include "platform/format.h"
#include "platform/service_config.h"

namespace trovel {
namespace {

// Speaks the 1.3.0 protocol behind the common dialect interface. Listing, creating and image calls
// are handed unchanged to the v130 functions, which take the session as an argument; the object
// itself holds no state, so one instance can serve several sessions. What is decided here is the
// form of the OAuth addresses, which failures mean that the login is lost, and the headers of an
// upload. A caller runs accessCheck and can put its response to refusesTheToken to tell a lost
// login from another failure.
class Dialect130 final : public SmugMugDialect {
public:
    ServiceAPI api() const override { return ServiceAPI::V130; }

    // Puts the step's name between the configured base and ".mg". The base is read from the
    // current configuration at each call, so a changed configuration takes effect without a new
    // dialect object.
    std::string oauthAddress(const char* step) const override {
        return ServiceConfig::current().oauthBase + "/services/oauth/" + step + ".mg";
    }
    // OAuth 1.0 hands back no verifier after the user's approval; that code came with 1.0a, where
    // the v2 dialect answers true.
    bool usesVerifier() const override { return false; }

    // The response is passed on as the helper gives it. Its layout is the one the v2 dialect
    // rebuilds from its own user data, so a change in what callers read from it has to be made
    // there too.
    std::optional<ZTSmugmugResponse> accessCheck(const std::shared_ptr<ZTSmugmugSession>& session,
                                                 Error* error) const override {
        ZTSmugMugRequestMethodHelper helper(session);
        return helper.makeSecureSynchronousRequest(SM_CHECK_AUTH, nullptr, error);
    }
    // Invalid login, invalid session, invalid user, invalid or expired token.
    bool refusesTheToken(const ZTSmugmugResponse& response) const override {
        // Error codes count only in a response whose stat is a failure; another stat answers false
        // here whatever code it holds.
        if (response.stat() != ZTSmugmugResponse::kFail) return false;
        switch (response.errorCode()) {
            case 1:
            case 3:
            case 4:
            case 36:
                return true;
            // Other codes are failures of the call and leave the login standing. A code added to
            // the list above makes callers treat the stored token as refused.
            default:
                return false;
        }
    }

    std::optional<AlbumList> albums(const v130::Session& s, Error* e) const override {
        return v130::albums(s, e);
    }
    std::optional<CategoryList> categories(const v130::Session& s, Error* e) const override {
        return v130::categories(s, e);
    }
    std::optional<SubCategoryList> subCategories(const v130::Session& s, Error* e) const override {
        return v130::subCategories(s, e);
    }
    // Takes the 1.3.0 category number, which the service understands directly; the v2 dialect has
    // to find the category's node first.
    std::optional<SubCategoryList> subCategoriesOf(const v130::Session& s, uint64_t id,
                                                   Error* e) const override {
        return v130::subCategoriesOf(s, id, e);
    }
    std::optional<ThemeList> themes(const v130::Session& s, Error* e) const override {
        return v130::themes(s, e);
    }
    std::optional<AlbumTemplateList> albumTemplates(const v130::Session& s,
                                                    Error* e) const override {
        return v130::albumTemplates(s, e);
    }
    std::optional<ShareGroupList> sharegroups(const v130::Session& s, Error* e) const override {
        return v130::sharegroups(s, e);
    }
    // Tells callers that sharegroup and theme choices mean something here; the v2 dialect says
    // false and answers those lists without a request.
    bool hasSharegroupsAndThemes() const override { return true; }

    std::shared_ptr<ZTSmugMugAlbum> createAlbum(const v130::Session& s, const std::string& title,
                                                const nlohmann::json& options,
                                                Error* e) const override {
        return v130::createAlbum(s, title, options, e);
    }
    std::shared_ptr<ZTSmugMugCategory> createCategory(const v130::Session& s,
                                                      const std::string& name,
                                                      const nlohmann::json& options,
                                                      Error* e) const override {
        return v130::createCategory(s, name, options, e);
    }
    std::shared_ptr<ZTSmugMugSubCategory> createSubCategory(const v130::Session& s,
                                                            const std::string& name,
                                                            uint64_t categoryId,
                                                            const nlohmann::json& options,
                                                            Error* e) const override {
        return v130::createSubCategory(s, name, categoryId, options, e);
    }
    std::shared_ptr<ZTSmugMugShareGroup> createSharegroup(const v130::Session& s,
                                                          const std::string& name,
                                                          const nlohmann::json& options,
                                                          Error* e) const override {
        return v130::createSharegroup(s, name, options, e);
    }
    // Group and album come before the session here, unlike in the create calls, where the session
    // is first.
    bool addAlbumToSharegroup(const ZTSmugMugShareGroup& group, const ZTSmugMugAlbum& album,
                              const v130::Session& s, Error* e) const override {
        return v130::addAlbumToSharegroup(group, album, s, e);
    }

    // Both the number and the key of the album go to the call; the v2 dialect addresses an album
    // by its key alone.
    std::optional<std::vector<SmugMugImageEntry>> imagesForAlbum(uint64_t albumId,
                                                                 const std::string& albumKey,
                                                                 const v130::Session& s,
                                                                 Error* e) const override {
        return v130::imagesForAlbum(albumId, albumKey, s, e);
    }
    bool updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                     const v130::Session& s, Error* e) const override {
        return v130::updateImage(image, keywordString, s, e);
    }

    // Builds the request line and headers of an upload but attaches no body. The target file is
    // named twice: by urlName in the address and by fileName in a header.
    http::Request uploadRequest(const UploadFields& f,
                                const SmugMugCredentials& credentials) const override {
        // Signing sees the method, the address and the credentials. The headers appended
        // afterwards are not part of the signature, but the address is and must not be altered
        // after this point.
        http::Request request = signedUploadRequest(
            "PUT", ServiceConfig::current().uploadBase + "/" + f.urlName, credentials);
        auto& h = request.headers;
        h.push_back({"X-Smug-Version", "1.3.0"});
        h.push_back({"X-Smug-ResponseType", "JSON"});
        h.push_back({"X-Smug-FileName", f.fileName});
        // Empty keywords are left out, while caption and title are optionals: one that is set but
        // empty is still sent, and one that is unset sends no header.
        if (!f.keywords.empty()) h.push_back({"X-Smug-Keywords", f.keywords});
        if (f.caption) h.push_back({"X-Smug-Caption", *f.caption});
        if (f.title) h.push_back({"X-Smug-Title", *f.title});
        // A position is sent as a pair or not at all, so a file with just a latitude uploads
        // without a position.
        if (f.latitude && f.longitude) {
            h.push_back({"X-Smug-Latitude", format("%f", *f.latitude)});
            h.push_back({"X-Smug-Longitude", format("%f", *f.longitude)});
        }
        // The checksum goes out in the hex form it is kept in; the v2 uploader gets the same
        // digest in base64.
        h.push_back({"Content-MD5", f.md5Hex});
        h.push_back({"X-Smug-AlbumID", format("%lu", f.albumId)});
        // Without it the service adds a second copy and keeps the old one.
        if (f.replaceImageId != 0) h.push_back({"X-Smug-ImageID", format("%lu", f.replaceImageId)});
        // A movie is sent with the literal type "none" in place of its own content type.
        h.push_back({"Content-Type", f.movie ? "none" : f.contentType});
        // Taken from the fields, not measured, so f.size must equal the number of bytes sent as
        // the body, or the transfer ends short or stalls.
        h.push_back({"Content-Length", format("%lu", f.size)});
        return request;
    }
    ZTSmugmugResponse uploadAnswer(std::string_view body) const override {
        return ZTSmugmugResponse::fromBody(body);
    }
};

}  // namespace

// Built on the first call, with thread-safe initialization by the language, and kept until the
// program ends, so callers may hold on to the reference.
const SmugMugDialect& dialect130() {
    static const Dialect130 dialect;
    return dialect;
}

}  // namespace trovel
