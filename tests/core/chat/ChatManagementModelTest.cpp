/*
 * Checks the settings page of one chat: a model is built from a chat record, edited the way taps
 * and text fields edit it, and turned back into a record whose keys, values and key order are
 * compared. The fixture first stores roles, masks, APIs and prompts; loaded() then builds the
 * model, loads that storage and hands over the tool and server lists, in that order. Edits reach
 * the record in two ways, at Save through buildSaveRecord() or one key at a time through the calls
 * ending in AtOnce. Tests that switch the shared UI language set it back before they end.
 */
#include "core/chat/ChatManagementModel.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/NewChatModel.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "support/JsonKeys.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
// The first string of each entry is the key under "enabled_tools". The order matters too, because
// switches a record lacks are appended in this order.
const std::vector<ChatManagementModel::Tool> kTools = {{"calculator", "calc"}, {"scrape_webpage", "scrape"}, {"item_notebook", "items"}};

// Each test gets a fresh fixture. The expected titles, defaults and switch states below depend on
// the ids, names and flags stored in SetUp, so changing one of them changes several tests.
class ChatManagementModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Role A has a voice and B has none. The voice sits in JSON text inside a JSON string,
        // which is why its quotes are escaped.
        storage.saveRoleConfigs(Json::parse(R"([{"id":"A","name":"Alice","language_params":"{\"voice\":\"x\"}"},
            {"id":"B","name":"Bob"}])"));
        // m1 is the active mask. It ends up in the record of newRecord() and gives the default
        // title "Alice & Me".
        storage.saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Me","isActive":"true"},{"id":"m2","name":"You"}])"));
        // a1 has a speech model and a2 has none, and a2 also lacks "isActive". The speech test and
        // the test of an edited API rely on these gaps.
        storage.saveApiConfigs(Json::parse(R"([{"id":"a1","name":"One","isActive":"true","speechModel":"tts-1"},
            {"id":"a2","name":"Two"}])"));
        // The four prompts cover the grouping cases: p1 and p3 have a group, p2 has a title in
        // place of a name and no group, and p4 is global, so it must stay out of the manual lists.
        storage.saveInjectedPrompts(Json::parse(R"([
            {"id":"p1","name":"One","enableStatus":"manual","group":"G","content":"c1"},
            {"id":"p2","title":"Two","enableStatus":"manual","content":"c2"},
            {"id":"p3","name":"Three","enableStatus":"manual","group":"H"},
            {"id":"p4","name":"Global","enableStatus":"global"}])"));
    }
    // A record as the new-chat dialog makes it, with keys other features add.
    Json newRecord()
    {
        // Building through NewChatModel keeps the keys and their order those of a real new chat.
        // The date, time and id are fixed so that two calls give the same record.
        NewChatModel m;
        m.load(storage, QStringLiteral("A"));
        Json r = m.buildRecord(std::nullopt, QDateTime(QDate(2024, 5, 1), QTime(8, 0)), QStringLiteral("chat-1"));
        // The page works on the chat's settings, so the message list is taken out before the extra
        // keys go in.
        r.erase("messages");
        r["eventData"] = Json::parse(R"({"enabled":true})");
        r["livepage_pinned_slugs"] = Json::array({"s"});
        r["is_pinned"] = true;
        r["show_top_icons"] = false;
        return r;
    }
    // The steps follow the page's own order: the constructor reads the record, load() adds what
    // storage holds, and the tool lists come last. MCP servers must be in the database before this
    // call, since they are read here.
    ChatManagementModel loaded(const Json& record)
    {
        ChatManagementModel m(record);
        m.load(storage);
        m.loadTools(kTools, storage.getAllMcpServers());
        return m;
    }
    StorageService storage;
};
} // namespace

TEST_F(ChatManagementModelTest, SavingANewRecordUnchangedWritesThePageDefaults)
{
    const Json record = newRecord();
    // Shows that the "false" expected below for this key is written by Save and not carried over
    // from the new record.
    ASSERT_FALSE(record.contains("auto_launch_livepage"));
    const Json saved = loaded(record).buildSaveRecord();
    struct Case {
        const char* key;
        const char* value;
    };
    // Values are compared as JSON text, so the kind counts as well as the amount: 50.0 must be
    // written as a real, "0" as a whole number, and "null" is a value that is present.
    const Case cases[] = {
        {"auto_launch_livepage", "false"}, {"concise_input_mode", "false"}, {"recent_history_count", "0"},
        {"persistent_memory_enabled", "false"}, {"persistent_memory_context_count", "10"},
        {"enable_full_text_search_tool", "false"}, {"auto_speech_enabled", "false"}, {"memory_extraction_trigger", "1"},
        {"memory_extraction_min_messages", "4"}, {"override_global_settings", "false"}, {"conversation_max_tokens", "128000"},
        {"conversation_history_count", "6000"}, {"sync_to_cloud_enabled", "false"}, {"auto_sync_enabled", "false"},
        {"last_sync_time", "null"}, {"config", R"({"enabledPromptIds":[]})"},
        {"enabled_tools", R"({"calculator":false,"scrape_webpage":false,"item_notebook":false})"},
        {"enabled_mcp_servers", "{}"}, {"chat_display_ratio", "50.0"}, {"font_size", "16.0"}, {"user_text_opacity", "1.0"},
        {"title", R"("Alice & Me")"}, {"system_prompt", R"("")"},
    };
    for (const Case& c : cases) {
        // Stops the test when a key is absent, because operator[] on a const Json must not be
        // given a missing key.
        ASSERT_TRUE(saved.contains(c.key)) << c.key;
        EXPECT_EQ(dumpJson(saved[c.key]), c.value) << c.key;
    }
    // Keys the page does not edit reach the opener unchanged and in their places.
    const QStringList before = keysOf(record);
    // The old keys must form the start of the new list, so Save may overwrite a value in place or
    // append a key, but may not remove and re-add one.
    const QStringList after = keysOf(saved);
    EXPECT_EQ(after.mid(0, before.size()), before) << "existing keys keep their order";
    for (const char* k : {"eventData", "livepage_pinned_slugs", "is_pinned", "show_top_icons", "is_group_chat", "created_at",
                          "pinned_buttons"})
        EXPECT_EQ(saved[k], record[k]) << k;
    // Seventy-eight keys written by Save, enabledPromptIds inside config the seventy-ninth.
    const QStringList added = after.mid(before.size());
    // These 19 keys are the ones a new record lacks. Title, font_size and chat_display_ratio are
    // checked above but do not appear here, because the new-chat dialog has already written them.
    EXPECT_EQ(added.join(' ').toStdString(),
              QStringList({"system_prompt", "concise_input_mode", "auto_launch_livepage", "recent_history_count", "persistent_memory_enabled", "persistent_memory_context_count",
                                  "enable_full_text_search_tool", "auto_speech_enabled", "memory_extraction_trigger",
                                  "memory_extraction_min_messages", "config", "enabled_tools", "enabled_mcp_servers",
                                  "override_global_settings", "conversation_max_tokens", "conversation_history_count",
                                  "sync_to_cloud_enabled", "auto_sync_enabled", "last_sync_time"})
                  .join(' ')
                  .toStdString());
}

// A record with three keys must come out with the full set. The unknown key "fullscreen" and the
// id keep their places in front, and no role or mask is made up for a chat that has none.
TEST_F(ChatManagementModelTest, AnOldRecordGainsTheKeysInTheOrderOfAFirstSave)
{
    ChatManagementModel m = loaded(Json::parse(R"({"id":"old","fullscreen":1,"api":{"id":"a2"}})"));
    const Json saved = m.buildSaveRecord();
    const QStringList keys = keysOf(saved);
    EXPECT_EQ(keys.mid(0, 6), (QStringList{"id", "fullscreen", "api", "title", "system_prompt", "chat_display_ratio"}));
    // 3 keys were there before, 66 come from the first block, and the last 9 are config, two
    // switch maps, three limit keys and three sync keys, which makes 78.
    EXPECT_EQ(keys.size(), 3 + 66 + 9) << "66 keys of the first block, then config, tools, servers, limits and sync";
    EXPECT_EQ(keys.last(), "last_sync_time");
    EXPECT_EQ(saved["api"]["name"], "Two") << "the copy is refreshed from the stored configuration";
    EXPECT_FALSE(saved.contains("role"));
    EXPECT_FALSE(saved.contains("mask"));
}

TEST_F(ChatManagementModelTest, CopiesFollowTheSelection)
{
    // The API id here matches nothing in storage, and its copy holds a number, a boolean and a
    // null to show how each kind is turned into text.
    Json record = newRecord();
    record["api"] = Json::parse(R"({"id":"gone","name":"Old","temperature":0.7,"flag":true,"nothing":null})");
    ChatManagementModel m = loaded(record);
    EXPECT_EQ(m.selectedMaskId, "m1");
    // Tapping the selected mask or role deselects it, while tapping the selected API changes
    // nothing, so a chat cannot lose its API by a second tap.
    m.tapMask("m1"); // clears the mask
    Json saved = m.buildSaveRecord();
    EXPECT_FALSE(saved.contains("mask")) << "no mask key at all";
    EXPECT_EQ(saved["api"], Json::parse(R"({"id":"gone","name":"Old","temperature":"0.7","flag":"true","nothing":""})"))
        << "an id no longer stored keeps the record's copy, every value as text";
    m.tapApi("a2");
    m.tapApi("a2"); // tapping the selected one keeps it
    saved = m.buildSaveRecord();
    EXPECT_EQ(saved["api"]["id"], "a2");
    // Clearing the role also turns role play off, and Save then leaves the "role" key out
    // altogether instead of writing an empty object.
    m.tapRole("A"); // the selected role: cleared
    EXPECT_FALSE(m.rolePlay);
    EXPECT_FALSE(m.buildSaveRecord().contains("role"));
}

// Each tap on a role or mask rebuilds the title from what is then selected: "role & mask" with
// both, the role's name alone, or a fixed text with neither. A title typed by hand is replaced by
// such a tap.
TEST_F(ChatManagementModelTest, DefaultTitleAndRolePlay)
{
    ChatManagementModel m = loaded(Json::parse(R"({"id":"c","role":{"id":"A"},"mask":{"id":"m1"},"api":{"id":"a1"}})"));
    m.title = QStringLiteral("typed by hand");
    m.tapMask("m2");
    EXPECT_EQ(m.title, "Alice & You");
    m.tapMask("m2");
    EXPECT_EQ(m.title, "Alice");
    m.tapRole("A");
    EXPECT_EQ(m.title, "New conversation");
    EXPECT_FALSE(m.rolePlay);
    EXPECT_FALSE(m.display.allowNewTopic) << "clearing the role leaves the new-topic key alone";
    // The language is shared state. The title is translated when the tap builds it, so the switch
    // has to come before the taps on B.
    UiLanguage::setChinese(true);
    m.tapRole("B");
    EXPECT_EQ(m.title, "Bob");
    EXPECT_TRUE(m.rolePlay);
    m.tapRole("B");
    EXPECT_EQ(m.title, "新对话");
    UiLanguage::setChinese(false);
    // Role play is already off after the second tap on B. The explicit switch still sets the
    // new-topic flag, which clearing the role did not do.
    m.setRolePlay(false);
    EXPECT_TRUE(m.display.allowNewTopic) << "switching role play off shows the new-topic button";
}

TEST_F(ChatManagementModelTest, SpeechNeedsAVoiceAndASpeechModel)
{
    struct Case {
        const char* role;
        const char* api;
        bool available;
    };
    // The first row has both the voice of A and the speech model of a1. The next two drop one of
    // them each, and the last names a role that is not stored and so has no voice.
    const Case cases[] = {{"A", "a1", true}, {"B", "a1", false}, {"A", "a2", false}, {"gone", "a1", false}};
    for (const Case& c : cases) {
        ChatManagementModel m = loaded(Json{{"id", "c"}, {"role", {{"id", c.role}}}, {"api", {{"id", c.api}}},
                                            {"auto_speech_enabled", true}});
        EXPECT_EQ(m.speechAvailable(), c.available) << c.role << " " << c.api;
        // The stored switch must survive a Save made while speech is unavailable, so that choosing
        // a suitable role or API later finds it still on.
        EXPECT_EQ(m.buildSaveRecord()["auto_speech_enabled"], true) << "an unavailable switch keeps the stored value";
    }
}

// The text fields and the numbers behind them are separate: a text that fails its check leaves the
// last valid number in place. Both error functions are static and depend on the text alone.
TEST_F(ChatManagementModelTest, HistoryLimitFields)
{
    ChatManagementModel m = loaded(Json::parse(R"({"id":"c","override_global_settings":true})"));
    EXPECT_EQ(m.maxTokensText, "128000");
    EXPECT_EQ(m.historyCountText, "6000");
    m.setMaxTokensText("99");
    EXPECT_EQ(m.conversationMaxTokens, 128000) << "out of range: the value stays";
    m.setMaxTokensText("250");
    // "0" is below the minimum of 1 and is refused, "12" is taken, and "abc" is refused again, so
    // 12 remains.
    m.setHistoryCountText("0");
    m.setHistoryCountText("12");
    m.setHistoryCountText("abc");
    EXPECT_EQ(m.conversationMaxTokens, 250);
    EXPECT_EQ(m.conversationHistoryCount, 12);
    struct Case {
        const char* text;
        const char* tokens;
        const char* count;
    };
    // A nullptr means that no error is expected. The rows sit on the limits: 99 and 100 for
    // tokens, 0 for the count, and 9999999999999 against one more for both. That maximum does not
    // fit in 32 bits.
    const Case cases[] = {
        {"", "Please input max tokens number", "Please input history count number"},
        {"12a", "Please input valid number", "Please input valid number"},
        {" 5", "Please input valid number", "Please input valid number"},
        {"99", "Minimum value is 100", nullptr},
        {"0", "Minimum value is 100", "Minimum value is 1"},
        {"9999999999999", nullptr, nullptr},
        {"10000000000000", "Maximum value is 9999999999999", "Maximum value is 9999999999999"},
        {"100", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto t = ChatManagementModel::maxTokensError(c.text);
        const auto h = ChatManagementModel::historyCountError(c.text);
        // No error and an expected nullptr both turn into an empty string here, and Qt treats a
        // null and an empty QString as equal.
        EXPECT_EQ(t.value_or(QString()), QString::fromUtf8(c.tokens ? c.tokens : "")) << c.text;
        EXPECT_EQ(h.value_or(QString()), QString::fromUtf8(c.count ? c.count : "")) << c.text;
    }
}

// Replacing the selected API takes the new fields but not the incoming "isActive": a1 stays "true"
// although the edit says "false". The call acts on the selected id, so a2 has to be tapped before
// it can be replaced.
TEST_F(ChatManagementModelTest, EditedApiKeepsItsActivity)
{
    ChatManagementModel m = loaded(Json::parse(R"({"id":"c","api":{"id":"a1"}})"));
    EXPECT_TRUE(m.replaceSelectedApi(Json::parse(R"({"id":"a1","name":"Renamed","isActive":"false"})")));
    EXPECT_EQ(m.apis()[0]["isActive"], "true");
    EXPECT_EQ(m.apis()[0]["name"], "Renamed");
    m.tapApi("a2");
    EXPECT_TRUE(m.replaceSelectedApi(Json::parse(R"({"id":"a2","name":"Two b"})")));
    EXPECT_EQ(m.apis()[1]["isActive"], "false") << "an entry without one gets \"false\"";
    // Sets the field directly, as no stored entry could be tapped for this id. The call then
    // returns false and adds nothing to the list.
    m.selectedApiId = QStringLiteral("gone");
    EXPECT_FALSE(m.replaceSelectedApi(Json::parse(R"({"id":"gone"})")));
    EXPECT_EQ(m.apis().size(), 2u);
}

TEST_F(ChatManagementModelTest, PromptGroups)
{
    ChatManagementModel m = loaded(Json::parse(R"({"id":"c","config":{"enabledPromptIds":["p1","p3","deleted"],"keep":1}})"));
    // p2 has no group and adds none to the list, so it can be reached through "All" alone.
    EXPECT_EQ(m.prompts.groups(), (QStringList{"All", "G", "H"}));
    EXPECT_EQ(m.prompts.currentGroupPrompts().size(), 3u) << "manual prompts only";
    m.prompts.switchGroup("G");
    EXPECT_EQ(m.prompts.currentGroupPrompts().size(), 1u);
    m.prompts.switchWholeGroup(false);
    EXPECT_EQ(m.prompts.enabledIds(), (QStringList{"p3", "deleted"})) << "only the members of G leave";
    m.prompts.switchGroup("All");
    m.prompts.switchWholeGroup(true);
    // Switching on appends just the ids not yet enabled: p3 keeps its place at the front, and p1
    // and p2 follow in list order.
    EXPECT_EQ(m.prompts.enabledIds(), (QStringList{"p3", "deleted", "p1", "p2"}));
    m.prompts.switchWholeGroup(false);
    EXPECT_EQ(m.prompts.enabledIds(), QStringList{"deleted"}) << "a deleted prompt's id is never touched";
    const Json saved = m.buildSaveRecord();
    EXPECT_EQ(dumpJson(saved["config"]), R"({"enabledPromptIds":["deleted"],"keep":1})");
    // A change of language brings the current group back to the all-group of that language.
    m.prompts.switchGroup("H");
    UiLanguage::setChinese(true);
    // Group names are translated, so the load must follow the language switch for the new name of
    // the all-group to be used.
    m.load(storage);
    EXPECT_EQ(m.prompts.selectedGroup(), "全部");
    EXPECT_EQ(m.prompts.groups().first(), "全部");
    UiLanguage::setChinese(false);
}

TEST_F(ChatManagementModelTest, ToolSwitches)
{
    // Both servers share a name, and the older one is inserted first. Neither the name nor the
    // insertion order can therefore produce the results expected below.
    DbService().insertMcpServer(Json::parse(R"({"id":"s2","name":"Same","url":"http://b","is_active":0,
        "created_at":"2024-01-01T00:00:00.000","updated_at":"2024-01-01T00:00:00.000"})"));
    DbService().insertMcpServer(Json::parse(R"({"id":"s1","name":"Same","url":"http://a","is_active":1,
        "created_at":"2024-02-01T00:00:00.000","updated_at":"2024-02-01T00:00:00.000"})"));
    ChatManagementModel m = loaded(Json::parse(R"({"id":"c","enabled_tools":{"search_unsplash_images":true,"calculator":null}})"));
    EXPECT_FALSE(m.toolOn("calculator")) << "null counts as off";
    ASSERT_EQ(m.mcpServers().size(), 2u);
    EXPECT_EQ(m.mcpServers()[0].id, "s1") << "newest first";
    EXPECT_TRUE(m.mcpServers()[0].isActive);
    EXPECT_FALSE(m.mcpServers()[1].isActive);
    EXPECT_EQ(m.mcpServers()[1].url, "http://b");
    // The null of "calculator" is left as it is, because the key exists already. Only
    // "item_notebook" is missing, and it is added as false.
    const Json first = m.setToolAtOnce("scrape_webpage", true);
    EXPECT_EQ(dumpJson(first["enabled_tools"]),
              R"({"search_unsplash_images":true,"calculator":null,"scrape_webpage":true,"item_notebook":false})")
        << "a tool no longer offered stays; every listed tool gets an entry";
    const Json second = m.setServerAtOnce("s1", true);
    EXPECT_EQ(second["enabled_tools"], first["enabled_tools"]) << "a write at once carries the earlier ones";
    EXPECT_EQ(dumpJson(second["enabled_mcp_servers"]), R"({"s1":true,"s2":false})") << "keyed by id, not by name";
}

// A write at once changes the record the model holds, and load() rebuilds the fields from that
// record. Plain field edits such as the title and the opacity are therefore lost on a reload,
// while the tool, role-name and font-size changes stay.
TEST_F(ChatManagementModelTest, WritesAtOnceSurviveAReloadAndUnsavedEditsDoNot)
{
    ChatManagementModel m = loaded(newRecord());
    m.setToolAtOnce("calculator", true);
    m.setDisplayAtOnce(ChatRecord::kShowRoleName, Json(false));
    // The font size is passed as the whole number 20 but must be stored as 20.0, since this key
    // holds a real.
    const Json last = m.setDisplayAtOnce(ChatRecord::kFontSize, Json(20));
    EXPECT_EQ(dumpJson(last["font_size"]), "20.0");
    EXPECT_EQ(last["show_role_name"], false);
    EXPECT_EQ(last["enabled_tools"]["calculator"], true);
    EXPECT_EQ(last["title"], "Alice & Me") << "unsaved edits do not travel with a write at once";
    m.title = QStringLiteral("Unsaved");
    m.display.backgroundOpacity = 0.3;
    m.load(storage); // the language or theme changed
    EXPECT_EQ(m.title, "Alice & Me");
    EXPECT_EQ(m.display.backgroundOpacity, 1.0);
    EXPECT_FALSE(m.display.showRoleName) << "the reload reads what was written at once";
    EXPECT_EQ(m.display.fontSize, 20.0);
    EXPECT_TRUE(m.toolOn("calculator"));
    const Json saved = m.buildSaveRecord();
    EXPECT_EQ(saved["show_role_name"], false);
    EXPECT_EQ(saved["enabled_tools"]["calculator"], true);
}

// The constructor alone already fills the title, display and sync fields from the record. The
// history limits wait for load(): until then they show 10000 and 10, even though the record stores
// 500.
TEST_F(ChatManagementModelTest, BeforeLoadingEnds)
{
    ChatManagementModel m(Json::parse(R"({"id":"c","title":"T","show_status_bar":false,"sync_to_cloud_enabled":true,
        "conversation_max_tokens":500})"));
    EXPECT_FALSE(m.loaded());
    EXPECT_EQ(m.title, "T");
    EXPECT_FALSE(m.display.showStatusBar);
    EXPECT_TRUE(m.syncToCloudEnabled);
    EXPECT_EQ(m.conversationMaxTokens, 10000);
    EXPECT_EQ(m.conversationHistoryCount, 10);
    EXPECT_TRUE(m.maxTokensText.isEmpty());
    m.load(storage);
    EXPECT_EQ(m.conversationMaxTokens, 500);
    // The record has no history count, so the loaded value is the page's own default of 6000, not
    // the 10 shown before.
    EXPECT_EQ(m.conversationHistoryCount, 6000);
}

TEST_F(ChatManagementModelTest, ResetDisplayGoesBackToBuiltInDefaults)
{
    Json record = newRecord();
    record["chat_display_ratio"] = 100.0;
    record["user_bubble_color"] = 0xFF112233u;
    ChatManagementModel m = loaded(record);
    // The reset changes the display fields of the model and leaves its record alone, so both can
    // be checked side by side.
    m.resetDisplayToDefaults();
    EXPECT_EQ(m.display.chatDisplayRatio, 50.0);
    EXPECT_EQ(m.display.userBubbleColor, DisplaySettings::kBlack);
    EXPECT_EQ(m.record()["user_bubble_color"], Json(0xFF112233u)) << "the chat keeps its values until Save";
}

// An edit of the page is unsaved until Save or a write at once of its key hands it over; set back
// as it was, it is none. Nothing is unsaved before loading ends, nor once the tool lists fill in
// the switch maps.
TEST_F(ChatManagementModelTest, AnEditIsUnsavedUntilSavedOrWrittenAtOnce)
{
    ChatManagementModel loading(newRecord());
    EXPECT_FALSE(loading.hasUnsavedInput()) << "a page still loading holds no edit";

    ChatManagementModel m = loaded(newRecord()); // the tool lists arrive after the record
    ASSERT_TRUE(m.toolsLoaded());
    EXPECT_FALSE(m.hasUnsavedInput()) << "the tool switches filled in from the lists are no edit";

    // Each function makes an edit when given true and undoes it when given false. The undo values
    // must match newRecord(), for example role A and opacity 1.0. The texts "12x" and "7 7" are
    // not valid numbers, which shows that a text alone counts as unsaved input even when the
    // number behind it has not changed.
    const std::pair<const char*, std::function<void(ChatManagementModel&, bool)>> edits[] = {
        {"title", [](ChatManagementModel& e, bool on) { e.title = on ? QStringLiteral("Renamed") : QStringLiteral("Alice & Me"); }},
        {"long-term memory", [](ChatManagementModel& e, bool on) { e.longTermMemory = on; }},
        // Putting the role away leaves its key out of the record: one key fewer is an edit too.
        {"role put away", [](ChatManagementModel& e, bool on) { e.selectedRoleId = on ? std::nullopt : std::optional(QStringLiteral("A")); }},
        {"opacity", [](ChatManagementModel& e, bool on) { e.display.backgroundOpacity = on ? 0.4 : 1.0; }},
        {"max tokens text", [](ChatManagementModel& e, bool on) { e.maxTokensText = on ? QStringLiteral("12x") : QString::number(e.conversationMaxTokens); }},
        {"history count text",
         [](ChatManagementModel& e, bool on) { e.historyCountText = on ? QStringLiteral("7 7") : QString::number(e.conversationHistoryCount); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // A fresh model for each edit keeps one edit from hiding or causing the result of the
        // next.
        ChatManagementModel e = loaded(newRecord());
        edit(e, true);
        EXPECT_TRUE(e.hasUnsavedInput());
        edit(e, false);
        EXPECT_FALSE(e.hasUnsavedInput()) << "set back as it was";
        edit(e, true);
        // The edit stays in place here; the current state becomes the one that later edits are
        // compared with.
        e.markSaved();
        EXPECT_FALSE(e.hasUnsavedInput()) << "saved";
    }

    // A write at once hands its own key over; another edit stays unsaved.
    m.display.showRoleName = false;
    m.title = QStringLiteral("Renamed");
    m.setDisplayAtOnce(ChatRecord::kShowRoleName, Json(false));
    EXPECT_TRUE(m.hasUnsavedInput()) << "the title is still unsaved";
    m.title = QStringLiteral("Alice & Me");
    EXPECT_FALSE(m.hasUnsavedInput()) << "the switch written at once is no edit";
}
