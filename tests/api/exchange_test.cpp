// The exchange that uploads ride on: one delegate call per exchange, the flags, cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/loopback_server.h"
#include "api/request_method_helper.h"
#include "api/trovel_errors.h"

namespace trovel {
namespace {

// Counts the two endings apart, so a test can show both that one call came and which one it was.
// The response and the error keep the latest values.
struct RecordingDelegate : ZTTrovelUploadResponseDelegate {
    int completions = 0, failures = 0;
    std::optional<ZTSmugmugResponse> response;
    Error error;
    void uploadComplete(const ZTSmugmugResponse& r) override {
        ++completions;
        response = r;
    }
    void updateFailed(const Error& e) override {
        ++failures;
        error = e;
    }
};

// Exposes the exchange runner the way the upload request uses it.
struct ExchangeHelper : ZTSmugMugRequestMethodHelper {
    using ZTSmugMugRequestMethodHelper::runExchange;
    using ZTSmugMugRequestMethodHelper::ZTSmugMugRequestMethodHelper;
    // Running totals in the order they were reported; the last one should equal the body size.
    std::vector<uint64_t> progress;
    void connectionDidSendBodyData(uint64_t, uint64_t total, uint64_t) override {
        progress.push_back(total);
    }
};

http::Request putTo(const std::string& url, size_t size) {
    http::Request r;
    r.method = "PUT";
    r.url = url;
    r.body = std::string(size, 'x');
    return r;
}

TEST(Exchange, EndsWithExactlyOneDelegateCall) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        int completions, failures;
        bool uploadFailed;
        long errorCode;
    };
    // A completion means that an answer with status 200 came back, not that the service accepted
    // the photo: the refused row completes with isOk() false. The 500 row goes to updateFailed,
    // yet its uploadFailed flag stays false, because an answer did arrive.
    const Row rows[] = {
        {"200 ok", 200, R"({"stat":"ok","Image":{"id":5,"Key":"k"}})", 1, 0, false, 0},
        {"200 refused", 200, R"({"stat":"fail","code":5,"message":"system error"})", 1, 0, false,
         0},
        {"500 page", 500, "<html>Internal error</html>", 0, 1, false, kTrovelErrorUpload},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
            res.status = row.status;
            res.set_content(row.body, "application/json");
        });
        RecordingDelegate delegate;
        ExchangeHelper helper(nullptr, &delegate);
        helper.runExchange(putTo(server.base() + "/photo.jpg", 300000));
        EXPECT_EQ(delegate.completions, row.completions);
        EXPECT_EQ(delegate.failures, row.failures);
        // This flag says that the exchange is over, not that it went well, so it holds for the 500
        // row too.
        EXPECT_TRUE(helper.uploadComplete());
        EXPECT_EQ(helper.uploadFailed(), row.uploadFailed);
        EXPECT_FALSE(helper.hasConnection());
        ASSERT_FALSE(helper.progress.empty());
        EXPECT_EQ(helper.progress.back(), 300000u);
        if (row.failures) {
            EXPECT_TRUE(delegate.error.is(TrovelErrorDomain, row.errorCode));
            EXPECT_EQ(delegate.error.localizedDescription(), row.body);
        } else {
            // The search for "ok" separates the two 200 rows because the refused body does not
            // contain those letters; a new row has to keep that true.
            EXPECT_EQ(delegate.response->isOk(),
                      row.status == 200 && row.body.find("ok") != std::string::npos);
        }
        // The server is new for each row, so a count of one also shows that a 500 is not retried.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].body.size(), 300000u);
    }
}

TEST(Exchange, TransportFailureSetsUploadFailed) {
    RecordingDelegate delegate;
    ExchangeHelper helper(nullptr, &delegate);
    // Nothing is expected to listen on port 1, so the connection fails before any answer and the
    // error comes from the transport domain.
    helper.runExchange(putTo("http://127.0.0.1:1/photo.jpg", 10));
    EXPECT_EQ(delegate.failures, 1);
    EXPECT_EQ(delegate.completions, 0);
    EXPECT_EQ(delegate.error.domain, kTransportErrorDomain);
    EXPECT_TRUE(helper.uploadFailed());
    EXPECT_TRUE(helper.uploadComplete());
    EXPECT_FALSE(helper.receivedData());
}

TEST(Exchange, CancelAbortsTheTransferAndReportsNothing) {
    testing::LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"stat":"ok"})", "application/json");
    });
    RecordingDelegate delegate;
    ExchangeHelper helper(nullptr, &delegate);
    http::Request request;
    request.method = "PUT";
    request.url = server.base() + "/big.mov";
    request.bodySize = 1ull << 34;  // far more than will ever be sent
    std::atomic<uint64_t> produced{0};
    request.bodySource = [&](char* buffer, size_t size) {
        std::memset(buffer, 'm', size);
        // Cancels from inside the body source, while the exchange is running, once more than 1 MiB
        // has been produced. With 16 KiB buffers, 64 calls give exactly 1 MiB and the 65th
        // cancels.
        if ((produced += size) > (1u << 20)) helper.cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return size;
    };
    auto start = std::chrono::steady_clock::now();
    helper.runExchange(std::move(request));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A cancelled exchange calls neither delegate method, so whoever waits for one has to look at
    // the flags instead.
    EXPECT_EQ(delegate.completions + delegate.failures, 0);
    EXPECT_TRUE(helper.uploadComplete());
    EXPECT_TRUE(helper.isCancelled());
    helper.cancel();  // twice is harmless
}

}  // namespace
}  // namespace trovel
