#include "core/common/SignalWait.h"

#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <gtest/gtest.h>
#include <coroutine>
#include <exception>
#include <memory>

namespace {
class Bell : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void rang();
};

// Waits for the bell `rounds` times, counting each time it goes on.
QCoro::Task<void> listen(Bell* bell, int rounds, int* resumed)
{
    SignalWaker waker;
    waker.watch(bell, &Bell::rang);
    for (int i = 0; i < rounds; ++i) {
        co_await waker.next();
        ++*resumed;
    }
}

QCoro::Task<bool> listenOnce(Bell* bell, std::chrono::milliseconds timeout, int* resumed)
{
    const bool rang = co_await SignalWait::next(bell, &Bell::rang, timeout);
    ++*resumed;
    co_return rang;
}

void turn()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
}

// Signs that come while the waiter has not run yet are one sign: the waiter goes on once, and
// the ones after it are not delivered to the frame it has left. A frame that waits again after
// the burst waits for a new sign.
TEST(SignalWait, ABurstOfSignsResumesTheWaiterOnce)
{
    for (const int burst : {1, 2, 10, 1000}) {
        SCOPED_TRACE(burst);
        Bell bell;
        int resumed = 0;
        auto task = listen(&bell, 2, &resumed);
        for (int i = 0; i < burst; ++i) Q_EMIT bell.rang();
        EXPECT_EQ(resumed, 0) << "resumed inside the signal";
        turn();
        EXPECT_EQ(resumed, 1);
        Q_EMIT bell.rang();
        Q_EMIT bell.rang();
        turn();
        EXPECT_EQ(resumed, 2);
        EXPECT_TRUE(task.isReady());
    }
}

// The waiting frame ends inside its resumption, the burst's other signs still to come.
TEST(SignalWait, AWaitThatEndsOnTheFirstOfManySignsIsNotResumedAgain)
{
    for (int round = 0; round < 200; ++round) {
        Bell bell;
        int resumed = 0;
        auto task = listenOnce(&bell, std::chrono::milliseconds(-1), &resumed);
        Q_EMIT bell.rang();
        Q_EMIT bell.rang();
        turn();
        Q_EMIT bell.rang();
        turn();
        ASSERT_EQ(resumed, 1);
        ASSERT_TRUE(task.isReady());
    }
}

TEST(SignalWait, TheSignalATimeOutOrTheSendersEndEndsTheWait)
{
    {
        Bell bell;
        int resumed = 0;
        QTimer::singleShot(10, &bell, [&] { Q_EMIT bell.rang(); });
        EXPECT_TRUE(runTask(listenOnce(&bell, std::chrono::milliseconds(5000), &resumed)));
        EXPECT_EQ(resumed, 1);
    }
    {
        Bell bell;
        int resumed = 0;
        EXPECT_FALSE(runTask(listenOnce(&bell, std::chrono::milliseconds(20), &resumed)));
        // The signal after the time-out reaches nothing.
        Q_EMIT bell.rang();
        turn();
        EXPECT_EQ(resumed, 1);
    }
    {
        auto bell = std::make_unique<Bell>();
        int resumed = 0;
        QTimer::singleShot(10, [&] { bell.reset(); });
        EXPECT_FALSE(runTask(listenOnce(bell.get(), std::chrono::milliseconds(-1), &resumed)));
        EXPECT_EQ(resumed, 1);
    }
    {
        // A time-out and the signal in the same turn: one resumption.
        Bell bell;
        int resumed = 0;
        auto task = listenOnce(&bell, std::chrono::milliseconds(0), &resumed);
        Q_EMIT bell.rang();
        turn();
        turn();
        EXPECT_EQ(resumed, 1);
        EXPECT_TRUE(task.isReady());
    }
}

// A coroutine whose frame the test destroys itself, as the owner of a generator does.
struct Manual {
    struct promise_type {
        Manual get_return_object() { return Manual{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Manual waitOnce(Bell* bell, int* resumed)
{
    SignalWaker waker;
    waker.watch(bell, &Bell::rang);
    co_await waker.next();
    ++*resumed;
}

// A frame destroyed while its resumption is posted is not resumed.
TEST(SignalWait, AFrameDestroyedWhileItsResumptionIsPostedStaysDestroyed)
{
    Bell bell;
    int resumed = 0;
    Manual waiting = waitOnce(&bell, &resumed);
    Q_EMIT bell.rang();
    waiting.handle.destroy();
    turn();
    EXPECT_EQ(resumed, 0);
    // And one left to run is resumed once.
    Manual second = waitOnce(&bell, &resumed);
    Q_EMIT bell.rang();
    Q_EMIT bell.rang();
    turn();
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(second.handle.done());
    second.handle.destroy();
}

#include "SignalWaitTest.moc"
