/*
 * Checks how a chat record's display keys become the colours, opacities and fonts of the user's
 * and the character's bubbles. Each test builds a BubbleStyle from a Json record, then reads
 * either the stored values of a side or the resolved colours, which add defaults, the
 * custom-colour flags and, for bubbles and name tags, a colour scheme. Colours are compared as hex
 * text with alpha first, so a wrong opacity shows up as a wrong leading byte.
 */
#include "core/chatview/BubbleStyle.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
const ColorScheme theme = ColorScheme::darkFromSeed(0xFFD4AF37);

// Gives alpha, red, green and blue in that order, as in "cc445566". Leading zeros are not padded,
// so an alpha below 0x10 gives a shorter text.
QString hex(const QColor& c) { return QString::number(c.rgba(), 16); }
// A colour that is absent reads "none", which keeps it apart from a transparent black.
QString hex(const std::optional<QColor>& c) { return c ? hex(*c) : QStringLiteral("none"); }
}

TEST(BubbleStyle, ReadsDisplayKeysPerSide)
{
    const Json record = {
        {"user_bubble_color", 4278190335u},       // 0xFF0000FF
        {"user_bubble_opacity", 0.5},
        {"use_custom_user_bubble_color", true},
        {"role_text_color", 0xFF00FF00u},
        {"use_custom_role_text_color", true},
        {"role_normal_text_font", "Serif One"},
        {"user_italic_text_font", "Default"},
        {"role_nickname_background_color", 0x80112233u},
        {"use_custom_role_nickname_background_color", true},
        {"user_text_opacity", "0.3"}, // not a number: no value
    };
    const BubbleStyle s = BubbleStyle::fromChatRecord(record);
    EXPECT_EQ(hex(s.user.bubbleColor), "ff0000ff");
    EXPECT_EQ(s.user.bubbleOpacity, 0.5);
    EXPECT_TRUE(s.user.useBubbleColor);
    EXPECT_FALSE(s.role.useBubbleColor);
    // An absent key leaves the optional empty instead of giving a default colour; defaults come in
    // later, when a colour is resolved.
    EXPECT_FALSE(s.role.bubbleColor.has_value());
    EXPECT_EQ(hex(s.role.textColor), "ff00ff00");
    EXPECT_EQ(s.role.normalFont, "Serif One");
    EXPECT_EQ(s.user.italicFont, "Default"); // kept as stored; the renderer reads "Default"
    EXPECT_FALSE(s.user.textOpacity.has_value());

    // A record without any display key: no colours, no opacities, every flag false, no fonts.
    const BubbleStyle empty = BubbleStyle::fromChatRecord(Json{{"id", "1"}});
    for (const BubbleSide* side : {&empty.user, &empty.role}) {
        // An optional in a condition tests for presence, not for its value, so even a stored
        // opacity of 0 would fail this check.
        EXPECT_FALSE(side->bubbleColor || side->textColor || side->italicColor || side->boldColor
                     || side->blockquoteColor || side->nicknameColor || side->bubbleOpacity || side->textOpacity);
        EXPECT_FALSE(side->useBubbleColor || side->useTextColor || side->useItalicColor || side->useBoldColor
                     || side->useBlockquoteColor || side->useNicknameColor);
        EXPECT_TRUE(side->normalFont.isEmpty() && side->italicFont.isEmpty() && side->boldFont.isEmpty());
    }
}

TEST(BubbleStyle, BubbleColourRules)
{
    struct Case {
        const char* name;
        Json record;
        // True resolves the user's side, false the role's.
        bool user;
        quint32 expected;
    };
    // The alpha byte is cleared so that each expected value can set its own. Opacities scale to
    // 255: 0.8 gives 204 or 0xCC, and 0.5 gives 127.5, rounded up to 0x80.
    const quint32 container = theme.primaryContainer & 0x00FFFFFF;
    // A custom colour counts once its flag is set; otherwise the side's default is used. An opaque
    // colour then takes the side's opacity, which is 0.6 for the user and 0.8 for the role when
    // none is stored: 0.6 of 255 is 153, or 0x99.
    const std::vector<Case> cases = {
        {"user default", Json::object(), true, 0x99000000},          // black at 0.6
        {"user default opacity", {{"user_bubble_opacity", 0.2}}, true, 0x33000000},
        {"user custom opaque", {{"user_bubble_color", 0xFF336699u}, {"use_custom_user_bubble_color", true}}, true, 0x99336699},
        {"user custom opaque with opacity",
         {{"user_bubble_color", 0xFF336699u}, {"use_custom_user_bubble_color", true}, {"user_bubble_opacity", 1.0}}, true,
         0xFF336699},
        // A colour that is already translucent is drawn as it is.
        {"user custom translucent",
         {{"user_bubble_color", 0x40336699u}, {"use_custom_user_bubble_color", true}, {"user_bubble_opacity", 1.0}}, true,
         0x40336699},
        {"user flag off", {{"user_bubble_color", 0xFF336699u}}, true, 0x99000000},
        {"role default", Json::object(), false, 0xCC000000 | container},  // primary container at 0.8
        {"role opacity", {{"role_bubble_opacity", 0.5}}, false, 0x80000000 | container},
        {"role custom", {{"role_bubble_color", 0xFF2196F3u}, {"use_custom_role_bubble_color", true}}, false, 0xCC2196F3},
        {"role custom translucent",
         {{"role_bubble_color", 0x102196F3u}, {"use_custom_role_bubble_color", true}}, false, 0x102196F3},
    };
    // The expected value passes through fromRgba because building a QColor straight from the
    // number would ignore its alpha.
    for (const Case& c : cases)
        EXPECT_EQ(hex(BubbleStyle::fromChatRecord(c.record).bubbleColor(c.user, theme)), hex(QColor::fromRgba(c.expected)))
            << c.name;
}

TEST(BubbleStyle, TextAndNameTagColourRules)
{
    struct Case {
        const char* name;
        Json record;
        bool user;
        const char* text;
        const char* italic;
        const char* bold;
        const char* quote;
    };
    // Text falls back to opaque white, so it has a colour in every row. Italic, bold and quote
    // have no fallback and report "none", leaving the choice to the caller. Text opacity works on
    // the alpha byte as for bubbles: 0.5 turns FF102030 into 80102030.
    const std::vector<Case> cases = {
        {"defaults", Json::object(), false, "ffffffff", "none", "none", "none"},
        {"text colour with opacity",
         {{"role_text_color", 0xFF102030u}, {"use_custom_role_text_color", true}, {"role_text_opacity", 0.5}}, false,
         "80102030", "none", "none", "none"},
        {"text colour without its flag", {{"user_text_color", 0xFF102030u}}, true, "ffffffff", "none", "none", "none"},
        {"flags on, colours present",
         {{"user_italic_text_color", 0xFF010203u}, {"use_custom_user_italic_text_color", true},
          {"user_bold_text_color", 0xFF040506u}, {"use_custom_user_bold_text_color", true},
          {"user_blockquote_background_color", 0xFF070809u}, {"use_custom_user_blockquote_background_color", true}},
         true, "ffffffff", "ff010203", "ff040506", "ff070809"},
        // The other side's values do not leak across.
        {"role reads no user keys",
         {{"user_italic_text_color", 0xFF010203u}, {"use_custom_user_italic_text_color", true}}, false, "ffffffff", "none",
         "none", "none"},
    };
    for (const Case& c : cases) {
        const BubbleStyle s = BubbleStyle::fromChatRecord(c.record);
        EXPECT_EQ(hex(s.textColor(c.user)), c.text) << c.name;
        EXPECT_EQ(hex(s.italicColor(c.user)), c.italic) << c.name;
        EXPECT_EQ(hex(s.boldColor(c.user)), c.bold) << c.name;
        EXPECT_EQ(hex(s.blockquoteColor(c.user)), c.quote) << c.name;
    }

    const BubbleStyle none = BubbleStyle::fromChatRecord(Json::object());
    // Without a custom colour the user's name tag is black at 0.8, and the role's takes the
    // scheme's onPrimary unchanged.
    EXPECT_EQ(hex(none.nicknameColor(true, theme)), "cc000000");
    EXPECT_EQ(hex(none.nicknameColor(false, theme)), hex(QColor::fromRgba(theme.onPrimary)));
    const BubbleStyle tags = BubbleStyle::fromChatRecord(
        {{"user_nickname_background_color", 0xFF445566u}, {"use_custom_user_nickname_background_color", true},
         {"role_nickname_background_color", 0x22445566u}, {"use_custom_role_nickname_background_color", true}});
    // An opaque custom tag colour is drawn at 0.8, so FF becomes CC, while one that is already
    // translucent keeps its alpha of 0x22.
    EXPECT_EQ(hex(tags.nicknameColor(true, theme)), "cc445566");
    EXPECT_EQ(hex(tags.nicknameColor(false, theme)), "22445566");
}

TEST(BubbleStyle, OpaqueMeansFullAlphaAfterRounding)
{
    EXPECT_TRUE(BubbleStyle::isOpaque(QColor::fromRgba(0xFF000000)));
    EXPECT_FALSE(BubbleStyle::isOpaque(QColor::fromRgba(0xFE000000)));
    QColor nearly(0, 0, 0);
    // 0.999 of 255 is 254.7, which counts as 255, whereas 0xFE above is 254 and does not.
    // Comparing alphaF() with 1 would call this colour translucent.
    nearly.setAlphaF(0.999);
    EXPECT_TRUE(BubbleStyle::isOpaque(nearly));
}
