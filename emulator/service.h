// The emulated service behind the HTTP layer: accounts and their galleries, OAuth consumers and
// tokens, the strict checks of signed requests, the API methods and the bookkeeping of uploads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emulator/oauth.h"

namespace trovel::emulator {

// The service's own error codes, as its answers carry them.
namespace codes {
inline constexpr int kInvalidUser = 4;
inline constexpr int kSystemError = 5;
inline constexpr int kWrongFormat = 6;
inline constexpr int kInvalidCategory = 8;
inline constexpr int kInvalidAlbum = 9;
inline constexpr int kAncientVersion = 11;
inline constexpr int kEmptySet = 15;
inline constexpr int kInvalidData = 16;
inline constexpr int kInvalidMethod = 17;
inline constexpr int kMissingParameter = 22;
inline constexpr int kExpiredTimestamp = 30;
inline constexpr int kInvalidConsumerKey = 32;
inline constexpr int kInvalidNonce = 33;
inline constexpr int kInvalidPermissions = 34;
inline constexpr int kInvalidSignature = 35;
inline constexpr int kInvalidToken = 36;
inline constexpr int kUnsupportedSignatureMethod = 37;
inline constexpr int kUnsupportedVersion = 38;
inline constexpr int kServiceUnavailable = 98;
inline constexpr int kReadOnly = 99;
}  // namespace codes

// The message the service gives with a code.
std::string standardMessage(int code);
// {"stat":"fail","code":N,"message":M} (with "method" when one is given).
nlohmann::json failBody(int code, const std::string& message, const std::string& method = {});

struct Failure {
    int code = 0;
    std::string message;
    explicit operator bool() const { return code != 0; }
};

struct Consumer {
    std::string key;
    std::string secret;
    std::string name;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using ArgMap = std::map<std::string, std::string>;

// One signed request as the HTTP layer saw it.
struct SignedRequest {
    std::string httpMethod;
    std::string scheme;  // "http" or "https"
    std::string host;    // the Host header (or the local address when there is none)
    std::string path;    // the raw path of the request line, without the query
    oauth::ParamList query;
    oauth::ParamList form;  // a form body's pairs, when the body is a form
    std::string authorization;
    bool secure = false;
};

enum class TokenUse { RequestToken, AccessToken, Api, Upload };

// The outcome of the OAuth checks.
struct Auth {
    Failure failure;
    std::string consumerKey;
    std::string consumerName;
    std::string token;        // the access token (or the request token being exchanged)
    int64_t userId = -1;      // -1 without a user (a consumer-only request)
    std::string access;       // "Public" or "Full"
    std::string permissions;  // "Read", "Add" or "Modify"
};

struct ServiceOptions {
    std::vector<Consumer> consumers;  // empty: a demo pair is made
    nlohmann::json fixture;           // null: the demo account
    std::filesystem::path dataDir;
    bool saveState = false;
    int timestampWindowSeconds = 300;
    int requestTokenLifetimeSeconds = 300;
};

// What an upload asks for, worked out from its headers before the body is read.
struct UploadPlan {
    Failure failure;
    int64_t userId = -1;
    uint64_t albumId = 0;
    uint64_t replaceImageId = 0;
    bool hasLength = false;
    uint64_t declaredLength = 0;
    uint64_t limit = 0;
    bool movie = false;
    std::string fileName;
    std::string expectedMd5;  // the 16 digest bytes; empty when no "Content-MD5" came
    nlohmann::json fields = nlohmann::json::object();   // caption, keywords, position...
    nlohmann::json headers = nlohmann::json::object();  // every header the upload carried
};

class Service {
public:
    explicit Service(ServiceOptions options);

    // Loads the saved state, the fixture or the demo account; false with a reason when the
    // fixture cannot be used.
    bool load(std::string* error);
    void setPlainBase(std::string base);
    std::vector<Consumer> consumers() const;
    bool demoConsumer() const { return demoConsumer_; }

    Auth verify(const SignedRequest& request, TokenUse use);

    // An API call after its checks passed: the whole JSON answer.
    nlohmann::json call(const std::string& method, const ArgMap& args, const Auth& auth,
                        bool secure);

    // Token endpoints: the form-encoded answer.
    std::string issueRequestToken(const Auth& auth);
    std::string issueAccessToken(const Auth& auth);

    // The authorisation page's data: the application's name, or a failure for an unknown,
    // expired or used request token.
    std::optional<std::string> requestTokenApplication(const std::string& token,
                                                       std::string* problem);
    // Approves a request token for the account with this nickname (or id); empty user: the
    // first account. Returns false with a reason.
    bool approve(const std::string& token, const std::string& user, const std::string& access,
                 const std::string& permissions, std::string* problem);
    bool deny(const std::string& token, std::string* problem);
    bool revoke(const std::string& accessToken, std::string* problem);
    // Deletes a gallery and its images, as its owner could on the website.
    bool deleteGallery(uint64_t albumId, std::string* problem);
    std::vector<std::string> accountNickNames() const;

    UploadPlan planUpload(const Auth& auth, const HeaderList& headers, const std::string& urlName);
    // Files the received body (already in tempFile) as a new or replaced image and answers.
    nlohmann::json commitUpload(const UploadPlan& plan, const std::filesystem::path& tempFile,
                                const std::string& md5Hex, uint64_t size);

    // The whole state without secrets (for the control address), and the saved form.
    nlohmann::json stateJson() const;
    bool save(std::string* error = nullptr);
    std::filesystem::path statePath() const { return options_.dataDir / "state.json"; }

    // Data for the HTML pages; null when there is no such thing.
    nlohmann::json userView(const std::string& nickName) const;
    nlohmann::json galleryView(uint64_t albumId, const std::string& key) const;
    nlohmann::json imageView(uint64_t imageId, const std::string& key) const;
    nlohmann::json shareGroupView(const std::string& tag) const;
    std::optional<std::pair<std::filesystem::path, std::string>> imageFile(
        uint64_t imageId, const std::string& key) const;

    std::string plainBase() const;

private:
    struct RequestToken {
        std::string secret;
        std::string consumerKey;
        int64_t created = 0;
        enum class State { Pending, Approved, Denied, Used } state = State::Pending;
        int64_t userId = -1;
        std::string access;
        std::string permissions;
    };

    nlohmann::json* account(int64_t userId);
    const nlohmann::json* account(int64_t userId) const;
    const nlohmann::json* accountByNick(const std::string& nick) const;
    nlohmann::json* gallery(nlohmann::json& account, uint64_t albumId);
    // The gallery holding the image, and the image.
    std::pair<nlohmann::json*, nlohmann::json*> image(nlohmann::json& account, uint64_t imageId);
    // Moves an image to the end of another gallery; the moved image, or null.
    nlohmann::json* moveImage(nlohmann::json& from, nlohmann::json& to, uint64_t imageId);
    uint64_t nextId();
    void changed();
    bool normalize(nlohmann::json& state, std::string* error);
    nlohmann::json galleryPayload(const nlohmann::json& account, const nlohmann::json& g,
                                  bool heavy, const std::string& extras) const;
    std::string galleryUrl(const nlohmann::json& g) const;
    std::string imageUrl(const nlohmann::json& g, const nlohmann::json& img) const;

    ServiceOptions options_;
    mutable std::mutex mutex_;
    nlohmann::json state_;
    bool demoConsumer_ = false;
    std::string plainBase_;
    std::unordered_map<std::string, RequestToken> requestTokens_;
    std::unordered_map<std::string, int64_t> nonces_;  // consumer key & nonce -> timestamp
    size_t nonceInserts_ = 0;
};

}  // namespace trovel::emulator
