// The page the browser opens after an export.
#include "app/export_page.h"

#include "platform/browser.h"
#include "platform/log.h"

namespace trovel {

// Picks one address from the export's records, taken in order, and opens it in the browser. A
// record counts only if its outcome is one of the four listed and it has an image; its album's
// address is preferred to the image's own. When no record yields an address, the result is empty
// and nothing is opened.
std::string exportPageToOpen(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                             const ZTSmugmugSession& session) {
    for (const auto& record : records) {
        switch (record->outcome()) {
            case PhotoOutcome::Uploaded:
            case PhotoOutcome::Replaced:
            case PhotoOutcome::Skipped:
            case PhotoOutcome::MetadataUpdated:
                break;
            default:
                // Moves on to the next record, whereas the break above only leaves the switch.
                continue;
        }
        const auto& image = record->smugMugImage();
        if (!image) continue;
        if (auto album = session.albumForID(image->albumId())) {
            const auto& values = album->allValues();
            // The type is checked first because get<std::string>() throws on a value that is not a
            // string.
            if (auto it = values.find(SM_URL_KEY);
                it != values.end() && it->is_string() && !it->get<std::string>().empty())
                return it->get<std::string>();
        }
        if (!image->url().empty()) return image->url();
    }
    return {};
}

void openExportPage(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                    const ZTSmugmugSession& session) {
    if (auto page = exportPageToOpen(records, session); !page.empty()) {
        TROVEL_LOG_DEBUG("Open SmugMug URL %@", page);
        openUrlInBrowser(page);
    }
}

}  // namespace trovel
