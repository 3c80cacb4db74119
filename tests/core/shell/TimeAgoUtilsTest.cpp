/*
 * Checks how the age of a timestamp is put into words in English and Chinese. A table of ages in
 * seconds drives one parameterised test, which fixes the clock, works out the timestamp and
 * formats it once per language. Two plain tests cover the initialised flag and ages that fall
 * between whole seconds.
 */
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/shell/TimeAgoUtils.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    double secondsAgo;
    const char* en;
    const char* zh;
};

// Rows sit close to the points where the wording changes: 44 s is still a moment, 45 s a minute,
// 90 s already 2 minutes. Counts are rounded, not cut: 1000 days are about 2.74 years and read as
// 3.
const Case kCases[] = {
    {0, "a moment ago", "少于一分钟 前"},
    {44, "a moment ago", "少于一分钟 前"},
    {-3600, "a moment ago", "少于一分钟 前"}, // the future
    {45, "a minute ago", "约1分钟 前"},
    {89, "a minute ago", "约1分钟 前"},
    {90, "2 minutes ago", "2 分 前"},
    {5 * 60, "5 minutes ago", "5 分 前"},
    {44 * 60 + 59, "45 minutes ago", "45 分 前"},
    {45 * 60, "about an hour ago", "约1小时 前"},
    {89 * 60, "about an hour ago", "约1小时 前"},
    {90 * 60, "2 hours ago", "约 2 小时 前"},
    {3 * 3600, "3 hours ago", "约 3 小时 前"},
    {24 * 3600, "a day ago", "约1天 前"},
    {47 * 3600, "a day ago", "约1天 前"},
    {48 * 3600, "2 days ago", "约 2 日 前"},
    {29 * 86400, "29 days ago", "约 29 日 前"},
    {30 * 86400, "about a month ago", "约1个月 前"},
    {59 * 86400, "about a month ago", "约1个月 前"},
    {60 * 86400, "2 months ago", "约 2 月 前"},
    {364 * 86400, "12 months ago", "约 12 月 前"},
    {365 * 86400, "about a year ago", "约1年 前"},
    {400 * 86400, "about a year ago", "约1年 前"},
    {730 * 86400, "2 years ago", "约 2 年 前"},
    {1000 * 86400, "3 years ago", "约 3 年 前"},
};

class TimeAgoTable : public ::testing::TestWithParam<Case> {};
}

TEST_P(TimeAgoTable, FormatsInBothLanguages)
{
    const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00.000", Qt::ISODateWithMs);
    Clock::setNow([now] { return now; });
    const Case& c = GetParam();
    // The age is subtracted, so the row with -3600 gives a time one hour after now.
    const QDateTime when = now.addMSecs(qint64(-c.secondsAgo * 1000));

    UiLanguage::setChinese(false);
    EXPECT_EQ(TimeAgoUtils::getCurrentLocale(), "en");
    EXPECT_EQ(TimeAgoUtils::format(when), QString::fromUtf8(c.en));
    UiLanguage::setChinese(true);
    EXPECT_EQ(TimeAgoUtils::getCurrentLocale(), "zh_CN");
    EXPECT_EQ(TimeAgoUtils::format(when), QString::fromUtf8(c.zh));
}

INSTANTIATE_TEST_SUITE_P(All, TimeAgoTable, ::testing::ValuesIn(kCases));

TEST(TimeAgoUtils, FormatRegistersTheMessageSetsOnce)
{
    // Holds as long as no earlier format call has left the flag set.
    EXPECT_FALSE(TimeAgoUtils::isInitialized());
    TimeAgoUtils::format(Clock::now());
    EXPECT_TRUE(TimeAgoUtils::isInitialized());
}

TEST(TimeAgoUtils, MillisecondsBelowTheSecondCount)
{
    const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00.000", Qt::ISODateWithMs);
    // 89.999 s is still below 90 s.
    EXPECT_EQ(TimeAgoUtils::formatAt(now.addMSecs(-89999), now, false), "a minute ago");
    EXPECT_EQ(TimeAgoUtils::formatAt(now.addMSecs(-90000), now, false), "2 minutes ago");
}
