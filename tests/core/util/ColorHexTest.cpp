#include "core/util/ColorHex.h"

#include <gtest/gtest.h>

namespace {
struct TextCase {
    const char* text;
    bool valid;
    const char* lastValid; // digits stored as the last valid value
    const char* normal;    // text after Enter
    QRgb argb;
};
class ColorTextTable : public ::testing::TestWithParam<TextCase> {};
}

TEST_P(ColorTextTable, ValidityValueAndNormalForm)
{
    const TextCase& c = GetParam();
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(ColorHex::isValidHexColor(text), c.valid) << c.text;
    const auto colour = ColorHex::parse(text);
    ASSERT_EQ(colour.has_value(), c.valid) << c.text;
    if (!c.valid) return;
    EXPECT_EQ(colour->rgba(), c.argb) << c.text;
    EXPECT_EQ(ColorHex::lastValidHexOf(text), QString::fromLatin1(c.lastValid)) << c.text;
    EXPECT_EQ(ColorHex::normalForm(text), QString::fromLatin1(c.normal)) << c.text;
    EXPECT_EQ(ColorHex::colorToHex(*colour), QString::fromLatin1(c.lastValid)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(All, ColorTextTable, ::testing::Values(
    TextCase{"#80ff0000", true, "80FF0000", "#80FF0000", 0x80FF0000},
    TextCase{"#00ff00", true, "FF00FF00", "#FF00FF00", 0xFF00FF00},
    TextCase{"#FFFFFFFF", true, "FFFFFFFF", "#FFFFFFFF", 0xFFFFFFFF},
    TextCase{"#00000000", true, "00000000", "#00000000", 0x00000000},
    TextCase{"#12345", false, "", "", 0},
    TextCase{"#GG0000", false, "", "", 0},
    TextCase{"80ff0000", false, "", "", 0},
    TextCase{"#1234567", false, "", "", 0},
    TextCase{"#123456789", false, "", "", 0},
    TextCase{"#", false, "", "", 0},
    TextCase{"", false, "", "", 0},
    TextCase{"# 12345", false, "", "", 0}));

TEST(ColorHex, HalfChannelsRoundUp)
{
    EXPECT_EQ(ColorHex::colorToHex(QColor::fromRgbF(1, 0, 0, 0.5)).left(2), "80");
    EXPECT_EQ(ColorHex::colorToHex(QColor::fromRgbF(0, 0, 0, 0)), "00000000");
    EXPECT_EQ(ColorHex::colorToHex(QColor(0x12, 0x34, 0x56, 0x78)), "78123456");
}
