#pragma once
// How often a reply that arrives in pieces is written: into the store at most once per
// `storeIntervalMs(length)` and onto the screen at most once per frame, always with the newest
// text, while the reply's final write (or its rollback) stays the caller's. Both engines stream
// through it, so a kill in the middle of a reply loses at most the text of the last interval.
// Each store writes the whole text, so past `kStoreSteadyChars` the interval grows with the
// text: the stores of a long reply keep a constant share of its time, and what they write in
// all grows with its length rather than with its square, up to `kStoreMaxIntervalMs`.
//
// The first change is written at once; a change inside an interval is written when the
// interval ends, even if no further piece arrives (a stalled stream still gets its text
// stored). `cancel()` (or destruction) drops what is pending: call it before the final write,
// so no late intermediate write can replace the final text.
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

class StreamedReplyThrottle {
public:
    static constexpr int kStoreIntervalMs = 250;
    static constexpr int kStoreSteadyChars = 20000;
    static constexpr int kStoreMaxIntervalMs = 2000;
    // As often as the chat screen shows a growing text. Each update hands the screen the whole
    // text to keep, so the next piece appended copies it: more updates than the screen shows
    // cost a copy of a long reply each and show nothing more.
    static constexpr int kFrameIntervalMs = 50;
    // A reply that comes faster than this is far past reading: each update brings lines by
    // the screenful, and most of an update's cost is drawing a new screen that nobody reads.
    // It is shown at half the rate until it slows down again.
    static constexpr int kFloodCharsPerSecond = 5000;
    static constexpr int kFloodFrameIntervalMs = 100;
    static int storeIntervalMs(qsizetype length);
    // The interval to the next update of the screen, when `grown` characters came in the
    // `overMs` between the last two.
    static int frameIntervalMs(qsizetype grown, qint64 overMs);

    StreamedReplyThrottle(int intervalMs, std::function<void()> write);
    StreamedReplyThrottle(const StreamedReplyThrottle&) = delete;
    StreamedReplyThrottle& operator=(const StreamedReplyThrottle&) = delete;

    // The text changed: write now if the interval since the last write is over, else once it is.
    void changed();
    // From the next write on; a write already waiting keeps its time.
    void setInterval(int ms) { intervalMs_ = ms; }
    void cancel();
    bool pending() const { return timer_.isActive(); }
    int writes() const { return writes_; }

private:
    void fire();

    std::function<void()> write_;
    QTimer timer_;
    QElapsedTimer sinceWrite_;
    int intervalMs_;
    int writes_ = 0;
};
