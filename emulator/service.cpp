// The emulated service: the state under its lock, and each request handed to the part that
// answers it.
#include "emulator/service.h"

#include <fstream>

#include "emulator/page_views.h"
#include "emulator/values.h"
#include "platform/log.h"

namespace trovel::emulator {

using nlohmann::json;

// Guards one JSON document and the OAuth checks with a single mutex, so requests on different
// threads are answered one after another. load() has to succeed before the state is read, because
// the lookups expect the keys it puts there, such as "accounts". The token and deletion methods
// that alter the state call changed() themselves, while API calls and uploads work through a
// StateAccess whose changed flag saveIfChanged() reads. Either way the save happens before the
// lock is released, so the file follows the order of the changes in memory.
Service::Service(ServiceOptions options)
    : options_(std::move(options)),
      oauth_(options_.timestampWindowSeconds, options_.requestTokenLifetimeSeconds) {}

void Service::setPlainBase(std::string base) {
    std::lock_guard lock(mutex_);
    plainBase_ = std::move(base);
}

// Returns a copy made while the lock is held; a reference would let the caller read the text while
// setPlainBase() replaces it.
std::string Service::plainBase() const {
    std::lock_guard lock(mutex_);
    return plainBase_;
}

std::vector<Consumer> Service::consumers() const {
    std::lock_guard lock(mutex_);
    std::vector<Consumer> out;
    for (const auto& c : state_["consumers"])
        out.push_back({c["key"].get<std::string>(), c["secret"].get<std::string>(),
                       c["name"].get<std::string>()});
    return out;
}

// Picks one source and does not merge them: the saved file wins over the fixture, and the fixture
// over the demo account. With saving on, an edited fixture therefore has no effect while a state
// file exists.
bool Service::load(std::string* error) {
    json source;
    try {
        std::error_code ec;
        if (options_.saveState && std::filesystem::exists(statePath(), ec)) {
            std::ifstream in(statePath());
            source = json::parse(in);
            TROVEL_LOG_INFO("Loaded saved state from %@", statePath().string());
        } else if (!options_.fixture.is_null()) {
            source = options_.fixture;
        } else {
            source = demoFixture();
        }
    } catch (const std::exception& e) {
        if (error) *error = std::string("cannot read the saved state: ") + e.what();
        return false;
    }
    std::lock_guard lock(mutex_);
    // Checks and completes the local copy, so a rejected source leaves state_ as it was.
    if (!normalizeState(source, options_.consumers, &demoConsumer_, error)) return false;
    state_ = std::move(source);
    // Saved at once because normalizeState() may have made up keys and a demo consumer, which
    // would come out different at the next start. A failed save only warns, and the service runs
    // from memory.
    if (options_.saveState) {
        std::string saveError;
        if (!save(&saveError)) TROVEL_LOG_WARN("Cannot save state: %@", saveError);
    }
    return true;
}

// Expects mutex_ to be held and must not lock it, since one thread cannot lock a std::mutex twice.
// A failed write is logged and the change stays in memory, so the request still gets its normal
// answer.
void Service::changed() {
    if (!options_.saveState) return;
    std::string error;
    if (!save(&error)) TROVEL_LOG_WARN("Cannot save state: %@", error);
}

// The flag is read in the body, after the argument for answer has been evaluated. That is why
// callers can run the handler inside the call and still have its change seen through the
// reference.
json Service::saveIfChanged(const StateAccess& s, json answer) {
    if (s.changed) changed();
    return answer;
}

// Takes no lock: load() and changed() call it while they hold mutex_.
bool Service::save(std::string* error) {
    return writeStateFile(state_, statePath(), error);
}

Auth Service::verify(const SignedRequest& r, TokenUse use) {
    std::lock_guard lock(mutex_);
    return oauth_.verify(r, use, state_);
}

std::string Service::issueRequestToken(const Auth& auth) {
    std::lock_guard lock(mutex_);
    return oauth_.issueRequestToken(auth);
}

std::string Service::issueAccessToken(const Auth& auth) {
    std::lock_guard lock(mutex_);
    std::string answer = oauth_.issueAccessToken(auth, state_);
    changed();
    return answer;
}

std::optional<std::string> Service::requestTokenApplication(const std::string& token,
                                                            std::string* problem) {
    std::lock_guard lock(mutex_);
    return oauth_.requestTokenApplication(token, state_, problem);
}

bool Service::approve(const std::string& token, const std::string& user, const std::string& access,
                      const std::string& permissions, std::string* problem) {
    std::lock_guard lock(mutex_);
    return oauth_.approve(token, user, access, permissions, state_, problem);
}

bool Service::deny(const std::string& token, std::string* problem) {
    std::lock_guard lock(mutex_);
    return oauth_.deny(token, problem);
}

bool Service::revoke(const std::string& accessToken, std::string* problem) {
    std::lock_guard lock(mutex_);
    if (!OAuthChecks::revoke(accessToken, state_, problem)) return false;
    changed();
    return true;
}

bool Service::deleteGallery(uint64_t albumId, std::string* problem) {
    std::lock_guard lock(mutex_);
    for (auto& a : state_["accounts"]) {
        auto& galleries = a["galleries"];
        for (auto it = galleries.begin(); it != galleries.end(); ++it) {
            if ((*it).value("id", uint64_t{0}) != albumId) continue;
            // The images are nested in the gallery's entry and go with it. erase() invalidates the
            // iterator, so the method returns instead of going on with the loop.
            galleries.erase(it);
            changed();
            return true;
        }
    }
    if (problem) *problem = "no gallery with that id";
    return false;
}

bool Service::deleteImage(uint64_t imageId, std::string* problem) {
    std::lock_guard lock(mutex_);
    for (auto& a : state_["accounts"]) {
        for (auto& g : a["galleries"]) {
            auto& images = g["images"];
            if (!images.is_array()) continue;
            for (auto it = images.begin(); it != images.end(); ++it) {
                if ((*it).value("id", uint64_t{0}) != imageId) continue;
                images.erase(it);
                changed();
                return true;
            }
        }
    }
    if (problem) *problem = "no image with that id";
    return false;
}

std::vector<std::string> Service::accountNickNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : state_["accounts"]) out.push_back(a["NickName"]);
    return out;
}

json Service::call(const std::string& method, const ArgMap& args, const Auth& auth, bool secure) {
    std::lock_guard lock(mutex_);
    auto fail = [&](int code, const std::string& message) {
        return failBody(code, message, method);
    };
    const ApiMethod* row = findApiMethod(method);
    if (!row)
        return failBody(codes::kInvalidMethod, method.empty() ? "invalid method (none given)"
                                                              : "invalid method (" + method + ")");

    // Public readers may name another account by its nickname, with or without a token.
    json* me = auth.userId >= 0 ? accountById(state_, auth.userId) : nullptr;
    json* subject = me;
    bool onlyPublic = auth.access != "Full";
    auto nick = args.find("NickName");
    if (row->publicReader && nick != args.end() && !nick->second.empty()) {
        const json* other = accountByNick(state_, nick->second);
        if (!other) return fail(codes::kInvalidUser, "invalid user (" + nick->second + ")");
        subject = const_cast<json*>(other);
        // Both lookups return addresses inside state_, so comparing pointers compares accounts. A
        // Full token of "demo" that sends NickName=DEMO reaches its own account and keeps the
        // private view; with another account's nickname even a Full token is limited to public
        // data.
        if (subject != me) onlyPublic = true;
    }
    if (!subject)
        return fail(codes::kInvalidToken, "invalid token (this method needs an access token)");
    // Public readers skip this check, so they also work without a token when a NickName is given.
    if (!row->publicReader && permissionLevel(auth.permissions) < static_cast<int>(row->permission))
        return fail(codes::kInvalidPermissions, "invalid permissions (" + auth.permissions +
                                                    " access cannot call " + method + ")");
    if (row->secureOnly && !secure)
        return fail(codes::kInvalidMethod,
                    "invalid method (" + method + " is served on the secure host only)");
    StateAccess s = access();
    MethodCall c{method, args, auth, s, *subject, onlyPublic};
    return saveIfChanged(s, row->handler(c));
}

// The emulator:: prefix picks the free function, as the plain name would find this member. The
// lock ends with this call, so the state may have changed by the time commitUpload() gets the
// plan.
UploadPlan Service::planUpload(const Auth& auth, const HeaderList& headers,
                               const std::string& urlName) {
    std::lock_guard lock(mutex_);
    return emulator::planUpload(state_, auth, headers, urlName);
}

json Service::commitUpload(const UploadPlan& plan, const std::filesystem::path& tempFile,
                           const std::string& md5Hex, uint64_t size) {
    std::lock_guard lock(mutex_);
    StateAccess s = access();
    return saveIfChanged(s, fileUpload(s, plan, tempFile, md5Hex, size));
}

json Service::acceptWithoutFiling(const UploadPlan& plan) {
    std::lock_guard lock(mutex_);
    StateAccess s = access();
    return saveIfChanged(s, emulator::acceptWithoutFiling(s, plan));
}

// Works on a copy of the accounts, so the URLs, positions and removals below do not reach state_
// or the saved file.
json Service::stateJson() const {
    std::lock_guard lock(mutex_);
    json out = {{"accounts", state_["accounts"]}};
    for (auto& a : out["accounts"]) {
        for (auto& g : a["galleries"]) {
            g["URL"] = galleryUrl(plainBase_, g);
            size_t position = 0;
            for (auto& img : g["images"]) {
                img["Position"] = ++position;
                img["URL"] = imageUrl(plainBase_, g, img);
            }
        }
        for (auto& sg : a["sharegroups"]) sg.erase("Password");
        for (auto& g : a["galleries"]) g.erase("Password");
    }
    json consumers = json::array();
    // Lists the fields to show, so a field added to consumers later stays out until it is named
    // here. The tokens below work the other way round: a new field appears unless it is erased.
    for (const auto& c : state_["consumers"])
        consumers.push_back(
            {{"key", c["key"]}, {"name", c["name"]}, {"demo", c.value("demo", false)}});
    out["consumers"] = consumers;
    json tokens = json::array();
    for (const auto& t : state_["access_tokens"]) {
        json entry = t;
        entry.erase("secret");
        tokens.push_back(entry);
    }
    out["access_tokens"] = tokens;
    out["request_tokens"] = oauth_.requestTokensJson();
    return out;
}

// The const view methods can lock because mutex_ is mutable. A json result owns its data, so the
// caller holds nothing that points into state_.
json Service::userView(const std::string& nickName) const {
    std::lock_guard lock(mutex_);
    return views::user(state_, plainBase_, nickName);
}

json Service::galleryView(uint64_t albumId, const std::string& key) const {
    std::lock_guard lock(mutex_);
    return views::gallery(state_, plainBase_, albumId, key);
}

json Service::imageView(uint64_t imageId, const std::string& key) const {
    std::lock_guard lock(mutex_);
    return views::image(state_, plainBase_, imageId, key);
}

json Service::shareGroupView(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    return views::shareGroup(state_, plainBase_, tag);
}

// The lock covers the lookup only, not what the caller then does with the file at the returned
// path.
std::optional<std::pair<std::filesystem::path, std::string>> Service::imageFile(
    uint64_t imageId, const std::string& key) const {
    std::lock_guard lock(mutex_);
    return views::imageFile(state_, imageId, key);
}

}  // namespace trovel::emulator
