#include "BenchMain.h"
#include "BenchStore.h"
#include "core/common/AppPaths.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/MessageManager.h"
#include "core/store/Preferences.h"
#include "core/store/TimeStamp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <memory>

namespace {
void seedMessages(const QString& chatId, int count)
{
    static QSet<QString> seeded; // the benchmark body runs more than once
    if (seeded.contains(chatId)) return;
    seeded.insert(chatId);
    DbService db;
    auto& sql = db.database();
    sql.transaction([&] {
        seedBenchMessages(sql, chatId, count, [](int i) { return QStringLiteral("message number %1 with some text").arg(i); });
    });
}

void seedChats(int count)
{
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    DbService db;
    auto& sql = db.database();
    sql.transaction([&] {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("chat-%1").arg(i);
            const QString updated = benchTimeAt(qint64(i) * 37 % 100000);
            Json record{{"id", ss(id)}, {"title", "Chat"}, {"updated_at", ss(updated)}, {"is_pinned", i % 50 == 0},
                        {"role", {{"id", "r1"}, {"name", "Role"}}}};
            sql.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)"),
                        {id, "Chat", updated, updated, dumpJson(record)});
            for (int m = 0; m < 2; ++m)
                sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted, is_synced) VALUES (?, ?, ?, ?, 0, 0)"),
                            {id, "user", QStringLiteral("hello %1").arg(m), benchTimeAt(i * 2 + m)});
        }
    });
}
}

// The Chat tab's list: every summary with its newest message, pinned first, then newest.
static void BM_SortedChatRecords5000(benchmark::State& state)
{
    seedChats(5000);
    auto& mgr = ChatMetaManager::instance();
    for (auto _ : state) {
        Json list = mgr.getSortedChatRecords();
        benchmark::DoNotOptimize(list);
        if (list.size() != 5000) benchCheck(state, false, "wrong list size");
    }
}
BENCHMARK(BM_SortedChatRecords5000)->Unit(benchmark::kMillisecond);

// Opening a chat (its newest page) and scrolling one page back, for chats of growing length:
// the cost should not grow with the length.
static void BM_MessageManagerPaging(benchmark::State& state)
{
    const QString chatId = QStringLiteral("paging-%1").arg(state.range(0));
    seedMessages(chatId, int(state.range(0)));
    auto mgr = MessageManager::obtain(chatId);
    for (auto _ : state) {
        mgr->resetLoadedPages();
        mgr->refreshMessages();
        Json older = mgr->loadMoreMessages();
        benchmark::DoNotOptimize(older);
        if (older.size() != 100) benchCheck(state, false, "wrong page size");
    }
    MessageManager::releaseInstance(chatId);
}
BENCHMARK(BM_MessageManagerPaging)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A streamed reply rewrites its placeholder every few characters.
static void BM_StreamedPlaceholderRewrite(benchmark::State& state)
{
    const QString chatId = QStringLiteral("stream-%1").arg(state.range(0));
    seedMessages(chatId, int(state.range(0)));
    auto mgr = MessageManager::obtain(chatId);
    const qint64 id = mgr->addMessage(Json{{"role", "assistant"}, {"content", ""}, {"timestamp", ss(benchTimeAt(state.range(0) + 10))}});
    QString text;
    for (auto _ : state) {
        text += QStringLiteral("abc");
        mgr->updateMessageContentById(QString::number(id), text, true, false);
    }
    MessageManager::releaseInstance(chatId);
}
BENCHMARK(BM_StreamedPlaceholderRewrite)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The floor for the rewrite above: one parameterised UPDATE of the same row on the same file.
static void BM_BareContentUpdate(benchmark::State& state)
{
    const QString chatId = QStringLiteral("stream-%1").arg(state.range(0));
    seedMessages(chatId, int(state.range(0)));
    DbService db;
    const qint64 id = db.appendChatMessage(chatId, Json{{"role", "assistant"}, {"content", ""}, {"timestamp", ss(benchTimeAt(state.range(0) + 20))}});
    auto& sql = db.database();
    QString text;
    for (auto _ : state) {
        text += QStringLiteral("abc");
        sql.execute(QStringLiteral("UPDATE messages SET content = ? WHERE id = ?"), {text, id});
    }
}
BENCHMARK(BM_BareContentUpdate)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A message added to a chat with `loaded` messages on screen (the page size set so), as every
// send does twice (the message and the reply's placeholder): the cost should not grow with
// what is loaded.
static void BM_AddMessageWithLoaded(benchmark::State& state)
{
    const int loaded = int(state.range(0));
    const QString chatId = QStringLiteral("add-%1").arg(loaded);
    seedMessages(chatId, loaded);
    Preferences::instance().setInt(QStringLiteral("chat_message_page_size"), loaded);
    auto mgr = MessageManager::obtain(chatId);
    if (int(mgr->messages().size()) != loaded) benchCheck(state, false, "not all loaded");
    qint64 second = loaded + 100;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mgr->addMessage(Json{{"role", "user"}, {"content", "one more"}, {"timestamp", ss(benchTimeAt(++second))}}));
    }
    state.counters["loaded_after"] = double(mgr->messages().size());
    MessageManager::releaseInstance(chatId);
    Preferences::instance().remove(QStringLiteral("chat_message_page_size"));
}
BENCHMARK(BM_AddMessageWithLoaded)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(300);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders(argc, argv); }
