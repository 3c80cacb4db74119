/*
 * Checks how a chat record in JSON is turned into the arguments for the search and screenshot
 * pages. Colours go through a rule that joins a stored value, its "use_custom_" flag and a
 * default. The two argument types read the same record but differ in how they treat absent fields,
 * so one sparse and one filled record are given to both.
 */
#include "core/chatview/SidePageArgs.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(SidePageArgs, ColoursPassOnlyWithTheirFlag)
{
    struct Case {
        const char* name;
        Json record;
        const char* key;
        // Empty means that no colour is handed on, which differs from handing on the default.
        std::optional<quint32> passed;
    };
    const std::vector<Case> cases = {
        {"flag on, colour present", {{"role_bubble_color", 0xFF102030u}, {"use_custom_role_bubble_color", true}},
         "role_bubble_color", 0xFF102030u},
        {"flag on, no colour: the default", {{"use_custom_role_bubble_color", true}}, "role_bubble_color", 0xFF2196F3u},
        {"flag on, no colour, user bubble", {{"use_custom_user_bubble_color", true}}, "user_bubble_color", 0xFF000000u},
        {"flag on, no text colour", {{"use_custom_role_text_color", true}}, "role_text_color", 0xFFFFFFFFu},
        {"flag on, no quote colour", {{"use_custom_user_blockquote_background_color", true}},
         "user_blockquote_background_color", 0xFF000000u},
        {"flag off", {{"role_bubble_color", 0xFF102030u}, {"use_custom_role_bubble_color", false}}, "role_bubble_color", std::nullopt},
        {"flag absent", {{"role_bubble_color", 0xFF102030u}}, "role_bubble_color", std::nullopt},
    };
    for (const Case& c : cases) {
        // The default is supplied in all cases, yet it comes back only when the flag is true and
        // the record has no colour. Without the flag even a stored colour is held back.
        const auto got = SidePageArgs::passedColor(c.record, c.key, SidePageArgs::defaultColor(c.key));
        ASSERT_EQ(got.has_value(), c.passed.has_value()) << c.name;
        if (got) { EXPECT_EQ(got->rgba(), *c.passed) << c.name; }
    }
}

TEST(SidePageArgs, SearchAndScreenshotPages)
{
    // Only an id and one flag, so nearly everything checked below comes from fallbacks.
    const Json bare = {{"id", "c1"}, {"use_custom_role_bubble_color", true}};
    const ChatSearchArgs search = ChatSearchArgs::fromChatRecord(bare);
    EXPECT_EQ(search.roleName, "Assistant");
    EXPECT_EQ(search.userName, "User");
    EXPECT_EQ(search.roleId, "");
    EXPECT_FALSE(search.fontSize.has_value());
    EXPECT_EQ(search.colors.size(), 12);
    EXPECT_EQ(search.colors["role_bubble_color"].color->rgba(), 0xFF2196F3u);
    EXPECT_EQ(search.colors["role_bubble_color"].flag, true);
    EXPECT_FALSE(search.colors["user_bubble_color"].flag.has_value()); // flags as stored
    EXPECT_FALSE(search.opacities["role_bubble_opacity"].has_value());

    const ScreenshotArgs shot = ScreenshotArgs::fromChatRecord(bare, 100);
    // The screenshot page gets a concrete size of 16 when the record has none, while the search
    // page above is left with an empty optional.
    EXPECT_DOUBLE_EQ(shot.fontSize, 16.0);
    EXPECT_FALSE(shot.roleId.has_value());
    EXPECT_EQ(shot.colors.size(), 10);
    EXPECT_EQ(shot.colors["role_bubble_color"].color->rgba(), 0xFF2196F3u);
    EXPECT_EQ(shot.colors["user_bubble_color"].flag, false); // absent flags are false here
    EXPECT_FALSE(shot.colors.contains("role_nickname_background_color"));

    // The assistant's name and id come from the nested "role" object, the user's name from "mask".
    const Json full = {{"id", "c2"}, {"role", {{"name", "Aria"}, {"id", "r9"}}}, {"mask", {{"name", "Sam"}}},
                       {"font_size", 18.0}, {"user_text_opacity", 0.5}};
    const ChatSearchArgs s2 = ChatSearchArgs::fromChatRecord(full);
    EXPECT_EQ(s2.roleName, "Aria");
    EXPECT_EQ(s2.userName, "Sam");
    EXPECT_EQ(s2.roleId, "r9");
    EXPECT_EQ(s2.fontSize, 18.0);
    EXPECT_EQ(s2.opacities["user_text_opacity"], 0.5);
    EXPECT_EQ(ScreenshotArgs::fromChatRecord(full, 50).roleId, QString("r9"));
    EXPECT_EQ(ScreenshotArgs::fromChatRecord(full, 50).pageSize, 50);
}
