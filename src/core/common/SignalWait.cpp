#include "core/common/SignalWait.h"

#include <QCoreApplication>
#include <QPointer>
#include <utility>

void SignalWaker::wake()
{
    if (!waiting_ || posted_) return;
    posted_ = true;
    // Posted to the application, not to this object: the frame that resumes there may end,
    // and this object with it, inside the call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self = QPointer<SignalWaker>(this)] {
        if (!self) return;
        self->posted_ = false;
        if (auto waiting = std::exchange(self->waiting_, {})) waiting.resume();
    }, Qt::QueuedConnection);
}
