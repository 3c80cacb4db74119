#pragma once
// The one way a coroutine waits for a signal. QCoro's signal awaiter resumes from a queued
// connection whose posted calls outlive it: a signal emitted twice before the first call runs
// (two pushes of a stream, a push and its close, a time-out and the signal) posts two calls,
// and the second runs on the awaiter after the frame that held it is gone. Here every sign
// goes through one object of the waiting frame: the first sign after a wait began posts one
// resumption, later ones find it posted and do nothing, and the posted call checks that the
// object is still there. The frame resumes from the application's queue, never inside the
// signal: the sender may end with the frame that waited for it.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>

class SignalWaker : public QObject {
public:
    SignalWaker() = default;

    // Every emission of `signal` of `sender` is a sign (QObject::destroyed too, when watched).
    template <typename Sender, typename Signal> void watch(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &SignalWaker::wake);
    }

    // Resumes the coroutine waiting in next(), once, after the current event. A sign while
    // nobody waits is dropped: the waiter looks at what it waits for before it waits.
    void wake();

    // At most one coroutine waits at a time. Trivially destructible (GCC 12 may destroy an
    // awaiter of a co_await twice).
    auto next()
    {
        struct Awaiter {
            SignalWaker* waker;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) noexcept { waker->waiting_ = h; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    std::coroutine_handle<> waiting_;
    bool posted_ = false;
};

namespace SignalWait {

// Waits for the next emission of `signal` of `sender`, its destruction, or `timeout` (none when
// negative). True when the signal came.
template <typename Sender, typename Signal>
QCoro::Task<bool> next(const Sender* sender, Signal signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    if (!sender) co_return false;
    bool came = false;
    SignalWaker waker;
    waker.watch(sender, signal);
    waker.watch(sender, &QObject::destroyed);
    QObject::connect(sender, signal, &waker, [&came] { came = true; });
    QTimer limit;
    if (timeout.count() >= 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &waker, &SignalWaker::wake);
        limit.start(timeout);
    }
    co_await waker.next();
    co_return came;
}

} // namespace SignalWait
