#include "ui/chat/EdgeFadeEffect.h"

#include <QBackingStore>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEngine>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace {
// `p` (premultiplied) times a/255, rounded as the raster engine rounds.
inline QRgb scaled(QRgb p, uint a)
{
    uint rb = (p & 0xff00ff) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint ag = ((p >> 8) & 0xff00ff) * a;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return rb | ag;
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
    // Only what this paint changes: a frame that redraws the scroll bar alone needs no more.
    const QRect changed = painter->paintEngine() && !painter->paintEngine()->systemClip().isEmpty()
                              ? painter->paintEngine()->systemClip().boundingRect()
                              : target->rect();
    const QRect topPart = top_ > 0 ? topStrip.intersected(changed) : QRect();
    const QRect bottomPart = bottom_ > 0 ? bottomStrip.intersected(changed) : QRect();
    takeUnder(*target, topStrip, topPart, true, topUnder_);
    takeUnder(*target, bottomStrip, bottomPart, false, bottomUnder_);
    drawSource(painter);
    painter->save();
    painter->resetTransform();
    painter->setOpacity(1);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!topPart.isEmpty()) painter->drawImage(topPart.topLeft(), topUnder_, QRect(QPoint(0, 0), topPart.size()));
    if (!bottomPart.isEmpty()) painter->drawImage(bottomPart.topLeft(), bottomUnder_, QRect(QPoint(0, 0), bottomPart.size()));
    painter->restore();
}

// The window's pixels in `part` of `strip`, with the alpha the ramp over `strip` leaves them:
// 1 at the widget's edge to 0 at the strip's inner end, sampled at the rows' centres as a
// gradient is. Into a picture kept from frame to frame: a new one each frame is fresh memory
// from the system, every page of it faulted in.
void EdgeFadeEffect::takeUnder(const QImage& target, const QRect& strip, const QRect& part, bool atTop, QImage& out)
{
    if (part.isEmpty()) return;
    if (out.width() < part.width() || out.height() < part.height())
        out = QImage(part.size().expandedTo(out.size()), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(1);
    const bool sameLayout = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage converted = sameLayout ? QImage() : target.copy(part).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A window without an alpha channel may leave its top byte unset.
    const QRgb opaque = target.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    const qreal h = strip.height();
    for (int y = 0; y < part.height(); ++y) {
        const qreal along = (part.top() - strip.top() + y + 0.5) / h;
        const uint a = uint(std::lround(255 * std::clamp(atTop ? 1 - along : along, 0.0, 1.0)));
        const auto* from = sameLayout ? reinterpret_cast<const QRgb*>(target.constScanLine(part.top() + y)) + part.left()
                                      : reinterpret_cast<const QRgb*>(converted.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < part.width(); ++x) to[x] = scaled(from[x] | opaque, a);
    }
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
