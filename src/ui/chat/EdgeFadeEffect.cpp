#include "ui/chat/EdgeFadeEffect.h"

#include <QBackingStore>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace {
// Keeps `img` where the ramp is opaque: alpha 1 at `from` to 0 at `to` (device rows of img).
void keepAlong(QImage& img, qreal from, qreal to)
{
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient g(0, from, 0, to);
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, Qt::transparent);
    p.fillRect(img.rect(), g);
}
}

EdgeFadeEffect::EdgeFadeEffect(QWidget* widget) : QGraphicsEffect(widget), widget_(widget) {}

void EdgeFadeEffect::setEdges(int top, int bottom)
{
    if (top == top_ && bottom == bottom_) return;
    top_ = std::max(0, top);
    bottom_ = std::max(0, bottom);
    update();
}

void EdgeFadeEffect::draw(QPainter* painter)
{
    QPaintDevice* device = painter->device();
    const QRect box = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
    // Only the window's own backing store holds, under the widget, what its parents drew there.
    QBackingStore* store = widget_->window()->backingStore();
    if (!device || !store || device != store->paintDevice() || device->devType() != QInternal::Image || !painter->deviceTransform().isAffine()
        || painter->deviceTransform().isRotating() || box.isEmpty()) {
        drawThroughPicture(painter);
        return;
    }
    auto* target = static_cast<QImage*>(device);
    // Under the strips, before the widget draws: the widget's drawing a over it becomes
    // a·widget + (1 − a)·under, what the mask gives, by laying `under` back with alpha 1 − a.
    const QTransform toDevice = painter->deviceTransform();
    const QRect topStrip = toDevice.mapRect(QRect(box.left(), box.top(), box.width(), top_)).intersected(target->rect());
    const QRect bottomStrip = toDevice.mapRect(QRect(box.left(), box.bottom() + 1 - bottom_, box.width(), bottom_)).intersected(target->rect());
    // With an alpha channel of their own: the window's pixels may have none.
    const auto under = [&](int edge, const QRect& strip) {
        return edge > 0 && !strip.isEmpty() ? target->copy(strip).convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
    };
    QImage underTop = under(top_, topStrip);
    QImage underBottom = under(bottom_, bottomStrip);
    drawSource(painter);
    painter->save();
    painter->resetTransform();
    painter->setOpacity(1);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!underTop.isNull()) {
        underTop.setDevicePixelRatio(1);
        keepAlong(underTop, 0, underTop.height());
        painter->drawImage(topStrip.topLeft(), underTop);
    }
    if (!underBottom.isNull()) {
        underBottom.setDevicePixelRatio(1);
        keepAlong(underBottom, underBottom.height(), 0);
        painter->drawImage(bottomStrip.topLeft(), underBottom);
    }
    painter->restore();
}

// Where the window's pixels cannot be read (a grab into a pixmap): the widget drawn into a
// picture of its own, faded there.
void EdgeFadeEffect::drawThroughPicture(QPainter* painter)
{
    QPoint offset;
    const QPixmap pm = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pm.isNull()) return;
    QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal dpr = img.devicePixelRatio();
    const QRect box = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
    {
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        const qreal h = img.height();
        QLinearGradient g(0, 0, 0, h);
        const qreal total = std::max(1, box.height()) * dpr;
        g.setColorAt(0, top_ > 0 ? QColor(Qt::transparent) : QColor(Qt::black));
        g.setColorAt(std::min(1.0, top_ * dpr / total), Qt::black);
        g.setColorAt(std::max(std::min(1.0, top_ * dpr / total), 1 - std::min(1.0, bottom_ * dpr / total)), Qt::black);
        g.setColorAt(1, bottom_ > 0 ? QColor(Qt::transparent) : QColor(Qt::black));
        p.fillRect(img.rect(), g);
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, img);
    painter->restore();
}
