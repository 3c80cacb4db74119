#include "core/shell/TimeAgoUtils.h"

#include "core/common/Clock.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

#include <cmath>

namespace {
struct Messages {
    const char* lessThanOneMinute;
    const char* aboutAMinute;
    const char* minutesPrefix;
    const char* minutesSuffix;
    const char* aboutAnHour;
    const char* hoursPrefix;
    const char* hoursSuffix;
    const char* aDay;
    const char* daysPrefix;
    const char* daysSuffix;
    const char* aboutAMonth;
    const char* monthsPrefix;
    const char* monthsSuffix;
    const char* aboutAYear;
    const char* yearsPrefix;
    const char* yearsSuffix;
    const char* suffixAgo;
};

const Messages kEnglish{"a moment", "a minute", "", " minutes", "about an hour", "", " hours",
                        "a day", "", " days", "about a month", "", " months", "about a year",
                        "", " years", "ago"};
const Messages kChinese{"少于一分钟", "约1分钟", "", " 分", "约1小时", "约 ", " 小时", "约1天",
                        "约 ", " 日", "约1个月", "约 ", " 月", "约1年", "约 ", " 年", "前"};

bool gRegistered = false;
const bool kResetRegistered = [] {
    TestReset::add([] { gRegistered = false; });
    return true;
}();

QString counted(const char* prefix, double n, const char* suffix)
{
    // std::round rounds halves away from zero, as the texts expect.
    return QString::fromUtf8(prefix) + QString::number(static_cast<long long>(std::round(n)))
        + QString::fromUtf8(suffix);
}
}

void TimeAgoUtils::initialize()
{
    (void)kResetRegistered;
    if (!gRegistered) gRegistered = true;
}

bool TimeAgoUtils::isInitialized() { return gRegistered; }

QString TimeAgoUtils::getCurrentLocale()
{
    return UiLanguage::isChinese() ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

QString TimeAgoUtils::format(const QDateTime& when)
{
    initialize();
    return formatAt(when, Clock::now(), getCurrentLocale() == QLatin1String("zh_CN"));
}

QString TimeAgoUtils::formatAt(const QDateTime& when, const QDateTime& now, bool chinese)
{
    const Messages& m = chinese ? kChinese : kEnglish;
    const double s = double(now.toMSecsSinceEpoch() - when.toMSecsSinceEpoch()) / 1000.0;
    const double minutes = s / 60.0;
    const double hours = minutes / 60.0;
    const double days = hours / 24.0;
    const double months = days / 30.0;
    const double years = days / 365.0;

    QString text;
    if (s < 45) text = QString::fromUtf8(m.lessThanOneMinute);
    else if (s < 90) text = QString::fromUtf8(m.aboutAMinute);
    else if (minutes < 45) text = counted(m.minutesPrefix, minutes, m.minutesSuffix);
    else if (minutes < 90) text = QString::fromUtf8(m.aboutAnHour);
    else if (hours < 24) text = counted(m.hoursPrefix, hours, m.hoursSuffix);
    else if (hours < 48) text = QString::fromUtf8(m.aDay);
    else if (days < 30) text = counted(m.daysPrefix, days, m.daysSuffix);
    else if (days < 60) text = QString::fromUtf8(m.aboutAMonth);
    else if (days < 365) text = counted(m.monthsPrefix, months, m.monthsSuffix);
    else if (years < 2) text = QString::fromUtf8(m.aboutAYear);
    else text = counted(m.yearsPrefix, years, m.yearsSuffix);
    return text + QLatin1Char(' ') + QString::fromUtf8(m.suffixAgo);
}
