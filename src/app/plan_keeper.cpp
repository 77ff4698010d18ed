// The kept plan and its refresh.
#include "app/plan_keeper.h"

#include <memory>
#include <utility>

#include "platform/localize.h"

namespace trovel {

void PlanKeeper::refresh(PlanDraft draft, OperationQueue& queue,
                         std::function<void(std::function<void()>)> onMain,
                         ui::TextFieldModel& label) {
    uint64_t generation = ++generation_;
    if (!draft.readsFiles()) {
        plan_ = finishPlan(std::move(draft));
        label.setText(plan_.summary());
        return;
    }
    // Photos sent before are compared by their files' checksums: for a large selection that is
    // gigabytes to read, which must not hold the window. Until the plan is in, the label says
    // so; a newer plan asked for meanwhile wins.
    label.setText(localized("Reading the photos to plan the export…"));
    queue.addOperationWithBlock(
        [this, &label, generation, onMain = std::move(onMain), draft = std::move(draft)]() mutable {
            auto plan = std::make_shared<ExportPlan>(finishPlan(std::move(draft)));
            onMain([this, &label, generation, plan] {
                if (generation != generation_) {
                    return;
                }
                plan_ = std::move(*plan);
                label.setText(plan_.summary());
            });
        });
}

std::optional<PlannedOutcome> PlanKeeper::outcomeForIndex(int64_t index) const {
    if (const PlannedPhoto* p = plan_.forIndex(index)) {
        return p->outcome;
    }
    return std::nullopt;
}

}  // namespace trovel
