#pragma once
#include <QColor>
#include <QRect>

class QPainter;

// Fills a rounded box, as an antialiased fill of its rounded outline would, within `exposed`.
// The straight middle is filled as plain rectangles in bands of a few dozen rows: Qt's raster
// engine hands a translucent fill of more rows than that to its thread pool in pieces, and for
// a tall box (a long reply's bubble, repainted at every update) the hand-over costs more than
// the fill. Only the rounded ends are drawn as a path.
class RoundedFill {
public:
    RoundedFill() = delete;
    static void paint(QPainter& painter, const QRect& box, qreal radius, const QColor& color, const QRect& exposed);
    static constexpr int kBandRows = 64;
};
