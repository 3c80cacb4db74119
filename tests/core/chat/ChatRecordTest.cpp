/*
 * Checks how a chat record is read and written as JSON. Reading goes through typed getters, some
 * of which take the reader that asks, since absent keys do not have the same default for every
 * reader. Writing goes through setters that must keep key order, unknown keys and the difference
 * between whole and real numbers. The last test sends a record through StorageService to show that
 * order and number kinds survive being stored.
 */
#include "core/chat/ChatRecord.h"
#include "core/store/StorageService.h"
#include "support/JsonKeys.h"

#include <gtest/gtest.h>

TEST(ChatRecord, AbsentKeysTakeTheReadersDefault)
{
    struct Case {
        ChatReader reader;
        int minMessages;
        long long maxTokens;
        long long historyCount;
        const char* title;
        bool showRoleAvatar;
    };
    // The settings page differs in its limits, the screen in showing the role avatar, and the chat
    // list in its title. A default changed for one reader must not leak into the other rows.
    const Case cases[] = {
        {ChatReader::SettingsPage, 4, 128000, 6000, "", false},
        {ChatReader::Engine, 6, 10000, 10, "", false},
        {ChatReader::Screen, 6, 10000, 10, "", true},
        {ChatReader::ChatList, 6, 10000, 10, "New Chat", false},
    };
    // An absent key and a null value read alike.
    for (const Json& raw : {Json::object(), Json::parse(R"({"memory_extraction_min_messages":null,
              "conversation_max_tokens":null,"conversation_history_count":null,"title":null,
              "show_role_avatar":null})")}) {
        const ChatRecord r(raw);
        for (const Case& c : cases) {
            // Adds the reader's number to a failure message, as the same checks run for every
            // reader.
            SCOPED_TRACE(int(c.reader));
            EXPECT_EQ(r.memoryExtractionMinMessages(c.reader), c.minMessages);
            EXPECT_EQ(r.conversationMaxTokens(c.reader), c.maxTokens);
            EXPECT_EQ(r.conversationHistoryCount(c.reader), c.historyCount);
            EXPECT_EQ(r.title(c.reader), QString::fromUtf8(c.title));
            EXPECT_EQ(r.displaySettings(c.reader).showRoleAvatar, c.showRoleAvatar);
        }
    }
    // Stored values win over every reader's default.
    const ChatRecord set(Json::parse(R"({"memory_extraction_min_messages":9,"conversation_max_tokens":500,
        "conversation_history_count":3,"title":"T","show_role_avatar":false})"));
    // The stored false for "show_role_avatar" matters most for the screen, whose default is true:
    // a stored false must not be taken for an absent key.
    for (const Case& c : cases) {
        EXPECT_EQ(set.memoryExtractionMinMessages(c.reader), 9);
        EXPECT_EQ(set.conversationMaxTokens(c.reader), 500);
        EXPECT_EQ(set.conversationHistoryCount(c.reader), 3);
        EXPECT_EQ(set.title(c.reader), "T");
        EXPECT_FALSE(set.displaySettings(c.reader).showRoleAvatar);
    }
}

// These getters are called without naming a reader. An absent role reads as an empty object rather
// than null, so callers can look into it without a check, and hasRole() tells whether there is
// one.
TEST(ChatRecord, SharedDefaultsOfAnEmptyRecord)
{
    const ChatRecord r;
    EXPECT_FALSE(r.rolePlayEnabled());
    EXPECT_TRUE(r.streamEnabled());
    EXPECT_TRUE(r.enableTimePrompt());
    EXPECT_FALSE(r.autoLaunchLivepage());
    EXPECT_EQ(r.recentHistoryCount(), 0);
    EXPECT_TRUE(r.autoExtractMemory());
    EXPECT_TRUE(r.addTimeToMemory());
    EXPECT_EQ(r.maxMemories(), 1000);
    EXPECT_EQ(r.memoryExtractionTrigger(), 1);
    EXPECT_EQ(r.persistentMemoryContextCount(), 10);
    EXPECT_EQ(r.chatDisplayRatio(), 50.0);
    EXPECT_TRUE(r.showTopIcons());
    // The order of this list is part of the default, since QStringList compares element by
    // element.
    EXPECT_EQ(r.pinnedButtons(), (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
    EXPECT_FALSE(r.lastSyncTime().has_value());
    EXPECT_TRUE(r.role().is_object() && r.role().empty());
    EXPECT_FALSE(r.hasRole());
    EXPECT_TRUE(r.enableStreaming());
}

// On the settings page an absent key reads as false. On the screen it reads as the opposite of
// role play, so {} gives true, as role play is off by default. A stored value wins for both
// readers.
TEST(ChatRecord, NewTopicButtonOnTheScreenFollowsRolePlayWhenAbsent)
{
    struct Case {
        const char* json;
        bool page;
        bool screen;
    };
    const Case cases[] = {
        {R"({})", false, true},
        {R"({"role_play_enabled":true})", false, false},
        {R"({"role_play_enabled":false})", false, true},
        {R"({"role_play_enabled":true,"allow_new_topic":true})", true, true},
        {R"({"role_play_enabled":false,"allow_new_topic":false})", false, false},
    };
    for (const Case& c : cases) {
        const ChatRecord r(Json::parse(c.json));
        EXPECT_EQ(r.allowNewTopic(ChatReader::SettingsPage), c.page) << c.json;
        EXPECT_EQ(r.allowNewTopic(ChatReader::Screen), c.screen) << c.json;
        // displaySettings() must agree with the single getter for the same reader, so both paths
        // are checked against the same row.
        EXPECT_EQ(r.displaySettings(ChatReader::Screen).allowNewTopic, c.screen) << c.json;
        EXPECT_EQ(r.displaySettings(ChatReader::SettingsPage).allowNewTopic, c.page) << c.json;
    }
}

TEST(ChatRecord, WritersKeepKeyOrderAndUnknownKeys)
{
    // "x_future" stands for a key this class does not know. It starts in second place, so its move
    // to the end after removal is visible.
    ChatRecord r(Json::parse(R"({"id":"c1","x_future":{"a":[1,2]},"title":"Old","eventData":{"enabled":true}})"));
    r.setText(ChatRecord::kTitle, "New");            // keeps its place
    r.setBool(ChatRecord::kIsPinned, true);          // appended
    // 4294967295 is larger than a signed 32-bit integer can hold, so the value has to be carried
    // as a 64-bit number.
    r.setWhole(ChatRecord::kMaxMemories, 4294967295LL);
    r.remove("x_future");
    r.set("x_future", Json("back"));                 // moved to the end
    EXPECT_EQ(keysOf(r.json()), (QStringList{"id", "title", "eventData", "is_pinned", "max_memories", "x_future"}));
    EXPECT_EQ(r.json()["eventData"], Json::parse(R"({"enabled":true})"));
    EXPECT_EQ(dumpJson(r.json()),
              R"({"id":"c1","title":"New","eventData":{"enabled":true},"is_pinned":true,"max_memories":4294967295,"x_future":"back"})");
    // The record is a value: a copy edited apart leaves the original alone.
    ChatRecord copy = r;
    copy.setText(ChatRecord::kTitle, "Copy");
    // Fails if the copy shares its JSON with the original.
    EXPECT_EQ(r.title(), "New");
}

// The key decides the number kind, not the type passed in: 100 given for "chat_display_ratio" is
// written as 100.0, while 1000 for "max_memories" stays 1000. Text is not converted, even when it
// looks like a number.
TEST(ChatRecord, RealsKeepAFractionWhateverTheWriterPasses)
{
    struct Case {
        const char* key;
        Json given;
        const char* written;
    };
    const Case cases[] = {
        {"chat_display_ratio", Json(100), R"({"chat_display_ratio":100.0})"},
        {"background_opacity", Json(1), R"({"background_opacity":1.0})"},
        {"font_size", Json(16u), R"({"font_size":16.0})"},
        {"user_bubble_opacity", Json(0.8), R"({"user_bubble_opacity":0.8})"},
        {"background_blur", Json(0), R"({"background_blur":0.0})"},
        {"max_memories", Json(1000), R"({"max_memories":1000})"},         // wholes stay whole
        {"user_bubble_color", Json(4294967295u), R"({"user_bubble_color":4294967295})"},
        {"chat_display_ratio", Json("70"), R"({"chat_display_ratio":"70"})"}, // not a number: left as given
    };
    for (const Case& c : cases) {
        ChatRecord r;
        r.set(c.key, c.given);
        EXPECT_EQ(dumpJson(r.json()), c.written) << c.key;
        // ... and a stored text comes back with the same kinds.
        EXPECT_EQ(dumpJson(parseJsonOr(dumpJson(r.json()))), c.written) << c.key;
    }
}

TEST(ChatRecord, EnabledPromptIdsKeepTheRestOfConfig)
{
    ChatRecord r(Json::parse(R"({"config":{"other":1,"enabledPromptIds":[5,"a"]},"after":true})"));
    // Ids are always handed out as text, so the number 5 becomes "5".
    EXPECT_EQ(r.enabledPromptIds(), (QStringList{"5", "a"}));
    // Replaces the list inside "config" and leaves "other" alone. "config" also keeps its place
    // before "after".
    r.setEnabledPromptIds({"b", "c"});
    EXPECT_EQ(dumpJson(r.json()), R"({"config":{"other":1,"enabledPromptIds":["b","c"]},"after":true})");
    ChatRecord none;
    // An empty list is still written, and "config" is created for it, so the key exists after the
    // call.
    none.setEnabledPromptIds({});
    EXPECT_EQ(dumpJson(none.json()), R"({"config":{"enabledPromptIds":[]}})");
}

// A switch is on for the boolean true alone. Null, the text "true" and a missing entry all read as
// off.
TEST(ChatRecord, ToolSwitchesCountOnlyTrue)
{
    const ChatRecord r(Json::parse(R"({"enabled_tools":{"calculator":true,"scrape_webpage":null,"x":"true"},
        "enabled_mcp_servers":{"s1":true,"s2":false}})"));
    EXPECT_TRUE(r.toolEnabled("calculator"));
    EXPECT_FALSE(r.toolEnabled("scrape_webpage"));
    EXPECT_FALSE(r.toolEnabled("x"));
    EXPECT_FALSE(r.toolEnabled("missing"));
    EXPECT_TRUE(r.mcpServerEnabled("s1"));
    EXPECT_FALSE(r.mcpServerEnabled("s2"));
}

// An object without content counts as no participant: the empty mask gives hasMask() false and an
// empty id. A value of the wrong kind, such as text under "roles", reads as an empty list.
TEST(ChatRecord, ParticipantsAndPinFlags)
{
    const ChatRecord r(Json::parse(R"({"role":{"id":"r1","name":"A"},"mask":{},"api":{"id":"a1"},
        "roles":"not a list","is_pinned":"true","pinned_buttons":["search"]})"));
    EXPECT_TRUE(r.hasRole());
    EXPECT_FALSE(r.hasMask());
    EXPECT_EQ(r.roleId(), "r1");
    EXPECT_EQ(r.maskId(), "");
    EXPECT_EQ(r.apiId(), "a1");
    EXPECT_TRUE(r.roles().is_array() && r.roles().empty());
    EXPECT_FALSE(r.isPinned()) << "only the boolean true pins";
    // A stored list replaces the default buttons completely and is not merged with them.
    EXPECT_EQ(r.pinnedButtons(), QStringList{"search"});
}

TEST(ChatRecord, NonObjectBecomesEmpty)
{
    // Null, a list, a number and a text stand for damaged input. Each must give an empty object,
    // so that getters and setters can rely on having one.
    for (const Json& j : {Json(), Json::array(), Json(3), Json("x")}) {
        const ChatRecord r(j);
        EXPECT_TRUE(r.json().is_object() && r.json().empty());
    }
}

TEST(ChatRecord, StoredRowKeepsOrderAndFractions)
{
    StorageService storage;
    // "zeta" is placed near the front and "alpha" is added last, so any sorting of keys along the
    // way would show up.
    ChatRecord r(Json::parse(R"({"id":"c9","title":"T","zeta":1,"messages":[]})"));
    r.setDisplaySettings(DisplaySettings{});
    // Given as a whole number on purpose; the checks below expect it to come back as 100.0.
    r.setReal(ChatRecord::kChatDisplayRatio, 100);
    r.set("alpha", Json(true));
    storage.saveChatMetaData(r.json());
    const auto back = storage.getChatMetaData("c9");
    ASSERT_TRUE(back.has_value());
    QStringList expected = keysOf(r.json());
    // The stored metadata row comes back without the messages, so that key is taken out of the
    // expected list.
    expected.removeAll("messages");
    EXPECT_EQ(keysOf(*back), expected);
    // Comparing the number alone would not be enough, since 100 and 100.0 are equal in value. The
    // kind is checked here and the written text below.
    EXPECT_TRUE(back->at("chat_display_ratio").is_number_float());
    EXPECT_NE(dumpJson(*back).indexOf(R"("chat_display_ratio":100.0)"), -1);
    EXPECT_NE(dumpJson(*back).indexOf(R"("font_size":16.0)"), -1);
    EXPECT_NE(dumpJson(*back).indexOf(R"("user_text_color":4294967295)"), -1);
}
