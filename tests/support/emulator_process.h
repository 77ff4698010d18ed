// Runs the real trovel-emulator as a child process on free ports, for tests of the client:
// reads the addresses it prints, calls its control addresses and stops it when done.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace trovel::testing {

// The emulator binary this build made.
std::string emulatorPath();

class EmulatorProcess {
public:
    // Starts the emulator with these extra flags (beyond the free ports and a certificate file
    // in a private folder); a non-null fixture is written to a file and passed as --fixture.
    explicit EmulatorProcess(std::vector<std::string> flags = {},
                             const nlohmann::json& fixture = nullptr);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // Why it is not running: the start failed or it exited.
    const std::string& error() const { return error_; }

    const std::string& plainBase() const { return plainBase_; }    // "http://127.0.0.1:PORT"
    const std::string& secureBase() const { return secureBase_; }  // "https://127.0.0.1:PORT"
    // Every line it printed before "ready".
    const std::vector<std::string>& printed() const { return printed_; }
    // The demo pair it printed, or the first --consumer-key/--consumer-secret given.
    const std::string& consumerKey() const { return consumerKey_; }
    const std::string& consumerSecret() const { return consumerSecret_; }
    // The secure port's certificate, for TROVEL_CA_FILE.
    const std::string& caFile() const { return caFile_; }
    pid_t pid() const { return pid_; }

    // Control addresses. Each returns false (or null, or -1) when the emulator refused or did
    // not answer, with its message in *problem when given.
    bool approve(const std::string& requestToken, const std::string& user = {},
                 const std::string& access = "Full", const std::string& permissions = "Modify",
                 std::string* problem = nullptr);
    // Approves as the user would on the service's page; the code that page shows (the
    // verifier), or nothing when refused.
    std::optional<std::string> approveShowingCode(const std::string& requestToken);
    bool deny(const std::string& requestToken, std::string* problem = nullptr);
    bool revoke(const std::string& accessToken, std::string* problem = nullptr);
    bool deleteGallery(uint64_t albumId, std::string* problem = nullptr);
    bool deleteImage(uint64_t imageId, std::string* problem = nullptr);
    nlohmann::json state();
    nlohmann::json requestLog();
    bool clearRequestLog();
    // A fault as the control address takes it ({"kind":"status","match":"upload",...}); its id.
    int injectFault(const nlohmann::json& fault, std::string* problem = nullptr);
    bool clearFaults();
    bool setFeed(const std::string& xml);

    // SIGTERM, then waits (SIGKILL after ten seconds); the exit status, or -1.
    int stop();

private:
    nlohmann::json controlCall(const std::string& method, const std::string& what,
                               const std::string& body, const std::string& type,
                               std::string* problem);

    pid_t pid_ = -1;
    std::string error_;
    std::filesystem::path folder_;
    std::string plainBase_, secureBase_, consumerKey_, consumerSecret_, caFile_;
    std::vector<std::string> printed_;
};

}  // namespace trovel::testing
