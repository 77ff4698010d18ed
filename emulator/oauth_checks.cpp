// The strict OAuth checks, request tokens and nonces.
#include "emulator/oauth_checks.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "emulator/digest.h"
#include "emulator/state.h"
#include "emulator/values.h"
#include "platform/log.h"

namespace trovel::emulator {

using nlohmann::json;

namespace {

// Checks signed requests and takes a request token through its life: issued, approved or denied,
// then exchanged for an access token. verify collects the OAuth members, stops at the first check
// that fails, and otherwise returns an Auth from which the issue methods copy the consumer, user
// and rights. Request tokens and spent nonces are kept in the object's own maps, while consumers,
// accounts and access tokens are looked up in the JSON state. An exchange has to pass verify with
// TokenUse::AccessToken before issueAccessToken runs, since issueAccessToken looks at neither the
// token's state nor its age.
int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives the first match. A missing member and an empty one both come back as an empty string, so a
// check that must tell them apart asks hasParam as well.
std::string paramValue(const oauth::ParamList& params, const std::string& name) {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return {};
}

bool hasParam(const oauth::ParamList& params, const std::string& name) {
    for (const auto& [n, v] : params)
        if (n == name) return true;
    return false;
}

}  // namespace

Auth OAuthChecks::verify(const SignedRequest& r, TokenUse use, const json& state) {
    Auth auth;
    // Returns a copy of auth with whatever was filled in before the failing check: a bad timestamp
    // still carries the consumer's key and name, a bad consumer key carries neither. Callers have
    // to look at failure before they use the other fields.
    auto fail = [&](int code, std::string message) {
        auth.failure = {code, std::move(message)};
        return auth;
    };

    // The OAuth members travel in the Authorization header (taking precedence) or among the
    // query and form parameters.
    oauth::ParamList oauthParams;
    // signed_ collects all that the signature covers, while oauthParams holds only the protocol
    // members that the checks below read. Query and form pairs go in whichever way the OAuth
    // members travel.
    oauth::ParamList signed_ = r.query;
    signed_.insert(signed_.end(), r.form.begin(), r.form.end());
    std::optional<oauth::ParamList> fromHeader;
    if (!r.authorization.empty()) {
        fromHeader = oauth::parseAuthorizationHeader(r.authorization);
        // Five characters are enough to recognise "OAuth" in any letter case. A header of another
        // scheme, say "Basic ...", is no error here: fromHeader stays empty and the members are
        // looked for in the query and form.
        std::string scheme =
            lower(r.authorization.substr(0, std::min<size_t>(5, r.authorization.size())));
        if (!fromHeader && scheme == "oauth")
            return fail(codes::kInvalidSignature,
                        "invalid signature (unreadable Authorization header)");
    }
    std::string signature;
    bool haveSignature = false;
    if (fromHeader) {
        std::set<std::string> seen;
        for (const auto& [name, value] : *fromHeader) {
            // realm is no part of the signed parameters, so it reaches neither list and is not
            // counted as a duplicate.
            if (name == "realm") continue;
            if (!seen.insert(name).second)
                return fail(codes::kInvalidSignature,
                            "invalid signature (" + name + " given twice)");
            if (name == "oauth_signature") {
                signature = value;
                haveSignature = true;
                // The signature cannot cover itself, so it is kept aside and left out of signed_.
                // Adding it would change the base string and make a correct signature fail.
                continue;
            }
            oauthParams.emplace_back(name, value);
            signed_.emplace_back(name, value);
        }
    } else {
        oauth::ParamList withoutSignature;
        for (const auto& [name, value] : signed_) {
            if (name == "oauth_signature") {
                signature = value;
                haveSignature = true;
                continue;
            }
            // Other parameters such as a method name or an album id stay out of oauthParams but
            // are still signed, so they go into withoutSignature below along with the OAuth ones.
            if (name.rfind("oauth_", 0) == 0) oauthParams.emplace_back(name, value);
            withoutSignature.emplace_back(name, value);
        }
        signed_ = std::move(withoutSignature);
    }

    // A request without oauth_version passes, but one that sends it empty is refused, which is why
    // presence is tested apart from the value.
    if (hasParam(oauthParams, "oauth_version") && paramValue(oauthParams, "oauth_version") != "1.0")
        return fail(codes::kUnsupportedVersion,
                    "unsupported OAuth version (" + paramValue(oauthParams, "oauth_version") + ")");
    std::string method = paramValue(oauthParams, "oauth_signature_method");
    // PLAINTEXT counts only on a secure request. Over an insecure one it falls into the refusal
    // below like an unknown method.
    bool plaintext = method == "PLAINTEXT" && r.secure;
    if (method != "HMAC-SHA1" && !plaintext)
        return fail(codes::kUnsupportedSignatureMethod,
                    method.empty() ? "unsupported signature method (none given)"
                                   : "unsupported signature method (" + method + ")");

    std::string consumerKey = paramValue(oauthParams, "oauth_consumer_key");
    // Points into state rather than copying, so it holds only as long as the state is not changed.
    // The secret is read through it much later, for the signature.
    const json* consumer = nullptr;
    for (const auto& c : state["consumers"])
        if (!consumerKey.empty() && c["key"] == consumerKey) consumer = &c;
    if (!consumer)
        return fail(codes::kInvalidConsumerKey, consumerKey.empty()
                                                    ? "invalid consumer key (none given)"
                                                    : "invalid consumer key");
    auth.consumerKey = consumerKey;
    auth.consumerName = (*consumer)["name"];
    auth.callback = paramValue(oauthParams, "oauth_callback");

    std::string timestampText = paramValue(oauthParams, "oauth_timestamp");
    auto timestamp = parseU64(timestampText);
    int64_t now = nowSeconds();
    if (!timestamp)
        return fail(codes::kExpiredTimestamp, "expired timestamp (missing or not a number)");
    // Negative when the client's clock is behind. With a window of 300 and now at 1000, a
    // timestamp of 700 gives -300 and passes, while 650 gives -350 and is refused.
    int64_t skew = static_cast<int64_t>(*timestamp) - now;
    if (std::llabs(skew) > timestampWindow_)
        return fail(codes::kExpiredTimestamp,
                    "expired timestamp (" + std::to_string(skew) + " seconds off)");
    std::string nonce = paramValue(oauthParams, "oauth_nonce");
    if (nonce.empty()) return fail(codes::kInvalidNonce, "invalid nonce (none given)");

    std::string tokenSecret;
    std::string token = paramValue(oauthParams, "oauth_token");
    // A request that asks for a request token takes neither branch, and nor does an Api or Upload
    // request without a token. Both are signed with an empty token secret and leave auth.userId at
    // -1.
    if (use == TokenUse::AccessToken) {
        auto it = requestTokens_.find(token);
        if (token.empty() || it == requestTokens_.end())
            return fail(codes::kInvalidToken, "invalid token (unknown request token)");
        RequestToken& rt = it->second;
        if (rt.consumerKey != consumerKey)
            return fail(codes::kInvalidToken, "invalid token (issued to another application)");
        if (now - rt.created > requestTokenLifetime_) {
            // The erase ends the life of both the iterator and rt, so nothing may read them after
            // it.
            requestTokens_.erase(it);
            return fail(codes::kInvalidToken, "expired token (request tokens live 5 minutes)");
        }
        if (rt.state == RequestToken::State::Pending)
            return fail(codes::kInvalidToken, "invalid token (not approved)");
        if (rt.state == RequestToken::State::Denied)
            return fail(codes::kInvalidToken, "invalid token (access denied by the user)");
        if (rt.state == RequestToken::State::Used)
            return fail(codes::kInvalidToken, "invalid token (already used)");
        // Only a token issued with a callback has a verifier to compare. A 1.0 token, whose
        // callback is empty, is exchanged on its approval alone.
        if (!rt.callback.empty() &&
            !sameSecret(rt.verifier, paramValue(oauthParams, "oauth_verifier")))
            return fail(codes::kInvalidToken, "invalid token (wrong or missing oauth_verifier)");
        tokenSecret = rt.secret;
        auth.token = token;
        auth.userId = rt.userId;
        auth.access = rt.access;
        auth.permissions = rt.permissions;
    } else if ((use == TokenUse::Api || use == TokenUse::Upload) && !token.empty()) {
        const json* found = nullptr;
        for (const auto& t : state["access_tokens"])
            if (t["token"] == token) found = &t;
        if (!found) {
            // A request token sent to an ordinary method gets its own message, which points at a
            // client that skipped the exchange step.
            if (requestTokens_.count(token))
                return fail(codes::kInvalidToken,
                            "invalid token (a request token, not an access token)");
            return fail(codes::kInvalidToken, "invalid token (unknown)");
        }
        if ((*found)["revoked"].get<bool>())
            return fail(codes::kInvalidToken, "invalid token (revoked)");
        std::string owner = (*found)["consumer_key"];
        // An access token with an empty consumer_key belongs to no application in particular and
        // is accepted with any known consumer.
        if (!owner.empty() && owner != consumerKey)
            return fail(codes::kInvalidToken, "invalid token (issued to another application)");
        tokenSecret = (*found)["secret"];
        auth.token = token;
        auth.userId = (*found)["user_id"].get<int64_t>();
        auth.access = (*found)["Access"];
        auth.permissions = (*found)["Permissions"];
        // The token entry holds just the account's id, so the account itself has to be looked up
        // before the request may act for it.
        if (!accountById(state, auth.userId))
            return fail(codes::kInvalidToken, "invalid token (no such account)");
    }

    if (!haveSignature) return fail(codes::kInvalidSignature, "invalid signature (none given)");
    std::string consumerSecret = (*consumer)["secret"];
    std::string expected;
    if (plaintext) {
        // For PLAINTEXT the signature is the signing key itself, made from both secrets, so no
        // base string is built.
        expected = oauth::signingKey(consumerSecret, tokenSecret);
    } else {
        std::string base = oauth::signatureBaseString(
            r.httpMethod, oauth::baseStringUri(r.scheme, r.host, r.path), signed_);
        expected = oauth::hmacSha1Signature(base, consumerSecret, tokenSecret);
        if (!sameSecret(expected, signature)) {
            TROVEL_LOG_DEBUG("Signature mismatch; base string %@", base);
            return fail(codes::kInvalidSignature, "invalid signature");
        }
    }
    // This decides the PLAINTEXT case; an HMAC-SHA1 signature that gets this far has already
    // matched.
    if (!sameSecret(expected, signature))
        return fail(codes::kInvalidSignature, "invalid signature");

    // A nonce is spent only by a request that is otherwise good, so a forged request cannot
    // block a real one.
    std::string nonceKey = consumerKey + "&" + nonce;
    // The key joins consumer and nonce, so two applications may use the same nonce without
    // disturbing each other.
    if (nonces_.count(nonceKey)) return fail(codes::kInvalidNonce, "invalid nonce (already used)");
    nonces_[nonceKey] = static_cast<int64_t>(*timestamp);
    // Old nonces are swept once in 1024 accepted ones rather than on each request. With a window
    // of 300 and now at 10000, entries stamped before 9400 go; a replay with such a timestamp
    // already fails the window check, which refuses anything below 9700.
    if (++nonceInserts_ % 1024 == 0) {
        for (auto it = nonces_.begin(); it != nonces_.end();) {
            if (it->second < now - int64_t{2} * timestampWindow_)
                it = nonces_.erase(it);
            else
                ++it;
        }
    }
    return auth;
}

std::string OAuthChecks::issueRequestToken(const Auth& auth) {
    int64_t now = nowSeconds();
    // Tokens nobody came back for are dropped here, so abandoned requests do not pile up. One that
    // is exactly as old as the lifetime is still kept, as in verify.
    for (auto it = requestTokens_.begin(); it != requestTokens_.end();) {
        if (now - it->second.created > requestTokenLifetime_)
            it = requestTokens_.erase(it);
        else
            ++it;
    }
    std::string token = randomHex(32);
    RequestToken rt;
    rt.secret = randomHex(64);
    rt.consumerKey = auth.consumerKey;
    rt.created = now;
    requestTokens_[token] = rt;
    // oauth_token has to stay the first pair, because issueRequestTokenWithCallback reads the
    // token back from the front of this answer.
    return "oauth_token=" + oauth::percentEncode(token) +
           "&oauth_token_secret=" + oauth::percentEncode(rt.secret);
}

std::string OAuthChecks::issueRequestTokenWithCallback(const Auth& auth,
                                                       const std::string& callback) {
    std::string answer = issueRequestToken(auth);
    std::string token = oauth::parseForm(answer).front().second;
    // The entry was stored a moment ago by issueRequestToken, so this finds it rather than making
    // a new one. A callback that is not empty is what marks the token as 1.0a for approve,
    // approvalOf and verify.
    requestTokens_[token].callback = callback;
    return answer + "&oauth_callback_confirmed=true";
}

std::optional<Approval> OAuthChecks::approvalOf(const std::string& token) const {
    auto it = requestTokens_.find(token);
    if (it == requestTokens_.end() || it->second.callback.empty() ||
        it->second.state != RequestToken::State::Approved)
        return std::nullopt;
    return Approval{it->second.callback, it->second.verifier};
}

std::string OAuthChecks::issueAccessToken(const Auth& auth, json& state) {
    auto it = requestTokens_.find(auth.token);
    // The request token is marked used, not erased, so a second exchange is answered with "already
    // used" instead of "unknown" until the token expires.
    if (it != requestTokens_.end()) it->second.state = RequestToken::State::Used;
    std::string token = randomHex(32);
    std::string secret = randomHex(64);
    state["access_tokens"].push_back({{"token", token},
                                      {"secret", secret},
                                      {"consumer_key", auth.consumerKey},
                                      {"user_id", auth.userId},
                                      {"Access", auth.access},
                                      {"Permissions", auth.permissions},
                                      {"revoked", false}});
    return "oauth_token=" + oauth::percentEncode(token) +
           "&oauth_token_secret=" + oauth::percentEncode(secret);
}

std::optional<std::string> OAuthChecks::requestTokenApplication(const std::string& token,
                                                                const json& state,
                                                                std::string* problem) {
    auto it = requestTokens_.find(token);
    if (token.empty() || it == requestTokens_.end()) {
        if (problem) *problem = "This authorisation request is unknown.";
        return std::nullopt;
    }
    if (nowSeconds() - it->second.created > requestTokenLifetime_) {
        if (problem) *problem = "This authorisation request has expired.";
        return std::nullopt;
    }
    // Pending, approved and denied tokens all get past this point; only a used one is turned away.
    if (it->second.state == RequestToken::State::Used) {
        if (problem) *problem = "This authorisation request has already been used.";
        return std::nullopt;
    }
    for (const auto& c : state["consumers"])
        if (c["key"] == it->second.consumerKey) return c["name"].get<std::string>();
    // The consumer may be gone from the state while its token is still alive, and the page then
    // shows this general name.
    return std::string("an application");
}

bool OAuthChecks::approve(const std::string& token, const std::string& user,
                          const std::string& access, const std::string& permissions, json& state,
                          std::string* problem) {
    auto it = requestTokens_.find(token);
    if (token.empty() || it == requestTokens_.end()) {
        if (problem) *problem = "unknown request token";
        return false;
    }
    if (nowSeconds() - it->second.created > requestTokenLifetime_) {
        if (problem) *problem = "expired request token";
        return false;
    }
    if (it->second.state == RequestToken::State::Used) {
        if (problem) *problem = "request token already used";
        return false;
    }
    const json* a = nullptr;
    if (user.empty()) {
        a = &state["accounts"][0];
    } else {
        a = accountByNick(state, user);
        // The nickname is tried before the id, so for user "42" an account nicknamed 42 wins over
        // the account whose id is 42.
        if (!a) {
            if (auto id = parseU64(user)) a = accountById(state, static_cast<int64_t>(*id));
        }
    }
    if (!a) {
        if (problem) *problem = "unknown user " + user;
        return false;
    }
    std::string acc = access.empty() ? "Full" : access;
    std::string perm = permissions.empty() ? "Modify" : permissions;
    if (acc != "Public" && acc != "Full") {
        if (problem) *problem = "Access must be Public or Full";
        return false;
    }
    if (!permissionLevel(perm)) {
        if (problem) *problem = "Permissions must be Read, Add or Modify";
        return false;
    }
    // The token is changed only after the user, access and permissions have all been accepted, so
    // a refused approval leaves it as it was and can be tried again.
    it->second.state = RequestToken::State::Approved;
    if (!it->second.callback.empty()) {
        // Six digits, as the service shows the user when there is no callback to go to.
        it->second.verifier = randomDigits(6);
    }
    it->second.userId = (*a)["id"].get<int64_t>();
    it->second.access = acc;
    it->second.permissions = perm;
    return true;
}

bool OAuthChecks::deny(const std::string& token, std::string* problem) {
    auto it = requestTokens_.find(token);
    if (token.empty() || it == requestTokens_.end()) {
        if (problem) *problem = "unknown request token";
        return false;
    }
    // A used token keeps its state, so its record still says that an access token was issued; the
    // call reports success all the same.
    if (it->second.state != RequestToken::State::Used)
        it->second.state = RequestToken::State::Denied;
    return true;
}

bool OAuthChecks::revoke(const std::string& accessToken, json& state, std::string* problem) {
    for (auto& t : state["access_tokens"]) {
        if (t["token"] == accessToken) {
            // The entry stays in the list with its flag set, so verify can answer "revoked" rather
            // than "unknown".
            t["revoked"] = true;
            return true;
        }
    }
    if (problem) *problem = "unknown access token";
    return false;
}

json OAuthChecks::requestTokensJson() const {
    json pending = json::array();
    for (const auto& [token, rt] : requestTokens_) {
        // Indexed by the numeric value of State, so the names must stay in the order of the enum:
        // Approved is 1 and gives "approved".
        static const char* names[] = {"pending", "approved", "denied", "used"};
        pending.push_back({{"token", token},
                           {"state", names[static_cast<int>(rt.state)]},
                           {"consumer_key", rt.consumerKey},
                           {"user_id", rt.userId}});
    }
    return pending;
}

}  // namespace trovel::emulator
