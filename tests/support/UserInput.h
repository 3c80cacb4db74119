#pragma once
// Mouse input that arrives as the windowing system's does: through the widget's window, marked
// spontaneous, so that gestures see it, the application picks the widget under the pointer and
// an ignored wheel goes on to the parents (a program's own sendEvent gets none of that).
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

// Qt lets this class mark an event as the window system's.
class QSpontaneKeyEvent {
public:
    static void setSpontaneous(QEvent* e) { e->setSpontaneous(); }
};

// `at` is in `w`'s coordinates; the event goes to the window holding `w`.
inline void userEvent(QWidget* w, QInputEvent* e)
{
    QSpontaneKeyEvent::setSpontaneous(e);
    // notify, not sendEvent: sendEvent clears the mark.
    qApp->notify(w->window()->windowHandle(), e);
}

inline void userMouse(QWidget* w, QEvent::Type type, QPoint at)
{
    const QPointF inWindow = w->mapTo(w->window(), at);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, inWindow, w->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    userEvent(w, &e);
}

inline void userClick(QWidget* w, QPoint at)
{
    userMouse(w, QEvent::MouseButtonPress, at);
    userMouse(w, QEvent::MouseButtonRelease, at);
}

// `steps` notches of the wheel towards the user (the page moves down).
inline void userWheel(QWidget* w, QPoint at, int steps)
{
    const QPointF inWindow = w->mapTo(w->window(), at);
    QWheelEvent e(inWindow, w->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    userEvent(w, &e);
}

// Runs the event loop for `ms` milliseconds (timers of the widgets, queued calls), then deletes
// what was let go meanwhile.
inline void runEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
