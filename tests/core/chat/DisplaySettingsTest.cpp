#include "core/chat/ChatRecord.h"
#include "core/chat/DisplaySettings.h"
#include "support/JsonKeys.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {
// A value of the key's kind that differs from its built-in default.
Json otherValue(const Json& current)
{
    if (current.is_boolean()) return !current.get<bool>();
    if (current.is_number_float()) return current.get<double>() + 0.25;
    if (current.is_number()) return Json(0x12345678u);
    return Json("Noto Serif");
}

const QStringList kNewChatDisplayOrder = {
    "background_opacity", "show_role_avatar", "show_mask_avatar", "show_role_name", "show_status_bar",
    "font_size", "user_bubble_color", "user_bubble_opacity", "role_bubble_color", "role_bubble_opacity",
    "use_custom_user_bubble_color", "use_custom_role_bubble_color", "user_text_color", "user_text_opacity",
    "role_text_color", "role_text_opacity", "use_custom_user_text_color", "use_custom_role_text_color",
    "user_italic_text_color", "user_bold_text_color", "use_custom_user_italic_text_color",
    "use_custom_user_bold_text_color", "role_italic_text_color", "role_bold_text_color",
    "use_custom_role_italic_text_color", "use_custom_role_bold_text_color", "user_blockquote_background_color",
    "role_blockquote_background_color", "use_custom_user_blockquote_background_color",
    "use_custom_role_blockquote_background_color", "user_nickname_background_color",
    "role_nickname_background_color", "use_custom_user_nickname_background_color",
    "use_custom_role_nickname_background_color", "user_normal_text_font", "user_italic_text_font",
    "user_bold_text_font", "role_normal_text_font", "role_italic_text_font", "role_bold_text_font",
    "use_custom_user_normal_text_font", "use_custom_user_italic_text_font", "use_custom_user_bold_text_font",
    "use_custom_role_normal_text_font", "use_custom_role_italic_text_font", "use_custom_role_bold_text_font"};
} // namespace

TEST(DisplaySettings, EveryKeyIsItsOwnValue)
{
    const QStringList keys = DisplaySettings::allKeys();
    ASSERT_EQ(keys.size(), 50);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 50);
    for (const QString& k : keys) {
        const std::string key = ss(k);
        if (k.endsWith("_text_opacity")) continue; // fixed at 1.0, checked below
        DisplaySettings d;
        const Json before = d.value(key.c_str());
        const Json changed = otherValue(before);
        ASSERT_TRUE(d.setValue(key.c_str(), changed)) << key;
        EXPECT_EQ(d.value(key.c_str()), changed) << key;
        // No other key moved: each key has a value of its own.
        const DisplaySettings fresh;
        for (const QString& other : keys)
            if (other != k) { EXPECT_EQ(d.value(ss(other).c_str()), fresh.value(ss(other).c_str())) << key << " moved " << ss(other); }
    }
    DisplaySettings d;
    EXPECT_FALSE(d.setValue("user_text_opacity", Json(0.5)));
    EXPECT_EQ(d.value("user_text_opacity"), Json(1.0));
    EXPECT_FALSE(d.setValue("font_size", Json("big"))) << "wrong kind";
    EXPECT_FALSE(d.setValue("not_a_key", Json(1)));
    EXPECT_TRUE(d.value("not_a_key").is_null());
}

TEST(DisplaySettings, BuiltInDefaults)
{
    const DisplaySettings d = DisplaySettings::fromRecord(Json::object(), ChatReader::SettingsPage);
    EXPECT_EQ(d, DisplaySettings{});
    EXPECT_EQ(d.value("user_bubble_color"), Json(4278190080u));
    EXPECT_EQ(d.value("role_bubble_color"), Json(4280391411u));
    EXPECT_EQ(d.value("user_text_color"), Json(4294967295u));
    EXPECT_EQ(dumpJson(d.value("chat_display_ratio")), "50.0");
    EXPECT_EQ(dumpJson(d.value("user_bubble_opacity")), "0.8");
    EXPECT_EQ(d.value("role_bold_text_font"), Json("Default"));
}

TEST(DisplaySettings, ReadsStoredValuesAndSkipsWrongKinds)
{
    const Json record = Json::parse(R"({"chat_display_ratio":70,"font_size":"20","show_mask_avatar":false,
        "role_bubble_color":-1,"user_bold_text_font":"Serif","use_custom_user_bold_text_font":true,
        "show_status_bar":"false"})");
    const DisplaySettings d = DisplaySettings::fromRecord(record, ChatReader::SettingsPage);
    EXPECT_EQ(d.chatDisplayRatio, 70.0);
    EXPECT_EQ(d.fontSize, 16.0) << "a text is not a size";
    EXPECT_FALSE(d.showMaskAvatar);
    EXPECT_EQ(d.roleBubbleColor, 0xFFFFFFFFu) << "a signed colour keeps its 32 bits";
    EXPECT_EQ(d.userBoldTextFont, "Serif");
    EXPECT_TRUE(d.useCustomUserBoldTextFont);
    EXPECT_TRUE(d.showStatusBar) << "a switch must be a boolean";
}

TEST(DisplaySettings, DefaultsObjectHasFortyEightKeysInItsOrder)
{
    DisplaySettings d;
    d.chatDisplayRatio = 100;
    d.allowNewTopic = true;
    const Json j = d.toDefaultsJson();
    EXPECT_EQ(keysOf(j), DisplaySettings::defaultsKeys());
    EXPECT_EQ(j.size(), 48u);
    EXPECT_FALSE(j.contains("user_text_opacity"));
    EXPECT_FALSE(j.contains("role_text_opacity"));
    const QString text = dumpJson(j);
    EXPECT_TRUE(text.startsWith(R"({"chat_display_ratio":100.0,"background_opacity":1.0,"concise_input_mode":false,)"));
    EXPECT_NE(text.indexOf(R"("use_custom_role_nickname_background_color":false,"allow_new_topic":true,"user_normal_text_font")"), -1);
}

TEST(DisplaySettings, NewChatBlockWithoutStoredDefaults)
{
    Json record = Json::parse(R"({"id":"x","background_opacity":1.0,"show_role_avatar":false,"show_mask_avatar":true,
        "show_role_name":true,"show_status_bar":true,"enable_time_prompt":true,"role":{}})");
    DisplaySettings::writeNewChatBlock(record, std::nullopt);
    QStringList expected = {"id", "background_opacity", "show_role_avatar", "show_mask_avatar", "show_role_name",
                            "show_status_bar", "enable_time_prompt", "role"};
    expected += kNewChatDisplayOrder.mid(5);
    EXPECT_EQ(keysOf(record), expected);
    EXPECT_FALSE(record.contains("concise_input_mode"));
    EXPECT_FALSE(record.contains("auto_launch_livepage"));
    EXPECT_FALSE(record.contains("chat_display_ratio"));
    EXPECT_FALSE(record.contains("allow_new_topic"));
    EXPECT_EQ(DisplaySettings::fromRecord(record, ChatReader::SettingsPage), DisplaySettings{});
}

TEST(DisplaySettings, NewChatBlockTakesStoredDefaultsKeyByKey)
{
    DisplaySettings stored;
    stored.autoLaunchLivepage = true;
    stored.showRoleAvatar = true;
    stored.userBubbleColor = 0xFF00FF00u;
    stored.roleBoldTextFont = "Serif";
    Json defaults = stored.toDefaultsJson();
    defaults.erase("font_size");
    defaults.erase("concise_input_mode");
    defaults["user_text_opacity"] = 0.5;
    defaults["background_opacity"] = 1; // written by hand without a fraction

    Json record = Json::object();
    DisplaySettings::writeNewChatBlock(record, defaults);
    QStringList expected = kNewChatDisplayOrder.mid(0, 5);
    expected << "concise_input_mode" << "auto_launch_livepage";
    expected += kNewChatDisplayOrder.mid(5);
    EXPECT_EQ(keysOf(record), expected);
    EXPECT_EQ(record["auto_launch_livepage"], true);
    EXPECT_EQ(record["concise_input_mode"], false) << "absent from the defaults";
    EXPECT_EQ(record["show_role_avatar"], true);
    EXPECT_EQ(record["user_bubble_color"], Json(0xFF00FF00u));
    EXPECT_EQ(record["role_bold_text_font"], "Serif");
    EXPECT_EQ(dumpJson(record["font_size"]), "16.0");
    EXPECT_EQ(dumpJson(record["user_text_opacity"]), "1.0");
    EXPECT_EQ(dumpJson(record["background_opacity"]), "1.0");
}

TEST(DisplaySettings, RecordWriterWritesAllFiftyWithFixedOpacities)
{
    ChatRecord r(Json::parse(R"({"id":"x","user_text_opacity":0.3,"font_size":12.0})"));
    DisplaySettings d;
    d.fontSize = 20;
    r.setDisplaySettings(d);
    EXPECT_EQ(r.json().size(), 51u);
    EXPECT_EQ(keysOf(r.json()).mid(0, 3), (QStringList{"id", "user_text_opacity", "font_size"}));
    EXPECT_EQ(dumpJson(r.json()["user_text_opacity"]), "1.0");
    EXPECT_EQ(dumpJson(r.json()["font_size"]), "20.0");
    EXPECT_EQ(r.displaySettings(ChatReader::SettingsPage), d);
}
