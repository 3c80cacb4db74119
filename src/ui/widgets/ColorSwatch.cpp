#include "ui/widgets/ColorSwatch.h"

#include <QPainter>

ColorSwatch::ColorSwatch(const QColor& c, QWidget* parent) : QAbstractButton(parent), color_(c)
{
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color_);
    p.setPen(QPen(QColor(255, 255, 255, 51), 2));
    p.drawEllipse(QRectF(1, 1, 28, 28));
}
