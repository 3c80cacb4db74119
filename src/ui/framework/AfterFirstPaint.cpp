#include "ui/framework/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>

void AfterFirstPaint::run(QWidget* widget, std::function<void()> work, int latestMs)
{
    if (!widget || !work) return;
    new AfterFirstPaint(widget, std::move(work), latestMs);
}

AfterFirstPaint::AfterFirstPaint(QWidget* widget, std::function<void()> work, int latestMs)
    : QObject(widget), widget_(widget), work_(std::move(work))
{
    // Paint events go to the widgets that draw, which may be any child: the application's
    // filter sees them all, for as long as this waits.
    qApp->installEventFilter(this);
    latest_.setSingleShot(true);
    connect(&latest_, &QTimer::timeout, this, &AfterFirstPaint::fire);
    latest_.start(latestMs);
}

bool AfterFirstPaint::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && !fired_ && watched->isWidgetType() && widget_) {
        auto* painted = static_cast<QWidget*>(watched);
        // After the paint has ended: the work then runs on a window already on screen.
        if (painted == widget_ || widget_->isAncestorOf(painted)) QTimer::singleShot(0, this, &AfterFirstPaint::fire);
    }
    return false;
}

void AfterFirstPaint::fire()
{
    if (fired_) return;
    fired_ = true;
    qApp->removeEventFilter(this);
    latest_.stop();
    auto work = std::move(work_);
    deleteLater();
    if (widget_) work();
}
