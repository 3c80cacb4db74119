#pragma once
#include <QDateTime>
#include <functional>

// The one source of "now", so tests can fix time.
class Clock {
public:
    static QDateTime now();
    static qint64 nowMs() { return now().toMSecsSinceEpoch(); }
    static void setNow(std::function<QDateTime()> source); // empty function restores the system clock
};
