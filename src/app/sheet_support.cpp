// Error alerts of the sheets.
#include "app/sheet_support.h"

#include "api/trovel_errors.h"
#include "platform/localize.h"
#include "platform/log.h"
#include "platform/ui/alert_presenter.h"

namespace trovel {

// Turns an error into an alert whose dismissal, by whichever button, continues the caller's work.
// With an empty error or no presenter the continuation runs before this returns, so callers must
// be ready for it at either time.
void presentErrorAlert(const Error& error, std::function<void()> then) {
    if (!error) {
        if (then) then();
        return;
    }
    ErrorAlert content = errorAlertFor(error);
    auto presenter = AlertPresenter::installed();
    if (!presenter) {
        TROVEL_LOG_WARN("%@ %@", content.message, content.informativeText);
        if (then) then();
        return;
    }
    presenter->present({content.message, content.informativeText, {localized("OK")}},
                       [then = std::move(then)](int) {
                           if (then) then();
                       });
}

}  // namespace trovel
