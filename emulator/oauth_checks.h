// The strict OAuth checks of every signed request, in the service's order, and the request
// tokens and nonces they keep. Consumers and access tokens live in the state (they are saved
// with it); the caller holds the service's lock around every call.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "emulator/answers.h"
#include "emulator/oauth.h"

namespace trovel::emulator {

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
    std::string callback;     // the oauth_callback a request token was asked with (1.0a)
};

// What an approval of a 1.0a request token hands back: where the browser goes on, and the
// verifier (shown to the user when the callback is "oob").
struct Approval {
    std::string callback;
    std::string verifier;
};

class OAuthChecks {
public:
    OAuthChecks(int timestampWindowSeconds, int requestTokenLifetimeSeconds)
        : timestampWindow_(timestampWindowSeconds),
          requestTokenLifetime_(requestTokenLifetimeSeconds) {}

    // Version 38, signature method 37, consumer 32, timestamp 30, nonce missing 33, token 36,
    // signature 35, nonce used 33: the first that fails is the answer.
    Auth verify(const SignedRequest& request, TokenUse use, const nlohmann::json& state);

    // Token endpoints: the form-encoded answer. An access token goes into the state.
    std::string issueRequestToken(const Auth& auth);
    // A 1.0a request token: it remembers its callback, its approval makes a six-digit verifier
    // and its exchange needs that verifier.
    std::string issueRequestTokenWithCallback(const Auth& auth, const std::string& callback);
    // The callback and verifier of an approved 1.0a request token; nothing for any other.
    std::optional<Approval> approvalOf(const std::string& token) const;
    std::string issueAccessToken(const Auth& auth, nlohmann::json& state);

    // The authorisation page's data: the application's name, or nothing for an unknown,
    // expired or used request token (with the reason in *problem).
    std::optional<std::string> requestTokenApplication(const std::string& token,
                                                       const nlohmann::json& state,
                                                       std::string* problem);
    // Approves a request token for the account with this nickname (or id); empty user: the
    // first account. False with a reason.
    bool approve(const std::string& token, const std::string& user, const std::string& access,
                 const std::string& permissions, nlohmann::json& state, std::string* problem);
    bool deny(const std::string& token, std::string* problem);
    // Marks an access token of the state revoked; false when there is none.
    static bool revoke(const std::string& accessToken, nlohmann::json& state, std::string* problem);

    // The pending request tokens, for the state the control address shows.
    nlohmann::json requestTokensJson() const;

private:
    struct RequestToken {
        std::string secret;
        std::string consumerKey;
        int64_t created = 0;
        enum class State { Pending, Approved, Denied, Used } state = State::Pending;
        int64_t userId = -1;
        std::string access;
        std::string permissions;
        std::string callback;  // empty: a 1.0 token, which takes no verifier
        std::string verifier;
    };

    int timestampWindow_;
    int requestTokenLifetime_;
    std::unordered_map<std::string, RequestToken> requestTokens_;
    std::unordered_map<std::string, int64_t> nonces_;  // consumer key & nonce -> timestamp
    size_t nonceInserts_ = 0;
};

}  // namespace trovel::emulator
