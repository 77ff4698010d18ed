// The upload ledger's own cost per photo (a lookup and a record) with an empty ledger and with
// 100,000 rows, on a real file: the figure the plan and each accepted upload pay.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/upload_ledger.h"

namespace {

namespace fs = std::filesystem;

// Texts made with snprintf: GCC 12 warns falsely (-Wrestrict) about chains of string '+'.
std::string text(const char* pattern, int i) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, i);
    return buffer;
}

trovel::LedgerEntry row(int i) {
    trovel::LedgerEntry e;
    e.account = "demo";
    e.source = text("/home/user/Pictures/2026/trip/IMG_%d.jpg", i);
    e.imageId = 1000000000ull + static_cast<uint64_t>(i);
    e.imageKey = text("k%d", i);
    e.url = text("https://demo.smugmug.com/Travel/Coast/i-%d", i);
    e.albumId = 2001;
    e.md5 = "0123456789abcdef0123456789abcdef";
    e.size = 4 << 20;
    e.fileName = text("IMG_%d.jpg", i);
    return e;
}

void LookupAndRecord(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "ledger-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path folder = pattern;
    {
        auto ledger = trovel::UploadLedger::open(folder / "Uploads.sqlite", {});
        for (int i = 0; i < rows; ++i) ledger->record(row(i));
        int next = rows;
        for (auto _ : state) {
            // A photo of the run: is it known, then its accepted upload recorded.
            auto known = ledger->find("demo", row(next % (rows + 1)).source);
            benchmark::DoNotOptimize(known);
            ledger->record(row(next++));
        }
    }
    state.counters["rows"] = rows;
    fs::remove_all(folder);
}
BENCHMARK(LookupAndRecord)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
