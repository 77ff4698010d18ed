// The lock shared state takes where one thread may re-enter it (the progress, cancel and
// list locks): a recursive mutex, used with std::lock_guard or std::unique_lock.
#pragma once

#include <mutex>

namespace trovel {

using RecursiveLock = std::recursive_mutex;

}  // namespace trovel
