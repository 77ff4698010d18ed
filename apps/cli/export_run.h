// One export run from the command line: the host's export thread, the progress bar, Ctrl-C
// as cancel, and the run's outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator_run.h"
#include "host/local_files_host.h"
#include "platform/export_protocols.h"

namespace trovel::cli {

// The host's view of the exporter: the host's export button and its export thread reach the
// controller through this.
class ControllerExporter : public host::HostedExporter {
public:
    explicit ControllerExporter(ZTTroveliPhotoController& controller) : controller_(controller) {}
    std::string getDestinationPath() override { return controller_.getDestinationPath(); }
    void startExport(const std::string& path) override { controller_.startExport(path); }
    void performExport(const std::string& path) override { controller_.performExport(path); }
    ExportProgress* progress() override { return controller_.progress(); }
    void lockProgress() override { controller_.lockProgress(); }
    void unlockProgress() override { controller_.unlockProgress(); }

private:
    ZTTroveliPhotoController& controller_;
};

struct ExportOutcome {
    bool started = false;
    bool cancelled = false;
    bool verified = false;  // the closing check ran over every gallery the run touched
    int64_t uploaded = 0, updated = 0, skipped = 0, failed = 0, unconfirmed = 0, total = 0;
    std::vector<std::string> failures;           // "photo: error-list text"
    std::vector<std::string> unconfirmedPhotos;  // "photo: why"
    // The run's own status (0, 1, or 130 after a cancel), from the run book.
    int status = 0;
    std::optional<std::string> unrecorded;  // "N uploads could not be recorded; ..."
    // After a cancel or a stop: the photos the run was started for that it never sent
    // ("photo", or "photo: why").
    std::vector<std::string> notSent;
    bool stoppedAnswering = false;  // the run stopped because SmugMug stopped answering
};

// Starts the export of the records marked for it to the current gallery and runs the main
// loop until the run has finished (or was cancelled by Ctrl-C). Prints the progress bar.
ExportOutcome runExport(CoordinatorRun& run, host::LocalFilesHost& host, bool showProgress);

}  // namespace trovel::cli
