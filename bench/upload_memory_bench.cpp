// Peak resident memory while a 1 GiB movie goes through the upload manager to the emulator:
// the body streams from the file and its checksum is streamed too, so the peak stays far
// below the movie's size (goal: under 64 MiB).
#include <sys/resource.h>

#include <cstdio>
#include <iostream>

#include "upload_bench_support.h"

namespace {

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    using namespace trovel::bench;
    try {
        UploadBench bench;
        fs::path movie = bench.home() / "Movie.mov";
        writeNoise(movie, 1ull << 30, 1);
        long before = peakKiB();
        double seconds = bench.runManager({movie}, /*movie=*/true);
        long after = peakKiB();
        if (seconds < 0) throw std::runtime_error("the movie was not uploaded");
        std::printf(
            "1 GiB movie uploaded in %.2f s; peak resident memory %.1f MiB before the upload, %.1f "
            "MiB "
            "after it (goal < 64 MiB)\n",
            seconds, before / 1024.0, after / 1024.0);
        return after < 64 * 1024 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "upload_memory_bench: " << e.what() << "\n";
        return 2;
    }
}
