#pragma once
// Runs a coroutine to completion on the test's event loop.
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace detail {
// Shared with the driving coroutine, so a task that outlives a timed-out wait writes
// into live memory rather than a dead stack frame.
template<typename T>
struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};
struct VoidTag {};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> st)
{
    try {
        st->value = co_await std::move(task);
    } catch (...) {
        st->error = std::current_exception();
    }
    st->done = true;
    if (st->loop) st->loop->quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::shared_ptr<TaskState<VoidTag>> st)
{
    try {
        co_await std::move(task);
    } catch (...) {
        st->error = std::current_exception();
    }
    st->done = true;
    if (st->loop) st->loop->quit();
}

template<typename S>
void spin(const std::shared_ptr<S>& st, int timeoutMs)
{
    if (st->done) return;
    QEventLoop loop;
    st->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    st->loop = nullptr;
    if (!st->done) throw std::runtime_error("task did not finish in time");
}
}

// Returns the task's result, rethrows its exception, or throws when it runs past the limit.
template<typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 15000)
{
    auto st = std::make_shared<detail::TaskState<T>>();
    auto driver = detail::drive<T>(std::move(task), st);
    detail::spin(st, timeoutMs);
    if (st->error) std::rethrow_exception(st->error);
    return std::move(*st->value);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = 15000)
{
    auto st = std::make_shared<detail::TaskState<detail::VoidTag>>();
    auto driver = detail::driveVoid(std::move(task), st);
    detail::spin(st, timeoutMs);
    if (st->error) std::rethrow_exception(st->error);
}

// Processes events until `pred` holds or the time runs out; returns whether it held.
template<typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 5000)
{
    if (pred()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (pred()) loop.quit(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.start(timeoutMs);
    loop.exec();
    return pred();
}

// A task started and left running, watched from outside: whether it has ended, and how it failed.
struct TaskProgress {
    bool done = false;
    QString error;
};

inline QCoro::Task<void> trackTask(QCoro::Task<void> task, std::shared_ptr<TaskProgress> p)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        p->error = QString::fromUtf8(e.what());
    }
    p->done = true;
}
