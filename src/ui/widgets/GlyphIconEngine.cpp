/*
 * Draws SVG into pixmaps on demand and keeps them in QPixmapCache. Both paint and pixmap go
 * through scaledPixmap, which fits the size, looks in the cache and only on a miss renders and
 * applies the mode. Cache keys come from the SVG content, so separate engines with the same
 * drawing share pictures.
 */
#include "ui/widgets/GlyphIconEngine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <cmath>

namespace {
QString idOf(const QByteArray& svg) { return QString::fromLatin1(QCryptographicHash::hash(svg, QCryptographicHash::Md5).toHex()); }
}

// The ids are hashed from the members, not from the moved-from parameters; this relies on off_ and
// on_ being declared before them. Without an `on` drawing both states get the same id and so share
// one cached picture.
GlyphIconEngine::GlyphIconEngine(QByteArray off, QByteArray on, QSize natural)
    : off_(std::move(off)), on_(std::move(on)), natural_(natural), offId_(idOf(off_)), onId_(on_.isEmpty() ? offId_ : idOf(on_))
{
}

QIcon GlyphIconEngine::icon(QByteArray off, QByteArray on, QSize natural)
{
    return QIcon(new GlyphIconEngine(std::move(off), std::move(on), natural));
}

QPixmap GlyphIconEngine::render(const QByteArray& svg, QSize device, qreal scale)
{
    QPixmap pm(device);
    pm.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter p(&pm);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(device)));
    p.end();
    // Set only after painting: with a ratio above one the painter would work in points, and a
    // rectangle given in device pixels would overrun the pixmap.
    pm.setDevicePixelRatio(scale);
    return pm;
}

const QByteArray& GlyphIconEngine::svg(QIcon::State state) const { return state == QIcon::On && !on_.isEmpty() ? on_ : off_; }

QSize GlyphIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    // With a natural size of 24x24, a request for 48x16 is first bounded to 24x16 and then,
    // keeping the ratio, becomes 16x16.
    return natural_.isValid() ? natural_.scaled(size.boundedTo(natural_), Qt::KeepAspectRatio) : size;
}

QList<QSize> GlyphIconEngine::availableSizes(QIcon::Mode, QIcon::State) { return {natural_}; }

QPixmap GlyphIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

// `size` is in device pixels, as QIcon asks at a scale above one.
QPixmap GlyphIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    const QSize largest = natural_ * scale;
    const QSize device = largest.isValid() ? largest.scaled(size.boundedTo(largest), Qt::KeepAspectRatio) : size;
    if (device.isEmpty()) return QPixmap();
    const QByteArray& source = svg(state);
    // Scale and mode belong in the key because the stored pixmap already carries its pixel ratio
    // and the look of its mode.
    const QString cacheKey = QStringLiteral("kivel-glyph|%1|%2x%3|%4|%5")
                                 .arg(state == QIcon::On ? onId_ : offId_)
                                 .arg(device.width())
                                 .arg(device.height())
                                 .arg(scale)
                                 .arg(int(mode));
    QPixmap pm;
    if (QPixmapCache::find(cacheKey, &pm)) return pm;
    pm = render(source, device, 1.0);
    // The other modes look as an icon of pictures looks in them: the style makes them.
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        pm = QApplication::style()->generatedIconPixmap(mode, pm, &option);
    }
    pm.setDevicePixelRatio(scale);
    QPixmapCache::insert(cacheKey, pm);
    return pm;
}

void GlyphIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QPixmap pm = scaledPixmap(rect.size() * scale, mode, state, scale);
    const QSize shown = pm.deviceIndependentSize().toSize();
    // A picture smaller than the rectangle is centred: 24 wide in 40 leaves 8 on the left.
    painter->drawPixmap(QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2), shown), pm);
}

QIconEngine* GlyphIconEngine::clone() const { return new GlyphIconEngine(*this); }

QString GlyphIconEngine::key() const { return QStringLiteral("KivelGlyph"); }
