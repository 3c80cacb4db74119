#include "core/common/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, CanBeFixedAndRestored)
{
    const QDateTime fixed(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    Clock::setNow([fixed] { return fixed; });
    EXPECT_EQ(Clock::now(), fixed);
    EXPECT_EQ(Clock::nowMs(), fixed.toMSecsSinceEpoch());
    Clock::setNow({});
    EXPECT_GT(Clock::now().date().year(), 2024);
}
