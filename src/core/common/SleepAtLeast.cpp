#include "core/common/SleepAtLeast.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

QCoro::Task<void> sleepAtLeast(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = duration.count(); left > 0; left = duration.count() - clock.elapsed()) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(int(left));
        co_await timer;
    }
}
