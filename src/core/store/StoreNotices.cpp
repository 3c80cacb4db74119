#include "core/store/StoreNotices.h"

#include "core/common/TestReset.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

namespace {
struct State {
    std::mutex lock;
    QList<StoreNotices::SetAside> setAside;
    QString writeFailure;
    std::function<void()> listener;
    bool callQueued = false;
};

State& state()
{
    static State* s = new State;
    return *s;
}

const bool registered = (TestReset::add([] {
                             State& s = state();
                             const std::lock_guard<std::mutex> hold(s.lock);
                             s.setAside.clear();
                             s.writeFailure.clear();
                             s.listener = nullptr;
                             s.callQueued = false;
                         }),
                         true);

// Later, on the UI thread: a failure claimed in this turn is gone by then, and several
// notices of one turn reach the listener once.
void callListenerLater()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return; // taken when the listener is set
    State& s = state();
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        if (!s.listener || s.callQueued) return;
        s.callQueued = true;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            State& st = state();
            std::function<void()> listener;
            {
                const std::lock_guard<std::mutex> hold(st.lock);
                st.callQueued = false;
                listener = st.listener;
            }
            if (listener) listener();
        },
        Qt::QueuedConnection);
}
}

void StoreNotices::fileSetAside(const QString& original, const QString& aside)
{
    {
        State& s = state();
        const std::lock_guard<std::mutex> hold(s.lock);
        s.setAside.append({original, aside});
    }
    callListenerLater();
}

QList<StoreNotices::SetAside> StoreNotices::takeSetAside()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    return std::exchange(s.setAside, {});
}

void StoreNotices::writeFailed(const QString& cause)
{
    {
        State& s = state();
        const std::lock_guard<std::mutex> hold(s.lock);
        s.writeFailure = cause;
    }
    callListenerLater();
}

void StoreNotices::claimWriteFailure()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.writeFailure.clear();
}

QString StoreNotices::takeWriteFailure()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    return std::exchange(s.writeFailure, QString());
}

void StoreNotices::setListener(std::function<void()> listener)
{
    bool pending = false;
    {
        State& s = state();
        const std::lock_guard<std::mutex> hold(s.lock);
        s.listener = std::move(listener);
        pending = s.listener && (!s.setAside.isEmpty() || !s.writeFailure.isEmpty());
    }
    if (pending) callListenerLater();
}
