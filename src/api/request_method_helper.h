// One SmugMug API call or upload attempt: builds the query, signs it, sends it, decodes the
// answer. Synchronous calls return the response; the upload exchange reports to a delegate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/oauth.h"
#include "api/service_dialect.h"
#include "api/smugmug_response.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/version.h"

namespace trovel {

inline constexpr const char* kTrovelUserAgent = kTrovelUserAgentText;
inline constexpr const char* kApiPath = "/services/api/json/1.3.0/";

// What a request needs of the session: the application's consumer and the account's token.
class SmugMugCredentials {
public:
    virtual ~SmugMugCredentials() = default;
    virtual OAuthConsumer consumer() const = 0;
    virtual std::optional<OAuthToken> accessToken() const = 0;
    // The dialect the account is spoken to in.
    virtual ServiceAPI serviceAPI() const { return ServiceAPI::V130; }
    const SmugMugDialect& dialect() const { return dialectFor(serviceAPI()); }
    // The key of the account's gallery with that id, as the gallery list gave it ("" unknown).
    virtual std::string albumKeyFor(uint64_t /*albumId*/) const { return {}; }
};

// Receives the end of an upload exchange: exactly one of the two per exchange.
class ZTTrovelUploadResponseDelegate {
public:
    virtual ~ZTTrovelUploadResponseDelegate() = default;
    virtual void uploadComplete(const ZTSmugmugResponse& response) = 0;
    virtual void updateFailed(const Error& error) = 0;
};

class ZTSmugMugRequestMethodHelper {
public:
    explicit ZTSmugMugRequestMethodHelper(std::shared_ptr<const SmugMugCredentials> session,
                                          ZTTrovelUploadResponseDelegate* delegate = nullptr);
    virtual ~ZTSmugMugRequestMethodHelper() = default;
    ZTSmugMugRequestMethodHelper(const ZTSmugMugRequestMethodHelper&) = delete;
    ZTSmugMugRequestMethodHelper& operator=(const ZTSmugMugRequestMethodHelper&) = delete;

    // A call on the plain endpoint. Nothing on a transport failure (the error in the slot);
    // otherwise the decoded response, ok or not; an HTTP status of 300 or more also puts a
    // code-99 error with the body into the slot.
    std::optional<ZTSmugmugResponse> makeSynchronousRequest(
        const std::string& method, const nlohmann::json& arguments = nullptr,
        Error* error = nullptr);
    // The same on the secure endpoint (the access-token check).
    std::optional<ZTSmugmugResponse> makeSecureSynchronousRequest(
        const std::string& method, const nlohmann::json& arguments = nullptr,
        Error* error = nullptr);

    // "http" names the plain endpoint, any other scheme the secure one; the configured base
    // addresses give the actual scheme and host.
    std::string buildURL(const std::string& scheme, const std::string& method,
                         const nlohmann::json& arguments);
    // "method=<method>&Name=value…": string values encoded, numbers plain, names as given.
    // Makes a fresh nonce and timestamp.
    std::string buildQuery(const std::string& method, const nlohmann::json& arguments);
    static std::string encodeString(std::string_view text);

    void _generateNonce();
    void _generateTimestamp();
    const std::string& nonce() const { return nonce_; }
    const std::string& timestamp() const { return timestamp_; }

    // The asynchronous exchange's callbacks (the upload drives them from its transfer).
    void connectionDidReceiveResponse(const http::Response& head);
    void connectionDidReceiveData(std::string_view data);
    void connectionDidFailWithError(const Error& error);
    void connectionDidFinishLoading();
    // Answers are never cached.
    std::nullptr_t connectionWillCacheResponse() const { return nullptr; }
    virtual void connectionDidSendBodyData(uint64_t bytesWritten, uint64_t totalBytesWritten,
                                           uint64_t totalBytesExpectedToWrite);

    bool uploadFailed() const { return uploadFailed_; }
    bool uploadComplete() const { return uploadComplete_; }
    const Error& requestError() const { return requestError_; }
    const std::optional<ZTSmugmugResponse>& response() const { return response_; }
    const std::optional<http::Response>& urlResponse() const { return urlResponse_; }
    const std::optional<std::string>& receivedData() const { return receivedData_; }
    bool hasConnection() const { return connectionActive_; }

    // Stops an exchange under way: the transfer aborts and no delegate call follows.
    // Safe from any thread, and more than once.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

    // The transport to send through; the calling thread's own when not set.
    void setTransport(http::Transport* transport) { transport_ = transport; }

protected:
    // Runs an exchange on the calling thread and feeds the connection callbacks with it.
    void runExchange(http::Request request);
    const std::shared_ptr<const SmugMugCredentials>& session() const { return session_; }
    ZTTrovelUploadResponseDelegate* delegate() const { return delegate_; }
    http::Transport& transport() { return transport_ ? *transport_ : http::threadTransport(); }

private:
    std::optional<ZTSmugmugResponse> synchronousRequest(bool secure, const std::string& method,
                                                        const nlohmann::json& arguments,
                                                        Error* error);

    std::shared_ptr<const SmugMugCredentials> session_;
    ZTTrovelUploadResponseDelegate* delegate_ = nullptr;
    http::Transport* transport_ = nullptr;
    std::string nonce_;
    std::string timestamp_;

    bool connectionActive_ = false;
    std::optional<std::string> receivedData_;
    Error requestError_;
    std::optional<ZTSmugmugResponse> response_;
    std::optional<http::Response> urlResponse_;
    bool uploadFailed_ = false;
    bool uploadComplete_ = false;
    std::atomic<bool> cancelled_{false};
};

// Decodes a body as UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::string> decodeUtf8(std::string_view bytes);
// The decoded JSON of a body with secrets ("Secret", "Password", token secrets) replaced,
// for log lines.
std::string redactedForLog(const nlohmann::json& value);
// Cut short (for logs: bounded) when long.
std::string redactedBodyForLog(std::string_view body);
// The text cut at about limit bytes (never inside a UTF-8 sequence), its whole size noted.
std::string boundedText(std::string_view text, size_t limit);
// Header fields for a log line.
std::string describeHeaders(const http::Headers& headers);

}  // namespace trovel
