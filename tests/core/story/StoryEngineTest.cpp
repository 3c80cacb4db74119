#include "StoryTestSupport.h"

#include "core/chat/ThinkingLog.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"

#include <gtest/gtest.h>

using namespace storytest;

namespace {
QStringList texts(const Json& talks)
{
    QStringList out;
    for (const Json& t : talks) out << qs(t["text"].get<std::string>());
    return out;
}
} // namespace

TEST(StoryReplyParse, EachReplyLineGivesTheLineTheRulesSay)
{
    const Json roles = Json::array({role("a", "Alice"), role("b", "Bob"), role("a2", "Alice")});
    struct Case { const char* line; const char* type; const char* roleId; const char* text; };
    const std::vector<Case> cases = {
        {"1.", nullptr, nullptr, nullptr},
        {"2)", nullptr, nullptr, nullptr},
        {"1. Alice: Hello", nullptr, nullptr, nullptr},
        {"Alice：你好", nullptr, nullptr, nullptr},
        {"Alice:", nullptr, nullptr, nullptr},
        {": Hello", nullptr, nullptr, nullptr},
        {"alice: hi", nullptr, nullptr, nullptr},
        {"Bob :   Fine, thanks.", "dialogue", "b", "Fine, thanks."},
        {"Alice: Look: a bird!", "dialogue", "a", "Look: a bird!"}, // the first Alice of the cast
        {"[旁白] 雨停了。", "aside", "narrator", "雨停了。"},
        {"[Narration] The rain stops.", "aside", "narrator", "The rain stops."},
        {"[旁白]", nullptr, nullptr, nullptr},
        {"[旁白]: 雨停了。", "aside", "narrator", ": 雨停了。"},
        {"[narration] The rain stops.", nullptr, nullptr, nullptr},
        {"Carol: Hi", nullptr, nullptr, nullptr},
    };
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000000LL); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Json out = StoryEngine::parseGeneratedTalks(QString::fromUtf8(c.line), roles);
        if (!c.type) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], (Json{{"id", "generated_1700000000000_0"}, {"type", c.type}, {"role_id", c.roleId}, {"text", c.text}}));
    }
    const Json many = StoryEngine::parseGeneratedTalks("\n  Alice: one \n\n1.\nBob: two\n[Narration] three", roles);
    EXPECT_EQ(texts(many), (QStringList{"one", "two", "three"}));
    EXPECT_EQ(many[2]["id"], "generated_1700000000000_2");
    EXPECT_TRUE(ThinkingLog::logs().contains("Parsing generated talks content: 2. Bob: two"));
}

TEST(StoryContext, ContextWindowsAndSpeakerNames)
{
    Json doc = story(6);
    doc["talks"][1]["role_id"] = "gone";
    StoryEngine e(std::make_shared<Json>(StoryDocument::entryFor("100", doc)));
    EXPECT_EQ(e.buildContextText(0), "");
    EXPECT_EQ(e.buildContextText(4, 0), "");
    EXPECT_EQ(e.buildContextText(3, 100), "Alice: L0\nUnknown role: L1\n[Narration]: L2\n");
    EXPECT_EQ(e.buildContextText(6, 2), "Bob: L4\n[Narration]: L5\n");
    EXPECT_EQ(e.buildContextText(99, 1), "[Narration]: L5\n"); // never past the end
    UiLanguage::setChinese(true);
    EXPECT_EQ(e.buildContextText(3, 2), "未知角色: L1\n[旁白]: L2\n");
}

TEST(StoryContext, RoleInformationLines)
{
    StoryEngine e(std::make_shared<Json>(StoryDocument::entryFor("1", story(0))));
    e.setRoleConfigs(Json::array({Json{{"id", "c"}, {"desp", "from the role list"}, {"personality", "calm"}},
                                  Json{{"id", "d"}, {"desp", "list desp"}}}));
    struct Case { Json role; bool zh; const char* line; };
    const std::vector<Case> cases = {
        {Json{{"id", "x"}, {"name", "Alice"}, {"desp", "A knight of the north"}, {"personality", "stubborn"}}, false,
         "Alice: A knight of the north, Personality: stubborn"},
        {Json{{"id", "x"}, {"name", "Bob"}, {"personality", "cheerful"}}, false, "Bob, Personality: cheerful"},
        {Json{{"id", "x"}, {"name", "Carol"}}, false, "Carol: Role description missing"},
        {Json{{"id", "x"}, {"name", "Alice"}, {"desp", "北方的骑士"}, {"personality", "固执"}}, true, "Alice：北方的骑士，性格特点：固执"},
        // completed from the role list where the story's own value is empty; own values win
        {Json{{"id", "c"}, {"name", "Cy"}, {"desp", ""}, {"personality", "wild"}}, false, "Cy: from the role list, Personality: wild"},
        // a matched role loses `description`/`note`; an unmatched one keeps them, and an empty
        // `description` stops the search
        {Json{{"id", "d"}, {"name", "Di"}, {"description", "imported"}}, false, "Di: list desp"},
        {Json{{"id", "x"}, {"name", "Ed"}, {"note", "a note"}, {"desp", "d"}}, false, "Ed: a note"},
        {Json{{"id", "x"}, {"name", "Fa"}, {"description", ""}, {"desp", "d"}}, false, "Fa: Role description missing"},
        {Json{{"name", "Gi"}, {"desp", ""}}, false, "Gi: Role description missing"},
    };
    for (const auto& c : cases) {
        UiLanguage::setChinese(c.zh);
        EXPECT_EQ(e.roleInfoLine(c.role), QString::fromUtf8(c.line));
    }
}

TEST(StoryReader, OpeningPositionsAndRevealStoreTheProgress)
{
    struct Case { std::optional<int> stored; int lines; int shown; };
    for (const Case& c : std::vector<Case>{{std::nullopt, 4, 0}, {3, 10, 3}, {11, 10, 0}, {-1, 10, 0}, {0, 0, 0}}) {
        SCOPED_TRACE(c.stored.value_or(-99));
        StoryEngine e(storedEntry(story(c.lines, c.stored)));
        EXPECT_EQ(e.readIndex(), c.shown);
        EXPECT_EQ(e.progressText(), QString::number(c.shown) + "/" + QString::number(c.lines));
        EXPECT_EQ(e.buttonState(), c.shown < c.lines ? StoryEngine::ButtonState::reading : StoryEngine::ButtonState::endOfScript);
        e.showNextTalk();
        if (c.lines > 0) { EXPECT_EQ(storedDoc()["last_read_index"], c.shown + 1); }
    }
}

// Files from elsewhere may carry an empty id on a line; the line still has a key of its own.
TEST(StoryReader, ALineWithAnEmptyIdOpensItsMenuAndIsEdited)
{
    Json doc = story(4, 4);
    doc["talks"][1]["id"] = "";
    doc["talks"][2]["id"] = nullptr;
    StoryEngine e(storedEntry(doc));
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        const QString key = StoryDocument::lineKey(e.talks()[size_t(row)]);
        EXPECT_FALSE(key.isEmpty());
        e.toggleMenu(key);
        EXPECT_TRUE(e.menuOpen(key));
        e.toggleMenu(key);
        EXPECT_FALSE(e.menuOpen(key));
        EXPECT_TRUE(e.updateTalkText(key, "edited " + QString::number(row)));
    }
    EXPECT_EQ(texts(storedDoc()["talks"]), (QStringList{"L0", "edited 1", "edited 2", "L3"}));
}

TEST(StoryReader, DeleteEditAndRestart)
{
    Json doc = story(10, 5);
    doc["talks"][7] = talk("", "dialogue", "b", "same");
    doc["talks"][8] = talk("", "dialogue", "b", "same");
    doc["unknown_key"] = Json{{"kept", true}};
    StoryEngine e(storedEntry(doc));
    Notices n(e);
    EXPECT_EQ(StoryDocument::lineKey(e.talks()[7]), StoryDocument::lineKey(e.talks()[8]));
    EXPECT_TRUE(e.deleteTalk("t2"));
    EXPECT_EQ(e.readIndex(), 4);
    EXPECT_EQ(e.progressText(), "4/9");
    Json stored = storedDoc();
    EXPECT_EQ(stored["last_read_index"], 5); // follows at the next reveal
    EXPECT_EQ(stored["talks"].size(), 9u);
    EXPECT_EQ(stored["unknown_key"], (Json{{"kept", true}}));
    EXPECT_EQ(stored["contextCount"], 50);

    const QString same = StoryDocument::lineKey(e.talks()[6]);
    EXPECT_TRUE(e.updateTalkText(same, "edited"));
    EXPECT_EQ(texts(storedDoc()["talks"]).mid(6, 2), (QStringList{"edited", "same"})); // the first of the two
    EXPECT_FALSE(e.deleteTalk("nope"));
    EXPECT_FALSE(e.updateTalkText("nope", "x"));
    EXPECT_EQ(n.all, (QStringList{"I:Delete dialog content success", "I:Update dialog content success",
                                  "E:Cannot find the dialog to delete", "E:Cannot find the dialog to edit"}));
    e.restart();
    EXPECT_EQ(e.readIndex(), 0);
    EXPECT_EQ(storedDoc()["last_read_index"], 0);
    EXPECT_EQ(storedDoc()["talks"].size(), 9u);
}

TEST(StoryReader, SettingsLoadDefaultsAndRememberedOptions)
{
    FakeHttpServer server;
    useAccount(server);
    struct Case { Json extra; int context; int count; QStringList roles; QString caption; };
    const std::vector<Case> cases = {
        {Json::object(), 50, 6, {}, "6 sentences · Auto"},
        {Json{{"contextCount", nullptr}, {"lastGenerateCount", nullptr}, {"lastSelectedRoles", nullptr}}, 10, 6, {}, "6 sentences · Auto"},
        {Json{{"contextCount", 80}, {"lastGenerateCount", 3}, {"lastSelectedRoles", Json::array({"b", "a", "b", "zz"})}}, 80, 3,
         {"b", "a", "zz"}, "3 sentences · Bob、Alice and 1 others"},
        {Json{{"lastSelectedRoles", Json::array({"zz"})}}, 50, 6, {"zz"}, "6 sentences · Unknown role"},
    };
    for (const auto& c : cases) {
        Json doc = story(2);
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) doc[it.key()] = it.value();
        StoryEngine e(storedEntry(doc));
        e.loadSettings();
        EXPECT_TRUE(e.hasService());
        EXPECT_EQ(e.contextCount(), c.context);
        EXPECT_EQ(e.lastGenerateCount(), c.count);
        EXPECT_EQ(e.lastSelectedRoles(), c.roles);
        EXPECT_EQ(e.optionsCaption(), c.caption);
    }
}

TEST(StoryReader, WithoutAnAccountReadingWorksAndGenerationSaysTheServiceIsMissing)
{
    StorageService().saveApiConfigs(Json::array());
    StoryEngine e(storedEntry(story(1)));
    Notices n(e);
    e.loadSettings();
    EXPECT_FALSE(e.hasService());
    e.showNextTalk();
    EXPECT_EQ(e.readIndex(), 1);
    runTask(e.generateStoryEndingDirect());
    EXPECT_EQ(n.all, QStringList{"E:AI service not initialized"});
    EXPECT_FALSE(e.isGenerating());
    EXPECT_EQ(e.buttonState(), StoryEngine::ButtonState::endOfScript);
}

TEST(StoryModel, SummaryModelNamesTheRequestUnlessEmptyOrDefault)
{
    struct Case { Json api; const char* model; };
    for (const auto& c : std::vector<Case>{{Json{{"summaryModel", "sum"}, {"chatModel", "chat"}}, "sum"},
                                           {Json{{"summaryModel", "default"}, {"chatModel", "chat"}}, "chat"},
                                           {Json{{"summaryModel", ""}, {"chatModel", "chat"}}, "chat"},
                                           {Json::object(), "gpt-4o-mini"}})
        EXPECT_EQ(StoryEngine::storyModel(c.api), c.model);
}

class StoryGeneration : public ::testing::Test {
protected:
    FakeHttpServer server;
    void answer(const std::string& reply) { server.reply("POST", "/v1/chat/completions", whole(reply)); }
    Json lastBody() { return Json::parse(server.lastRequest().body); }
};

TEST_F(StoryGeneration, ContinuationAppendsTheLinesRevealsTheFirstAndUsesTheSummaryModel)
{
    useAccount(server, Json{{"summaryModel", "story-model"}});
    answer("Alice: Onwards\n[Narration] The train slows.\nBob: Finally");
    StoryEngine e(storedEntry(story(120, 120)));
    e.loadSettings();
    Notices n(e);
    runTask(e.generateStoryEndingDirect());
    EXPECT_EQ(n.all, QStringList{"W:AI generated 3 sentences, less than required 6 sentences"});
    EXPECT_EQ(e.lineCount(), 123);
    EXPECT_EQ(e.readIndex(), 121);
    EXPECT_EQ(e.buttonState(), StoryEngine::ButtonState::reading);
    const Json body = lastBody();
    EXPECT_EQ(body["model"], "story-model");
    EXPECT_EQ(body["temperature"], 0.8);
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "Keep it short"}}));
    const QString prompt = userPrompt(server.lastRequest());
    // twice the context count: the last 100 of 120 lines
    EXPECT_FALSE(prompt.contains("Bob: L19\n"));
    EXPECT_TRUE(prompt.contains("Complete Story:\n[Narration]: L20\nAlice: L21\n"));
    EXPECT_TRUE(prompt.contains("[Narration]: L119\n"));
    EXPECT_TRUE(prompt.contains("Title: Night Train\nDescription: A ride\n"));
    EXPECT_TRUE(prompt.contains("Alice: A knight, Personality: stubborn\nBob: Role description missing"));
    EXPECT_TRUE(prompt.contains("one of: Alice、Bob)"));
    EXPECT_FALSE(prompt.contains("Special Requirements"));
    EXPECT_FALSE(prompt.contains("Character Restrictions"));
    EXPECT_TRUE(prompt.contains("exactly 6 sentences"));
    const Json stored = storedDoc();
    EXPECT_EQ(stored["talks"].size(), 123u);
    EXPECT_EQ(stored["talks"][121]["type"], "aside");
    EXPECT_EQ(stored["last_read_index"], 121);
    EXPECT_EQ(stored["lastGenerateCount"], 6);
    EXPECT_TRUE(ThinkingLog::logs().contains("Use model: story-model"));
    EXPECT_EQ(ThinkingLog::logs().first(), "===== Start generating story ending =====");
}

TEST_F(StoryGeneration, RememberedRolesRestrictAndAreKeptWhenTheRequestFails)
{
    useAccount(server);
    server.reply("POST", "/v1/chat/completions", failing(500, "model exploded"));
    StoryEngine e(storedEntry(story(3, 3)));
    e.loadSettings();
    Notices n(e);
    e.saveCustomSettings(3, {"b", "a"});
    runTask(e.generateStoryEndingDirect());
    EXPECT_EQ(storedDoc()["lastSelectedRoles"], Json::array({"b", "a"}));
    EXPECT_EQ(storedDoc()["lastGenerateCount"], 3);
    const QString prompt = userPrompt(server.lastRequest());
    EXPECT_TRUE(prompt.contains("Character Restrictions: This generation is limited to the following roles: Bob、Alice"));
    EXPECT_TRUE(prompt.contains("one of: Bob、Alice)"));
    EXPECT_FALSE(prompt.contains("Special Requirements"));
    ASSERT_EQ(n.all.size(), 1);
    EXPECT_TRUE(n.all[0].startsWith("E:Story ending generated failed: ")) << n.all[0].toStdString();
    EXPECT_TRUE(n.all[0].contains("model exploded"));
    EXPECT_EQ(e.lineCount(), 3);
    EXPECT_TRUE(e.generatingKeys().isEmpty());
    EXPECT_FALSE(e.isGenerating());
}

TEST_F(StoryGeneration, OutcomeChecks)
{
    useAccount(server);
    struct Case { std::string reply; int added; QStringList notices; };
    const std::vector<Case> cases = {
        {"   ", 0, {"E:Parsing generated talks result error empty"}},
        {"nobody: speaks\n1.", 0, {"E:Parsing generated talks result error: the reply's speakers are not roles of the story: nobody (the roles: Alice, Bob)"}},
        {"Once upon a time the sea was calm.", 0,
         {"E:Parsing generated talks result error: no line of the reply has the form \"Name: words\" (the roles: Alice, Bob)"}},
        {"Alice: a\nBob: b\nAlice: c", 3, {"W:AI generated 3 sentences, less than required 5 sentences"}},
        {"Alice: 1\nAlice: 2\nAlice: 3\nAlice: 4\nAlice: 5\nAlice: 6\nAlice: 7", 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        answer(c.reply);
        StoryEngine e(storedEntry(story(2, 2)));
        e.loadSettings();
        Notices n(e);
        runTask(e.generateCustomStoryEnding(5, "  more drama ", {}));
        EXPECT_EQ(n.all, c.notices);
        EXPECT_EQ(storedDoc()["talks"].size(), size_t(2 + c.added));
        EXPECT_TRUE(userPrompt(server.lastRequest()).contains("Special Requirements: more drama\n"));
    }
}

TEST_F(StoryGeneration, TwoTapsStartOneContinuation)
{
    useAccount(server);
    FakeResponse slow = whole("Alice: hi");
    slow.delayMs = 200;
    server.reply("POST", "/v1/chat/completions", slow);
    StoryEngine e(storedEntry(story(1, 1)));
    e.loadSettings();
    auto first = e.generateStoryEndingDirect();
    EXPECT_EQ(e.buttonText(), "Generating...");
    runTask(e.generateStoryEndingDirect());
    runTask(std::move(first));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(e.lineCount(), 2);
}

TEST_F(StoryGeneration, RewriteFromALineReplacesItAndEverythingAfter)
{
    useAccount(server);
    answer("Alice: n1\nBob: n2\nAlice: n3\nBob: n4\n[Narration] n5\nAlice: n6");
    StoryEngine e(storedEntry(story(8, 8)));
    e.loadSettings();
    Notices n(e);
    runTask(e.rewriteFrom("t4", 6, "", {}));
    EXPECT_EQ(n.all, QStringList{"I:Generated 6 new dialogs"});
    EXPECT_EQ(e.readIndex(), 4);
    EXPECT_EQ(e.lineCount(), 10);
    EXPECT_EQ(texts(e.talks()).mid(3), (QStringList{"L3", "n1", "n2", "n3", "n4", "n5", "n6"}));
    const QString prompt = userPrompt(server.lastRequest());
    EXPECT_TRUE(prompt.contains("Existing Plot:\nAlice: L0\nBob: L1\n[Narration]: L2\nAlice: L3\n\n"));
    EXPECT_FALSE(prompt.contains("L4"));
    EXPECT_EQ(storedDoc()["talks"].size(), 10u);
    EXPECT_EQ(storedDoc()["last_read_index"], 8); // the stored position follows at the next reveal

    runTask(e.rewriteFrom(StoryDocument::lineKey(e.talks()[0]), 6, "", {}));
    EXPECT_TRUE(userPrompt(server.lastRequest()).contains("Existing Plot:\n\n"));
    EXPECT_EQ(e.readIndex(), 0);
    EXPECT_EQ(e.lineCount(), 6);
}

TEST_F(StoryGeneration, OneLineRewriteNeedsExactlyOneLine)
{
    useAccount(server);
    StoryEngine e(storedEntry(story(4, 4)));
    e.loadSettings();
    Notices n(e);
    answer("Bob: Different speaker");
    runTask(e.rewriteSingle("t2", "sadder"));
    const QString prompt = userPrompt(server.lastRequest());
    EXPECT_TRUE(prompt.contains("Unknown role: L2\n"));
    EXPECT_TRUE(prompt.contains("Format: [Narration] Description content"));
    EXPECT_FALSE(prompt.contains("Format: Unknown role: Dialogue content"));
    EXPECT_TRUE(prompt.contains("Special Requirements: sadder"));
    EXPECT_EQ(e.talks()[2]["role_id"], "b");
    EXPECT_EQ(e.talks()[2]["type"], "dialogue");
    EXPECT_TRUE(qs(e.talks()[2]["id"].get<std::string>()).startsWith("generated_"));
    EXPECT_EQ(storedDoc()["talks"][2]["text"], "Different speaker");

    answer("Alice: one\nBob: two");
    runTask(e.rewriteSingle("t1", ""));
    answer("");
    runTask(e.rewriteSingle("t1", ""));
    EXPECT_EQ(n.all, (QStringList{"I:Rewrite success", "E:Rewrite failed", "E:Rewrite failed"}));
    EXPECT_EQ(storedDoc()["talks"][1]["text"], "L1");
}

TEST_F(StoryGeneration, ALineDeletedWhileTheModelWritesIsNotReplacedBlindly)
{
    useAccount(server);
    FakeResponse slow = whole("Alice: replacement");
    slow.delayMs = 150;
    server.reply("POST", "/v1/chat/completions", slow);
    StoryEngine e(storedEntry(story(5, 5)));
    e.loadSettings();
    Notices n(e);
    auto single = e.rewriteSingle("t3", "");
    EXPECT_TRUE(e.isLineGenerating("t3"));
    EXPECT_EQ(e.buttonText(), "Rewriting...");
    e.toggleMenu("t3");
    EXPECT_FALSE(e.menuOpen("t3"));
    e.deleteTalk("t3");
    runTask(std::move(single));
    EXPECT_EQ(texts(e.talks()), (QStringList{"L0", "L1", "L2", "L4"}));
    EXPECT_EQ(n.all, (QStringList{"I:Generating, please wait...", "I:Delete dialog content success",
                                  "E:Error finding current talk position"}));
    EXPECT_FALSE(e.isLineGenerating("t3"));

    auto from = e.rewriteFrom("t2", 2, "", {});
    e.deleteTalk("t2");
    runTask(std::move(from));
    EXPECT_EQ(texts(e.talks()), (QStringList{"L0", "L1", "L4"}));
    EXPECT_EQ(n.all.last(), "E:Error finding current talk position");
}

TEST_F(StoryGeneration, AReplyAfterTheReaderClosedTouchesNothing)
{
    useAccount(server);
    FakeResponse slow = whole("Alice: late");
    slow.delayMs = 150;
    server.reply("POST", "/v1/chat/completions", slow);
    const QByteArray before = [] {
        storedEntry(story(2, 2));
        QFile f(StoryFiles::directory() + "/100.json");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    auto* e = new StoryEngine(std::make_shared<Json>(StoryDocument::entryFor("100", story(2, 2))));
    e->loadSettings();
    auto ending = e->generateStoryEndingDirect();
    auto single = e->rewriteSingle("t0", "");
    delete e;
    runTask(std::move(ending));
    runTask(std::move(single));
    QFile f(StoryFiles::directory() + "/100.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(StoryGeneration, CustomTemplateOverrideIsUsedWhole)
{
    useAccount(server);
    answer("Alice: ok");
    StorageService().saveCustomPrompts(Json{{"storyEndingPrompt", "Write {{count}} for {{story_title}} {{#role_restriction}}R{{/role_restriction}}{{original}}"}});
    StoryEngine e(storedEntry(story(1, 1)));
    e.loadSettings();
    runTask(e.generateCustomStoryEnding(2, "", {"a"}));
    EXPECT_EQ(userPrompt(server.lastRequest()), "Write 2 for Night Train R{{original}}");
}

TEST_F(StoryGeneration, TakingOverTheSavedSettingsKeepsThePositionAndUsesTheNewAccount)
{
    FakeHttpServer other;
    Json a = account(server);
    Json b = account(other);
    b["id"] = "api-2";
    b["chatModel"] = "other-model";
    StorageService().saveApiConfigs(Json::array({a, b}));
    StoryEntry entry = storedEntry(story(10, 4));
    StoryEngine e(entry);
    e.loadSettings();
    Json saved = Json::parse(ss(jsonString(*entry, "content")));
    saved["meta"]["name"] = "Renamed";
    saved["selectedApiId"] = "api-2";
    saved["contextCount"] = 100;
    saved["roles"] = Json::array({role("a", "Alice", true)});
    (*entry)["content"] = saved.dump();
    e.takeOverStored();
    EXPECT_EQ(e.title(), "Renamed");
    EXPECT_EQ(e.readIndex(), 4);
    EXPECT_EQ(e.contextCount(), 100);
    EXPECT_EQ(e.roleOfLine(e.talks()[1])["name"], "Unknown role");
    other.reply("POST", "/v1/chat/completions", whole("Alice: x"));
    runTask(e.rewriteSingle("t3", ""));
    EXPECT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(Json::parse(other.lastRequest().body)["model"], "other-model");
    e.showNextTalk();
    EXPECT_EQ(storedDoc()["meta"]["name"], "Renamed");
    EXPECT_EQ(storedDoc()["last_read_index"], 5);
}
