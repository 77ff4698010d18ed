// The trovel-emulator program: its flags, the printed addresses and the stop on a signal.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "emulator/emulator.h"
#include "platform/log.h"

namespace trovel::emulator {

// Settings are parsed and checked before anything starts. Then the signals are blocked, the
// emulator starts, its addresses are printed and this thread sleeps until SIGINT or SIGTERM. It
// returns 0 after such a stop, 2 for refused settings or a failed start, and CLI11's own code when
// parsing ends the run.
int runMain(int argc, char** argv) {
    CLI::App app{
        "trovel-emulator: a SmugMug API 1.3.0 stand-in on loopback, for tests and the demo"};
    EmulatorOptions options;
    // Filled by parse() and checked afterwards; keys and secrets are matched by position.
    std::vector<std::string> keys, secrets, faultTexts;
    std::string fixturePath, feedPath, dataDir;
    app.add_option("--host", options.host, "loopback address to listen on")->capture_default_str();
    app.add_option("--port", options.port,
                   "plain port (API, OAuth, uploads, control); 0: a free one")
        ->capture_default_str();
    app.add_option("--secure-port", options.securePort,
                   "HTTPS port of the secure API; 0: a free one")
        ->capture_default_str();
    app.add_option("--consumer-key", keys, "an application key it accepts (repeat for several)");
    app.add_option("--consumer-secret", secrets, "the secret of each --consumer-key, in order");
    app.add_option("--fixture", fixturePath, "JSON file with the accounts to serve")
        ->check(CLI::ExistingFile);
    app.add_option("--data-dir", dataDir,
                   "folder for uploads and the saved state (default: a temporary one)");
    app.add_flag("--save-state", options.service.saveState,
                 "keep the state in DATA-DIR/state.json: loaded at start, written on every change");
    app.add_option("--cert", options.certFile, "PEM certificate for the secure port")
        ->check(CLI::ExistingFile);
    app.add_option("--key", options.keyFile, "PEM private key of --cert")->check(CLI::ExistingFile);
    app.add_option("--write-cert", options.writeCertificate,
                   "write the secure port's certificate (PEM) here");
    app.add_option("--feed", feedPath, "file served as /downloads/TroveliPhotoVersion.xml")
        ->check(CLI::ExistingFile);
    app.add_option("--fault", faultTexts,
                   "inject a fault, e.g. kind=status,match=upload,status=503,count=2");
    app.add_option("--threads", options.threads, "connection threads per port")
        ->capture_default_str();
    app.add_option("--read-timeout", options.readTimeoutSeconds,
                   "seconds a request may stall on its way in")
        ->capture_default_str();
    app.add_option("--keep-alive", options.keepAliveSeconds,
                   "seconds an idle connection stays open")
        ->capture_default_str();
    app.add_option("--timestamp-window", options.service.timestampWindowSeconds,
                   "seconds a request's timestamp may be off")
        ->capture_default_str();
    app.add_option("--request-token-lifetime", options.service.requestTokenLifetimeSeconds,
                   "seconds a request token lives")
        ->capture_default_str();
    app.add_flag("--discard-uploads", options.discardUploads,
                 "benchmarks: check signed uploads, then count their bodies without hashing or "
                 "storing them");
    app.add_flag("--keep-no-bytes", options.keepNoBytes,
                 "benchmarks: check and file uploads as images (length, MD5) without writing "
                 "their bytes to disk");
    bool printEnv = false;
    app.add_flag("--print-env", printEnv,
                 "also print the settings that point trovel and trovel-gui at it, as shell "
                 "'export' lines (with --write-cert for the certificate's)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help arrives here as well: CLI11 raises it as a ParseError, and exit() prints the help
        // and returns 0 for it, or prints the error and returns a nonzero code.
        return app.exit(e);
    }
    auto refuse = [](const std::string& why) {
        std::cerr << "trovel-emulator: " << why << "\n";
        return 2;
    };
    // The loop below reads both lists with one index, so two keys with a single secret must be
    // refused before it.
    if (keys.size() != secrets.size())
        return refuse("give one --consumer-secret for each --consumer-key");
    for (size_t i = 0; i < keys.size(); ++i)
        options.service.consumers.push_back({keys[i], secrets[i], "Trovel"});
    // True when exactly one of the two was given; both or neither pass.
    if (options.certFile.empty() != options.keyFile.empty())
        return refuse("--cert and --key go together");
    // The default folder is a temporary one, which would leave the next run no state to load.
    if (options.service.saveState && dataDir.empty())
        return refuse("--save-state needs a --data-dir to keep it in");
    if (!fixturePath.empty()) {
        std::ifstream in(fixturePath);
        // The last argument turns exceptions off: text that does not parse gives a discarded
        // value, which is tested next.
        options.service.fixture = nlohmann::json::parse(in, nullptr, false);
        if (options.service.fixture.is_discarded())
            return refuse(fixturePath + " is not valid JSON");
    }
    if (!feedPath.empty()) {
        std::ifstream in(feedPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        options.feed = text.str();
    }
    // The first text that does not parse ends the run, before any port is opened.
    for (const auto& t : faultTexts) {
        std::string error;
        auto f = parseFault(t, &error);
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, as the loop ends
        if (!f) return refuse("--fault " + t + ": " + error);
        options.faults.push_back(*f);
    }
    options.service.dataDir = dataDir;

    // Signals are taken by this thread alone: every server thread starts with them blocked.
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it, so this has to come before the
    // emulator exists. A Ctrl-C during the start stays pending until sigwait() below takes it. The
    // former mask is kept to be put back on return.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    ::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        // The inner block destroys the emulator before the leftover signals are taken and the mask
        // is restored.
        Emulator emulator(options);
        std::string error;
        if (!emulator.start(&error)) {
            // A failed start leaves the function early, so the caller's mask is put back here too.
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            return refuse(error);
        }
        // The plain address is the first line and the secure one the second, with NAME=value lines
        // after them as they apply.
        std::cout << emulator.plainBase() << "\n" << emulator.secureBase() << "\n";
        if (emulator.service().demoConsumer()) {
            auto demo = emulator.service().consumers().front();
            std::cout << "TROVEL_CONSUMER_KEY=" << demo.key << "\n"
                      << "TROVEL_CONSUMER_SECRET=" << demo.secret << "\n";
        }
        if (!options.writeCertificate.empty())
            std::cout << "TROVEL_CA_FILE=" << options.writeCertificate << "\n";
        // These repeat some of the values above with "export" in front, so that a shell passes
        // them on to the programs it starts. The API, OAuth and upload bases are all the plain
        // address.
        if (printEnv) {
            // Paste-able: a shell that evaluates them talks to this emulator.
            for (const char* name : {"TROVEL_API_BASE", "TROVEL_OAUTH_BASE", "TROVEL_UPLOAD_BASE"})
                std::cout << "export " << name << "=" << emulator.plainBase() << "\n";
            std::cout << "export TROVEL_SECURE_API_BASE=" << emulator.secureBase() << "\n";
            if (emulator.service().demoConsumer()) {
                auto demo = emulator.service().consumers().front();
                std::cout << "export TROVEL_CONSUMER_KEY=" << demo.key << "\n"
                          << "export TROVEL_CONSUMER_SECRET=" << demo.secret << "\n";
            }
            if (!options.writeCertificate.empty())
                std::cout << "export TROVEL_CA_FILE=" << options.writeCertificate << "\n";
        }
        // Printed last, when both addresses are known and the start has succeeded. endl flushes,
        // so a program reading this output through a pipe can wait for the line.
        std::cout << "ready" << std::endl;
        int received = 0;
        // Blocks this thread while the servers work on theirs. The signal is taken as a return
        // value and no handler runs, so stop() is ordinary code, free of a signal handler's
        // limits.
        sigwait(&signals, &received);
        TROVEL_LOG_INFO("Stopping on signal %d", received);
        emulator.stop();
    }
    // A second signal that came while stopping is taken here, not by the default action.
    timespec none{0, 0};
    // With a zero timeout the call returns a pending signal's number, or -1 at once when none is
    // left, which ends the loop. It must run before the mask is restored, since unblocking would
    // deliver a pending signal immediately.
    while (sigtimedwait(&signals, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

}  // namespace trovel::emulator
