// The session's authorisation: the OAuth token requests, the access check, connect and
// disconnect, and the keychain item that keeps an account's token.
#include <cctype>
#include <chrono>

#include "api/loopback_callback.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/browser.h"
#include "platform/format.h"
#include "platform/http.h"
#include "platform/keychain.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/service_config.h"
#include "settings/account_preferences.h"
#include "settings/preferences.h"

namespace trovel {
namespace {

constexpr size_t kMaxSecretBytes = 1023;
// How long the access-token step waits for the browser to bring the verifier back.
constexpr std::chrono::seconds kCallbackWait{60};

// The outcome of one token request, as the fetcher hands it over.
struct Ticket {
    long status = 0;
    bool succeeded = false;  // an HTTP status below 400 and an answer within the cap
    std::string body;
};

// Signs and sends one OAuth token request; nothing on a transport failure.
std::optional<Ticket> sendTokenRequest(const std::string& url, const OAuthConsumer& consumer,
                                       const std::optional<OAuthToken>& token,
                                       const OAuthParameters& extra, Error* error) {
    OAuthSigningInput signing;
    signing.method = "POST";
    signing.url = url;
    signing.consumer = consumer;
    signing.token = token;
    signing.extraOAuthParameters = extra;
    OAuthSignature signature = signRequest(signing);

    http::Request request;
    request.method = "POST";
    request.url = signing.url;
    http::applyExchangeLimits(request, http::ExchangeKind::TokenRequest);
    request.headers = {{"Authorization", signature.authorizationHeader},
                       {"Content-Type", "application/x-www-form-urlencoded"}};
    auto answer = http::threadTransport().perform(request, error);
    if (!answer) return std::nullopt;
    if (answer->bodyTooLarge)
        TROVEL_LOG_WARN("The token answer passed %lu bytes and was dropped",
                        static_cast<unsigned long>(request.maxResponseBytes));
    return Ticket{answer->status, answer->status < 400 && !answer->bodyTooLarge,
                  std::move(answer->body)};
}

// The token a successful answer grants: it must carry a secret.
std::optional<OAuthToken> grantedToken(const Ticket& ticket) {
    if (!ticket.succeeded || ticket.body.find("oauth_token_secret") == std::string::npos)
        return std::nullopt;
    return OAuthToken::fromFormEncoded(ticket.body);
}

// An answer that says the 1.3.0 endpoint is gone: 404 or 410 from it, or the service's word
// that the version is deprecated or no longer offered.
bool saysTheVersionIsGone(const ZTSmugmugResponse& response, const Error& error) {
    long status = response.httpStatus();
    if (status == 404 || status == 410) return true;
    std::string said = response.message().value_or("") + " " + error.smugMugMessage().value_or("");
    for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (said.find("deprecated") != std::string::npos ||
            said.find("no longer") != std::string::npos) &&
           said.find("1.3") != std::string::npos;
}

std::shared_ptr<ZTTrovelPreferences> preferences() {
    return ZTTrovelPreferences::sharedDefaults();
}

}  // namespace

std::shared_ptr<ZTSmugmugSession> ZTSmugmugSession::init() {
    const ServiceConfig& config = ServiceConfig::current();
    auto session = std::make_shared<ZTSmugmugSession>(
        OAuthConsumer{config.consumerKey, config.consumerSecret});
    auto prefs = preferences();
    std::optional<std::string> name = prefs->stringForKey(kTrovelSmugMugUserNameKey);
    if (name && !name->empty()) {
        session->userName_ = *name;
        session->key_ = prefs->connectionKey().value_or("");
    }
    // The preference names the dialect; a token from a 1.3.0 login is tried in v2 as it is.
    if (auto login = session->loginServiceAPI(); login && *login != session->serviceAPI_)
        TROVEL_LOG_INFO("Account %@ logged in with API %@; speaking %@", session->userName_,
                        serviceAPIText(*login), serviceAPIText(session->serviceAPI_));
    TROVEL_LOG_INFO("User name is %@ key %@", session->userName_, session->key_);
    return session;
}

std::string ZTSmugmugSession::authorizationUrl() const {
    auto token = requestToken();
    if (!token) return {};
    return dialect().authorizeUrl(token->key);
}

std::optional<ServiceAPI> ZTSmugmugSession::loginServiceAPI() const {
    auto name = userName();
    if (!name || name->empty()) return std::nullopt;
    auto record = preferences()->accountDetailsForAccount(*name);
    if (!record) return ServiceAPI::V130;
    auto text = record->stringForKey(kTrovelServiceAPIKey);
    return text ? serviceAPIFromText(*text).value_or(ServiceAPI::V130) : ServiceAPI::V130;
}

void ZTSmugmugSession::beginAuthentication() {
    {
        std::lock_guard lock(lock_);
        requestToken_.reset();
        oauthError_ = {};
        verifier_.reset();
        if (callback_) callback_->close();
        callback_.reset();
    }
    const SmugMugDialect& speaking = dialect();
    OAuthParameters extra;
    if (speaking.usesVerifier()) {
        // 1.0a: the service sends the browser back to an address of ours with the verifier,
        // or, out of band, shows the user a code to type.
        std::string callback = "oob";
        if (!isOutOfBand()) {
            Error listenError;
            auto listener = LoopbackCallback::listen(&listenError);
            if (!listener) {
                TROVEL_LOG_WARN("Failed to get request token from SmugMug %@", listenError);
                std::lock_guard lock(lock_);
                oauthError_ = listenError;
                return;
            }
            callback = listener->address();
            std::lock_guard lock(lock_);
            callback_ = listener;
        }
        extra.emplace_back("oauth_callback", callback);
    }
    Error transportError;
    auto ticket = sendTokenRequest(speaking.requestTokenUrl(), consumer(), std::nullopt, extra,
                                   &transportError);
    if (!ticket) {
        // requestTokenTicket:didFailWithError:
        TROVEL_LOG_WARN("Failed to get request token from SmugMug %@ %@", "(no answer)",
                        transportError);
        std::lock_guard lock(lock_);
        oauthError_ = transportError;
        return;
    }
    // requestTokenTicket:didFinishWithData:
    auto token = grantedToken(*ticket);
    if (!token) {
        // A warning reaches the terminal: a line of what the service said, not all of it.
        TROVEL_LOG_WARN("Failed to get request token from SmugMug %@ %@", ticket->status,
                        serviceTextForDisplay(redactedBodyForLog(ticket->body)));
        std::lock_guard lock(lock_);
        oauthError_ =
            makeTrovelError(kTrovelErrorRequestToken,
                            std::string(TROVEL_N_("Failed to get request token from SmugMug.")));
        return;
    }
    setRequestToken(token);
    {
        std::lock_guard lock(lock_);
        if (callback_) callback_->expect(token->key);
    }
    TROVEL_LOG_INFO("Request Token %@", token->key);
    std::string url = authorizationUrl();
    TROVEL_LOG_INFO("Open URL %@", url);
    Error browserError;
    if (!openUrlInBrowser(url, &browserError))
        TROVEL_LOG_WARN("Could not open the authorisation page: %@", browserError);
}

void ZTSmugmugSession::requestAccessToken() {
    {
        std::lock_guard lock(lock_);
        oauthError_ = {};
    }
    const SmugMugDialect& speaking = dialect();
    std::optional<OAuthToken> approved = requestToken();
    if (speaking.usesVerifier() && approved) {
        std::optional<std::string> verifier;
        std::shared_ptr<LoopbackCallback> listener;
        {
            std::lock_guard lock(lock_);
            verifier = verifier_;
            listener = callback_;
        }
        // The browser brings the answer as the user approves; by the time the user says so it
        // is in, or on its way.
        if (!verifier && listener) verifier = listener->waitForVerifier(kCallbackWait);
        if (listener) listener->close();
        {
            std::lock_guard lock(lock_);
            callback_.reset();
        }
        if (!verifier) {
            TROVEL_LOG_WARN("Failed to get access token from SmugMug %@",
                            "(no verifier: the approval did not come back)");
            std::lock_guard lock(lock_);
            oauthError_ =
                makeTrovelError(kTrovelErrorAccessToken,
                                std::string(TROVEL_N_("Failed to get access token from SmugMug.")));
            return;
        }
        approved->verifier = *verifier;
    }
    Error transportError;
    auto ticket =
        sendTokenRequest(speaking.accessTokenUrl(), consumer(), approved, {}, &transportError);
    if (!ticket) {
        TROVEL_LOG_WARN("Failed to get access token from SmugMug %@", transportError);
        std::lock_guard lock(lock_);
        oauthError_ = transportError;
        return;
    }
    auto token = grantedToken(*ticket);
    if (!token) {
        TROVEL_LOG_WARN("Failed to get access token from SmugMug %@", ticket->status);
        std::lock_guard lock(lock_);
        oauthError_ =
            makeTrovelError(kTrovelErrorAccessToken,
                            std::string(TROVEL_N_("Failed to get access token from SmugMug.")));
        return;
    }
    setAccessToken(token);
    // The answer holds the token secret: only the fact reaches the system log.
    log::system("Access token received from SmugMug");
}

bool ZTSmugmugSession::checkAccess(Error* error) {
    try {
        auto response = dialect().accessCheck(shared_from_this(), error);
        if (!response) return false;
        if (response->isOk()) {
            const nlohmann::json& auth = response->objectForKey("Auth");
            if (auth.is_object() && auth.contains("User") && auth.at("User").is_object()) {
                auto account = std::make_shared<ZTSmugMugAccount>(auth.at("User"));
                {
                    std::lock_guard lock(lock_);
                    accountDetails_ = account;
                    userName_ = account->displayName();
                }
                TROVEL_LOG_DEBUG("Account: %@", *account);
                return true;
            }
        } else {
            TROVEL_LOG_WARN("CheckAccess failed %@ %d",
                            serviceTextForDisplay(redactedForLog(response->responseData()), 300),
                            response->errorCode());
            // Only the service refusing the token forgets the account; an outage (98, 99, an
            // HTTP error page, an answer that is no JSON) leaves it to reconnect later.
            if (dialect().refusesTheToken(*response)) {
                {
                    std::lock_guard lock(lock_);
                    accessToken_.reset();
                    userName_.reset();
                    requestToken_.reset();
                }
                preferences()->setObject("", kTrovelSmugMugUserNameKey);
            }
        }
        if (error) {
            std::string detail;
            const long status = response->httpStatus();
            if (status != 0 && (status < 200 || status > 299)) {
                // Say what happened: the status, and the service's word when it gave one.
                detail = format(localized("SmugMug answered %ld"), status);
                if (auto message = response->message())
                    detail += ": " + *message;
                else if (auto page = error->smugMugMessage(); page && !page->empty())
                    detail += ": " + serviceTextForDisplay(*page, 120);
            } else if (auto message = response->message()) {
                detail = *message;
                TROVEL_LOG_INFO("Error message: %@", detail);
            } else if (response->stat() == ZTSmugmugResponse::kNoStat) {
                detail = localized("no valid answer from SmugMug");
            } else {
                detail = response->errorMessageForCode(response->errorCode());
            }
            *error =
                makeTrovelError(kTrovelErrorCheckAccess,
                                std::string(TROVEL_N_("Error checking access rights.")), detail);
            if (serviceAPI() == ServiceAPI::V130 && saysTheVersionIsGone(*response, *error)) {
                TROVEL_LOG_WARN("SmugMug answered that API 1.3.0 is gone: %@", detail);
                *error = makeTrovelError(
                    kTrovelErrorServiceVersionGone,
                    std::string(TROVEL_N_(
                        "SmugMug no longer answers API 1.3.0, which Trovel is set to speak.")),
                    localized("Switch to API v2: choose it in the preferences' Account tab, or "
                              "run: trovel prefs set TrovelServiceAPI v2"));
                NotificationCenter::defaultCenter().post(ServiceVersionGoneNotification);
            }
        }
        return false;
    } catch (const std::exception& e) {
        // The check fails with no reason in the slot, so no alert follows.
        TROVEL_LOG_WARN("Exception connecting to SmugMug %@", e.what());
        return false;
    }
}

bool ZTSmugmugSession::connect(Error* error) {
    std::optional<std::string> name = userName();
    std::optional<OAuthToken> token;
    if (name) {
        Error keychainError;
        auto keychain = Keychain::current(&keychainError);
        std::optional<KeychainItem> item;
        if (keychain)
            item = keychain->find(keychainServiceName(*name), std::nullopt, &keychainError);
        if (!item && keychainError) {
            // A keychain that cannot be reached is not "no token": say how to mend it.
            TROVEL_LOG_WARN("Cannot read the keychain: %@", keychainError);
            setError(error, keychainError);
            setAccessToken(std::nullopt);
            return false;
        }
        if (item) {
            std::string secret = item->password.substr(0, kMaxSecretBytes);
            token = OAuthToken{key(), secret, std::nullopt};
        }
    }
    setAccessToken(token);
    if (!token) {
        TROVEL_LOG_INFO("No access token found for username %@", name);
        return false;
    }
    if (!checkAccess(error)) return false;
    NotificationCenter::defaultCenter().post(LoginNotification);
    TROVEL_LOG_INFO("Access token is okay");
    return true;
}

bool ZTSmugmugSession::disconnect() {
    setAccountDetails(nullptr);
    NotificationCenter::defaultCenter().post(LogoutNotification);
    return true;
}

bool ZTSmugmugSession::storeAccessToken(Error* error) {
    auto token = accessToken();
    auto name = userName();
    require(token.has_value(), "Access token must exist");
    require(name.has_value(), "User name must exist");
    auto keychain = Keychain::current(error);
    if (!keychain) return false;
    KeychainItem item{keychainServiceName(*name), *name, token->secret,
                      format("Trovel: SmugMug account %@", *name)};
    if (!keychain->store(item, error)) return false;
    auto prefs = preferences();
    prefs->setObject(*name, kTrovelSmugMugUserNameKey);
    prefs->setConnectionKey(token->key);
    // The account remembers the dialect its token came from.
    auto record = prefs->accountDetailsForAccount(*name);
    if (!record) {
        record = std::make_shared<ZTTrovelAccountPreferences>();
        record->setConnectionKey(token->key);
    }
    record->setObject(serviceAPIText(serviceAPI()), kTrovelServiceAPIKey);
    prefs->setAccountDetails(*record, *name);
    std::lock_guard lock(lock_);
    key_ = token->key;
    return true;
}

}  // namespace trovel
