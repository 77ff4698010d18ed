// The process's installed alert presenter.
#include "platform/ui/alert_presenter.h"

#include <mutex>

namespace trovel {
namespace {

// Keeps the one presenter of the process behind a mutex. Callers receive their own shared_ptr, so
// a presenter fetched before a swap lives until its last user drops it.
std::mutex g_presenterMutex;
std::shared_ptr<AlertPresenter> g_presenter;

}  // namespace

std::shared_ptr<AlertPresenter> AlertPresenter::installed() {
    std::lock_guard lock(g_presenterMutex);
    return g_presenter;
}

std::shared_ptr<AlertPresenter> AlertPresenter::install(std::shared_ptr<AlertPresenter> presenter) {
    std::lock_guard lock(g_presenterMutex);
    std::swap(g_presenter, presenter);
    return presenter;
}

}  // namespace trovel
