// The listener of each thread's waits.
#include "api/service_wait.h"

#include <utility>

namespace trovel {
namespace {

// Keeps one listener per thread, which each ListenForServiceWaits swaps in and later restores, so
// nested listeners must end in reverse order of their creation.
thread_local ServiceWaitListener current;

}  // namespace

ListenForServiceWaits::ListenForServiceWaits(ServiceWaitListener listener)
    : previous_(std::exchange(current, std::move(listener))) {}

ListenForServiceWaits::~ListenForServiceWaits() {
    current = std::move(previous_);
}

void announceServiceWait(long seconds) {
    if (current) current(seconds);
}

}  // namespace trovel
