// Upload throughput: 200 photos of 5 MiB through the upload manager to the emulator, against
// curl uploading the same files to the same emulator with the same signed headers, one curl
// process keeping its connection alive. Rounds alternate the two; medians are reported.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
// signatures, so the emulator stores each upload as it stores ours).
fs::path curlConfig(UploadBench& bench, const std::vector<fs::path>& files, const fs::path& where) {
    std::ofstream out(where);
    out << "silent\nshow-error\n";
    for (size_t i = 0; i < files.size(); ++i) {
        auto r = bench.record(files[i], static_cast<int64_t>(i), false);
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

int64_t storedUploads(testing::EmulatorProcess& emulator) {
    nlohmann::json log = emulator.requestLog();
    int64_t n = 0;
    for (const auto& e : log["entries"])
        if (e.value("target", "") == "upload" && e.value("stat", "") == "ok") ++n;
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--rounds=", 0) == 0) rounds = std::atoi(argv[i] + 9);
    try {
        UploadBench bench;
        fs::path photos = bench.home() / "photos";
        fs::create_directories(photos);
        std::vector<fs::path> files;
        for (int i = 0; i < kPhotos; ++i) {
            files.push_back(photos / format("IMG_%04d.jpg", i));
            writeNoise(files.back(), kPhotoBytes, static_cast<unsigned>(i));
        }
        const double megabytes = kPhotos * static_cast<double>(kPhotoBytes) / 1048576.0;
        std::vector<double> ours, theirs, ratios;
        for (int round = 0; round < rounds; ++round) {
            fs::path config = curlConfig(bench, files, bench.home() / "curl.conf");
            double manager = 0, curl = 0;
            for (int turn = 0; turn < 2; ++turn) {
                bool managerTurn = (turn == 0) == (round % 2 == 0);
                bench.emulator().clearRequestLog();
                double seconds = managerTurn ? bench.runManager(files) : runCurl(config);
                int64_t stored = storedUploads(bench.emulator());
                nlohmann::json log = bench.emulator().requestLog();
                bench.dropStoredImages();
                if (seconds < 0 || stored != kPhotos)
                    throw std::runtime_error(format("%@ run failed (%d stored)",
                                                    managerTurn ? "manager" : "curl", stored));
                (managerTurn ? manager : curl) = seconds;
                if (managerTurn) {
                    std::set<std::string> connections;
                    for (const auto& e : log["entries"])
                        if (e.value("target", "") == "upload")
                            connections.insert(e.value("connection", ""));
                    std::printf("round %d manager: %.2f s, %.0f MiB/s, %zu connection(s)\n", round,
                                seconds, megabytes / seconds, connections.size());
                } else {
                    std::printf("round %d curl:    %.2f s, %.0f MiB/s\n", round, seconds,
                                megabytes / seconds);
                }
            }
            ours.push_back(megabytes / manager);
            theirs.push_back(megabytes / curl);
            ratios.push_back(curl / manager);
        }
        std::printf(
            "median over %d rounds: manager %.0f MiB/s, curl %.0f MiB/s, ratio of rates %.3f (goal "
            ">= 0.9)\n",
            rounds, median(ours), median(theirs), median(ratios));
        return median(ratios) >= 0.9 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "upload_throughput_bench: " << e.what() << "\n";
        return 2;
    }
}
