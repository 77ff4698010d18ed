// API calls per second against a loopback server, with and without connection reuse, and the
// client's own cost per call (query, signature, decoding) without the network.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "api/request_method_helper.h"
#include "platform/service_config.h"

namespace {

using namespace trovel;

// Runs the same album-list call over a loopback server in two benchmarks that differ only in the
// transport's reuse flag, and in a third builds, signs and decodes that call without sending it.
// The server is made once per process and answers GET requests with one prepared body. Its
// constructor also makes its address the current ServiceConfig, so server() has to run before a
// helper is used. Credentials supplies fixed tokens, so no login takes place.
struct Credentials : SmugMugCredentials {
    OAuthConsumer consumer() const override {
        return {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
    }
    std::optional<OAuthToken> accessToken() const override {
        return OAuthToken{"a1497cc45b3f7729fbe49c0641124560", "00112233445566778899aabbccddeeff",
                          std::nullopt};
    }
};

// A typical answer: a gallery list of 40 entries.
std::string albumsBody() {
    nlohmann::json albums = nlohmann::json::array();
    // The moduli make categories repeat across the list, as for entry 7: id 1007, category 7 % 5 =
    // 2, subcategory 100 + 7 % 3 = 101.
    for (int i = 0; i < 40; ++i)
        albums.push_back(
            {{"id", 1000 + i},
             {"Key", "xCXXu" + std::to_string(i)},
             {"Title", "Gallery number " + std::to_string(i)},
             {"Category", {{"id", i % 5}, {"Name", "Category " + std::to_string(i % 5)}}},
             {"SubCategory", {{"id", 100 + i % 3}, {"Name", "Sub " + std::to_string(i % 3)}}}});
    return nlohmann::json{{"stat", "ok"}, {"method", "smugmug.albums.get"}, {"Albums", albums}}
        .dump();
}

struct Server {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    Server() {
        std::string body = albumsBody();
        // The handler copies body, because it goes on answering after the constructor's local
        // string is gone.
        server.Get(".*", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop(), hence the thread of its own. The port is bound
        // before it starts, so the address below is already known.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ServiceConfig config;
        config.apiBase = "http://127.0.0.1:" + std::to_string(port);
        // Both bases name the plain HTTP server, so a call through the secure base would stay on
        // loopback too.
        config.secureApiBase = config.apiBase;
        ServiceConfig::setCurrent(config);
    }
    ~Server() {
        // stop() makes the listening call return; without it join() would wait forever, and
        // destroying an unjoined thread would end the process.
        server.stop();
        thread.join();
    }
};

Server& server() {
    static Server s;
    return s;
}

void runCalls(benchmark::State& state, bool reuse) {
    server();
    // The transport outlives the iterations while the helper is made anew in each, so a connection
    // can be kept from one call to the next.
    http::CurlTransport transport({"", reuse});
    auto credentials = std::make_shared<Credentials>();
    for (auto _ : state) {
        ZTSmugMugRequestMethodHelper helper(credentials);
        helper.setTransport(&transport);
        auto response = helper.makeSynchronousRequest("smugmug.albums.get", {{"Heavy", 1}});
        if (!response || !response->isOk()) state.SkipWithError("call failed");
        benchmark::DoNotOptimize(response);
    }
    // kIsRate divides by the elapsed time: 5000 iterations in 2 s show as 2500 calls/s.
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ApiCallReusingConnection(benchmark::State& state) {
    runCalls(state, true);
}
void BM_ApiCallNewConnectionEach(benchmark::State& state) {
    runCalls(state, false);
}

// What the client adds to each call: query, nonce, signature, header, and decoding the answer.
void BM_ClientCostPerCall(benchmark::State& state) {
    server();
    auto credentials = std::make_shared<Credentials>();
    std::string body = albumsBody();
    for (auto _ : state) {
        ZTSmugMugRequestMethodHelper helper(credentials);
        std::string url = helper.buildURL("http", "smugmug.albums.get", {{"Heavy", 1}});
        OAuthSigningInput input;
        input.url = url;
        input.consumer = credentials->consumer();
        input.token = credentials->accessToken();
        auto signature = signRequest(input);
        benchmark::DoNotOptimize(signature);
        auto response = ZTSmugmugResponse::fromBody(body);
        benchmark::DoNotOptimize(response);
    }
}

}  // namespace

// Real time counts here, since much of a call is spent waiting for the server's thread, which this
// thread's CPU time would miss.
BENCHMARK(BM_ApiCallReusingConnection)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ApiCallNewConnectionEach)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ClientCostPerCall)->MinTime(1.0);
BENCHMARK_MAIN();
