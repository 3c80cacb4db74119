/*
 * Runs ChatContextBuilder::build on prepared chats and compares the resulting message list,
 * flattened to "role|content" strings, with the expected order and text. A test fills storage and
 * a JSON record, wraps record and messages with input(), and drives the coroutine to its end with
 * runTask. The last message handed in is the current one and the messages before it are the
 * history, which is why expected lists end with the newest text. Memory, moments, embeddings and
 * the clock are replaced by fixed sources, so an exact comparison is possible.
 */
#include "ChatEngineFixture.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/Clock.h"

#include <algorithm>
#include <cmath>

using namespace chattest;

namespace {
// Hands out the first count entries of list in their order and ignores whose moments are asked
// for. A count of zero or less gives an empty array.
struct FixedMoments : ChatMomentsSource {
    Json list = Json::array();
    Json moments(const QString&, int count) override
    {
        Json out = Json::array();
        for (size_t i = 0; i < list.size() && int(i) < count; ++i) out.push_back(list[i]);
        return out;
    }
};

// Every query is the unit vector (1, 0); a chunk stored as unitAt(s) is s similar to it.
struct FakeEmbeddings : ChatEmbeddings {
    // Grows with each call and is not cleared, so a test that compares it with a single query has
    // to do so before it builds a second time.
    QStringList queries;
    QCoro::Task<std::vector<std::vector<float>>> getEmbeddings(QStringList texts) override
    {
        queries << texts;
        // One vector comes back however many texts were passed, which fits a caller that joins its
        // query into one text.
        co_return std::vector<std::vector<float>>{{1.0f, 0.0f}};
    }
};

// The second component brings the vector to length 1, so its dot product with (1, 0) is the
// similarity itself: 0.8 gives (0.8, 0.6). The argument must lie between -1 and 1, otherwise the
// root is taken of a negative number and the vector holds NaN.
Json unitAt(double similarity) { return Json::array({similarity, std::sqrt(1 - similarity * similarity)}); }

// Chunks keep the order in which they are listed, so a test can list them unsorted and see whether
// the builder ranks them.
Json book(std::initializer_list<std::pair<const char*, double>> chunks)
{
    Json out = Json::array();
    for (const auto& [content, similarity] : chunks) out.push_back(Json{{"content", content}, {"embeddings", unitAt(similarity)}});
    return out;
}

class ContextTest : public ::testing::Test {
protected:
    StorageService storage;
    RecordingMemory memory;
    FixedMoments moments;
    // Numbers the messages made by msg(). Each test gets a new fixture, so the first message of a
    // test is stamped "t1".
    int clock = 0;

    void SetUp() override
    {
        PathUtils::init();
        // Prompts show this moment as "2025/03/04 09:05"; tests that expect a time block compare
        // with that text.
        Clock::setNow([] { return QDateTime(QDate(2025, 3, 4), QTime(9, 5)); });
    }

    // The elements of a braced list are evaluated left to right, so messages written inside one
    // Json::array({...}) get rising timestamps in the order they are read. The "id" key is left
    // out, not stored empty, when no id is given.
    Json msg(const char* role, const QString& content, const QString& id = QString())
    {
        Json m{{"role", role}, {"content", ss(content)}, {"timestamp", ss(QString("t%1").arg(++clock))}};
        if (!id.isEmpty()) m["id"] = ss(id);
        return m;
    }

    // Storage, memory and moments go in as plain pointers to the fixture's members, so the
    // returned input must not be used after the test body. Fields not set here keep their
    // defaults, and a test changes them on the result before it builds.
    ChatContextInput input(Json record, Json messages)
    {
        ChatContextInput in;
        in.record = std::move(record);
        in.messages = std::move(messages);
        in.storage = &storage;
        in.memory = &memory;
        in.moments = &moments;
        return in;
    }

    // Keeps only role and content. Other keys, such as the timestamp, have to be checked on the
    // context itself.
    static QStringList shape(const Json& context)
    {
        QStringList out;
        for (const Json& e : context) out << jsonString(e, "role") + "|" + jsonString(e, "content");
        return out;
    }
};
}

// Fixes the full order with every kind of block present. The 24 entries are 15 blocks (0 to 14), 7
// of history with its injections (15 to 21), the post-history instruction (22) and the current
// message (23). A new block shifts the indexes after it.
TEST_F(ContextTest, BlocksHistoryInjectionsAndCurrentMessageInOrder)
{
    storage.saveSystemPrompt("Global for {{char}}", 10, 10000, false, 0.0);
    // Entries 3, 4 and Z must not appear: 3 is manual and its id is not among enabledPromptIds, 4
    // is disabled, and Z has depth 0. An entry without a role is sent as "system".
    storage.saveInjectedPrompts(Json::parse(R"([
        {"id": "1", "enableStatus": "global", "position": "relative", "role": "user", "content": "Rel {{user}}"},
        {"id": "2", "enableStatus": "manual", "position": "relative", "content": "Manual on"},
        {"id": "3", "enableStatus": "manual", "position": "relative", "content": "Manual off"},
        {"id": "4", "enableStatus": "disabled", "position": "relative", "content": "Disabled"},
        {"id": "A", "enableStatus": "global", "position": "chat_history", "depth": 1, "content": "A"},
        {"id": "B", "enableStatus": "global", "position": "chat_history", "depth": 2, "role": "assistant", "content": "B"},
        {"id": "C", "enableStatus": "global", "position": "chat_history", "depth": 1, "content": "C"},
        {"id": "E", "enableStatus": "global", "position": "chat_history", "depth": 9, "content": "E"},
        {"id": "Z", "enableStatus": "global", "position": "chat_history", "depth": 0, "content": "never"}
    ])"));
    // Only "facts" is loaded automatically, so the value stored under "other" must stay out of the
    // notebook block.
    storage.saveNotebookAutoLoadCategories("c1", {"facts"});
    storage.dbService().setKvData("c1", "facts", "sky", "blue");
    storage.dbService().setKvData("c1", "other", "hidden", "x");
    memory.known = {"Likes tea", "Has a cat named {{char}}"};
    Json record = Json::parse(R"({
        "id": "c1", "role_play_enabled": true, "long_term_memory_enabled": true,
        "config": {"enabledPromptIds": ["2"]},
        "api": {"apiSystemPrompt": "API prompt"},
        "system_prompt": "Chat prompt",
        "role": {"id": "r", "name": "Ann", "desp": "Ann is {{user}}'s friend", "system_prompt": "Role prompt {{char}}",
                 "personality": "Kind", "scenario": "A cafe", "mes_example": "Hi!", "post_history_instructions": "Stay brief, {{user}}"},
        "mask": {"name": "Bob", "desp": "Bob likes {{char}}"}
    })");
    const Json messages = Json::array({msg("user", "m1"), msg("assistant", "m2"), msg("user", "m3"), msg("user", "now")});
    const Json context = runTask(ChatContextBuilder::build(input(record, messages)));
    const QStringList s = shape(context);
    ASSERT_EQ(s.size(), 24) << s.join("\n").toStdString();
    EXPECT_EQ(s[0], "system|Global for Ann");
    EXPECT_EQ(s[1], "user|Rel Bob");
    EXPECT_EQ(s[2], "system|Manual on");
    EXPECT_EQ(s[3], "system|API prompt");
    EXPECT_TRUE(s[4].startsWith("system|You are a world-class actor, now playing the role of Ann in conversation with Bob."));
    EXPECT_EQ(s[5], "system|Chat prompt");
    EXPECT_TRUE(s[6].contains("The following are the detailed settings for Ann:\n\nAnn is Bob's friend\n\n"));
    EXPECT_EQ(s[7], "system|Role prompt Ann");
    EXPECT_TRUE(s[8].startsWith("system|Ann's personality traits:\n\nKind\n"));
    EXPECT_TRUE(s[9].startsWith("system|Current scenario setting:\n\nA cafe\n"));
    EXPECT_TRUE(s[10].contains("dialogue examples of Ann"));
    EXPECT_TRUE(s[11].contains("the user \"Bob\"") && s[11].contains("Bob likes Ann"));
    EXPECT_TRUE(s[12].contains("- sky: blue\n") && !s[12].contains("hidden"));
    EXPECT_TRUE(s[13].contains("Likes tea\nHas a cat named Ann") && s[13].contains("2025/03/04 09:05"));
    EXPECT_EQ(s[14], "system|If role card no time set use system time: 2025/03/04 09:05");
    // History with the depth-injected prompts: E, m1, m2, B, m3, A, C.
    EXPECT_EQ(s.mid(15, 7), (QStringList{"system|E", "user|m1", "assistant|m2", "assistant|B", "user|m3", "system|A", "system|C"}));
    EXPECT_EQ(s[22], "system|Stay brief, Bob\n");
    // The current message comes last with its own keys.
    EXPECT_EQ(jsonString(context.back(), "content"), "now");
    // "t4" is the stamp of the fourth msg() call, which shows that the current message keeps keys
    // beyond role and content.
    EXPECT_EQ(jsonString(context.back(), "timestamp"), "t4");
    // The context built last can be read again afterwards through a static call, so it is shared
    // between builds and not tied to one input.
    EXPECT_EQ(ChatContextBuilder::lastContext(), context);
}

// The record holds a role and a mask, but without role_play_enabled neither adds a block nor fills
// {{char}}. The time block also has a different wording here than in role play.
TEST_F(ContextTest, WithoutRolePlayNamesStayAndOnlyTheTimeBlockFollows)
{
    storage.saveSystemPrompt("Global for {{char}}", 10, 10000, false, 0.0);
    Json record = Json::parse(R"({"id": "c1", "role": {"name": "Ann", "desp": "d"}, "mask": {"name": "Bob", "desp": "m"}})");
    const QStringList s = shape(runTask(ChatContextBuilder::build(input(record, Json::array({msg("user", "hi")})))));
    EXPECT_EQ(s, (QStringList{"system|Global for {{char}}", "system|Current time: 2025/03/04 09:05", "user|hi"}));
    record["enable_time_prompt"] = false;
    EXPECT_EQ(shape(runTask(ChatContextBuilder::build(input(record, Json::array({msg("user", "hi")}))))).size(), 2);
}

TEST_F(ContextTest, RoleBlocksNeedADescriptionAndOverridesReplaceWhole)
{
    // Personality and scenario are set but the "desp" key is absent, which alone keeps all role
    // blocks out.
    Json record = Json::parse(R"({"id": "c1", "role_play_enabled": true, "enable_time_prompt": false,
        "role": {"name": "Ann", "personality": "Kind", "scenario": "Cafe"}})");
    QStringList s = shape(runTask(ChatContextBuilder::build(input(record, Json::array({msg("user", "hi")})))));
    ASSERT_EQ(s.size(), 2); // the frame and the message: no role blocks without `desp`
    // An empty description counts as present, so the role blocks now appear. The four entries are
    // the frame, the overridden role settings, the scenario and the message.
    record["role"]["desp"] = "";
    // The override is sent as written: {{original}} is not replaced by the built-in text.
    storage.saveCustomPrompts(Json{{"roleSettings", "{{original}} plus rule"}, {"personalityPrompt", ""}});
    s = shape(runTask(ChatContextBuilder::build(input(record, Json::array({msg("user", "hi")})))));
    ASSERT_EQ(s.size(), 4) << s.join("\n").toStdString();
    EXPECT_EQ(s[1], "system|{{original}} plus rule");
    EXPECT_TRUE(s[2].startsWith("system|Current scenario setting:")); // the empty personality override drops its block
}

// Each event field is judged by itself: a filled one takes the place of the role's text, an empty
// one lets the role's text through.
TEST_F(ContextTest, ActiveEventReplacesScenarioAndPostHistoryInstruction)
{
    Json record = Json::parse(R"({"id": "c1", "role_play_enabled": true, "enable_time_prompt": false,
        "role": {"name": "Ann", "desp": "d", "scenario": "Cafe", "post_history_instructions": "Role rule"}})");
    ChatContextInput in = input(record, Json::array({msg("user", "hi")}));
    in.activeEvent = Json{{"id", "e1"}, {"title", "The storm"}, {"desp", "Rain falls on {{char}}"}, {"processPrompt", "Event rule"}};
    // The log is shared by all builds, so it is emptied first to make sure the line found below
    // comes from this one.
    ThinkingLog::clear();
    const QStringList s = shape(runTask(ChatContextBuilder::build(in)));
    EXPECT_TRUE(s.join("\n").contains("Current ongoing plot description:\n\nRain falls on Ann\n"));
    EXPECT_FALSE(s.join("\n").contains("Cafe"));
    // The current message is last, so the entry before it is the post-history instruction.
    EXPECT_EQ(s[s.size() - 2], "system|Event rule\n");
    EXPECT_TRUE(ThinkingLog::logs().contains("Use event description instead of scenario: The storm"));
    // With both event texts empty, the scenario "Cafe" and the instruction "Role rule" come back,
    // although an event is still active.
    in.activeEvent = Json{{"id", "e1"}, {"title", "Calm"}, {"desp", ""}, {"processPrompt", ""}};
    const QStringList calm = shape(runTask(ChatContextBuilder::build(in)));
    EXPECT_TRUE(calm.join("\n").contains("Cafe"));
    EXPECT_EQ(calm[calm.size() - 2], "system|Role rule\n");
}

TEST_F(ContextTest, CountCutBudgetAndThinkBlocks)
{
    Json record{{"id", "c1"}, {"enable_time_prompt", false}};
    Json messages = Json::array();
    // Padding to two digits makes every history text exactly three characters long, which the
    // budget arithmetic below depends on. Even numbers are the user's messages and odd ones the
    // assistant's.
    for (int i = 0; i < 30; ++i) messages.push_back(msg(i % 2 ? "assistant" : "user", QString("m%1").arg(i, 2, 10, QChar('0'))));
    messages.push_back(msg("user", "now"));
    ChatContextInput in = input(record, messages);
    in.historyCount = 10;
    QStringList s = shape(runTask(ChatContextBuilder::build(in)));
    // Ten history messages plus the current one, which historyCount does not include. Of m00 to
    // m29 the last ten begin at m20.
    ASSERT_EQ(s.size(), 11);
    EXPECT_EQ(s.front(), "user|m20");
    // Budget: 3 characters each; 10 for everything but the current message (3) leaves 7:
    // the two newest fit, the third does not, and nothing older is taken instead.
    in.maxTokens = 10;
    s = shape(runTask(ChatContextBuilder::build(in)));
    EXPECT_EQ(s, (QStringList{"user|m28", "assistant|m29", "user|now"}));

    // The first message has nothing left once its reasoning is removed and is dropped whole. The
    // second keeps what follows the reasoning, and the user's message loses its details block.
    Json thinking = Json::array({msg("assistant", "<think>only reasoning</think>"), msg("assistant", "<think>x</think>Shown"),
                                 msg("user", "<details><fakecot/>hidden</details>kept")});
    s = shape(runTask(ChatContextBuilder::build(input(record, thinking))));
    EXPECT_EQ(s, (QStringList{"assistant|Shown", "user|kept"}));
}

TEST_F(ContextTest, RegexDepthIsCountedOverTheWholeHistory)
{
    Json record{{"id", "c1"}, {"enable_time_prompt", false}};
    Json messages = Json::array();
    for (int i = 0; i < 5; ++i) messages.push_back(msg("user", "x"));
    messages.push_back(msg("user", "x now"));
    ChatContextInput in = input(record, messages);
    in.historyCount = 3;
    // The rule covers depths 1 to 3. Of the five history messages the cut to three drops the two
    // oldest, at depths 4 and 3. The current message also contains an "x" but is left alone.
    RegexScript rule = RegexScript::fromJson(Json::parse(
        R"({"id":"r","scriptName":"s","findRegex":"x","replaceString":"y","placement":"BEFORE_TO_API","minDepth":1,"maxDepth":3})"));
    in.regex = RegexProcessor(true, {rule});
    const QStringList s = shape(runTask(ChatContextBuilder::build(in)));
    // Depths of the three kept messages are 2, 1, 0: the two older ones are rewritten.
    EXPECT_EQ(s, (QStringList{"user|y", "user|y", "user|x", "user|x now"}));
}

// Covers the search query, the ranking across books, and the place of the result: before the
// current message by default, or inside the system prompt where {{knowledge_slot}} stands.
TEST_F(ContextTest, KnowledgeBlockSlotAndTokenLimit)
{
    storage.saveVectorizedContent("a.txt", book({{"low", 0.2}, {"alpha2", 0.8}, {"alpha", 0.9}, {"alpha3", 0.7}, {"alpha4", 0.65}}));
    storage.saveVectorizedContent("b.txt", book({{"beta2", 0.6}, {"beta", 0.95}}));
    auto embeddings = std::make_shared<FakeEmbeddings>();
    Json record{{"id", "c1"}, {"enable_time_prompt", false}, {"recent_history_count", 1}};
    ChatContextInput in = input(record, Json::array({msg("user", "earlier"), msg("user", " "), msg("user", "question")}));
    in.knowledgeBooks = {"a.txt", "b.txt"};
    in.maxRecallCount = 3;
    in.embeddings = embeddings;
    QStringList s = shape(runTask(ChatContextBuilder::build(in)));
    // The blank message adds no line to the query.
    EXPECT_EQ(embeddings->queries, QStringList{"earlier\nquestion"});
    // Per book at most 3 / 2 + 1 = 2; best three of all, highest first.
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[1], "system|Based on the user's inquiry, I found the following relevant information from the knowledge base, please "
                    "refer to this information when answering:\n\n- beta\n\n- alpha\n\n- alpha2\n\n");
    storage.saveSystemPrompt("Facts: {{knowledge_slot}}", 10, 10000, false, 0.0);
    s = shape(runTask(ChatContextBuilder::build(in)));
    // The block now fills the slot and no longer stands as its own message, so the count stays at
    // three.
    ASSERT_EQ(s.size(), 3);
    EXPECT_TRUE(s[0].startsWith("system|Facts: Based on the user's inquiry"));
    // The knowledge text does not fit into 30, so the placeholder remains in the prompt as it was
    // written and the log tells why.
    in.maxTokens = 30;
    ThinkingLog::clear();
    s = shape(runTask(ChatContextBuilder::build(in)));
    EXPECT_EQ(s.front(), "system|Facts: {{knowledge_slot}}");
    EXPECT_TRUE(ThinkingLog::logs().contains("Due to token limit, cannot add knowledge base content"));
}

// The vectors of a book are kept between requests, yet a book rewritten on disk (new
// vectorisation) is searched in its new form; a book without a vector file is logged and skipped.
TEST_F(ContextTest, KnowledgeFollowsTheVectorFileAndSkipsAMissingBook)
{
    storage.saveVectorizedContent("a.txt", book({{"old fact", 0.9}}));
    auto embeddings = std::make_shared<FakeEmbeddings>();
    ChatContextInput in = input(Json{{"id", "c1"}, {"enable_time_prompt", false}}, Json::array({msg("user", "question")}));
    // The missing book comes first, so the test also shows that its failure does not stop the
    // search of the books after it.
    in.knowledgeBooks = {"missing.txt", "a.txt"};
    in.embeddings = embeddings;
    QStringList s = shape(runTask(ChatContextBuilder::build(in)));
    ASSERT_EQ(s.size(), 2);
    EXPECT_TRUE(s[0].endsWith("- old fact\n\n")) << s[0].toStdString();
    const QStringList log = ThinkingLog::logs();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) { return l.startsWith("Search knowledge base \"missing.txt\" failed: "); }));

    // With the earlier vectors "old fact" would still score 0.9 and be found. Its absence below
    // shows that the rewritten file was read.
    storage.saveVectorizedContent("a.txt", book({{"old fact", 0.1}, {"the newer fact", 0.8}}));
    s = shape(runTask(ChatContextBuilder::build(in)));
    ASSERT_EQ(s.size(), 2);
    EXPECT_TRUE(s[0].endsWith("- the newer fact\n\n")) << s[0].toStdString();
    EXPECT_FALSE(s[0].contains("old fact"));
}

TEST_F(ContextTest, MomentPlaceholdersInRolePlay)
{
    moments.list = Json::parse(R"([{"content":"Sunset","timestamp":"2025-01-02","images":["a","b"]},{"content":"Coffee","timestamp":""}])");
    const QString two = ChatContextBuilder::processPromptWithMomentItems("Posts:\n{{moment_items_2}} by {{char}}", {{"char", "Ann"}}, "r1", &moments);
    // The number in the placeholder is how many posts are asked for. The second post has an empty
    // timestamp and no images, so both suffixes are left out.
    EXPECT_EQ(two, "Posts:\n1. Sunset(Published time: 2025-01-02)[Contains 2 images]\n2. Coffee by Ann");
    // Without a role id the placeholder becomes empty text, even though the source has posts.
    EXPECT_EQ(ChatContextBuilder::processPromptWithMomentItems("{{moment_items_2}}", {}, "", &moments), "");
    FixedMoments none;
    EXPECT_EQ(ChatContextBuilder::processPromptWithMomentItems("[{{moment_items_5}}]", {}, "r1", &none), "[]");
}

// Depth counts from the end of the history: 1 stands after the last message, 2 before m3, and 9,
// deeper than the three messages, goes to the front. A and C share depth 1 and keep their given
// order, while a negative depth leaves the entry out.
TEST(ChatContextInjection, DeeperEntriesStandEarlier)
{
    const Json history = Json::array({Json{{"content", "m1"}}, Json{{"content", "m2"}}, Json{{"content", "m3"}}});
    QList<QPair<int, Json>> entries;
    for (const auto& [depth, name] : std::vector<std::pair<int, const char*>>{{1, "A"}, {2, "B"}, {1, "C"}, {9, "E"}, {-1, "never"}})
        entries.append(qMakePair(depth, Json{{"content", name}}));
    QStringList order;
    for (const Json& e : ChatContextBuilder::injectByDepth(history, entries)) order << jsonString(e, "content");
    EXPECT_EQ(order, (QStringList{"E", "m1", "m2", "B", "m3", "A", "C"}));
    order.clear();
    // With no history to stand between, the entries are still sent, deepest first: 9, 2, then the
    // two of depth 1.
    for (const Json& e : ChatContextBuilder::injectByDepth(Json::array(), entries)) order << jsonString(e, "content");
    EXPECT_EQ(order, (QStringList{"E", "B", "A", "C"}));
}

TEST_F(ContextTest, InjectedPromptsAreReadAsThePagesShowThem)
{
    // Older spellings and missing values: the page shows them as "Global", "Chat History" and
    // depth 1, and the request carries them so.
    storage.saveInjectedPrompts(Json::parse(R"([
        {"id": "1", "enableStatus": "全局启用", "position": "相对", "content": "Legacy relative"},
        {"id": "2", "position": "relative", "content": "No status"},
        {"id": "3", "enableStatus": "手动启用", "position": "聊天历史", "content": "Legacy history"},
        {"id": "4", "enableStatus": "global", "position": "绝对", "content": "Absolute never"}
    ])"));
    // Entry 3 is manual under its older spelling too, so it needs its id here to be sent. It has
    // no depth and is placed as depth 1, directly after m1.
    Json record = Json::parse(R"({"id": "c1", "enable_time_prompt": false, "config": {"enabledPromptIds": ["3"]}})");
    const QStringList s = shape(runTask(ChatContextBuilder::build(input(record, Json::array({msg("user", "m1"), msg("user", "now")})))));
    EXPECT_EQ(s, (QStringList{"system|Legacy relative", "system|No status", "user|m1", "system|Legacy history", "user|now"}))
        << s.join("\n").toStdString();
    EXPECT_EQ(storage.getInjectedPrompts()[2]["position"], "chat_history") << "the migration is stored once";
}
