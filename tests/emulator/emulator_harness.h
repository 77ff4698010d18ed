// An in-process emulator with a known application and accounts, and a small client that signs
// its requests, for the emulator's own tests.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "emulator/emulator.h"
#include "emulator/oauth.h"

namespace trovel::emulator::testing {

// Runs a real emulator inside the test process and talks to it over its ports. A Harness starts it
// with the consumer key and testFixture(), and callers check started() before anything else. api()
// turns a Call into a signed request through signedRequest(), upload() signs its own PUT, and
// control() reaches the emulator's unsigned test addresses, from which state() and requestLog()
// read. Their answers all pass through toReply() into a Reply. rawExchange() goes round httplib
// for requests that no proper client would send.
inline constexpr const char* kConsumerKey = "TrovelTestKey0123456789abcdefghi";
inline constexpr const char* kConsumerSecret = "0123456789abcdef0123456789abcdef";

// Two accounts: "alice" (tokens for every permission, small upload limits) and "bob".
inline nlohmann::json testFixture() {
    // Tests count on these entries: alice has three galleries, of which only 9003 is private and
    // only 9001 has a subcategory. Token secrets are the token name plus "-secret". Bob leaves
    // most fields out and so runs on the service's defaults.
    return nlohmann::json::parse(R"({
      "accounts": [
        {"id": 501, "Name": "Alice Example", "NickName": "alice", "AccountType": "Power",
         "AccountStatus": "Active", "FileSizeLimit": 1000, "VideoSizeLimit": 5000, "SmugVault": true,
         "categories": [{"id": 0, "Name": "Other"}, {"id": 7, "Name": "Family", "Type": "SmugMug"}],
         "subcategories": [{"id": 71, "Name": "Holidays", "CategoryID": 7}],
         "galleries": [
           {"id": 9001, "Key": "aaaaa", "Title": "Summer", "CategoryID": 7, "SubCategoryID": 71},
           {"id": 9002, "Key": "bbbbb", "Title": "Loose", "CategoryID": 0},
           {"id": 9003, "Key": "ccccc", "Title": "Private", "CategoryID": 7, "Public": false}
         ],
         "themes": [{"id": 24, "Name": "SmugMug Classic", "Type": "smugmug"}],
         "templates": [{"id": 2, "Name": "smugmug default"}],
         "sharegroups": [{"id": 301, "Tag": "tagtagtagtag", "Name": "Friends", "AlbumIDs": [9001]}],
         "tokens": [
           {"Token": "alice-modify", "Secret": "alice-modify-secret"},
           {"Token": "alice-read", "Secret": "alice-read-secret", "Permissions": "Read"},
           {"Token": "alice-public", "Secret": "alice-public-secret", "Access": "Public", "Permissions": "Add"}
         ]},
        {"id": 502, "NickName": "bob", "galleries": [{"id": 9101, "Key": "ddddd", "Title": "Bob's"}],
         "tokens": [{"Token": "bob-modify", "Secret": "bob-modify-secret"}]}
      ]})");
}

// NOLINTNEXTLINE(bugprone-exception-escape): a null json throws nothing
struct Reply {
    int status = 0;  // 0: no HTTP answer
    httplib::Error error = httplib::Error::Success;
    std::string body;
    httplib::Headers headers;
    nlohmann::json json;  // discarded when the body is no JSON
    // The is_object() test comes first because value() throws on any other kind of json. A missing
    // or unreadable answer is thus simply not ok.
    bool ok() const { return json.is_object() && json.value("stat", "") == "ok"; }
    // 0 also stands for success and for an answer without JSON, so a code of 0 alone doesn't prove
    // that a call worked.
    int code() const { return json.is_object() ? json.value("code", 0) : 0; }
};

// Everything a signed request can vary, so that a test can get one part wrong at a time.
struct Call {
    std::string method;  // the API method ("" leaves it out)
    // A map, so each name occurs once and the arguments go out sorted by name.
    std::map<std::string, std::string> args;
    bool secure = false;
    bool post = false;
    std::string token = "alice-modify";
    std::string tokenSecret = "alice-modify-secret";
    std::string consumerKey = kConsumerKey;
    std::string consumerSecret = kConsumerSecret;
    std::string timestamp;  // empty: now
    std::string nonce;      // empty: fresh
    std::string signatureMethod = "HMAC-SHA1";
    std::string version = "1.0";
    bool tamper = false;  // sign, then change an argument
};

class Harness {
public:
    // A failed start doesn't throw; it is kept in started_ and error_ for the test to report.
    explicit Harness(EmulatorOptions options = defaults()) : emulator_(std::move(options)) {
        std::string error;
        started_ = emulator_.start(&error);
        error_ = error;
    }

    // Static, so that it can serve as the constructor's default argument and a test can take these
    // options and change one field.
    static EmulatorOptions defaults() {
        EmulatorOptions o;
        o.service.consumers = {{kConsumerKey, kConsumerSecret, "Trovel Tests"}};
        o.service.fixture = testFixture();
        o.threads = 16;
        o.readTimeoutSeconds = 2;
        return o;
    }

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    Emulator& emulator() { return emulator_; }
    std::string plainBase() const { return emulator_.plainBase(); }
    std::string secureBase() const { return emulator_.secureBase(); }

    // Makes a new client for each call, so no connection is carried over from an earlier request.
    std::unique_ptr<httplib::Client> client(bool secure) {
        auto c = std::make_unique<httplib::Client>(secure ? secureBase() : plainBase());
        if (secure) {
            // httplib takes the trusted certificate as a file path, so the emulator's PEM has to
            // be written out before the client connects. Each secure client writes the same file
            // again.
            caFile_ = emulator_.dataDir() / "ca.pem";
            FILE* f = std::fopen(caFile_.c_str(), "w");
            std::fputs(emulator_.certificatePem().c_str(), f);
            std::fclose(f);
            c->set_ca_cert_path(caFile_.string());
            c->enable_server_certificate_verification(true);
        }
        // query() has already encoded the address and the signature covers exactly that text, so
        // httplib must send it unchanged.
        c->set_url_encode(false);
        // Longer than the 2 seconds that defaults() gives the emulator, so its own timeout can run
        // out first and be seen by the test.
        c->set_read_timeout(10, 0);
        return c;
    }

    // Two arguments give "a=1&b=2"; none give an empty string, which signedRequest() uses to leave
    // out the question mark.
    static std::string query(const std::map<std::string, std::string>& args) {
        std::string q;
        for (const auto& [k, v] : args) {
            if (!q.empty()) q += '&';
            q += oauth::percentEncode(k) + "=" + oauth::percentEncode(v);
        }
        return q;
    }

    // A signed request to an address on either port, GET or POST form.
    Reply signedRequest(const std::string& path, std::map<std::string, std::string> args,
                        const Call& c) {
        std::string base = c.secure ? secureBase() : plainBase();
        oauth::SigningInput in;
        in.httpMethod = c.post ? "POST" : "GET";
        std::string q = query(args);
        // Each argument is signed in one place only: in the URL for a GET, as a form parameter for
        // a POST.
        in.url = base + path + (c.post || q.empty() ? "" : "?" + q);
        if (c.post)
            for (const auto& [k, v] : args) in.formParameters.emplace_back(k, v);
        in.consumerKey = c.consumerKey;
        in.consumerSecret = c.consumerSecret;
        in.token = c.token;
        in.tokenSecret = c.tokenSecret;
        in.timestamp = c.timestamp;
        in.nonce = c.nonce;
        in.signatureMethod = c.signatureMethod;
        in.version = c.version;
        httplib::Headers headers = {{"Authorization", oauth::authorizationHeader(in)}};
        // The header is already signed here, so the change makes the signature wrong. It hits the
        // first argument by name: AlbumID 9001 is sent as "9001x". q is rebuilt because the
        // request is sent from it, not from args.
        if (c.tamper && !args.empty()) {
            args.begin()->second += "x";
            q = query(args);
        }
        auto cl = client(c.secure);
        httplib::Result r =
            c.post ? cl->Post(path.c_str(), headers, q, "application/x-www-form-urlencoded")
                   : cl->Get((path + (q.empty() ? "" : "?" + q)).c_str(), headers);
        return toReply(r);
    }

    // The method is an ordinary argument and so gets signed with the rest.
    Reply api(const Call& c) {
        auto args = c.args;
        if (!c.method.empty()) args["method"] = c.method;
        return signedRequest("/services/api/json/1.3.0/", args, c);
    }

    // A signed PUT upload of body with the given headers (Content-Length is httplib's own).
    Reply upload(const std::string& body, httplib::Headers headers,
                 const std::string& name = "photo.jpg", const std::string& token = "alice-modify",
                 const std::string& secret = "alice-modify-secret") {
        oauth::SigningInput in;
        in.httpMethod = "PUT";
        // An OAuth 1.0 signature covers the HTTP method, the URL and the parameters, but not a
        // body of this type. The URL must therefore use the same plain base as the client below.
        in.url = plainBase() + "/" + name;
        in.consumerKey = kConsumerKey;
        in.consumerSecret = kConsumerSecret;
        in.token = token;
        in.tokenSecret = secret;
        headers.emplace("Authorization", oauth::authorizationHeader(in));
        auto cl = client(false);
        return toReply(cl->Put(("/" + name).c_str(), headers, body, "image/jpeg"));
    }

    // Sent unsigned. GET and DELETE ignore body and type, and any method name other than GET,
    // DELETE or PUT is sent as a POST.
    Reply control(const std::string& method, const std::string& what, const std::string& body = {},
                  const std::string& type = "application/x-www-form-urlencoded") {
        auto cl = client(false);
        std::string path = "/_emulator/" + what;
        if (method == "GET") return toReply(cl->Get(path.c_str()));
        if (method == "DELETE") return toReply(cl->Delete(path.c_str()));
        if (method == "PUT") return toReply(cl->Put(path.c_str(), body, type.c_str()));
        return toReply(cl->Post(path.c_str(), body, type.c_str()));
    }

    // A snapshot taken over HTTP; ask again after each change.
    nlohmann::json state() { return control("GET", "state").json; }
    nlohmann::json requestLog() { return control("GET", "log").json; }

    static Reply toReply(const httplib::Result& r) {
        Reply out;
        out.error = r.error();
        // A failed request has no response to read, so status stays 0 and json stays null.
        if (!r) return out;
        out.status = r->status;
        out.body = r->body;
        out.headers = r->headers;
        // With false as its last argument parse() doesn't throw on bad input but returns a
        // discarded value, which is no object, so ok() is false.
        out.json = nlohmann::json::parse(r->body, nullptr, false);
        return out;
    }

private:
    Emulator emulator_;
    bool started_ = false;
    std::string error_;
    std::filesystem::path caFile_;
};

// Finds a gallery in the state by id.
inline nlohmann::json findGallery(const nlohmann::json& state, uint64_t id) {
    // Searches the galleries of every account and returns a copy, or a null json if the id is
    // nowhere.
    for (const auto& a : state["accounts"])
        for (const auto& g : a["galleries"])
            if (g["id"] == id) return g;
    return nullptr;
}

}  // namespace trovel::emulator::testing

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace trovel::emulator::testing {

inline int portOf(const std::string& base) {
    return std::stoi(base.substr(base.rfind(':') + 1));
}

// Sends raw bytes to the plain port and reads until the server closes or the time runs out.
// halfClose ends the sending side once the bytes are out.
inline std::string rawExchange(int port, const std::string& request, int timeoutMs,
                               bool halfClose = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error return; otherwise SIGPIPE would end the test process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // Goes on to the reading part, since the server may have answered before it closed.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in steps of 50 ms so that the deadline is checked even when nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
        // One whole answer is enough.
        size_t head = answer.find("\r\n\r\n");
        size_t cl = answer.find("Content-Length: ");
        // The header must stand before the blank line, so the same words inside a body don't
        // count. Without a length the loop runs until the server closes or time is up.
        if (head != std::string::npos && cl != std::string::npos && cl < head) {
            // "Content-Length: " has 16 characters. With the blank line found at 100 and a length
            // of 20, the answer is whole at 124 bytes, the 4 being the blank line itself.
            size_t length = std::stoul(answer.substr(cl + 16));
            if (answer.size() >= head + 4 + length) break;
        }
    }
    ::close(fd);
    return answer;
}

// Gives an empty string when the headers never ended, and so also for the empty answer of a failed
// connect.
inline std::string bodyOf(const std::string& rawAnswer) {
    size_t head = rawAnswer.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : rawAnswer.substr(head + 4);
}

}  // namespace trovel::emulator::testing
