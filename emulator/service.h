// The emulated service behind the HTTP layer: it holds the state (accounts and their galleries,
// consumers and access tokens) under one mutex and hands each request to the part that answers
// it: the OAuth checks (oauth_checks.h), the method table (api_methods.h), uploads (uploads.h)
// and the pages' data (page_views.h). The state is loaded and saved by state.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/answers.h"
#include "emulator/api_methods.h"
#include "emulator/oauth_checks.h"
#include "emulator/state.h"
#include "emulator/uploads.h"
#include "emulator/v2_methods.h"

namespace trovel::emulator {

struct ServiceOptions {  // NOLINT(bugprone-exception-escape): a null json throws nothing
    std::vector<Consumer> consumers;  // empty: a demo pair is made
    nlohmann::json fixture;           // null: the demo account
    std::filesystem::path dataDir;
    bool saveState = false;
    int timestampWindowSeconds = 300;
    int requestTokenLifetimeSeconds = 300;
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

    // An API call after its OAuth checks passed: the whole JSON answer. Before the method's
    // handler: unknown method 17, unknown NickName of a public reader 4, no account 36, too few
    // permissions 34, a secure-only method on the plain port 17.
    nlohmann::json call(const std::string& method, const ArgMap& args, const Auth& auth,
                        bool secure);

    // A v2 call after its OAuth checks passed (v2_service.cpp): the answer of the method
    // table's row for its method and path.
    V2Answer callV2(const V2Request& request, const Auth& auth);
    // The v2 request token (with its callback) and the approval of one.
    std::string issueRequestTokenV2(const Auth& auth);
    std::optional<Approval> approvalOf(const std::string& token) const;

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
    // Deletes one image from its gallery, as its owner could on the website.
    bool deleteImage(uint64_t imageId, std::string* problem);
    std::vector<std::string> accountNickNames() const;

    UploadPlan planUpload(const Auth& auth, const HeaderList& headers, const std::string& urlName);
    // Files the received body (already in tempFile) as a new or replaced image and answers.
    nlohmann::json commitUpload(const UploadPlan& plan, const std::filesystem::path& tempFile,
                                const std::string& md5Hex, uint64_t size);
    // Answers the upload as accepted (a fresh id) and files nothing.
    nlohmann::json acceptWithoutFiling(const UploadPlan& plan);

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
    // Saves the state when it is kept (--save-state); called under the lock after a change.
    void changed();
    StateAccess access() { return {state_, plainBase_, options_.dataDir}; }
    // Saves when the part that had the state changed it; the answer passes through.
    nlohmann::json saveIfChanged(const StateAccess& s, nlohmann::json answer);

    ServiceOptions options_;
    mutable std::mutex mutex_;
    nlohmann::json state_;
    bool demoConsumer_ = false;
    std::string plainBase_;
    OAuthChecks oauth_;
    V2RateWindow rateWindow_;
};

}  // namespace trovel::emulator
