// A wait SmugMug asked for (a 429 with Retry-After) is heard by whoever listens on the thread
// that waits. An upload operation listens while it runs, so that the run's progress says why
// nothing moves whichever of its calls was told to wait: the upload or an API call under it.
#pragma once

#include <functional>

namespace trovel {

using ServiceWaitListener = std::function<void(long seconds)>;

// Listens on this thread for as long as it lives; the listener before it listens again after.
class ListenForServiceWaits {
public:
    explicit ListenForServiceWaits(ServiceWaitListener listener);
    ~ListenForServiceWaits();
    ListenForServiceWaits(const ListenForServiceWaits&) = delete;
    ListenForServiceWaits& operator=(const ListenForServiceWaits&) = delete;

private:
    ServiceWaitListener previous_;
};

// Tells this thread's listener, if it has one, that a wait of `seconds` begins.
void announceServiceWait(long seconds);

}  // namespace trovel
