// trovel-emulator as a library: the SmugMug 1.3.0 stand-in on loopback (plain and secure ports),
// with its control addresses, fault injection and request log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/faults.h"
#include "emulator/request_log.h"
#include "emulator/service.h"

namespace trovel::emulator {

struct EmulatorOptions {
    std::string host = "127.0.0.1";  // must be a loopback address
    int port = 0;                    // 0: a free port
    int securePort = 0;
    ServiceOptions service;  // its dataDir, when empty, becomes a private temporary folder
    std::string certFile;    // both empty: a certificate is made at start
    std::string keyFile;
    std::string writeCertificate;  // where to write the certificate (PEM) for clients
    std::string feed;              // the update feed's content; empty: a feed of version 1.4.0
    std::vector<Fault> faults;
    int threads = 64;  // per port
    int readTimeoutSeconds = 20;
    int keepAliveSeconds = 30;
    // For benchmarks: signed uploads pass the OAuth and header checks, then their bodies are
    // counted but neither hashed nor stored, and answered with a fresh id.
    bool discardUploads = false;
    // For benchmarks: uploads are checked (signature, length, MD5) and filed as images, but
    // their bytes are not written to disk. A machine short of free memory makes each write
    // wait for the kernel to find pages, and the one upload at a time then waits on that.
    bool keepNoBytes = false;
};

class Emulator {
public:
    explicit Emulator(EmulatorOptions options);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Binds both ports and starts serving; false with a reason.
    bool start(std::string* error = nullptr);
    // Stops serving, ends open connections and saves the state when asked to. Safe to call twice.
    void stop();

    std::string plainBase() const;   // "http://127.0.0.1:PORT"
    std::string secureBase() const;  // "https://127.0.0.1:PORT"
    const std::string& certificatePem() const;
    std::filesystem::path dataDir() const;

    Service& service();
    FaultSet& faults();
    RequestLog& log();
    void setFeed(std::string content);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The program: flags, start, the printed addresses, and a clean stop on SIGINT or SIGTERM.
// Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace trovel::emulator
