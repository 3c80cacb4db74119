#pragma once
#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QRegion>
#include <QWidget>

// Fades a widget out over its top and bottom edges, as an opacity mask with those two ramps
// would, at the cost of the widget alone: the widget is drawn straight onto the window and only
// the two edge strips are blended, from a copy of what lay under them. (An opacity mask draws
// the whole widget into a picture of its own size on every frame.)
class EdgeFadeEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    // `widget` is the widget the effect is set on (it is the effect's parent).
    explicit EdgeFadeEffect(QWidget* widget);
    // The heights over which the widget goes from transparent at its edge to opaque.
    void setEdges(int top, int bottom);
    int topEdge() const { return top_; }
    int bottomEdge() const { return bottom_; }
    // A plain colour known to lie under the whole widget (invalid: read what lies there). A
    // widget that paints that colour itself covers the pixels its parent would have drawn.
    void setUnderColor(const QColor& color);
    QColor underColor() const { return underColor_; }

protected:
    void draw(QPainter* painter) override;

private:
    void drawThroughPicture(QPainter* painter);
    static void keepUnder(const QImage& target, const QRect& strip, const QRegion& part, QImage& out);
    static void blend(QImage& target, const QRect& strip, const QRegion& part, bool atTop, const QImage& under);
    static void blendColor(QImage& target, const QRect& strip, const QRegion& part, bool atTop, QRgb under);

    QWidget* widget_;
    int top_ = 0;
    int bottom_ = 0;
    QColor underColor_;
    QImage topUnder_;
    QImage bottomUnder_;
};
