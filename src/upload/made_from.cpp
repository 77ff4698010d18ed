// What a copy is made from, and the one comparison the plan and the upload share.
#include "upload/made_from.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "settings/preferences.h"
#include "upload/image_object.h"

namespace trovel {

RenderSettings RenderSettings::current() {
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    ExportSize box = prefs->exportSize();
    return RenderSettings{.boxWidth = box.width,
                          .boxHeight = box.height,
                          .quality = prefs->exportQuality(),
                          .metadata = prefs->shouldExportMetaData(),
                          .originals = prefs->boolForKey(kTrovelSendOriginalsKey)};
}

std::string renderOf(const ZTSmugMugImageObject& record, const RenderSettings& settings) {
    if (record.isMovie()) return {};
    PixelSize pixels = record.size();
    // The size the render comes out at, not the box: a larger box for a photo that fitted the
    // old one makes the same render.
    double scale = 1.0;
    if (pixels.width > 0 && pixels.height > 0 && settings.boxWidth > 0 && settings.boxHeight > 0)
        scale =
            std::min({1.0, settings.boxWidth / pixels.width, settings.boxHeight / pixels.height});
    long width = std::lround(pixels.width * scale), height = std::lround(pixels.height * scale);
    return format("%ldx%ld q%d%@%@", width, height, settings.quality,
                  settings.metadata ? " metadata" : "", settings.originals ? " originals" : "");
}

std::string madeFrom(const std::string& sourceMd5, const std::string& render) {
    if (sourceMd5.empty()) return {};
    return render.empty() ? sourceMd5 : sourceMd5 + " " + render;
}

std::string serviceCopyMadeFrom(const std::string& recordedMadeFrom, const std::string& acceptedMd5,
                                bool isMovie) {
    return recordedMadeFrom.empty() && isMovie ? acceptedMd5 : recordedMadeFrom;
}

bool sameAsServiceCopy(const std::string& madeFromNow, const std::string& serviceCopy) {
    return !madeFromNow.empty() && madeFromNow == serviceCopy;
}

}  // namespace trovel
