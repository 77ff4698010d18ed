// Which page the browser opens after an export: the gallery this export went to, not whatever
// photo happens to come first among the records (one that failed, or one sent by an earlier
// export to another gallery).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/smugmug_session.h"
#include "upload/image_object.h"

namespace trovel {

// The page of the gallery of the first photo, in the records' order, that this run left on the
// service (uploaded, replaced, skipped as already there, or its details updated): the gallery's
// own address when the session has it (the heavy gallery list names it), else that photo's
// page, which shows the photo in that gallery.
// Empty when the run left no photo there.
std::string exportPageToOpen(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                             const ZTSmugmugSession& session);
// Opens that page in the user's browser, when there is one.
void openExportPage(const std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records,
                    const ZTSmugmugSession& session);

}  // namespace trovel
