/*
 * Checks the opacity steps of the floating ball and the change signal of its shared controller.
 */
#include "core/shell/FloatingBallController.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    double alpha, fill, next;
};
class BallAlphaTable : public ::testing::TestWithParam<Case> {};
}

TEST_P(BallAlphaTable, FillAndNextStep)
{
    const Case& c = GetParam();
    EXPECT_DOUBLE_EQ(FloatingBallController::fillAlpha(c.alpha), c.fill) << c.alpha;
    EXPECT_DOUBLE_EQ(FloatingBallController::nextAlpha(c.alpha), c.next) << c.alpha;
}

// A value first snaps to the nearest of 1.0, 0.8, 0.6, 0.4 and 0.2. So 0.58 counts as 0.6 and goes
// on to 0.4. At 0.2 the next step wraps to 1.0 while the fill stays at 0.2.
INSTANTIATE_TEST_SUITE_P(All, BallAlphaTable, ::testing::Values(
    Case{0.3, 0.2, 1.0}, // the default: nearest step 0.2 in double arithmetic
    Case{1.0, 0.8, 0.8}, Case{0.8, 0.6, 0.6}, Case{0.6, 0.4, 0.4}, Case{0.4, 0.2, 0.2},
    Case{0.2, 0.2, 1.0}, Case{0.58, 0.4, 0.4}, Case{0.0, 0.2, 1.0}, Case{0.9, 0.8, 0.8} /* a tie: the earlier step wins */));

TEST(FloatingBallController, NotifiesOnlyOnChange)
{
    auto& c = FloatingBallController::instance();
    int count = 0;
    QObject::connect(&c, &FloatingBallController::changed, [&] { ++count; });
    // Relies on the controller starting disabled and closed.
    c.setEnabled(false);
    c.setPanelOpen(false);
    EXPECT_EQ(count, 0);
    c.setEnabled(true);
    c.setEnabled(true);
    c.setPanelOpen(true);
    EXPECT_EQ(count, 2);
}
