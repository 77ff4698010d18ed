// The offer and the choices of an interrupted run.
#include "app/run_book/resume.h"

#include <map>

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel {

std::optional<InterruptedExport> interruptedExportOf(const UploadLedger& ledger,
                                                     const std::string& account) {
    auto run = ledger.journal().interruptedRun(account);
    if (!run) return std::nullopt;
    InterruptedExport out;
    out.runId = run->runId;
    out.photos = run->toResume();
    out.prompt = out.photos.size() == 1
                     ? localized("Resume the interrupted export of 1 photo?")
                     : format(localized("Resume the interrupted export of %ld photos?"),
                              static_cast<long>(out.photos.size()));
    return out;
}

bool applyJournalChoices(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                         const InterruptedExport& run) {
    std::map<std::string, const JournalPhoto*> bySource;
    for (const auto& p : run.photos) bySource[p.source] = &p;
    bool any = false;
    for (const auto& record : records) {
        auto it = bySource.find(record->imageUID());
        if (it == bySource.end() || !record->smugMugImage()) {
            record->setShouldExport(false);
            continue;
        }
        const JournalPhoto& p = *it->second;
        record->setShouldExport(true);
        record->smugMugImage()->setAlbumId(p.albumId);
        // Replacing needs a copy to replace: the ledger gave the id when there is one.
        record->setReplaceExisting(p.replaceExisting && record->smugMugImage()->imageId() != 0);
        record->setUpdateMethodOnReplace(p.updateMethod);
        // A failure worth another try may have been a lost answer too.
        record->setMayBeOnService(needsLookUp(p.state) || p.state == JournalState::Retry);
        any = true;
    }
    return any;
}

}  // namespace trovel
