#include "ui/widgets/BusySpinner.h"

#include <QPainter>
#include <QTimer>

BusySpinner::BusySpinner(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color), timer_(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        // Scrolled out of sight (the top of a long reply that streams in), a tick would still
        // wake the window for a frame that draws nothing.
        if (!visibleRegion().isEmpty()) update();
    });
}

void BusySpinner::setColor(const QColor& c)
{
    color_ = c;
    update();
}

void BusySpinner::showEvent(QShowEvent*) { timer_->start(); }
void BusySpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max(1.5, diameter_ / 8.0);
    QPen pen(color_, w);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.drawArc(r, -angle_ * 16, 270 * 16);
}
