/*
 * Drives NewChatModel the way a new-chat screen would: load it from storage, change some choices,
 * then build the JSON chat record and check its values and key order. The fixture seeds a
 * StorageService with roles, masks and API configurations, and a test that needs other data saves
 * it before calling load. The record is built with a fixed time and id, so its contents can be
 * compared exactly. Language and clock are set through static calls, so the tests that change them
 * put them back before they end.
 */
#include "core/chat/ChatRecord.h"
#include "core/chat/NewChatModel.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "support/JsonKeys.h"

#include <gtest/gtest.h>

namespace {
// Both the day and the month differ from each other, and month and hour have one digit, so a
// swapped date or an added leading zero shows in the expected greeting 10/6/2024 at 9:30.
const QDateTime kNow(QDate(2024, 6, 10), QTime(9, 30));

// The 21 keys that open a record, in the order they are written. One key for the role or roles and
// one for the mask follow, so with both present the next free index is 23, the number the position
// checks below rely on.
const QStringList kBaseKeys = {"id", "title", "created_at", "updated_at", "messages", "api", "role_play_enabled",
                               "long_term_memory_enabled", "chat_display_ratio", "allow_new_topic", "is_group_chat",
                               "stream_enabled", "background_opacity", "auto_extract_memory", "add_time_to_memory",
                               "max_memories", "show_role_avatar", "show_mask_avatar", "show_role_name",
                               "show_status_bar", "enable_time_prompt"};

// Gives each test its own storage, filled with three roles, two masks and two API configurations.
// The tests refer to these entries by id.
class NewChatModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only Alice's greeting has placeholders, and Bob's is empty, which must lead to no
        // message at all rather than to an empty one.
        storage.saveRoleConfigs(Json::parse(R"([
            {"id":"A","name":"Alice","first_message":"Hi {{user}}, I am {{char}}.","avatar":""},
            {"id":"B","name":"Bob","first_message":""},
            {"id":"C","name":"Carol","first_message":"Hello"}])"));
        // The flag isActive is stored as text, not as a boolean. In this list and the API list the
        // active entry comes second, so a model that simply took the first would fail.
        storage.saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Me","isActive":"false"},
            {"id":"m2","name":"Traveller","isActive":"true"}])"));
        storage.saveApiConfigs(Json::parse(R"([{"id":"a1","name":"First","isActive":"false"},
            {"id":"a2","name":"Active","isActive":"true","apiKey":"k"}])"));
    }
    // Builds with the fixed time and id. Leaving out the defaults stands for a user who has never
    // stored display settings, which changes the set of keys in the record.
    Json build(NewChatModel& m, const std::optional<Json>& defaults = std::nullopt)
    {
        return m.buildRecord(defaults, kNow, QStringLiteral("new-id"));
    }
    StorageService storage;
};
} // namespace

TEST_F(NewChatModelTest, PreselectedRoleGetsItsGreetingAndTheActiveMask)
{
    NewChatModel m;
    m.load(storage, QStringLiteral("A"));
    EXPECT_TRUE(m.rolePlay());
    EXPECT_EQ(m.selectedApiId(), "a2");
    EXPECT_EQ(m.selectedMaskId(), "m2");
    const Json r = build(m);
    EXPECT_EQ(r["title"], "Alice & Traveller");
    EXPECT_EQ(r["role"]["id"], "A");
    EXPECT_EQ(r["mask"]["id"], "m2");
    EXPECT_EQ(r["api"]["id"], "a2");
    ASSERT_EQ(r["messages"].size(), 1u);
    EXPECT_EQ(r["messages"][0]["role"], "assistant");
    EXPECT_EQ(r["messages"][0]["content"], "Hi Traveller, I am Alice.");
    // The greeting carries the creation time of the chat itself, not a later reading of the clock.
    EXPECT_EQ(r["messages"][0]["timestamp"], r["created_at"]);
    EXPECT_EQ(r["is_group_chat"], false);
    EXPECT_EQ(r["role_play_enabled"], true);
    EXPECT_EQ(r["allow_new_topic"], false);

    QStringList expected = kBaseKeys;
    expected << "role" << "mask";
    const QStringList keys = keysOf(r);
    EXPECT_EQ(keys.mid(0, 23), expected);
    EXPECT_EQ(keys.at(23), "font_size") << "no stored defaults: no concise_input_mode / auto_launch_livepage";
    EXPECT_EQ(keys.last(), "pinned_buttons");
    // The 23 leading keys, 41 display keys and pinned_buttons make 65. A new display key changes
    // this total and has to be counted here.
    EXPECT_EQ(keys.size(), 23 + 41 + 1);
    EXPECT_EQ(r["pinned_buttons"], Json::parse(R"(["feedback","search","prompts","eventbook","share","management"])"));
}

TEST_F(NewChatModelTest, RolePlayOffGivesNoGreetingAndTheNewTopicButton)
{
    NewChatModel m;
    m.load(storage, QStringLiteral("A"));
    // The role stays selected. Only the switch is turned off, and that alone drops the greeting
    // and turns the new-topic button on.
    m.setRolePlay(false);
    const Json r = build(m);
    EXPECT_TRUE(r["messages"].empty());
    EXPECT_EQ(r["allow_new_topic"], true);
    EXPECT_EQ(r["role_play_enabled"], false);
}

TEST_F(NewChatModelTest, NoRoleNoMask)
{
    // Replaces the fixture's lists with entries that have no isActive at all. For masks this means
    // none is selected, while for API configurations the first one is used.
    storage.saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Me"}])"));
    storage.saveApiConfigs(Json::parse(R"([{"id":"a1","name":"First"},{"id":"a2","name":"Second"}])"));
    NewChatModel m;
    m.load(storage, std::nullopt);
    EXPECT_FALSE(m.selectedMaskId().has_value()) << "no active mask, none chosen";
    const Json r = build(m);
    EXPECT_EQ(r["title"], "New conversation");
    // A single chat keeps both keys and writes empty objects when nothing is chosen, unlike a
    // group chat, which leaves the mask key out.
    EXPECT_EQ(r["role"], Json::object());
    EXPECT_EQ(r["mask"], Json::object());
    EXPECT_EQ(r["role_play_enabled"], false);
    EXPECT_EQ(r["api"]["id"], "a1") << "no active configuration: the first";
    // The same model is built again without a new load, so the title must be worded at build time
    // in the language of that moment.
    UiLanguage::setChinese(true);
    EXPECT_EQ(build(m)["title"], "新对话");
    UiLanguage::setChinese(false);
}

TEST_F(NewChatModelTest, GroupChatOfThreeKeepsTheChoiceOrder)
{
    NewChatModel m;
    m.load(storage, std::nullopt);
    // Turned on first, so that the false expected below proves that choosing several roles
    // switches it off.
    m.setLongTermMemory(true);
    // The choice order C, A, B differs from the stored order A, B, C, so a model that listed the
    // roles as stored would fail.
    for (const char* id : {"C", "A", "B"}) m.setRoleChosen(id, true);
    EXPECT_TRUE(m.groupMode());
    EXPECT_EQ(m.displayRatio(), 100.0);
    EXPECT_FALSE(m.longTermMemory());
    EXPECT_FALSE(m.newTopicButton());
    const Json r = build(m);
    ASSERT_EQ(r["roles"].size(), 3u);
    EXPECT_EQ(r["roles"][0]["id"], "C");
    EXPECT_EQ(r["roles"][1]["id"], "A");
    EXPECT_EQ(r["roles"][2]["id"], "B");
    EXPECT_EQ(r["title"], "[Group] Group chat with 3 people") << "the mask is not part of a group title";
    EXPECT_EQ(r["is_group_chat"], true);
    // Compares the written text, because as JSON numbers 100 and 100.0 are equal and a lost
    // fraction would go unnoticed.
    EXPECT_EQ(dumpJson(r["chat_display_ratio"]), "100.0");
    EXPECT_EQ(r["long_term_memory_enabled"], false);
    EXPECT_EQ(r["allow_new_topic"], false);
    EXPECT_EQ(r["role_play_enabled"], true);
    EXPECT_TRUE(r["messages"].empty());
    EXPECT_FALSE(r.contains("role"));
    QStringList expected = kBaseKeys;
    expected << "roles" << "mask";
    EXPECT_EQ(keysOf(r).mid(0, 23), expected);

    m.tapMask("m2"); // the active mask, tapped again: none
    const Json noMask = build(m);
    EXPECT_FALSE(noMask.contains("mask")) << "a group chat without a mask has no mask key";
}

// Two roles are named in the title, while from the third on a count takes the place of the names.
// The group prefix and the count wording both follow the language.
TEST_F(NewChatModelTest, GroupTitlesOfTwoAndInChinese)
{
    NewChatModel m;
    m.load(storage, std::nullopt);
    m.setRoleChosen("A", true);
    m.setRoleChosen("B", true);
    EXPECT_EQ(build(m)["title"], "[Group] Alice & Bob");
    UiLanguage::setChinese(true);
    EXPECT_EQ(build(m)["title"], "[群] Alice & Bob");
    m.setRoleChosen("C", true);
    EXPECT_EQ(build(m)["title"], "[群] 等3人群聊");
    UiLanguage::setChinese(false);
}

// The settings react to how many roles are chosen. Going from two to one leaves them as they were,
// and only an empty choice puts them back to ratio 50.0, new-topic button on and role play off.
TEST_F(NewChatModelTest, RoleSelectionRule)
{
    NewChatModel m;
    m.load(storage, std::nullopt);
    m.setRoleChosen("A", true);
    m.setRoleChosen("B", true);
    m.setRoleChosen("B", false); // back to one: nothing changes
    EXPECT_FALSE(m.groupMode());
    EXPECT_EQ(m.displayRatio(), 100.0);
    EXPECT_FALSE(m.newTopicButton());
    EXPECT_TRUE(m.rolePlay());
    m.setRoleChosen("A", false); // none left
    EXPECT_EQ(m.displayRatio(), 50.0);
    EXPECT_TRUE(m.newTopicButton());
    EXPECT_FALSE(m.rolePlay());
    EXPECT_FALSE(m.longTermMemory());
}

TEST_F(NewChatModelTest, DeletedRolesAreSkipped)
{
    NewChatModel m;
    // An id without a stored role is accepted at load and stays chosen. It only drops out when the
    // record is built, leaving the mask's name as the whole title.
    m.load(storage, QStringLiteral("gone"));
    Json r = build(m);
    EXPECT_EQ(r["role"], Json::object());
    EXPECT_EQ(r["title"], "Traveller");
    m.setRoleChosen("A", true); // "gone" and A: a group with one role found
    r = build(m);
    // Group mode goes by the chosen ids, so two ids with one role found still give a roles array,
    // here with a single entry, and a group title.
    EXPECT_EQ(r["roles"].size(), 1u);
    EXPECT_EQ(r["title"], "[Group] Alice");
}

TEST_F(NewChatModelTest, StoredDisplayDefaults)
{
    storage.saveDefaultDisplaySettings(Json::parse(R"({"chat_display_ratio":70.0,"allow_new_topic":true,
        "auto_launch_livepage":true,"user_text_opacity":0.2,"show_role_avatar":true})"));
    NewChatModel m;
    m.load(storage, QStringLiteral("B"));
    EXPECT_EQ(m.displayRatio(), 70.0);
    EXPECT_TRUE(m.newTopicButton());
    // The stored defaults are used twice: load takes the ratio and the button from them, and
    // buildRecord gets them again for the display keys.
    const Json r = build(m, storage.getDefaultDisplaySettings());
    EXPECT_EQ(dumpJson(r["chat_display_ratio"]), "70.0");
    EXPECT_EQ(r["auto_launch_livepage"], true);
    EXPECT_EQ(r["concise_input_mode"], false);
    EXPECT_EQ(r["show_role_avatar"], true);
    // The stored 0.2 is not copied into the record. The font size, missing from the stored
    // defaults, is filled with 16.0.
    EXPECT_EQ(dumpJson(r["user_text_opacity"]), "1.0");
    EXPECT_EQ(dumpJson(r["font_size"]), "16.0");
    const QStringList keys = keysOf(r);
    // Passing stored defaults adds these two keys right after the leading 23, the place font_size
    // takes without them.
    EXPECT_EQ(keys.indexOf("concise_input_mode"), 23);
    EXPECT_EQ(keys.indexOf("auto_launch_livepage"), 24);
    EXPECT_TRUE(r["messages"].empty()) << "Bob has no greeting";
}

TEST_F(NewChatModelTest, GreetingPlaceholdersAreFilledWithTheTemplateEngine)
{
    storage.saveRoleConfigs(Json::parse(R"([
        {"id":"T","name":"Tess","first_message":"{{char}} greets {{user}} on {{day}}/{{month}}/{{year}} at {{hour}}:{{minute}} {{unknown}}"}])"));
    // Pins the clock to the same moment that build passes in, so the date and time in the greeting
    // are known.
    Clock::setNow([] { return kNow; });
    struct Case {
        bool withoutMask; // the active mask tapped again
        const char* content;
    };
    const Case cases[] = {
        {false, "Tess greets Traveller on 10/6/2024 at 9:30 {{unknown}}"},
        {true, "Tess greets User on 10/6/2024 at 9:30 {{unknown}}"},
    };
    for (const Case& c : cases) {
        NewChatModel m;
        m.load(storage, QStringLiteral("T"));
        // Tapping the selected mask deselects it, and {{user}} then falls back to the word User. A
        // placeholder without a value, such as {{unknown}}, stays in the text.
        if (c.withoutMask) m.tapMask(QStringLiteral("m2"));
        const Json r = build(m);
        ASSERT_EQ(r["messages"].size(), 1u);
        EXPECT_EQ(r["messages"][0]["content"], c.content);
    }
    Clock::setNow({});
}

TEST_F(NewChatModelTest, SystemPromptIsKeptAsTyped)
{
    NewChatModel m;
    m.load(storage, std::nullopt);
    // Three spaces are kept and stored untrimmed. Only a truly empty prompt leaves the key out.
    m.systemPrompt = QStringLiteral("   ");
    Json r = build(m);
    EXPECT_EQ(r["system_prompt"], "   ");
    EXPECT_EQ(keysOf(r).indexOf("system_prompt"), 23);
    m.systemPrompt.clear();
    EXPECT_FALSE(build(m).contains("system_prompt"));
}

TEST_F(NewChatModelTest, NoApiConfigurationStopsTheSave)
{
    storage.saveApiConfigs(Json::array());
    NewChatModel m;
    m.load(storage, std::nullopt);
    EXPECT_FALSE(m.selectedApiId().has_value());
    // Without any configuration the build throws instead of returning a record with an empty api.
    EXPECT_THROW(build(m), KivelError);
}

TEST_F(NewChatModelTest, ApiCanBeReplacedAndAGoneIdFallsBackToTheFirst)
{
    NewChatModel m;
    m.load(storage, std::nullopt);
    m.selectApi("a1");
    EXPECT_EQ(build(m)["api"]["id"], "a1");
    // An unknown id is not an error at selection. The build then uses the first stored
    // configuration, a1, and not the active a2.
    m.selectApi("missing");
    EXPECT_EQ(build(m)["api"]["id"], "a1");
}
