// The size search before an upload (recompression of a photo over the account's limit): one
// factor after another, the first factor alone and then the rest side by side (what uploads
// use), and every factor at once. Wall time and the process's CPU time of each, for a photo
// that fits at the first factor, one that fits at 0.6 and one that fits at none.
#include <benchmark/benchmark.h>

#include <future>
#include <map>
#include <stdexcept>

#include "platform/image.h"

namespace {

using trovel::FitOptions;
using trovel::Image;

constexpr float kMaxFactor = 0.5f;  // the preference's default: 0.9 down to 0.5

const Image& photo() {
    // 12 megapixels of a photograph's texture, decoded once.
    static const Image image = [] {
        auto made = Image::pattern(4000, 3000, 7);
        if (!made) throw std::runtime_error("cannot make the picture");
        auto jpeg = made->encodeJpeg({0.95, true});
        auto decoded = jpeg ? Image::decodeData(*jpeg) : std::nullopt;
        if (!decoded) throw std::runtime_error("cannot decode the picture");
        return *decoded;
    }();
    return image;
}

// The limit under which the search stops at that factor (tenths), or fits at none (0).
uint64_t limitFittingAt(int tenths) {
    static const std::map<int, uint64_t> sizes = [] {
        std::map<int, uint64_t> out;
        for (int q = 9; q >= 5; --q) out[q] = photo().encodeJpeg({q / 10.0, true})->size();
        return out;
    }();
    return tenths ? sizes.at(tenths) : sizes.at(5) - 1;
}

enum Mode { kSequential, kFirstThenRest, kAllAtOnce };

// Every factor encoded at the same time, then read in order: the search before the first
// factor was tried alone.
bool allAtOnce(uint64_t limit) {
    std::vector<std::future<std::optional<std::string>>> running;
    for (double factor : Image::fitFactors(kMaxFactor))
        running.push_back(std::async(std::launch::async, [factor] {
            return photo().encodeJpeg({factor, true});
        }));
    bool fitted = false;
    for (auto& r : running) {
        auto bytes = r.get();
        if (!fitted && bytes && bytes->size() <= limit) fitted = true;
    }
    return fitted;
}

void BM_Recompress(benchmark::State& state) {
    auto mode = static_cast<Mode>(state.range(0));
    uint64_t limit = limitFittingAt(static_cast<int>(state.range(1)));
    int encodings = 0;
    for (auto _ : state) {
        if (mode == kAllAtOnce) {
            benchmark::DoNotOptimize(allAtOnce(limit));
            encodings += static_cast<int>(Image::fitFactors(kMaxFactor).size());
            continue;
        }
        FitOptions options;
        options.parallel = mode == kFirstThenRest;
        auto result = photo().fitUnderLimit(limit, kMaxFactor, options);
        if (!result)
            state.SkipWithError("the search failed");
        else
            encodings += result->encodings;
    }
    state.counters["encodings"] = benchmark::Counter(encodings, benchmark::Counter::kAvgIterations);
    static const char* names[] = {"one after another", "first alone, then the rest", "all at once"};
    state.SetLabel(std::string(names[mode]) + (state.range(1)
                                                   ? ", fits at 0." + std::to_string(state.range(1))
                                                   : std::string(", fits at none")));
}

// Wall time is what the user waits; CPU time is what the search costs the machine.
BENCHMARK(BM_Recompress)
    ->ArgsProduct({{kSequential, kFirstThenRest, kAllAtOnce}, {9, 6, 0}})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
