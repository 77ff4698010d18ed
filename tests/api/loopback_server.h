// A real HTTP(S) server on 127.0.0.1 for client tests: canned answers in, requests recorded.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace trovel::testing {

// Runs an HTTP or HTTPS server on a loopback port inside the test process, keeps a copy of the
// GET, PUT, POST and PATCH requests it receives, and lets the test's handler fill in the answer. A
// request is recorded on a server thread before the handler runs, and the test reads back copies,
// both under one mutex. The constructor returns only once the server is running, so the port can
// be used at once. A second type makes the certificate and key files the HTTPS form takes.
struct RecordedRequest {
    std::string method, path, query;
    std::string target;  // the request line's target as sent, not decoded
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP, or HTTPS with the given certificate and key files.
    explicit LoopbackServer(Handler handler, const std::string& certFile = {},
                            const std::string& keyFile = {})
        : handler_(std::move(handler)) {
        if (certFile.empty())
            server_ = std::make_unique<httplib::Server>();
        else
            server_ = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock is released before the handler runs, so a handler may call requests()
                // without a deadlock.
                std::lock_guard lock(mutex_);
                std::string query;
                // A target of /p?a=1%202 gives a=1%202 with its escape kept; without a "?" the
                // query stays empty.
                auto q = req.target.find('?');
                if (q != std::string::npos) query = req.target.substr(q + 1);
                requests_.push_back({req.method, req.path, query, req.target, req.headers, req.body,
                                     req.remote_port});
            }
            handler_(req, res);
        };
        server_->Get(".*", record);
        server_->Put(".*", record);
        server_->Post(".*", record);
        server_->Patch(".*", record);
        // Short keep-alive so stopping does not wait for an idle client connection.
        server_->set_keep_alive_timeout(1);
        // Binding before the thread starts lets the system pick a free port and makes it known
        // here.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        // stop() ends the blocking listen call; joining first would wait forever.
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string base(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t connectionCount() const {
        std::lock_guard lock(mutex_);
        // One kept-alive connection keeps one client port, so five requests over it count as 1.
        std::set<int> ports;
        for (const auto& r : requests_) ports.insert(r.remotePort);
        return ports.size();
    }

private:
    Handler handler_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// A self-signed certificate for 127.0.0.1 made with the openssl command, in a fresh folder.
struct TestCertificate {
    std::filesystem::path dir, cert, key;
    TestCertificate() {
        // The process id separates parallel test runs, the counter separates certificates within
        // one run.
        dir = std::filesystem::temp_directory_path() /
              ("trovel-cert-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir);
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        // -nodes leaves the key without a passphrase, so the server can load it unattended.
        std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
        ok = std::system(command.c_str()) == 0;
    }
    ~TestCertificate() { std::filesystem::remove_all(dir); }
    bool ok = false;

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
};

}  // namespace trovel::testing
