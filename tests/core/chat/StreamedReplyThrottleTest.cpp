#include "core/chat/StreamedReplyThrottle.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {
constexpr int kInterval = 60;

void turnFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}

// The first change is written at once, the changes within an interval once when it ends
// (with nothing more arriving), and what was pending when the caller cancels, or lets the
// throttle go, is never written.
TEST(StreamedReplyThrottle, WritesAtOnceThenOncePerIntervalAndDropsWhatIsCancelled)
{
    struct Case {
        const char* name;
        int changes;   // in one burst
        int end;       // 0: wait, 1: cancel, 2: destroy, right after the burst
        int writes;    // after the burst and two intervals
    };
    const Case cases[] = {
        {"one change", 1, 0, 1},
        {"a burst: at once and when the interval ends", 10, 0, 2},
        {"a burst cancelled", 10, 1, 1},
        {"a burst whose throttle goes", 10, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int written = 0;
        QString value, seen;
        QElapsedTimer clock;
        std::vector<qint64> at;
        auto throttle = std::make_unique<StreamedReplyThrottle>(kInterval, [&] {
            ++written;
            seen = value;
            at.push_back(clock.elapsed());
        });
        clock.start();
        for (int i = 0; i < c.changes; ++i) {
            value = QString::number(i);
            throttle->changed();
        }
        EXPECT_EQ(written, 1) << "the first change, at once";
        EXPECT_EQ(throttle->pending(), c.changes > 1);
        if (c.end == 1) throttle->cancel();
        if (c.end == 2) throttle.reset();
        turnFor(3 * kInterval);
        EXPECT_EQ(written, c.writes);
        if (c.writes == 2) {
            EXPECT_EQ(seen, QString::number(c.changes - 1)) << "the newest value";
            EXPECT_GE(at[1] - at[0], kInterval - 1);
        }
    }
}

// Changes that keep coming are written once per interval, not once per change.
TEST(StreamedReplyThrottle, ASteadyStreamIsWrittenOncePerInterval)
{
    int written = 0;
    StreamedReplyThrottle throttle(kInterval, [&] { ++written; });
    QElapsedTimer clock;
    clock.start();
    int changes = 0;
    while (clock.elapsed() < 10 * kInterval) {
        throttle.changed();
        ++changes;
        turnFor(2);
    }
    throttle.cancel();
    const qint64 elapsed = clock.elapsed();
    EXPECT_GT(changes, 3 * written);
    EXPECT_GE(written, 2) << "an interval's change is written while changes go on";
    EXPECT_LE(written, 1 + elapsed / kInterval);
}

// Each store writes the whole reply. A reply streamed at a steady pace is stored every
// storeIntervalMs(length): what those stores write in all must grow with the reply's length,
// not with its square, while no interval (what a kill can lose) passes the bound.
TEST(StreamedReplyThrottle, TheStoresOfALongReplyWriteInProportionToItsLength)
{
    const double charsPerMs = 15; // a fast model
    auto written = [&](qint64 length) {
        qint64 total = 0;
        double at = 0;
        for (;;) {
            const qint64 now = qint64(at * charsPerMs);
            if (now >= length) return total;
            total += now;
            const int interval = StreamedReplyThrottle::storeIntervalMs(now);
            EXPECT_GE(interval, StreamedReplyThrottle::kStoreIntervalMs);
            EXPECT_LE(interval, StreamedReplyThrottle::kStoreMaxIntervalMs);
            at += interval;
        }
    };
    const qint64 steady = StreamedReplyThrottle::kStoreSteadyChars;
    // Below the steady length the interval is the plain one: short replies lose no more.
    EXPECT_EQ(StreamedReplyThrottle::storeIntervalMs(steady), StreamedReplyThrottle::kStoreIntervalMs);
    const qint64 atSteady = written(steady);
    for (qint64 length : {2 * steady, 5 * steady, 8 * steady}) {
        SCOPED_TRACE(length);
        // A fixed interval writes about (length / steady)^2 times as much as up to `steady`.
        EXPECT_LE(double(written(length)), 2.5 * double(atSteady) * double(length) / double(steady));
    }
}

// Past the steady length the interval grows in proportion to the length, never by a leap to its
// bound: a kill just past 20,000 characters loses about a quarter second, not two.
TEST(StreamedReplyThrottle, TheStoreIntervalGrowsWithTheLengthUpToItsBound)
{
    const qint64 steady = StreamedReplyThrottle::kStoreSteadyChars;
    const struct {
        qint64 length;
        int ms;
    } cases[] = {{0, 250}, {steady, 250}, {steady + 1, 250}, {steady + steady / 10, 275}, {2 * steady, 500},
                 {5 * steady, 1250}, {8 * steady, 2000}, {9 * steady, 2000}, {1000 * steady, 2000}};
    for (const auto& c : cases) EXPECT_EQ(StreamedReplyThrottle::storeIntervalMs(c.length), c.ms) << c.length;
    int last = 0;
    for (qint64 n = 0; n <= 10 * steady; n += 997) {
        const int ms = StreamedReplyThrottle::storeIntervalMs(n);
        EXPECT_GE(ms, last) << n;
        last = ms;
    }
}

// The pace between the last two updates of the screen sets the next: at a reader's or a
// model's pace every frame, past the flood's pace half as often.
TEST(StreamedReplyThrottle, TheFrameIntervalFollowsThePaceOfTheText)
{
    using T = StreamedReplyThrottle;
    struct Case {
        const char* name;
        qsizetype grown;
        qint64 overMs;
        int interval;
    };
    const Case cases[] = {
        {"nothing new", 0, 50, T::kFrameIntervalMs},
        {"a fast model: 100 characters in a frame", 100, 50, T::kFrameIntervalMs},
        {"just at the flood's pace", T::kFloodCharsPerSecond / 20, 50, T::kFrameIntervalMs},
        {"just past it", T::kFloodCharsPerSecond / 20 + 1, 50, T::kFloodFrameIntervalMs},
        {"a flood over the longer interval", 1500, 100, T::kFloodFrameIntervalMs},
        {"the flood is over", 300, 100, T::kFrameIntervalMs},
    };
    for (const Case& c : cases) EXPECT_EQ(T::frameIntervalMs(c.grown, c.overMs), c.interval) << c.name;
}
