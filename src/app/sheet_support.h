// What the sheet controllers share: errors shown as alerts, and service calls run on a queue
// with their results handed back to the main thread, so that no sheet freezes its window.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/error.h"
#include "platform/exception_barrier.h"
#include "platform/main_queue.h"
#include "platform/operation_queue.h"

namespace trovel {

// Shows an alert built from the error (its description, the service's message as detail) and
// calls then once it is dismissed. Without a presenter the error is logged and then runs at
// once. An empty error shows nothing.
void presentErrorAlert(const Error& error, std::function<void()> then = {});

// Runs work on the queue and done(result) on the main thread afterwards, keeping the owner
// alive until both have run. An exception from work is logged and done hears a
// default-made result (a failure: null, false, empty).
template <typename Owner, typename Work, typename Done>
void runInBackground(OperationQueue& queue, std::shared_ptr<Owner> owner, Work work, Done done) {
    using Result = std::decay_t<decltype(work())>;
    queue.addOperationWithBlock([owner, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>();
        runGuarded([&] { *result = work(); });
        MainQueue::main().async([owner, result, done = std::move(done)]() mutable {
            runGuarded([&] { done(std::move(*result)); });
        });
    });
}

}  // namespace trovel
