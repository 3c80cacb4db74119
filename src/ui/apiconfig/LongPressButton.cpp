/*
 * Sorts mouse presses into taps and long presses with a single-shot timer and the flag fired_,
 * which the timer sets and which the next press, release or click clears.
 */
#include "ui/apiconfig/LongPressButton.h"

#include <QMouseEvent>
#include <QTimer>

LongPressButton::LongPressButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), hold_(new QTimer(this))
{
    hold_->setSingleShot(true);
    hold_->setInterval(kHoldMs);
    connect(hold_, &QTimer::timeout, this, [this] {
        fired_ = true;
        setDown(false);
        Q_EMIT longPressed();
    });
    // Keyboard activation and programmatic clicks are taps.
    connect(this, &QPushButton::clicked, this, [this] {
        if (!fired_) Q_EMIT tapped();
        fired_ = false;
    });
}

void LongPressButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        e->accept();
        Q_EMIT longPressed();
        return;
    }
    fired_ = false;
    if (e->button() == Qt::LeftButton) hold_->start();
    QPushButton::mousePressEvent(e);
}

void LongPressButton::mouseReleaseEvent(QMouseEvent* e)
{
    // A release before 500 ms, say at 200, cancels the hold, so the base class emits clicked and
    // that becomes a tap.
    hold_->stop();
    if (fired_) {
        // The long press already acted; swallow the click this release would make.
        e->accept();
        // The base class is skipped here, so no clicked signal arrives to reset the flag.
        fired_ = false;
        setDown(false);
        return;
    }
    QPushButton::mouseReleaseEvent(e);
}
