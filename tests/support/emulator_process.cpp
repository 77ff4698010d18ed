// The emulator as a child process: spawn, read its addresses, control calls, stop.
#include "support/emulator_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "api/oauth.h"

namespace trovel::testing {

using nlohmann::json;

std::string emulatorPath() {
    if (const char* env = std::getenv("TROVEL_EMULATOR")) return env;
    return TROVEL_EMULATOR_PATH;
}

// Failures in the steps below do not throw: they set error_ and leave pid_ at -1, so a caller
// checks running() before using the addresses. On success the constructor returns only once the
// child has printed "ready".
EmulatorProcess::EmulatorProcess(std::vector<std::string> flags, const json& fixture) {
    char pattern[] = "/tmp/trovel-emulator-test-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    caFile_ = (folder_ / "ca.pem").string();
    // Port 0 asks for a free port; the real numbers are known only from the address lines the
    // child prints.
    std::vector<std::string> args = {emulatorPath(), "--port", "0", "--secure-port", "0",
                                     "--write-cert", caFile_};
    if (!fixture.is_null()) {
        auto path = folder_ / "fixture.json";
        std::ofstream(path) << fixture.dump(2);
        args.push_back("--fixture");
        args.push_back(path.string());
    }
    // The first key and the first secret among the flags are kept for the getters, and every flag
    // is still passed on. A pair the child prints later replaces them.
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == "--consumer-key" && i + 1 < flags.size() && consumerKey_.empty())
            consumerKey_ = flags[i + 1];
        if (flags[i] == "--consumer-secret" && i + 1 < flags.size() && consumerSecret_.empty())
            consumerSecret_ = flags[i + 1];
        args.push_back(flags[i]);
    }
    // argv points into the strings of args, so args must not change from here to execv. It is
    // built before the fork because allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC closes both pipe ends when the child execs; the copy that dup2 puts on its
    // standard output does not inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = "cannot make a pipe";
        return;
    }
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        error_ = "cannot fork";
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, its death signal would never come; a
        // changed parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    pid_ = child;

    std::string buffer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The short wait lets the loop check the deadline even while the child prints nothing.
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[512];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        // With the parent's write end closed, a child that exits, or whose execv failed, shows up
        // as end of file here instead of using up the 30 seconds.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line != "ready") printed_.push_back(line);
            if (line.rfind("http://", 0) == 0)
                plainBase_ = line;
            else if (line.rfind("https://", 0) == 0)
                secureBase_ = line;
            else if (line.rfind("TROVEL_CONSUMER_KEY=", 0) == 0)
                consumerKey_ = line.substr(20);
            else if (line.rfind("TROVEL_CONSUMER_SECRET=", 0) == 0)
                consumerSecret_ = line.substr(23);
            else if (line == "ready")
                ready = true;
        }
    }
    ::close(out[0]);
    if (!ready) {
        // Set before stop(), which fills in its own message only if error_ is empty or the child
        // had to be killed.
        error_ = "the emulator did not get ready";
        stop();
    }
}

// The child is stopped before its folder is removed, so it cannot be using the files there. The
// folder is also removed when the start failed after creating it.
EmulatorProcess::~EmulatorProcess() {
    stop();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

int EmulatorProcess::stop() {
    // Makes a second call harmless, and matters for kill as well: a pid of -1 would signal every
    // process the user may signal.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the loop polls every 10 ms
    // until it ends or the deadline passes.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL cannot be caught, so the blocking wait that follows ends and collects the child.
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        error_ = "the emulator did not stop on SIGTERM";
        pid_ = -1;
        return -1;
    }
    // Once collected, the pid may be given to another process, so it is forgotten here.
    pid_ = -1;
    if (error_.empty()) error_ = "the emulator was stopped";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// All control methods go through here over the plain address, and null means failure to them. The
// body and type are used only for PUT and POST; a method other than GET, DELETE or PUT is sent as
// POST.
json EmulatorProcess::controlCall(const std::string& method, const std::string& what,
                                  const std::string& body, const std::string& type,
                                  std::string* problem) {
    if (pid_ <= 0) {
        if (problem) *problem = "the emulator is not running";
        return nullptr;
    }
    httplib::Client client(plainBase_);
    client.set_read_timeout(10, 0);
    std::string path = "/_emulator/" + what;
    httplib::Result r = method == "GET"      ? client.Get(path.c_str())
                        : method == "DELETE" ? client.Delete(path.c_str())
                        : method == "PUT"    ? client.Put(path.c_str(), body, type.c_str())
                                             : client.Post(path.c_str(), body, type.c_str());
    if (!r) {
        if (problem) *problem = "no answer from the emulator";
        return nullptr;
    }
    // With exceptions off, malformed JSON gives a discarded value, which counts as a failure even
    // with status 200.
    json value = json::parse(r->body, nullptr, false);
    if (r->status != 200 || value.is_discarded()) {
        // An error object supplies its "message"; without one, or when the body is not an object,
        // the raw body is reported.
        if (problem) *problem = value.is_object() ? value.value("message", r->body) : r->body;
        return nullptr;
    }
    return value;
}

bool EmulatorProcess::approve(const std::string& requestToken, const std::string& user,
                              const std::string& access, const std::string& permissions,
                              std::string* problem) {
    // Values are encoded so that a "&" or "=" inside one cannot split the form. An empty user is
    // still sent, as "user=".
    std::string body =
        "oauth_token=" + oauthPercentEncode(requestToken) + "&user=" + oauthPercentEncode(user) +
        "&Access=" + oauthPercentEncode(access) + "&Permissions=" + oauthPercentEncode(permissions);
    return !controlCall("POST", "approve", body, "application/x-www-form-urlencoded", problem)
                .is_null();
}

std::optional<std::string> EmulatorProcess::approveShowingCode(const std::string& requestToken) {
    nlohmann::json answer =
        controlCall("POST", "approve", "oauth_token=" + oauthPercentEncode(requestToken),
                    "application/x-www-form-urlencoded", nullptr);
    // A failed call gives null, which is not an object, so refusal and an answer without a
    // verifier both end here.
    if (!answer.is_object() || !answer.contains("verifier")) return std::nullopt;
    return answer["verifier"].get<std::string>();
}

bool EmulatorProcess::deny(const std::string& requestToken, std::string* problem) {
    return !controlCall("POST", "deny", "oauth_token=" + oauthPercentEncode(requestToken),
                        "application/x-www-form-urlencoded", problem)
                .is_null();
}

bool EmulatorProcess::revoke(const std::string& accessToken, std::string* problem) {
    return !controlCall("POST", "revoke", "token=" + oauthPercentEncode(accessToken),
                        "application/x-www-form-urlencoded", problem)
                .is_null();
}

bool EmulatorProcess::deleteGallery(uint64_t albumId, std::string* problem) {
    // Decimal digits need no encoding in a form.
    return !controlCall("POST", "deletegallery", "id=" + std::to_string(albumId),
                        "application/x-www-form-urlencoded", problem)
                .is_null();
}

bool EmulatorProcess::deleteImage(uint64_t imageId, std::string* problem) {
    return !controlCall("POST", "deleteimage", "id=" + std::to_string(imageId),
                        "application/x-www-form-urlencoded", problem)
                .is_null();
}

json EmulatorProcess::state() {
    return controlCall("GET", "state", {}, {}, nullptr);
}
json EmulatorProcess::requestLog() {
    return controlCall("GET", "log", {}, {}, nullptr);
}
// Uses the same address as requestLog(), with DELETE instead of GET.
bool EmulatorProcess::clearRequestLog() {
    return !controlCall("DELETE", "log", {}, {}, nullptr).is_null();
}

// Returns the first of the ids in the answer, so {"ids":[7]} gives 7; a failed call or an empty
// list gives -1.
int EmulatorProcess::injectFault(const json& fault, std::string* problem) {
    json answer = controlCall("POST", "faults", fault.dump(), "application/json", problem);
    if (answer.is_null() || !answer.contains("ids") || answer["ids"].empty()) return -1;
    return answer["ids"][0].get<int>();
}

bool EmulatorProcess::clearFaults() {
    return !controlCall("DELETE", "faults", {}, {}, nullptr).is_null();
}

// The XML is the whole request body, not a form field, so it is sent unencoded.
bool EmulatorProcess::setFeed(const std::string& xml) {
    return !controlCall("PUT", "feed", xml, "text/xml", nullptr).is_null();
}

}  // namespace trovel::testing
