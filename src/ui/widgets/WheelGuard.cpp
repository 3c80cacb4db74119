/*
 * Filters a control's events and passes the wheel to its parent widget while the control lacks the
 * focus.
 */
#include "ui/widgets/WheelGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

void WheelGuard::install(QWidget* control)
{
    if (!control) return;
    // StrongFocus accepts Tab and click but not the wheel; otherwise scrolling would focus the
    // control and defeat the filter's test.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && !w->hasFocus()) {
            // Handed on, so the page around the control scrolls.
            if (QWidget* parent = w->parentWidget()) QCoreApplication::sendEvent(parent, event);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
