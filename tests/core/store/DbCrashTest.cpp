#include "DbTestUtil.h"
#include "core/chat/ChatEngine.h"
#include "core/chat/StreamedReplyThrottle.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTimer>
#include <chrono>
#include <thread>
#include <cstdio>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A writer process killed in the middle of its writes: the file must open cleanly and hold
// every write the writer saw return, and each multi-row write whole or not at all.
TEST(DbCrash, KilledWriterLosesNoReturnedWriteAndLeavesNoHalfTransaction)
{
    {
        DbService init;
        init.database();
    }
    DbService::closeAll();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: only the database layer runs here; every value is given so nothing asks
        // the clock or the random source.
        ::close(fds[0]);
        DbService db;
        for (int i = 0; i < 1000000; ++i) {
            const std::string n = std::to_string(i);
            char ts[32];
            std::snprintf(ts, sizeof ts, "2024-01-01T%02d:%02d:%02d.000", i / 3600 % 24, i / 60 % 60, i % 60);
            db.appendChatMessage("single", Json{{"role", "user"}, {"content", n}, {"timestamp", ts}, {"uuid", "s-" + n}});
            Json group = Json::array();
            for (int k = 0; k < 3; ++k)
                group.push_back(Json{{"role", "user"}, {"content", "g" + n}, {"timestamp", ts}, {"uuid", "g-" + n + "-" + std::to_string(k)}});
            db.saveChatMessages("group", group);
            if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
        }
        _exit(0);
    }
    ::close(fds[1]);
    int last = -1;
    int v = 0;
    while (last < 400 && ::read(fds[0], &v, sizeof v) == sizeof v) last = v;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(fds[0], &v, sizeof v) == sizeof v) last = v; // writes confirmed before the kill
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(last, 400);

    DbService db;
    auto& conn = db.database();
    EXPECT_EQ(jsonString(*conn.queryFirst("PRAGMA integrity_check"), "integrity_check"), "ok");
    const qint64 singles = db.getChatMessagesCount("single");
    EXPECT_GE(singles, last + 1);
    EXPECT_LE(singles, last + 2) << "at most the write in flight beyond the last confirmed one";
    EXPECT_EQ(conn.queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'single' AND CAST(content AS INTEGER) <= ?", {last}), last + 1);
    // Every group of three is all there or absent.
    EXPECT_EQ(conn.queryInt("SELECT COUNT(*) FROM (SELECT content FROM messages WHERE chat_id = 'group' GROUP BY content HAVING COUNT(*) != 3)"), 0);
    EXPECT_GE(conn.queryInt("SELECT COUNT(DISTINCT content) FROM messages WHERE chat_id = 'group'"), last + 1);
    // The file stays usable.
    db.appendChatMessage("single", msg("user", "after"));
    EXPECT_EQ(db.getChatMessagesCount("single"), singles + 1);
}

namespace {
using SteadyClock = std::chrono::steady_clock;

// A model whose reply arrives one character every `everyMs`; after each character it tells
// the parent the length received so far, and after `stallAt` characters it goes quiet.
struct PacedModel : ChatAIFactory {
    int fd = -1, everyMs = 2, stallAt = 0;
    struct Service : AIService {
        PacedModel* m;
        explicit Service(PacedModel* model) : m(model) {}
        QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
        AIChatStream createChatCompletionStream(AIChatRequest) override
        {
            for (int i = 0;; ++i) {
                if (i == m->stallAt) {
                    const int quiet = -1;
                    if (::write(m->fd, &quiet, sizeof quiet) != sizeof quiet) _exit(1);
                    auto pause = QCoro::sleepFor(std::chrono::hours(1));
                    co_await std::move(pause);
                }
                auto pace = QCoro::sleepFor(std::chrono::milliseconds(m->everyMs));
                co_await std::move(pace);
                co_yield AIStreamEvent::data(QString(QChar(u'a' + i % 26)), false);
                const int length = i + 1;
                if (::write(m->fd, &length, sizeof length) != sizeof length) _exit(1);
            }
        }
        QCoro::Task<Json> createImage(QString, Json) override { co_return Json(); }
        QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
        void dispose() override {}
    };
    std::shared_ptr<AIService> createChatService(const ApiConfig&) override { return std::make_shared<Service>(this); }
    std::shared_ptr<AIService> createSummaryService(const ApiConfig&) override { return std::make_shared<Service>(this); }
};

QString expectedText(int length)
{
    QString t;
    for (int i = 0; i < length; ++i) t += QChar(u'a' + i % 26);
    return t;
}
}

// A process killed while a reply streams in: the stored reply holds every character that
// arrived up to the last store interval before the kill, whether the stream was still
// flowing or had gone quiet.
TEST(DbCrash, KilledDuringAStreamLosesAtMostTheLastInterval)
{
    struct Case {
        const char* name;
        int stallAt;     // characters before the model goes quiet (kill while quiet), or 0
        int killAfterMs; // of streaming, when it does not go quiet
    };
    const Case cases[] = {{"kill while flowing", 100000, 1500}, {"kill after the stream went quiet", 301, 0}};
    // What the scheduler of a loaded machine may add to the interval.
    const int slackMs = 250;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chatId = QStringLiteral("stream-kill-%1").arg(++n);
        Json record{{"id", ss(chatId)}, {"title", "T"}, {"messages", Json::array()}, {"stream_enabled", true},
                    {"api", {{"apiSpec", "openai"}, {"apiKey", "sk-test"}, {"chatModel", "m"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}}}};
        ChatMetaManager::instance().addChatRecord(record);
        DbService::closeAll();

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            auto model = std::make_shared<PacedModel>();
            model->fd = fds[1];
            model->stallAt = c.stallAt;
            ChatEngineServices services;
            services.ai = model;
            ChatEngine engine(StorageService().getChatRecord(chatId), services);
            runTask(engine.sendMessage(QStringLiteral("go")), 3600000);
            _exit(2);
        }
        ::close(fds[1]);
        // When each length was received, as the parent saw it.
        std::vector<std::pair<SteadyClock::time_point, int>> seen;
        const auto start = SteadyClock::now();
        int v = 0;
        bool quiet = false;
        while (::read(fds[0], &v, sizeof v) == sizeof v) {
            if (v < 0) {
                quiet = true;
                break;
            }
            seen.emplace_back(SteadyClock::now(), v);
            if (c.killAfterMs && SteadyClock::now() - start > std::chrono::milliseconds(c.killAfterMs)) break;
        }
        if (quiet) std::this_thread::sleep_for(std::chrono::milliseconds(StreamedReplyThrottle::kStoreIntervalMs + slackMs));
        const auto killedAt = SteadyClock::now();
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        ASSERT_FALSE(seen.empty());

        const Json stored = StorageService().getChatMessages(chatId);
        ASSERT_EQ(stored.size(), 2u) << "the message and its reply";
        const QString reply = jsonString(stored[1], "content");
        EXPECT_TRUE(expectedText(seen.back().second).startsWith(reply)) << "only text that arrived, in order";
        if (quiet) {
            EXPECT_EQ(reply.size(), c.stallAt) << "everything that arrived before the stream went quiet";
        } else {
            int due = 0; // what arrived before the last interval (and the slack) before the kill
            for (const auto& [at, length] : seen)
                if (at <= killedAt - std::chrono::milliseconds(StreamedReplyThrottle::storeIntervalMs(length) + slackMs)) due = length;
            EXPECT_GT(due, 0);
            EXPECT_GE(reply.size(), due);
        }
    }
}
