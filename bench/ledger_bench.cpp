// The upload ledger's own cost per photo (a lookup and a record) with an empty ledger and with
// 100,000 rows, on a real file: the figure the plan and each accepted upload pay.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    e.imageId = uint64_t{1000000000} + static_cast<uint64_t>(i);
    e.imageKey = text("k%d", i);
    e.url = text("https://demo.smugmug.com/Travel/Coast/i-%d", i);
    e.albumId = 2001;
    e.md5 = "0123456789abcdef0123456789abcdef";
    e.size = 4 << 20;
    e.fileName = text("IMG_%d.jpg", i);
    return e;
}

// A ledger of rows rows in a temporary folder of its own, removed at the end.
struct FilledLedger {
    fs::path folder;
    std::shared_ptr<trovel::UploadLedger> ledger;
    FilledLedger(benchmark::State& state, int rows) {
        std::string pattern = (fs::temp_directory_path() / "ledger-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            state.SkipWithError("no temporary folder");
            return;
        }
        folder = pattern;
        ledger = trovel::UploadLedger::open(path(), {});
        for (int i = 0; i < rows; ++i) ledger->record(row(i));
    }
    FilledLedger(const FilledLedger&) = delete;
    FilledLedger& operator=(const FilledLedger&) = delete;
    ~FilledLedger() {
        ledger.reset();
        if (!folder.empty()) fs::remove_all(folder);
    }
    fs::path path() const { return folder / "Uploads.sqlite"; }
};

void LookupAndRecord(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    FilledLedger filled(state, rows);
    if (!filled.ledger) return;
    int next = rows;
    for (auto _ : state) {
        // A photo of the run: is it known, then its accepted upload recorded.
        auto known = filled.ledger->find("demo", row(next % (rows + 1)).source, {.id = 2001});
        benchmark::DoNotOptimize(known);
        filled.ledger->record(row(next++));
    }
    state.counters["rows"] = rows;
}
BENCHMARK(LookupAndRecord)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Opening the ledger, as each run does once: the integrity check reads the file.
void Open(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    FilledLedger filled(state, rows);
    if (!filled.ledger) return;
    filled.ledger.reset();
    for (auto _ : state) {
        auto ledger = trovel::UploadLedger::open(filled.path(), {});
        benchmark::DoNotOptimize(ledger);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(Open)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

// What a run writes for each photo besides: its journal entry marked "sending" before the file
// goes, the row of the accepted upload, the journal entry marked "done".
void JournalAndRecord(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    FilledLedger filled(state, rows);
    if (!filled.ledger) return;
    auto& ledger = filled.ledger;
    std::vector<trovel::JournalPhoto> photos(100);
    for (int i = 0; i < 100; ++i) {
        photos[static_cast<size_t>(i)].position = i;
        photos[static_cast<size_t>(i)].source = row(rows + i).source;
    }
    auto run = ledger->journal().beginRun("demo", photos);
    int next = 0;
    for (auto _ : state) {
        int64_t position = next % 100;
        ledger->journal().setPhotoState(*run, position, trovel::JournalState::Sending);
        ledger->record(row(rows + next++));
        ledger->journal().setPhotoState(*run, position, trovel::JournalState::Done);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(JournalAndRecord)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

// --fill LEDGER ACCOUNT ROWS GALLERY: adds ROWS rows of other photos of the account to a ledger
// (bench/ledger_run_bench makes its full ledger with it).
int fill(char** argv) {
    auto ledger = trovel::UploadLedger::open(argv[2], {});
    if (!ledger) return 1;
    const int rows = std::stoi(argv[4]);
    const uint64_t gallery = std::stoull(argv[5]);
    for (int i = 0; i < rows; ++i) {
        trovel::LedgerEntry e = row(i);
        e.account = argv[3];
        e.albumId = gallery;
        e.sourceMd5 = "fedcba9876543210fedcba9876543210";
        if (!ledger->record(e)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--fill") return fill(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
