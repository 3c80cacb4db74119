/*
 * Splits a rounded box into a top end, a bottom end and a straight middle, and paints only what
 * falls inside the exposed area. The three parts never overlap, since a translucent colour would
 * come out darker where it was laid twice.
 */
#include "ui/widgets/RoundedFill.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

void RoundedFill::paint(QPainter& painter, const QRect& box, qreal radius, const QColor& color, const QRect& exposed)
{
    const QRect area = box.intersected(exposed);
    if (area.isEmpty()) return;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(box), radius, radius);
    auto rounded = [&](const QRect& part) {
        painter.save();
        painter.setClipRect(part, Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outline, color);
        painter.restore();
    };
    const int end = int(std::ceil(radius));
    if (box.height() <= 2 * end) {
        rounded(area);
        return;
    }
    rounded(QRect(box.left(), box.top(), box.width(), end).intersected(area));
    rounded(QRect(box.left(), box.bottom() + 1 - end, box.width(), end).intersected(area));
    const QRect middle = QRect(box.left(), box.top() + end, box.width(), box.height() - 2 * end).intersected(area);
    if (middle.isEmpty()) return;
    // In device rows, which is what the engine counts.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // At a ratio of 2 a band is 64 / 2 = 32 logical rows: a box 100 high with radius 12 has a
    // middle of 76, filled as 32, 32 and 12.
    const int band = std::max(1, int(kBandRows / std::max<qreal>(1, dpr)));
    for (int y = middle.top(); y <= middle.bottom(); y += band)
        painter.fillRect(QRect(middle.left(), y, middle.width(), std::min(band, middle.bottom() + 1 - y)), color);
}
