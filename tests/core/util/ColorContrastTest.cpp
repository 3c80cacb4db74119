#include "core/util/ColorContrast.h"

#include <gtest/gtest.h>

TEST(ColorContrast, RatiosOfKnownPairs)
{
    const struct {
        QColor a, b;
        double ratio;
    } cases[] = {
        {Qt::white, Qt::black, 21.0},
        {Qt::black, Qt::black, 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, // the lightest grey that passes on white
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48}, // one step lighter fails
        {QColor(255, 255, 255, 0), QColor(0x20, 0x20, 0x20), 1.0}, // a transparent colour shows the background
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.name(QColor::HexArgb).toStdString() + " on " + c.b.name().toStdString());
        EXPECT_NEAR(ColorContrast::ratio(c.a, c.b), c.ratio, 0.02);
        EXPECT_NEAR(ColorContrast::ratio(c.b, c.a.alpha() == 255 ? c.a : ColorContrast::over(c.a, c.b)), c.ratio, 0.02)
            << "the order does not matter";
    }
    EXPECT_EQ(ColorContrast::over(QColor(255, 255, 255, 128), Qt::black).red(), 128);
}
