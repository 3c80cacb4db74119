#include "ui/widgets/GlyphIconEngine.h"
#include "ui/widgets/LineIcons.h"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <gtest/gtest.h>

namespace {
QByteArray square(const char* color)
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='0' y='0' width='24' height='24' fill='") + color + "'/></svg>";
}
QColor centre(const QPixmap& pm)
{
    const QImage img = pm.toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}
}

// Drawn when asked, at the size asked: each state in its own colour, never larger than the
// icon's own size, sharp at a scale of two.
TEST(GlyphIconEngine, DrawsEachStateAtTheSizeAndScaleAskedFor)
{
    const QIcon icon = GlyphIconEngine::icon(square("#ff0000"), square("#0000ff"), QSize(48, 48));
    ASSERT_FALSE(icon.isNull());
    struct Case {
        QSize asked;
        qreal scale;
        QIcon::State state;
        QSize devicePixels;
        QColor colour;
    };
    const Case cases[] = {
        {{24, 24}, 1.0, QIcon::Off, {24, 24}, Qt::red},
        {{24, 24}, 1.0, QIcon::On, {24, 24}, Qt::blue},
        {{24, 24}, 2.0, QIcon::Off, {48, 48}, Qt::red},
        {{96, 96}, 1.0, QIcon::On, {48, 48}, Qt::blue}, // no larger than its own size
        {{32, 16}, 1.0, QIcon::Off, {16, 16}, Qt::red}, // square kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 @%3").arg(c.asked.width()).arg(c.asked.height()).arg(c.scale).toStdString());
        const QPixmap pm = icon.pixmap(c.asked, c.scale, QIcon::Normal, c.state);
        EXPECT_EQ(pm.size(), c.devicePixels);
        EXPECT_EQ(pm.devicePixelRatio(), c.scale);
        EXPECT_EQ(centre(pm), c.colour);
    }
    EXPECT_EQ(icon.actualSize(QSize(100, 100)), QSize(48, 48));
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
}

// Asked again, the same picture comes back instead of a second drawing; a disabled icon is
// the style's disabled look of it, as for an icon of pictures.
TEST(GlyphIconEngine, KeepsWhatItDrewAndLetsTheStyleMakeTheDisabledLook)
{
    QPixmapCache::clear();
    const QIcon icon = GlyphIconEngine::icon(square("#ff0000"), QByteArray(), QSize(24, 24));
    const QPixmap first = icon.pixmap(QSize(24, 24));
    EXPECT_EQ(icon.pixmap(QSize(24, 24)).cacheKey(), first.cacheKey());
    EXPECT_EQ(centre(icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::On)), Qt::red) << "without a checked look, the icon itself";
    const QColor disabled = centre(icon.pixmap(QSize(24, 24), QIcon::Disabled));
    EXPECT_NE(disabled, QColor(Qt::red));
    EXPECT_EQ(disabled.red(), disabled.green()) << "the style greys a disabled icon";
}

// A line icon drawn into a painter fills the middle of the rectangle it is given.
TEST(GlyphIconEngine, LineIconsPaintCentredInTheirRectangle)
{
    const QIcon icon = LineIcons::icon("add", Qt::white, 18);
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    icon.paint(&p, QRect(0, 0, 40, 40));
    p.end();
    int lit = 0, litOutside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (canvas.pixelColor(x, y).lightness() > 128) {
                ++lit;
                if (x < 11 || x > 29 || y < 11 || y > 29) ++litOutside;
            }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(litOutside, 0) << "drawn at its own 18 px, centred";
}
