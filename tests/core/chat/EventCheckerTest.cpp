#include "ChatEngineFixture.h"
#include "core/chat/EventChecker.h"
#include "core/l10n/Tx.h"
#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"

using namespace chattest;

namespace {
Json book(const Json& events)
{
    return Json::array({Json{{"id", "b1"}, {"events", events}}});
}

Json recordWith(const Json& progress = Json::object(), bool enabled = true)
{
    return Json{{"id", "c"}, {"eventData", {{"enabled", enabled}, {"eventBookId", "b1"}, {"eventBooks", {{"b1", {{"events", progress}}}}}}}};
}

Json event(const char* id, int number, const char* unlockType = "none", const std::string& condition = "")
{
    Json e{{"id", id}, {"number", number}, {"title", std::string("T") + id}, {"unlockType", unlockType}};
    if (!condition.empty()) e["unlockCondition"] = condition;
    return e;
}

Json progressOf(const Json& record, const char* id)
{
    return record["eventData"]["eventBooks"]["b1"]["events"].value(id, Json());
}

Json messagesWith(const QString& lastContent)
{
    return Json::array({Json{{"role", "user"}, {"content", "x"}}, Json{{"role", "assistant"}, {"content", ss(lastContent)}}});
}
}

TEST(EventChecker, ConditionTest)
{
    const Json values{{"HP", "❤️|80|100"}, {"Mood", "happy"}, {"N", "5"}, {"Empty", ""}};
    struct Case {
        const char* key;
        const char* op;
        Json value;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"HP", "gte", "50", true},       {"HP", "gt", "80", false},     {"HP", "lte", "80", true},
        {"Mood", "gt", "1", false},      {"N", "eq", "5.0", false},     {"N", "gte", "5.0", true},
        {"N", "eq", "5", true},          {"N", "neq", "5", false},      {"Mood", "contains", "app", true},
        {"Mood", "contains", "", true},  {"Mood", "notcontains", "sad", true}, {"Mood", "eq", "Happy", false},
        {"Missing", "empty", "", true},  {"Missing", "eq", "", false},  {"Missing", "notempty", "", false},
        {"Empty", "empty", "", true},    {"Mood", "notempty", "", true}, {"Mood", "weird", "happy", false},
        {"N", "lt", 10, true},
    };
    for (const auto& c : cases) {
        const Json condition{{"key", c.key}, {"op", c.op}, {"value", c.value}};
        EXPECT_EQ(EventChecker::testCondition(condition, values), c.holds) << c.key << " " << c.op << " " << c.value.dump();
    }
    EXPECT_TRUE(EventChecker::testCondition(Json{{"key", "Mood"}, {"value", "happy"}}, values)); // op defaults to eq
}

TEST(EventChecker, UnlockingByType)
{
    const Json events = Json::array({event("a", 1), event("b", 2, "events", R"(["a"])"), event("c", 3, "keywords", "the key"),
                                     event("d", 4, "status", R"([{"key":"HP","op":"gte","value":"50"}])"), event("e", 5, "status", "[]"),
                                     event("f", 6, "events", "not json"), event("g", 7, "strange")});
    // Nothing in the status values: status events stay locked, even with an empty list.
    auto first = EventChecker::autoUnlockEventsSync(recordWith(), book(events), Json::object(), messagesWith("The Key"), Json::array());
    EXPECT_EQ(first.unlocked, QStringList{"a"});
    EXPECT_EQ(progressOf(first.record, "a"), (Json{{"is_unlocked", true}}));

    Json progress = progressOf(first.record, "a").is_null() ? Json::object() : first.record["eventData"]["eventBooks"]["b1"]["events"];
    progress["a"]["is_complete"] = true;
    const Json messages = Json::array({Json{{"content", "found the key"}}, Json{{"content", "<statusBar><HP>❤️|80|100</HP></statusBar> the key"}}});
    auto second = EventChecker::autoUnlockEventsSync(recordWith(progress), book(events), Json::object(), messages, Json::array());
    EXPECT_EQ(second.unlocked, (QStringList{"b", "c", "d", "e"}));

    // LivePage data and notebook rows count as status values too.
    auto third = EventChecker::autoUnlockEventsSync(recordWith(), book(Json::array({event("e", 5, "status", "[]"),
                                                                   event("n", 6, "status", R"([{"key":"notebook.door","value":"open"}])"),
                                                                   event("l", 7, "status", R"([{"key":"livepage.quiz.score","op":"gt","value":"2"}])")})),
                                                    Json{{"quiz", {{"score", 3}}}}, Json::array(), Json::array({Json{{"key", "door"}, {"value", "open"}}}));
    EXPECT_EQ(third.unlocked, (QStringList{"e", "n", "l"}));

    // Disabled event data, or no bound book: nothing happens.
    EXPECT_TRUE(EventChecker::autoUnlockEventsSync(recordWith(Json::object(), false), book(events), Json::object(), Json::array(), Json::array()).unlocked.isEmpty());
    EXPECT_TRUE(EventChecker::autoUnlockEventsSync(recordWith(), Json::array(), Json::object(), Json::array(), Json::array()).unlocked.isEmpty());
    // A book of the wrong shape raises.
    EXPECT_THROW(EventChecker::autoUnlockEventsSync(recordWith(), book(Json::array({Json{{"id", 5}}})), Json::object(), Json::array(), Json::array()),
                 std::exception);
}

TEST(EventChecker, ActivationChoosesTheLowestNumber)
{
    const Json events = Json::array({event("x", 30), event("y", 10), event("z", 20)});
    const Json unlocked{{"x", {{"is_unlocked", true}}}, {"y", {{"is_unlocked", true}}}, {"z", {{"is_unlocked", true}}}};
    auto result = EventChecker::autoActivateEventSync(recordWith(unlocked), book(events));
    EXPECT_EQ(result.activated, QString("y"));
    EXPECT_EQ(progressOf(result.record, "y")["is_active"], true);
    EXPECT_EQ(progressOf(result.record, "x")["is_active"], false);

    Json oneActive = unlocked;
    oneActive["z"]["is_active"] = true;
    EXPECT_EQ(EventChecker::autoActivateEventSync(recordWith(oneActive), book(events)).activated, QString("z"));
    Json twoActive = oneActive;
    twoActive["x"]["is_active"] = true;
    auto repaired = EventChecker::autoActivateEventSync(recordWith(twoActive), book(events));
    EXPECT_EQ(repaired.activated, QString("y"));
    EXPECT_EQ(progressOf(repaired.record, "z")["is_active"], false);
    Json allDone = unlocked;
    for (auto& [k, v] : allDone.items()) v["is_complete"] = true;
    EXPECT_FALSE(EventChecker::autoActivateEventSync(recordWith(allDone), book(events)).activated.has_value());
}

TEST(EventChecker, PromptJudgement)
{
    UiLanguage::setChinese(false);
    auto ai = std::make_shared<ScriptedAI>();
    auto service = ai->createSummaryService(Json::object());
    Json record{{"api", {{"summaryModel", "judge"}}}, {"role", {{"name", "Ann"}}}};
    Json messages = Json::array();
    for (int i = 1; i <= 12; ++i) messages.push_back(Json{{"role", i % 2 ? "user" : "assistant"}, {"content", ss(QString("m%1").arg(i))}});
    const Json ev{{"title", "Door"}, {"desp", "Open it"}};
    struct Case {
        const char* reply;
        bool met;
    };
    const std::vector<Case> cases = {
        {R"({"completion_status": true, "reasoning": "done"})", true},
        {"```json\n{\"completion_status\": true}\n```", true},
        {R"({"completion_status": "true"})", false},
        {R"(Sure: {"completion_status": true})", false},
        {R"({"completion_status": false})", false},
    };
    for (const auto& c : cases) {
        ai->wholeReply = c.reply;
        EXPECT_EQ(runTask(EventChecker::checkPromptTypeEventCompletion(record, "{{char}} opens the door", ev, messages, service)), c.met) << c.reply;
    }
    const AIChatRequest& sent = ai->requests.back();
    EXPECT_EQ(sent.model, "judge");
    const QString prompt = sent.messages.front().content;
    EXPECT_TRUE(prompt.contains("Completion Condition: Ann opens the door"));
    EXPECT_TRUE(prompt.contains("User: m3\n\nAnn: m4")) << "without a mask the user is called so";
    EXPECT_FALSE(prompt.contains("m2\n"));
    // The mask's name stands for the user, in the history and in the condition.
    Json masked = record;
    masked["mask"] = Json{{"name", "Bea"}};
    runTask(EventChecker::checkPromptTypeEventCompletion(masked, "{{user}} opens the door", ev, messages, service));
    EXPECT_TRUE(ai->requests.back().messages.front().content.contains("Bea: m3\n\nAnn: m4"));
    EXPECT_TRUE(ai->requests.back().messages.front().content.contains("Completion Condition: Bea opens the door"));
    EXPECT_FALSE(runTask(EventChecker::checkPromptTypeEventCompletion(Json::object(), "c", ev, messages, service)));
    ai->wholeFailure = QString("down");
    EXPECT_FALSE(runTask(EventChecker::checkPromptTypeEventCompletion(record, "c", ev, messages, service)));
}

TEST(EventChecker, ConditionTexts)
{
    const Json events = Json::array({event("a", 1), event("b", 2)});
    struct Case {
        Json condition;
        const char* type;
        const char* text;
    };
    const std::vector<Case> cases = {
        {Json(), "none", "No condition direct trigger"},
        {"[]", "events", "No other events to select"},
        {R"(["b"])", "events", "Complete event: #2 Tb"},
        {R"(["zz"])", "events", "Complete event: #? Unknown event"},
        {R"(["a","b"])", "events", "Complete multiple events: 2 events"},
        {"oops", "events", "Complete other events parse error"},
        {"a keyword that is quite long", "keywords", "Keywords match: a keyword that is qu…"},
        {"twenty characters ok", "keywords", "Keywords match: twenty characters ok"},
        {"Both of the following conditions", "prompt", "Prompt recognition: Both of the followin…"},
        {"Both of the followin", "prompt", "Prompt recognition: Both of the followin"},
        {"", "keywords", "No keywords condition"},
        {"", "prompt", "No prompt condition"},
        {"[]", "status", "No status condition"},
        {R"([{"key":"HP","op":"empty"}])", "status", "Key HP is empty"},
        {R"([{"key":"HP","op":"gte","value":"5"}])", "status", "HP Greater than or equal to 5"},
        {R"([{"key":"a"},{"key":"b"}])", "status", "Status condition multiple: 2"},
        {"{", "status", "Status condition parse error"},
        {"x", "other", "Unknown condition"},
    };
    for (const auto& c : cases) EXPECT_EQ(EventChecker::getConditionText(c.condition, c.type, events), c.text) << c.type << " " << c.condition.dump();
    EXPECT_EQ(EventChecker::getCompleteConditionText(Json{{"completeType", "none"}}, events), "Manual complete");
}

// The event editor's unlock line names the stored condition only when there is one: no
// doubled colon for an event without it.
TEST(EventChecker, TheUnlockLineHasNoDoubledColon)
{
    const Json events = Json::array({event("a", 1), event("b", 2)});
    EXPECT_EQ(EventChecker::unlockConditionLine(Json{{"unlockType", "none"}}, events), "Unlock Condition: No condition direct trigger");
    EXPECT_EQ(EventChecker::unlockConditionLine(Json{{"unlockType", "none"}, {"unlockCondition", ""}}, events),
              "Unlock Condition: No condition direct trigger");
    EXPECT_EQ(EventChecker::unlockConditionLine(Json{{"unlockType", "keywords"}, {"unlockCondition", "rain"}}, events),
              "Unlock Condition: rain: Keywords match: rain");
    UiLanguage::setChinese(true);
    EXPECT_EQ(EventChecker::unlockConditionLine(Json{{"unlockType", "none"}}, events), QString::fromUtf8("解锁条件: 无需条件，可直接触发"));
    UiLanguage::setChinese(false);
}

class EventStepsTest : public EngineTest {};

TEST_F(EventStepsTest, SendUnlocksActivatesAndTheReplyCompletes)
{
    Json eventsJson = Json::array({event("e1", 1), event("e2", 2, "keywords", "storm"),
                                   Json{{"id", "e3"}, {"number", 3}, {"title", "Dawn"}, {"unlockType", "events"}, {"unlockCondition", R"(["e1"])"}}});
    eventsJson[0]["completeType"] = "status";
    eventsJson[0]["compeletCondition"] = R"([{"key":"Time","op":"eq","value":"night"}])";
    eventsJson[0]["desp"] = "The first night";
    Json b{{"id", "b1"}, {"meta", {{"name", "Book"}}}, {"events", eventsJson}};
    storage.saveEventBook(b);
    const QString bookId = jsonString(b, "id");
    Json record = baseRecord();
    record["role_play_enabled"] = true;
    record["role"] = Json{{"name", "Ann"}, {"desp", "d"}, {"scenario", "Plain scenario"}};
    record["eventData"] = Json{{"enabled", true}, {"eventBookId", ss(bookId)}, {"autoDetect", false}};
    server.reply("POST", "/v1/chat/completions", streamed({"It is late. <statusBar><Time>night</Time></statusBar>"}));
    ChatEngine& e = open(record);
    send("Hello");
    // e1 unlocked without a condition (no toast), activated, and its description replaced the scenario.
    const Json first = chatRequests().front();
    bool plot = false;
    for (const Json& m : first["messages"]) plot = plot || jsonString(m, "content").contains("The first night");
    EXPECT_TRUE(plot);
    EXPECT_TRUE(toasts->infos.contains("Event [Te1] completed!")) << toasts->infos.join("|").toStdString();
    const Json progress = storage.getChatRecord(e.chatId())["eventData"]["eventBooks"][ss(bookId)]["events"];
    EXPECT_EQ(progress["e1"]["is_complete"], true);
    EXPECT_EQ(progress["e1"]["is_active"], false);
    EXPECT_FALSE(toasts->infos.join("|").contains("unlocked"));
    EXPECT_FALSE(e.activeEvent().has_value());

    // The next send unlocks e3 (waiting for e1) with a toast and activates it.
    server.reply("POST", "/v1/chat/completions", streamed({"A storm comes"}));
    send("Next");
    EXPECT_TRUE(toasts->infos.contains("Event \"Dawn\" unlocked!"));
    const Json after = storage.getChatRecord(e.chatId())["eventData"]["eventBooks"][ss(bookId)]["events"];
    EXPECT_EQ(after["e3"]["is_active"], true);
    ASSERT_TRUE(e.activeEvent().has_value());
    EXPECT_EQ(jsonString(*e.activeEvent(), "title"), "Dawn");
    // The keyword test looked at the newest message before the send ("It is late..."), not at "Next".
    EXPECT_FALSE(after.contains("e2") && after["e2"].value("is_unlocked", false));
}
