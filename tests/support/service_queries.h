// Questions tests put to the service through the client, for what the emulator's state does
// not show.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/request_method_helper.h"
#include "api/smugmug_session.h"

namespace trovel::testing {

// Whether the service lists the gallery as protected by a password (the emulator's state keeps
// passwords to itself).
inline bool galleryPassworded(const std::shared_ptr<ZTSmugmugSession>& session,
                              const std::string& title) {
    ZTSmugMugRequestMethodHelper helper(session);
    auto response = helper.makeSynchronousRequest("smugmug.albums.get", {{"Heavy", "1"}});
    EXPECT_TRUE(response && response->isOk());
    if (!response) return false;
    for (const auto& g : response->objectForKey("Albums"))
        if (g["Title"] == title) return g.value("Passworded", false);
    ADD_FAILURE() << "no gallery " << title;
    return false;
}

}  // namespace trovel::testing
