// Inside the emulator's HTTP side: the state both ports share and one request on its way
// through it. The routes, the control addresses and the upload path each have a file of their
// own (routes.cpp, control.cpp, upload_route.cpp); emulator.cpp starts and stops the servers.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/http_server.h"
#include "emulator/tls.h"

namespace trovel::emulator {

inline constexpr const char* kUploadMethod = "smugmug.images.upload";

int64_t nowMs();
std::string rawQuery(const httplib::Request& req);
std::string rawPath(const httplib::Request& req);
std::string rawHeader(const HeaderList& headers, const std::string& name);
Answer jsonAnswer(const nlohmann::json& body, int status = 200);

struct Emulator::Impl {
    EmulatorOptions options;
    std::unique_ptr<Service> service;
    FaultSet faults;
    RequestLog log;
    TlsIdentity identity;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
    std::unique_ptr<HttpServer> plainServer;
    std::unique_ptr<HttpServer> secureServer;
    std::thread plainThread, secureThread;
    int plainPort = 0, securePort = 0;
    std::string plainBase, secureBase;
    std::filesystem::path dataDir;
    bool ownDataDir = false;
    std::mutex feedMutex;
    std::string feed;
    std::atomic<bool> stopping{false};
    std::mutex waitMutex;
    std::condition_variable waitCv;
    bool started = false;
    bool stopped = false;

    // One request on its way through the emulator.
    struct Exchange {
        const httplib::Request& req;
        httplib::Response& res;
        const httplib::ContentReader* reader;
        bool secure;
        nlohmann::json entry;
        HeaderList headers;
        bool logged = false;
        int64_t started = nowMs();
    };

    // The exchange as a fault acts on it. For an upload, received counts the body bytes the
    // fault takes; an API call's body was read whole before its method was known.
    struct FaultHit : FaultedRequest {
        FaultHit(Impl& i, Exchange& e, std::string m, uint64_t* r = nullptr)
            : impl(i), ex(e), name(std::move(m)), received(r) {}
        std::string method() const override { return name; }
        void skipBody(uint64_t limit) override;
        void drop() override { impl.drop(ex); }
        void stall(int ms) override { impl.stall(ex, ms); }
        bool pause(int ms) override { return impl.pause(ms); }

        Impl& impl;
        Exchange& ex;
        std::string name;
        uint64_t* received;
    };

    // emulator.cpp: the exchange's common steps and the servers' life.
    Exchange begin(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader, bool secure, const char* kind);
    void record(Exchange& ex);
    void respond(Exchange& ex, const Answer& a);
    // Waits, unless the emulator stops first; false when it stopped.
    bool pause(int ms);
    void drop(Exchange& ex);
    // Holds the request unanswered until the client gives up, the time runs out or the
    // emulator stops; then ends the connection.
    void stall(Exchange& ex, int ms);
    // Reads a small body whole; false when it is larger than the limit or does not arrive.
    bool readSmallBody(Exchange& ex, std::string& body);
    void drain(Exchange& ex, uint64_t& count);
    SignedRequest signedRequest(Exchange& ex, const std::string& body);
    // Answers a request with its fault, if one applies, else with produce()'s answer.
    void deliver(Exchange& ex, const std::string& target, const std::function<Answer()>& produce,
                 const std::string& method = {});
    bool start(std::string* error);
    void stop();

    // routes.cpp: the addresses, the API, OAuth, the pages and the feed.
    void routes(HttpServer& s, bool secure);
    void api(Exchange& ex);
    void token(Exchange& ex, TokenUse use);
    // API v2 (v2_routes.h): the method table's rows and the 1.0a token endpoints.
    void apiV2(Exchange& ex, std::optional<TokenUse> token = std::nullopt);
    void authorizePage(Exchange& ex);
    void authorizeDecision(Exchange& ex);
    void feedPage(Exchange& ex);
    void page(Exchange& ex);
    void photo(Exchange& ex);

    // control.cpp: the control addresses under /_emulator/.
    void control(Exchange& ex, const std::string& what);

    // upload_route.cpp: uploads and the discard address.
    void upload(Exchange& ex);
    void discard(Exchange& ex);
    // Answers a refused upload whose body was taken.
    void refuseUpload(Exchange& ex, uint64_t received, int code, const std::string& message);
    // Takes the body to disk as it arrives, through a fixed buffer, so memory stays bounded;
    // checks its length and MD5 and files it (or, when it is not to be filed, answers as if it
    // had). The answer, or nothing when the upload was refused (and answered).
    std::optional<nlohmann::json> storeBody(Exchange& ex, const UploadPlan& plan,
                                            uint64_t& received, bool file);
    // The benchmarks' sink (--discard-uploads): the body of a signed upload whose headers
    // passed is counted as it arrives, neither hashed nor stored, and answered with a fresh id.
    std::optional<nlohmann::json> sinkBody(Exchange& ex, const UploadPlan& plan,
                                           uint64_t& received);
};

}  // namespace trovel::emulator
