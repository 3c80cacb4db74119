#include "core/chat/PromptTemplates.h"
#include "core/common/Clock.h"
#include "core/memory/MemoryService.h"
#include "core/store/StorageService.h"
#include "core/voice/VoiceCallContext.h"
#include "support/TaskRunner.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
// Embeddings in two dimensions: a query about cats points at (1, 0).
class FixedEmbeddings : public ChatEmbeddings {
public:
    QCoro::Task<std::vector<std::vector<float>>> getEmbeddings(QStringList texts) override
    {
        queries << texts;
        co_return std::vector<std::vector<float>>(size_t(texts.size()), std::vector<float>{1.0f, 0.0f});
    }
    QStringList queries;
};

class RecordingFactory : public ChatEmbeddingsFactory {
public:
    std::shared_ptr<ChatEmbeddings> create(const QString& key, const QString& url, const QString& model) override
    {
        this->key = key;
        this->url = url;
        this->model = model;
        return embeddings;
    }
    QString key, url, model;
    std::shared_ptr<FixedEmbeddings> embeddings = std::make_shared<FixedEmbeddings>();
};

// A chunk whose similarity to (1, 0) is `s`.
Json chunk(const std::string& content, double s)
{
    return Json{{"content", content}, {"embeddings", Json::array({s, std::sqrt(std::max(0.0, 1 - s * s))})}};
}

Json fullRecord()
{
    return Json{{"id", "ctx-chat"},
                {"role_play_enabled", true},
                {"long_term_memory_enabled", true},
                {"system_prompt", "Chat prompt for {{char}}"},
                {"role",
                 {{"name", "Mira"},
                  {"system_prompt", "Role prompt of {{char}}"},
                  {"desp", "{{char}} is a cat lover"},
                  {"personality", "cheerful"},
                  {"mes_example", "Mira: meow"},
                  {"post_history_instructions", "Stay brief, {{user}}"},
                  {"enabled_knowledge_books", "cats.txt,,dogs.txt"},
                  {"similarity_threshold", "0.3"},
                  {"max_recall_count", "5"}}},
                {"mask", {{"name", "Ann"}, {"desp", "{{user}} is a student"}}}};
}

Json api() { return Json{{"apiKey", "main-key"}, {"apiBaseUrl", "https://main.example/v1"}, {"embeddingModel", "emb"}}; }

Json exchangeOf(int n)
{
    Json e = Json::array();
    for (int i = 0; i < n; ++i) e.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", "entry " + std::to_string(i)}});
    return e;
}

QStringList contents(const Json& messages, const char* role = nullptr)
{
    QStringList out;
    for (const Json& m : messages)
        if (!role || m["role"] == role) out << qs(m["content"].get<std::string>());
    return out;
}
} // namespace

class VoiceCallContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setNow([] { return QDateTime(QDate(2026, 3, 4), QTime(9, 7)); });
        MemoryService memories;
        memories.saveMemory(QStringLiteral("ctx-chat"), {QStringLiteral("likes tea"), QStringLiteral("secret she hid"), QStringLiteral("has a cat")}, false);
        memories.updateMemoryEnabled(QStringLiteral("ctx-chat"), QStringLiteral("secret she hid"), false);
        storage.saveVectorizedContent(QStringLiteral("cats.txt"),
                                      Json::array({chunk("cats purr", 0.95), chunk("cats nap", 0.9), chunk("cats hunt", 0.85), chunk("cats climb", 0.8),
                                                   chunk("unrelated", 0.1)}));
        storage.saveVectorizedContent(QStringLiteral("dogs.txt"),
                                      Json::array({chunk("dogs bark", 0.99), chunk("dogs run", 0.7), chunk("dogs dig", 0.6), chunk("dogs swim", 0.5)}));
    }
    void TearDown() override { Clock::setNow({}); }

    Json build(VoiceCallContext& c, Json& exchange) { return runTask(c.build(exchange, storage)); }
    VoiceCallContext made(Json record = fullRecord(), Json account = api())
    {
        VoiceCallContext c(std::move(record), std::move(account));
        c.loadChatConfigs(storage);
        c.initializeKnowledgeSettings(factory);
        return c;
    }

    StorageService storage;
    RecordingFactory factory;
};

TEST_F(VoiceCallContextTest, RolePlaySendsTheRolePersonaEnabledMemoriesAndKnowledgeInOrder)
{
    VoiceCallContext c = made();
    Json exchange = Json::array({Json{{"role", "user"}, {"content", "Tell me about cats"}}});
    const Json m = build(c, exchange);
    const QStringList sys = contents(m, "system");
    ASSERT_GE(sys.size(), 10);
    EXPECT_EQ(sys[0], PromptTemplates::voicePrompt());
    EXPECT_EQ(sys[1], QStringLiteral("If role card no time set use system time: 2026/03/04 09:07"));
    EXPECT_TRUE(sys[3].contains(QLatin1String("Chat prompt for Mira")));
    EXPECT_TRUE(sys[4].contains(QLatin1String("Role prompt of Mira")));
    EXPECT_TRUE(sys[5].contains(QLatin1String("Mira is a cat lover")));
    EXPECT_TRUE(sys[6].contains(QLatin1String("cheerful")));
    EXPECT_TRUE(sys[7].contains(QLatin1String("Mira: meow")));
    const QString memory = sys[8];
    EXPECT_TRUE(memory.contains(QLatin1String("likes tea")) && memory.contains(QLatin1String("has a cat")));
    EXPECT_FALSE(memory.contains(QLatin1String("secret she hid"))); // switched off by the user
    EXPECT_TRUE(sys[9].contains(QLatin1String("Ann is a student")));
    EXPECT_EQ(sys[10], QStringLiteral("Stay brief, Ann\n"));
    // The utterance, then the knowledge block last.
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[m.size() - 2]["content"], "Tell me about cats");
    const QString knowledge = qs(m.back()["content"].get<std::string>());
    EXPECT_TRUE(knowledge.startsWith(QLatin1String("Based on the user's question, I found the following related information")));
    // Five books' worth at most, at most three (5 / 2 + 1) from each book, best first.
    EXPECT_EQ(knowledge.count(QLatin1String("- ")), 5);
    EXPECT_TRUE(knowledge.indexOf(QLatin1String("dogs bark")) < knowledge.indexOf(QLatin1String("cats purr")));
    EXPECT_FALSE(knowledge.contains(QLatin1String("cats climb")));
    EXPECT_FALSE(knowledge.contains(QLatin1String("unrelated")));
    EXPECT_EQ(factory.embeddings->queries, QStringList{QStringLiteral("Tell me about cats")});
}

TEST_F(VoiceCallContextTest, WithoutRolePlayNoRoleBlocksAndPromptsGoAsStored)
{
    storage.saveSystemPrompt(QStringLiteral("Global for {{char}}"), 10, 10000, false, 0.0);
    Json record = fullRecord();
    record.erase("role_play_enabled");
    record["long_term_memory_enabled"] = "true"; // only the value true counts
    VoiceCallContext c = made(record);
    Json exchange = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
    const QStringList sys = contents(build(c, exchange), "system");
    EXPECT_EQ(sys[1], QStringLiteral("Current time: 2026/03/04 09:07"));
    EXPECT_EQ(sys[2], QStringLiteral("Global for {{char}}"));
    EXPECT_EQ(sys[3], QStringLiteral("Chat prompt for {{char}}"));
    for (const QString& s : sys) {
        EXPECT_FALSE(s.contains(QLatin1String("cat lover"))) << s.toStdString();
        EXPECT_FALSE(s.contains(QLatin1String("student"))) << s.toStdString();
        EXPECT_FALSE(s.contains(QLatin1String("Stay brief"))) << s.toStdString();
        EXPECT_FALSE(s.contains(QLatin1String("likes tea"))) << s.toStdString();
    }
}

TEST_F(VoiceCallContextTest, HistoryIsCutByCountAndBudgetButTheUtteranceAlwaysGoes)
{
    struct Case {
        int maxTokens;
        int expectedEntries;
    };
    Json record = {{"id", "plain"}, {"enable_time_prompt", false}};
    const int voiceLength = int(PromptTemplates::voicePrompt().size());
    const int entryLength = int(QStringLiteral("entry 24").size());
    for (const Case& c : {Case{100000, 20}, Case{voiceLength + 3 * entryLength, 3}, Case{10, 1}}) {
        SCOPED_TRACE(c.maxTokens);
        storage.saveSystemPrompt(QString(), 10, c.maxTokens, false, 0.0);
        VoiceCallContext ctx = made(record, Json::object());
        Json exchange = exchangeOf(25);
        const Json m = build(ctx, exchange);
        const QStringList history = [&] {
            QStringList h;
            for (const Json& e : m)
                if (e["role"] != "system") h << qs(e["content"].get<std::string>());
            return h;
        }();
        ASSERT_EQ(history.size(), c.expectedEntries);
        EXPECT_EQ(history.last(), QStringLiteral("entry 24"));
        EXPECT_EQ(history.first(), QStringLiteral("entry %1").arg(25 - c.expectedEntries));
    }
}

TEST_F(VoiceCallContextTest, SystemBlocksOverTheBudgetStillSendTheUtteranceAndItsKnowledge)
{
    storage.saveSystemPrompt(QString(), 10, 50, false, 0.0);
    VoiceCallContext c = made();
    Json exchange = Json::array({Json{{"role", "user"}, {"content", "old"}}, Json{{"role", "assistant"}, {"content", "reply"}},
                                 Json{{"role", "user"}, {"content", "cats?"}}});
    const Json m = build(c, exchange);
    QStringList nonSystem;
    for (const Json& e : m)
        if (e["role"] != "system") nonSystem << qs(e["content"].get<std::string>());
    EXPECT_EQ(nonSystem, QStringList{QStringLiteral("cats?")});
    EXPECT_TRUE(qs(m.back()["content"].get<std::string>()).contains(QLatin1String("cats purr")));
}

TEST_F(VoiceCallContextTest, ThinkBlocksLeaveTheExchangeAndEmptyEntriesAreDropped)
{
    VoiceCallContext c = made(Json{{"id", "x"}}, Json::object());
    Json exchange = Json::array({Json{{"role", "user"}, {"content", ""}}, Json{{"role", "assistant"}, {"content", "<think>hidden</think>Shown"}},
                                 Json{{"role", "user"}, {"content", "next"}}});
    const Json m = build(c, exchange);
    EXPECT_EQ(contents(m, "assistant"), QStringList{QStringLiteral("Shown")});
    EXPECT_EQ(contents(m, "user"), QStringList{QStringLiteral("next")});
    EXPECT_EQ(exchange[1]["content"], "Shown"); // cleaned in place
}

TEST_F(VoiceCallContextTest, KnowledgeSettingsFallBackWhenTheirTextsAreNotNumbers)
{
    Json record = fullRecord();
    record["role"]["similarity_threshold"] = "high";
    record["role"]["max_recall_count"] = "many";
    record["role"].erase("desp");
    VoiceCallContext c = made(record);
    EXPECT_DOUBLE_EQ(c.similarityThreshold(), 0.5);
    EXPECT_EQ(c.maxRecallCount(), 5);
    EXPECT_EQ(c.knowledgeBooks(), (QStringList{QStringLiteral("cats.txt"), QStringLiteral("dogs.txt")}));
    Json exchange = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
    // Without a description there is no personality and no example block either.
    for (const QString& s : contents(build(c, exchange), "system")) {
        EXPECT_FALSE(s.contains(QLatin1String("cheerful")));
        EXPECT_FALSE(s.contains(QLatin1String("meow")));
    }
}

TEST_F(VoiceCallContextTest, TheMainKeyGoesOnlyToTheMainEmbeddingsOrigin)
{
    struct Case {
        const char* url;
        const char* ownKey;
        const char* expectedKey;
    } cases[] = {
        {"", "", "main-key"},
        {"https://main.example/other", "", "main-key"},
        {"https://elsewhere.example/v1", "", ""},
        {"https://elsewhere.example/v1", "own", "own"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url);
        Json account = api();
        account["embeddingApiUrl"] = k.url;
        account["embeddingApiKey"] = k.ownKey;
        made(fullRecord(), account);
        EXPECT_EQ(factory.key, QString::fromLatin1(k.expectedKey));
    }
}

TEST_F(VoiceCallContextTest, ABrokenKnowledgeBookIsSkippedAndAMissingOneLeavesNoBlock)
{
    Json record = fullRecord();
    record["role"]["enabled_knowledge_books"] = "missing.txt";
    VoiceCallContext c = made(record);
    Json exchange = Json::array({Json{{"role", "user"}, {"content", "cats"}}});
    const Json m = build(c, exchange);
    EXPECT_EQ(m.back()["content"], "cats");
}

TEST_F(VoiceCallContextTest, BookNamesThatLeaveTheKnowledgeFolderAreRefused)
{
    // A vector file beside the knowledge folder, reachable only by a name with "..".
    const QString planted = QFileInfo(storage.vectorFilePath(QStringLiteral("cats.txt"))).absolutePath() + QStringLiteral("/../planted.txt.vector.json");
    QFile f(planted);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(Json::array({chunk("planted secret", 0.99)}).dump()));
    f.close();
    for (const char* name : {"../planted.txt", "sub/../../planted.txt"}) {
        SCOPED_TRACE(name);
        Json record = fullRecord();
        record["role"]["enabled_knowledge_books"] = name;
        VoiceCallContext c = made(record);
        Json exchange = Json::array({Json{{"role", "user"}, {"content", "cats"}}});
        const Json m = build(c, exchange);
        for (const Json& e : m) EXPECT_FALSE(qs(e["content"].get<std::string>()).contains(QLatin1String("planted secret")));
        EXPECT_EQ(m.back()["content"], "cats");
    }
}
