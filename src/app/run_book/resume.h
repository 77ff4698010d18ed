// Resuming an interrupted run: the account's latest run that stopped before every photo was
// accounted for, offered with its prompt, and its per-photo choices given back to the records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/upload_ledger.h"
#include "upload/image_object.h"

namespace trovel {

struct InterruptedExport {
    int64_t runId = 0;
    std::vector<JournalPhoto> photos;  // the ones not yet accounted for, in run order
    std::string prompt;                // "Resume the interrupted export of N photos?"
};

// The account's run that was killed, crashed, lost the network or was cancelled.
std::optional<InterruptedExport> interruptedExportOf(const UploadLedger& ledger,
                                                     const std::string& account);

// Gives each record of the run its gallery and choices from the journal, marks those whose
// upload may have reached the service for a look-up before they are sent, and leaves the
// others out. False when none of the records is one of its photos.
bool applyJournalChoices(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                         const InterruptedExport& run);

}  // namespace trovel
