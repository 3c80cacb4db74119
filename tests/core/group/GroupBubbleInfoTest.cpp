#include "core/group/GroupBubbleInfo.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(GroupBubbleInfo, SpeakerAvatarAndVoiceOfEachMessage)
{
    const Json roles = Json::array({Json{{"name", "Bob"}, {"language_params", "{\"voice\":\"b\"}"}, {"speech_content_filter", "all"}},
                                    Json{{"name", "Mute"}, {"language_params", ""}}});
    const Json speaking{{"api", {{"speechModel", "tts-1"}}}, {"mask", {{"name", "Ann"}, {"avatar", "rel://ann.png"}}}};
    const Json silent{{"api", {{"speechModel", ""}}}};
    struct Case {
        const char* name;
        Json message;
        Json record;
        QString sender, avatar;
        bool showAvatar, ring, canSpeak, waiting;
        QString filter;
    } cases[] = {
        {"user with a persona", Json{{"role", "user"}, {"content", "hi"}}, speaking, "Ann", "rel://ann.png", true, false, false, false, "outside_brackets"},
        {"user without a persona", Json{{"role", "user"}, {"content", "hi"}}, silent, "ME", "", false, false, false, false, "outside_brackets"},
        {"a voiced role", Json{{"role", "assistant"}, {"content", "yo"}, {"sender", "Bob"}, {"sender_avatar", "rel://b.png"}}, speaking,
         "Bob", "rel://b.png", true, false, true, false, "all"},
        {"no speech model", Json{{"role", "assistant"}, {"content", "yo"}, {"sender", "Bob"}}, silent, "Bob", "", true, true, false, false, "all"},
        {"a role without voice", Json{{"role", "assistant"}, {"content", "x"}, {"sender", "Mute"}}, speaking, "Mute", "", true, true, false, false,
         "outside_brackets"},
        {"a role that left the group", Json{{"role", "assistant"}, {"content", "x"}, {"sender", "Gone"}, {"sender_avatar", "rel://g.png"}}, speaking,
         "Gone", "rel://g.png", true, false, false, false, "outside_brackets"},
        {"no sender", Json{{"role", "assistant"}, {"content", ""}}, speaking, "AI", "", true, true, false, true, "outside_brackets"},
    };
    for (const Case& c : cases) {
        const GroupBubbleInfo b = GroupBubbleInfo::of(c.message, c.record, roles);
        EXPECT_EQ(b.senderName, c.sender) << c.name;
        EXPECT_EQ(b.avatar, c.avatar) << c.name;
        EXPECT_EQ(b.showAvatar, c.showAvatar) << c.name;
        EXPECT_EQ(b.avatarRing, c.ring) << c.name;
        EXPECT_EQ(b.canSpeak, c.canSpeak) << c.name;
        EXPECT_EQ(b.isWaiting, c.waiting) << c.name;
        EXPECT_EQ(b.speechContentFilter, c.filter) << c.name;
    }
    // A role absent from the group has an empty config; a sender-less message has none.
    EXPECT_TRUE(GroupBubbleInfo::of(cases[5].message, speaking, roles).roleConfig.empty());
    EXPECT_EQ(jsonString(GroupBubbleInfo::of(cases[2].message, speaking, roles).roleConfig, "name"), "Bob");
}
