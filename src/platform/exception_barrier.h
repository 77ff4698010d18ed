// The barrier every task, operation and observer runs behind: an exception is logged at warn
// level as "Unexpected Exception " with its text and goes no further.
#pragma once

#include <exception>

#include "platform/log.h"

namespace trovel {

template <typename F>
void runGuarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
    } catch (...) {
        TROVEL_LOG_WARN("Unexpected Exception %@", "(not a std::exception)");
    }
}

}  // namespace trovel
