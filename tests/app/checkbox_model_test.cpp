// The checkbox model both the sheets and the window bind: a click and a state set by a widget
// are refused alike while the box is disabled or hidden, and only an accepted change runs the
// action.
#include <gtest/gtest.h>

#include "platform/ui/sheet_models.h"

namespace trovel::ui {
namespace {

struct Case {
    const char* name;
    bool enabled, hidden;
    bool accepted;
};

TEST(CheckboxModelTest, UserChangesAreRefusedWhileDisabledOrHidden) {
    const Case cases[] = {
        {"shown and enabled", true, false, true},
        {"disabled", false, false, false},
        {"hidden", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckboxModel box;
        int actions = 0;
        box.action = [&] { ++actions; };
        box.setEnabled(c.enabled);
        box.setHidden(c.hidden);

        EXPECT_EQ(box.userSetState(true), c.accepted);
        EXPECT_EQ(box.on(), c.accepted);
        // A widget reporting the state the box already has still counts as the user's act.
        EXPECT_EQ(box.userSetState(box.on()), c.accepted);
        EXPECT_EQ(box.performClick(), c.accepted);
        EXPECT_EQ(box.on(), false);
        EXPECT_EQ(actions, c.accepted ? 3 : 0);
    }
}

TEST(CheckboxModelTest, SetFromTheCoreRunsNoAction) {
    CheckboxModel box;
    int actions = 0, changes = 0;
    box.action = [&] { ++actions; };
    box.addObserver([&] { ++changes; });
    box.setOn(true);
    EXPECT_TRUE(box.on());
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace trovel::ui
