#pragma once
#include <QDateTime>
#include <QString>

// Short relative times ("5 minutes ago", "约 3 小时 前") in the UI language.
class TimeAgoUtils {
public:
    // Registers the English and Chinese message sets; once per process.
    static void initialize();
    // The relative text for a moment in the past (a future moment reads as "a moment ago").
    static QString format(const QDateTime& when);
    // "zh_CN" when the UI language is Chinese, else "en".
    static QString getCurrentLocale();
    // Same as format, with an explicit "now" and message set; what format uses.
    static QString formatAt(const QDateTime& when, const QDateTime& now, bool chinese);
    static bool isInitialized();
};
