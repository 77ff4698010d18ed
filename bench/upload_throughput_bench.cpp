// Upload throughput: 200 photos of 5 MiB through the upload manager, against curl uploading the
// same files with the same signed headers, one curl process keeping its connection alive.
// Both send to the emulator's discard address, which reads the body and stores nothing, so
// that the figures are the clients' own and not the emulator's upload path (--sink=upload
// sends to that path instead, MD5 checked and stored). curl's turn includes what a script
// must do before curl runs: each file's MD5 and its request's signature. Rounds alternate the
// two; medians are reported, with each client's cost per photo.
//
// The manager reaches the discard address through its upload base (the emulator's
// "/_emulator") and files named "discard" sent as movies, whose names go into the address as
// they are.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>

#include "platform/format.h"
#include "upload/upload_request.h"
#include "upload_bench_support.h"

namespace {

using namespace trovel;
using namespace trovel::bench;

constexpr int kPhotos = 200;
constexpr uint64_t kPhotoBytes = 5ull * 1024 * 1024;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A curl config that uploads every file with the headers our request would send (fresh
// signatures and checksums, worked out here: curl's turn is timed from before this).
fs::path curlConfig(UploadBench& bench, const std::vector<fs::path>& files, bool movies,
                    const fs::path& where) {
    std::ofstream out(where);
    out << "silent\nshow-error\n";
    for (size_t i = 0; i < files.size(); ++i) {
        auto r = bench.record(files[i], static_cast<int64_t>(i), movies);
        r->smugMugImage()->md5Sum();
        ZTSmugMugUploadRequest request(bench.session());
        Error error;
        auto built = request.buildUploadRequest(*r, &error);
        if (!built) throw std::runtime_error("cannot build a request: " + error.description());
        if (i) out << "next\n";
        out << "upload-file = " << quoted(files[i].string()) << "\n";
        out << "url = " << quoted(built->url) << "\n";
        out << "output = \"/dev/null\"\n";
        out << "header = \"Expect:\"\n";
        for (const auto& h : built->headers)
            out << "header = " << quoted(h.name + ": " + h.value) << "\n";
    }
    return where;
}

double runCurl(const fs::path& config) {
    auto start = std::chrono::steady_clock::now();
    int status = std::system(("curl -K " + config.string()).c_str());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

// Bodies the emulator took whole, at the discard address or on its upload path.
int64_t bodiesReceived(testing::EmulatorProcess& emulator, bool discard) {
    nlohmann::json log = emulator.requestLog();
    int64_t n = 0;
    for (const auto& e : log["entries"]) {
        if (discard
                ? e.value("kind", "") == "discard" && e.value("bytes", uint64_t{0}) == kPhotoBytes
                : e.value("target", "") == "upload" && e.value("stat", "") == "ok")
            ++n;
    }
    return n;
}

// The three load averages, as /proc/loadavg gives them.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool discard = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) rounds = std::atoi(argv[i] + 9);
        if (arg == "--sink=upload") discard = false;
    }
    try {
        UploadBench bench;
        if (discard) {
            // Every upload address becomes <emulator>/_emulator/discard.
            ServiceConfig config = ServiceConfig::current();
            config.uploadBase = bench.emulator().plainBase() + "/_emulator";
            ServiceConfig::setCurrent(config);
        }
        fs::path photos = bench.home() / "photos";
        std::vector<fs::path> files;
        for (int i = 0; i < kPhotos; ++i) {
            fs::path file = discard ? photos / format("IMG_%04d", i) / "discard"
                                    : photos / format("IMG_%04d.jpg", i);
            fs::create_directories(file.parent_path());
            files.push_back(file);
            writeNoise(files.back(), kPhotoBytes, static_cast<unsigned>(i));
        }
        const double megabytes = kPhotos * static_cast<double>(kPhotoBytes) / 1048576.0;
        std::vector<double> ours, theirs, ratios, costOurs, costTheirs;
        std::printf("load average at start: %s\n", loadAverage().c_str());
        for (int round = 0; round < rounds; ++round) {
            double manager = 0, curl = 0;
            for (int turn = 0; turn < 2; ++turn) {
                bool managerTurn = (turn == 0) == (round % 2 == 0);
                bench.emulator().clearRequestLog();
                double seconds;
                if (managerTurn) {
                    seconds = bench.runManager(files, discard, /*requireSuccess=*/!discard);
                } else {
                    auto start = std::chrono::steady_clock::now();
                    fs::path config = curlConfig(bench, files, discard, bench.home() / "curl.conf");
                    double ran = runCurl(config);
                    seconds = ran < 0 ? ran
                                      : std::chrono::duration<double>(
                                            std::chrono::steady_clock::now() - start)
                                            .count();
                }
                // At the discard address the answer carries no image, so the manager's own
                // counts do not say whether the bodies arrived: the emulator's log does.
                int64_t received = bodiesReceived(bench.emulator(), discard);
                nlohmann::json log = bench.emulator().requestLog();
                if (!discard) bench.dropStoredImages();
                if (seconds < 0 || received != kPhotos)
                    throw std::runtime_error(format("%@ run failed (%d received)",
                                                    managerTurn ? "manager" : "curl", received));
                (managerTurn ? manager : curl) = seconds;
                if (managerTurn) {
                    std::set<std::string> connections;
                    for (const auto& e : log["entries"])
                        if (e.value("kind", "") == "discard" || e.value("target", "") == "upload")
                            connections.insert(e.value("connection", ""));
                    std::printf("round %d manager: %.2f s, %.0f MiB/s, %zu connection(s)\n", round,
                                seconds, megabytes / seconds, connections.size());
                } else {
                    std::printf("round %d curl:    %.2f s, %.0f MiB/s (MD5 and signing included)\n",
                                round, seconds, megabytes / seconds);
                }
            }
            ours.push_back(megabytes / manager);
            theirs.push_back(megabytes / curl);
            ratios.push_back(curl / manager);
            costOurs.push_back(manager * 1000.0 / kPhotos);
            costTheirs.push_back(curl * 1000.0 / kPhotos);
        }
        std::printf("median over %d rounds, %d photos of %llu MiB to the emulator's %s:\n", rounds,
                    kPhotos, static_cast<unsigned long long>(kPhotoBytes >> 20),
                    discard ? "discard address" : "upload path");
        std::printf("  manager %.0f MiB/s, %.1f ms per photo\n", median(ours), median(costOurs));
        std::printf("  curl    %.0f MiB/s, %.1f ms per photo (MD5 and signing included)\n",
                    median(theirs), median(costTheirs));
        std::printf("  ratio of rates (curl time / manager time) %.3f (goal >= 0.9)\n",
                    median(ratios));
        std::printf("load average at end: %s\n", loadAverage().c_str());
        return median(ratios) >= 0.9 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "upload_throughput_bench: " << e.what() << "\n";
        return 2;
    }
}
