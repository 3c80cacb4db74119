/*
 * Turns a looping animation value into a slowly rotating linear gradient behind a child widget.
 * The controller feeds setValue() on the painter layer, which repaints itself; the child lies
 * above it, and both are resized to the full area together.
 */
#include "ui/settings/AnimatedGradientBackground.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

GradientPainter::GradientPainter(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QList<QColor> GradientPainter::colors()
{
    // The leading byte 0x33 is an alpha of 51 of 255, or 20 %. First and last colours match.
    return {QColor::fromRgba(0x33FF6B6B), QColor::fromRgba(0x334ECDC4), QColor::fromRgba(0x3345B7D1),
            QColor::fromRgba(0x33FF6B6B)};
}

std::pair<QPointF, QPointF> GradientPainter::endpoints(double t)
{
    // The turn uses 3.14 rather than pi, so one cycle stops just short of a full turn.
    const double a = t * 2 * 3.14;
    // The end lies half a turn ahead, opposite the begin: t = 0 gives about (1, 0) and (-1, 0).
    const double b = (t + 0.5) * 2 * 3.14;
    return {QPointF(std::cos(a), std::sin(a)), QPointF(std::cos(b), std::sin(b))};
}

void GradientPainter::setValue(double t)
{
    if (t == t_ && !std::isnan(t)) return;
    t_ = t;
    update();
}

void GradientPainter::paintEvent(QPaintEvent*)
{
    ++paints_;
    const auto [begin, end] = endpoints(t_);
    const double hw = width() / 2.0, hh = height() / 2.0;
    // Scales the relative points to the box; at 400 by 200, x = 1, y = 0 becomes (400, 100).
    QLinearGradient g(QPointF(hw + begin.x() * hw, hh + begin.y() * hh), QPointF(hw + end.x() * hw, hh + end.y() * hh));
    const QList<QColor> cs = colors();
    for (int i = 0; i < cs.size(); ++i) g.setColorAt(double(i) / (cs.size() - 1), cs[i]);
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), height()), g);
}

AnimatedGradientBackground::AnimatedGradientBackground(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child)
{
    painter_ = new GradientPainter(this);
    if (child_) {
        child_->setParent(this);
        child_->raise();
    }
    controller_ = new QVariantAnimation(this);
    controller_->setStartValue(0.0);
    controller_->setEndValue(1.0);
    controller_->setDuration(8000);
    controller_->setLoopCount(-1); // 0 to 1, then again from 0, never backwards
    controller_->setEasingCurve(QEasingCurve::InOutSine);
    connect(controller_, &QVariantAnimation::valueChanged, painter_, [this](const QVariant& v) { painter_->setValue(v.toDouble()); });
    controller_->start();
}

// Stops the ticks while painter_ still exists; child widgets are deleted only later, by the base
// destructor.
AnimatedGradientBackground::~AnimatedGradientBackground() { controller_->stop(); }

void AnimatedGradientBackground::resizeEvent(QResizeEvent*)
{
    painter_->setGeometry(rect());
    if (child_) child_->setGeometry(rect());
}
