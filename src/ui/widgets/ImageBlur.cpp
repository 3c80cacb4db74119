/*
 * Blurs by rendering a scene of one pixmap item, which carries Qt's blur effect, into a new image
 * of the source's size.
 */
#include "ui/widgets/ImageBlur.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>

QImage ImageBlur::gaussian(const QImage& source, double sigma)
{
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
    auto* effect = new QGraphicsBlurEffect;
    // A Gaussian of this sigma reaches about two sigmas out.
    effect->setBlurRadius(sigma * 2);
    effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter p(&out);
    // Equal rectangles keep the scale at one to one and cut off blur that spreads past the edges.
    scene.render(&p, QRectF(out.rect()), QRectF(source.rect()));
    p.end();
    return out;
}
