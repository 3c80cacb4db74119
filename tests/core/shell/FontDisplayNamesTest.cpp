/*
 * Checks that font labels follow the language set at the time of the call, with names that have no
 * label returned unchanged.
 */
#include "core/l10n/Tx.h"
#include "core/shell/FontDisplayNames.h"

#include <gtest/gtest.h>

TEST(FontDisplayNames, BothLanguages)
{
    struct Case { const char* font; const char* en; const char* zh; };
    const Case cases[] = {{"Default", "Default Font", "默认字体"}, {"LXGWWenKai", "LXGW WenKai", "霞鹜文楷"},
                          {"I.Ming", "I.Ming", "一点明朝体"}, {"Arial", "Arial", "Arial"}, {"", "", ""}};
    for (const Case& c : cases) {
        UiLanguage::setChinese(false);
        EXPECT_EQ(FontDisplayNames::displayName(c.font), QString::fromUtf8(c.en)) << c.font;
        UiLanguage::setChinese(true);
        EXPECT_EQ(FontDisplayNames::displayName(c.font), QString::fromUtf8(c.zh)) << c.font;
    }
    EXPECT_EQ(FontDisplayNames::fallbackFonts().size(), 15);
    // Custom names follow the three built-in ones in the given order, and duplicates are kept.
    EXPECT_EQ(FontDisplayNames::presetFonts({"X", "X"}), (QStringList{"Default", "LXGWWenKai", "I.Ming", "X", "X"}));
}
