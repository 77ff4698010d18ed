// The command line's export run.
#include "export_run.h"

#include <signal.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "upload/error_store.h"

namespace trovel::cli {
namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
    g_interrupted = true;
}

}  // namespace

ExportOutcome runExport(CoordinatorRun& run, host::LocalFilesHost& host, bool showProgress) {
    ExportOutcome outcome;
    auto& c = run.controller();
    ControllerExporter exporter(c);
    host.setExporter(&exporter);
    int64_t marked = 0;
    for (const auto& record : c.imageDetails())
        if (record->shouldExport()) ++marked;

    std::shared_ptr<ZTTrovelErrorStore> errors;
    c.sheetRegistry.addAction(sheets::errorList, [&](std::shared_ptr<ZTTrovelErrorStore> store) {
        errors = std::move(store);
        c.finished();  // the list is printed below; closing it ends the run
    });
    run.alerts().lastAlert.reset();
    c.startExport();
    if (!c.exporting()) {
        std::string why = run.alerts().lastAlert ? run.alerts().lastAlert->messageText
                                                 : localized("the export did not start");
        throw CliError(why);
    }
    outcome.started = true;

    struct sigaction action {
    }, previous{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    g_interrupted = false;
    sigaction(SIGINT, &action, &previous);
    sigaction(SIGTERM, &action, nullptr);

    ProgressBar bar(marked);
    bool cancelRequested = false;
    run.runUntil(
        [&] {
            if (g_interrupted && !cancelRequested) {
                cancelRequested = true;
                std::cerr << "\n" << localized("Cancelling...") << "\n";
                c.cancelExport();
            }
            auto manager = c.uploadManager();
            if (showProgress && manager) bar.update(c.progressSnapshot(), manager->uploadCount());
            // The run ends once its book is closed (completeRun), after a cancel too: the
            // photo in flight is accounted for before anything is printed.
            if (cancelRequested) return !c.exporting() || !manager;
            return c.progressClosed() && !c.exporting();
        },
        std::chrono::hours(24));
    if (showProgress) bar.finish();
    sigaction(SIGINT, &previous, nullptr);
    signal(SIGTERM, SIG_DFL);
    // The export thread may still hand a photo to the main thread (a failure it lists): the
    // main loop keeps running until that thread has returned, so neither waits for the other.
    std::atomic<bool> exportReturned{false};
    std::thread waiter([&] {
        host.waitForExport();
        exportReturned = true;
    });
    run.runUntil([&] { return exportReturned.load(); }, std::chrono::minutes(5));
    waiter.join();
    host.setExporter(nullptr);
    // A cancelled run still tidies up on the main queue.
    run.runUntil([] { return false; }, std::chrono::milliseconds(50));

    auto manager = c.uploadManager();
    outcome.cancelled = cancelRequested;
    outcome.verified = c.lastRunVerified();
    if (manager && !errors) errors = manager->errorList();
    // Every count, line and the status from the run book's one state per photo.
    const RunBook& book = c.runBook();
    RunTally tally = book.tally();
    outcome.total = tally.total;
    outcome.uploaded = tally.stored;
    outcome.updated = tally.updated;
    outcome.skipped = tally.skipped;
    outcome.failed = tally.failed;
    outcome.unconfirmed = tally.unconfirmed;
    outcome.status = book.exitStatus(cancelRequested);
    outcome.unrecorded = book.unrecordedNotice();
    outcome.stoppedAnswering = book.stopped();
    for (const auto& record : c.notSent()) {
        auto photo = book.photo(*record);
        std::string reason = photo ? photo->reason : std::string();
        outcome.notSent.push_back(reason.empty() ? record->versionName()
                                                 : format("%@: %@", record->versionName(), reason));
    }
    if (errors)
        for (const auto& e : errors->errors()) {
            const auto& record = e->imageDetails();
            auto photo = record ? book.photo(*record) : std::nullopt;
            std::string line = format("%@: %@", record ? record->versionName() : std::string("?"),
                                      e->errorMessage());
            if (photo && photo->state == PhotoState::Unconfirmed)
                outcome.unconfirmedPhotos.push_back(line);
            else
                outcome.failures.push_back(line);
        }
    return outcome;
}

}  // namespace trovel::cli
