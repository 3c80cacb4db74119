/*
 * Spaces out the writes of a growing text with one single-shot timer: a change either writes at
 * once or arms the timer for the rest of the interval, and both paths end in the same firing step.
 */
#include "core/chat/StreamedReplyThrottle.h"

#include <algorithm>

int StreamedReplyThrottle::storeIntervalMs(qsizetype length)
{
    if (length <= kStoreSteadyChars) return kStoreIntervalMs;
    // 40000 characters give 250 * 40000 / 20000 = 500 ms; the cap is reached at 160000.
    return int(std::min<qint64>(kStoreMaxIntervalMs, qint64(kStoreIntervalMs) * length / kStoreSteadyChars));
}

int StreamedReplyThrottle::frameIntervalMs(qsizetype grown, qint64 overMs)
{
    // 300 characters in 50 ms compare as 300000 > 250000, so the slower rate applies; a zero or
    // negative time counts as 1 ms.
    return qint64(grown) * 1000 > qint64(kFloodCharsPerSecond) * std::max<qint64>(1, overMs) ? kFloodFrameIntervalMs : kFrameIntervalMs;
}

StreamedReplyThrottle::StreamedReplyThrottle(int intervalMs, std::function<void()> write)
    : write_(std::move(write)), intervalMs_(intervalMs)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
}

void StreamedReplyThrottle::changed()
{
    if (timer_.isActive()) return; // the pending write will take the newest text
    const qint64 since = sinceWrite_.isValid() ? sinceWrite_.elapsed() : intervalMs_;
    if (since >= intervalMs_) fire();
    else timer_.start(int(intervalMs_ - since));
}

void StreamedReplyThrottle::cancel() { timer_.stop(); }

void StreamedReplyThrottle::fire()
{
    timer_.stop();
    // Restarted before the callback, so the time the write takes counts towards the interval.
    sinceWrite_.start();
    ++writes_;
    write_();
}
