#include "ui/chat/EdgeFadeEffect.h"

#include <QBackingStore>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEngine>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstring>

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

void EdgeFadeEffect::setUnderColor(const QColor& color)
{
    const QColor c = color.isValid() && color.alpha() == 255 ? color : QColor();
    if (c == underColor_) return;
    underColor_ = c;
    update();
}

namespace {
// The ramp's value t over a strip's row: 1 at the widget's edge to 0 at the strip's inner end,
// sampled at the rows' centres as a gradient is.
inline uint rampAt(int y, const QRect& strip, bool atTop)
{
    const qreal along = (y - strip.top() + 0.5) / strip.height();
    return uint(std::lround(255 * std::clamp(atTop ? 1 - along : along, 0.0, 1.0)));
}
}

void EdgeFadeEffect::draw(QPainter* painter)
{
    QPaintDevice* device = painter->device();
    const QRect box = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
    // Only the window's own backing store holds, under the widget, what its parents drew there.
    QBackingStore* store = widget_->window()->backingStore();
    const bool readable = device && store && device == store->paintDevice() && device->devType() == QInternal::Image
                          && (static_cast<QImage*>(device)->format() == QImage::Format_RGB32
                              || static_cast<QImage*>(device)->format() == QImage::Format_ARGB32_Premultiplied);
    if (!readable || !painter->paintEngine() || !painter->deviceTransform().isAffine() || painter->deviceTransform().isRotating()
        || box.isEmpty()) {
        drawThroughPicture(painter);
        return;
    }
    auto* target = static_cast<QImage*>(device);
    const QTransform toDevice = painter->deviceTransform();
    const QRect topStrip = toDevice.mapRect(QRect(box.left(), box.top(), box.width(), top_)).intersected(target->rect());
    const QRect bottomStrip = toDevice.mapRect(QRect(box.left(), box.bottom() + 1 - bottom_, box.width(), bottom_)).intersected(target->rect());
    // Only what this paint redraws: a frame that redraws the scroll bar alone needs no more,
    // and a pixel outside it is faded already.
    const QRegion clip = painter->paintEngine()->systemClip();
    const QRegion changed = clip.isEmpty() ? QRegion(target->rect()) : clip;
    const QRegion topPart = top_ > 0 ? changed.intersected(topStrip) : QRegion();
    const QRegion bottomPart = bottom_ > 0 ? changed.intersected(bottomStrip) : QRegion();
    if (underColor_.isValid()) {
        drawSource(painter);
        blendColor(*target, topStrip, topPart, true, underColor_.rgb());
        blendColor(*target, bottomStrip, bottomPart, false, underColor_.rgb());
        return;
    }
    // Under the strips, before the widget draws; afterwards each pixel becomes t·under +
    // (1 − t)·drawn, what an opacity mask of 1 − t gives.
    keepUnder(*target, topStrip, topPart, topUnder_);
    keepUnder(*target, bottomStrip, bottomPart, bottomUnder_);
    drawSource(painter);
    // Written into the window's pixels, not painted: the widget's children set and reset the
    // paint engine's clip as they draw, and a painting now would be clipped to whichever drew last.
    blend(*target, topStrip, topPart, true, topUnder_);
    blend(*target, bottomStrip, bottomPart, false, bottomUnder_);
}

// The window's pixels in `part` of `strip`, at their places in the strip, into a picture kept
// from frame to frame: a new one each frame is fresh memory from the system, every page of it
// faulted in.
void EdgeFadeEffect::keepUnder(const QImage& target, const QRect& strip, const QRegion& part, QImage& out)
{
    if (part.isEmpty()) return;
    if (out.width() < strip.width() || out.height() < strip.height())
        out = QImage(strip.size().expandedTo(out.size()), QImage::Format_ARGB32_Premultiplied);
    for (const QRect& r : part) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(out.scanLine(y - strip.top()) + (r.left() - strip.left()) * 4, target.constScanLine(y) + r.left() * 4,
                        size_t(r.width()) * 4);
    }
}

// Over `part` of `strip`: t·under + (1 − t)·drawn, t the ramp's value.
void EdgeFadeEffect::blend(QImage& target, const QRect& strip, const QRegion& part, bool atTop, const QImage& under)
{
    if (part.isEmpty()) return;
    // A window without an alpha channel may leave its top byte unset.
    const QRgb opaque = target.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    for (const QRect& r : part) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uint t = rampAt(y, strip, atTop);
            const auto* from = reinterpret_cast<const QRgb*>(under.constScanLine(y - strip.top())) + (r.left() - strip.left());
            auto* to = reinterpret_cast<QRgb*>(target.scanLine(y)) + r.left();
            for (int x = 0; x < r.width(); ++x) to[x] = scaled(from[x] | opaque, t) + scaled(to[x] | opaque, 255 - t);
        }
    }
}

// The same over one colour: a ramp of that colour laid over what was drawn, by the painting
// engine's own blending (a painter of its own on the window's pixels, which the widget's
// painter cannot clip).
void EdgeFadeEffect::blendColor(QImage& target, const QRect& strip, const QRegion& part, bool atTop, QRgb under)
{
    if (part.isEmpty()) return;
    QImage pixels(target.bits(), target.width(), target.height(), target.bytesPerLine(), target.format());
    QPainter p(&pixels);
    p.setClipRegion(part);
    QColor solid = QColor::fromRgb(under), clear = solid;
    clear.setAlpha(0);
    QLinearGradient ramp(0, strip.top(), 0, strip.bottom() + 1);
    ramp.setColorAt(0, atTop ? solid : clear);
    ramp.setColorAt(1, atTop ? clear : solid);
    p.fillRect(strip, ramp);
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
        // The known colour under the widget, as the window would have shown it there.
        if (underColor_.isValid()) {
            p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
            p.fillRect(img.rect(), underColor_);
        }
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, img);
    painter->restore();
}
