#include "BenchCheck.h"
#include "core/common/AppPaths.h"
#include "core/store/DbService.h"
#include "core/store/TimeStamp.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>

// The database layer at the sizes the issue names: a chat of up to 100,000 messages (with
// other chats' messages interleaved in time), the streamed placeholder rewrite, and a chat
// list of 5,000 chats.

namespace {
QTemporaryDir& root()
{
    static QTemporaryDir d;
    return d;
}

// One documents folder per data set, filled once.
void useFolder(const QString& name)
{
    AppPaths::setDocumentsDir(root().path() + QLatin1Char('/') + name);
}

const QDateTime kBase(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime);

std::string contentOf(const Json& message) { return message.value("content", std::string()); }

// A chat "big" of `n` messages, with one message of another chat after every tenth.
struct ChatSet {
    qint64 middleId = 0; // a row id halfway back: the bound of an older page
    qint64 lastId = 0;
};

ChatSet& chatOf(int n)
{
    static std::map<int, ChatSet> sets;
    auto it = sets.find(n);
    if (it != sets.end()) {
        useFolder(QStringLiteral("chat%1").arg(n));
        return it->second;
    }
    useFolder(QStringLiteral("chat%1").arg(n));
    DbService db;
    ChatSet set;
    db.database().transaction([&] {
        for (int i = 0; i < n; ++i) {
            const QString ts = TimeStamp::format(kBase.addSecs(i));
            Json m{{"role", i % 2 ? "assistant" : "user"}, {"content", "message " + std::to_string(i) + std::string(200, 'x')},
                   {"timestamp", ts.toStdString()}};
            const qint64 id = db.appendChatMessage("big", m);
            if (i == n / 2) set.middleId = id;
            set.lastId = id;
            if (i % 10 == 0) db.appendChatMessage(QStringLiteral("other%1").arg(i % 50), m);
        }
    });
    return sets[n] = set;
}

void BM_FirstPage(benchmark::State& state)
{
    chatOf(int(state.range(0)));
    DbService db;
    const int n = int(state.range(0));
    for (auto _ : state) {
        Json page = db.getChatMessagesPaginated("big", 100);
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        // The chat's newest hundred, oldest first (the newest may be the streamed placeholder).
        const bool ok = page.size() == 100 && contentOf(page.front()).starts_with("message " + std::to_string(n - 100) + "x")
                        && contentOf(page[98]).starts_with("message " + std::to_string(n - 2) + "x");
        state.ResumeTiming();
        if (!benchCheck(state, ok, "the first page is not the chat's newest 100 messages")) break;
    }
}
BENCHMARK(BM_FirstPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OlderPage(benchmark::State& state)
{
    const ChatSet& set = chatOf(int(state.range(0)));
    DbService db;
    const int n = int(state.range(0));
    for (auto _ : state) {
        Json page = db.getChatMessagesPaginated("big", 100, set.middleId);
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        // The hundred before the bound, message n/2, oldest first.
        const bool ok = page.size() == 100 && contentOf(page.back()).starts_with("message " + std::to_string(n / 2 - 1) + "x")
                        && contentOf(page.front()).starts_with("message " + std::to_string(n / 2 - 100) + "x");
        state.ResumeTiming();
        if (!benchCheck(state, ok, "the older page is not the 100 messages before its bound")) break;
    }
}
BENCHMARK(BM_OlderPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The streamed reply rewrites its placeholder every few characters.
void BM_UpdateStreamedPlaceholder(benchmark::State& state)
{
    const ChatSet& set = chatOf(int(state.range(0)));
    DbService db;
    const QString id = QString::number(set.lastId);
    std::string text = "partial reply ";
    for (auto _ : state) {
        text += "ab";
        if (text.size() > 4000) text.resize(14);
        db.updateChatMessage("big", id, Json{{"content", text}});
    }
    const Json last = db.getChatMessagesPaginated("big", 1);
    benchCheck(state, last.size() == 1 && contentOf(last[0]) == text, "the placeholder does not hold the last text written");
}
BENCHMARK(BM_UpdateStreamedPlaceholder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The automatic upload's read (not on a per-keystroke path: it follows a cloud round trip).
void BM_UnsyncedMessages(benchmark::State& state)
{
    chatOf(int(state.range(0)));
    DbService db;
    Json batch;
    for (auto _ : state) {
        batch = db.getUnsyncedMessages("big");
        benchmark::DoNotOptimize(batch);
    }
    // The batch is the ten oldest unsynced messages.
    benchCheck(state, batch.size() == 10 && contentOf(batch.front()).starts_with("message 0x") && contentOf(batch.back()).starts_with("message 9x"),
               "the unsynced batch is not the chat's first ten messages");
}
BENCHMARK(BM_UnsyncedMessages)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ChatList(benchmark::State& state)
{
    const int chats = int(state.range(0));
    useFolder(QStringLiteral("list%1").arg(chats));
    DbService db;
    if (db.database().queryInt("SELECT COUNT(*) FROM chats") == 0) {
        db.database().transaction([&] {
            for (int i = 0; i < chats; ++i) {
                const std::string id = "chat-" + std::to_string(i);
                Json rec{{"id", id}, {"title", "Chat " + std::to_string(i)},
                         {"created_at", TimeStamp::format(kBase).toStdString()},
                         {"updated_at", TimeStamp::format(kBase.addSecs((i * 7919) % chats)).toStdString()},
                         {"role", {{"id", "r" + std::to_string(i % 30)}, {"name", "Role"}, {"description", std::string(400, 'd')}}},
                         {"api", {{"name", "api"}, {"model", "m"}}},
                         {"is_pinned", i % 50 == 0}};
                db.saveChatMetaDataFromRecord(rec);
                for (int k = 0; k < 5; ++k)
                    db.appendChatMessage(qs(id), Json{{"role", "user"}, {"content", "hello " + std::to_string(k)},
                                                      {"timestamp", TimeStamp::format(kBase.addSecs(k)).toStdString()}});
            }
        });
    }
    size_t rows = 0;
    for (auto _ : state) {
        Json list = db.getChatConfigs();
        benchmark::DoNotOptimize(list);
        rows = list.size();
    }
    benchCheck(state, rows == size_t(chats), "the chat list does not hold every chat");
}
BENCHMARK(BM_ChatList)->Arg(5000)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv) { return runCheckedBenchmarks(argc, argv); }
