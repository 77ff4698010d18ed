// The export's plan as the window shows it: worked out again on each change, off the main
// thread when files must be read for their checksums, a newer plan winning over one still
// being read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/export_plan.h"
#include "platform/operation_queue.h"
#include "platform/ui/control_models.h"

namespace trovel {

class PlanKeeper {
public:
    // Main thread: the plan finished from the draft, and its summary in label. When files
    // must be read, that is done on queue: the label says so meanwhile, and the plan and the
    // label are set through onMain (which keeps the keeper's owner alive) when it is done.
    void refresh(PlanDraft draft, OperationQueue& queue,
                 std::function<void(std::function<void()>)> onMain, ui::TextFieldModel& label);
    // Main thread.
    const ExportPlan& plan() const { return plan_; }
    std::optional<PlannedOutcome> outcomeForIndex(int64_t index) const;

private:
    ExportPlan plan_;
    uint64_t generation_ = 0;  // the latest refresh's number
};

}  // namespace trovel
