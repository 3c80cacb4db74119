#include "ui/widgets/RoundedFill.h"

#include "support/ImageDifference.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {
// A backdrop of stripes, so that a pixel filled twice or left out shows.
QImage backdrop()
{
    QImage img(120, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    for (int y = 0; y < img.height(); y += 3) p.fillRect(0, y, img.width(), 3, QColor::fromHsv((y * 11) % 360, 160, 220));
    return img;
}
}

// What it fills is what an antialiased fill of the rounded outline gives within the exposed
// part, for tall and short boxes and for parts that cross either rounded end or only the middle.
TEST(RoundedFill, FillsAsTheRoundedOutlineWould)
{
    struct Case {
        const char* name;
        QRect box;
        QRect exposed;
    };
    const Case cases[] = {
        {"a tall box, all of it", QRect(10, 5, 100, 390), QRect(0, 0, 120, 400)},
        {"its middle only", QRect(10, 5, 100, 390), QRect(20, 150, 50, 170)},
        {"across the top end", QRect(10, 5, 100, 390), QRect(0, 0, 120, 40)},
        {"across the bottom end", QRect(10, 5, 100, 390), QRect(30, 380, 60, 20)},
        {"a box lower than its two rounded ends", QRect(10, 20, 100, 12), QRect(0, 0, 120, 400)},
        {"a box of just its two rounded ends", QRect(10, 20, 100, 16), QRect(0, 0, 120, 400)},
        {"one row more than its ends", QRect(10, 20, 100, 17), QRect(0, 0, 120, 400)},
    };
    const QColor color(40, 90, 200, 140);
    const qreal radius = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage want = backdrop();
        {
            QPainter p(&want);
            p.setClipRect(c.exposed);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(c.box), radius, radius);
            p.fillPath(path, color);
        }
        QImage got = backdrop();
        {
            QPainter p(&got);
            p.setClipRect(c.exposed);
            RoundedFill::paint(p, c.box, radius, color, c.exposed);
        }
        EXPECT_LE(worstDifference(got, want), 1);
    }
}
