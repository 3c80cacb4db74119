// The Chat tab with 10,000 conversations: reading the list rows, ordering them and filling the
// list model, against the bare SQL query that reads the same rows (the floor any list pays),
// and beside the whole JSON summaries other pages read.
#include "BenchMain.h"
#include "core/chat/ChatListModel.h"
#include "core/common/AppPaths.h"
#include "core/chat/NewChatModel.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {
constexpr int kChats = 10000;

// The same statement the chat list cache runs.
const char* const kListSql =
    "SELECT c.id, c.updated_at, c.list_data, CASE WHEN c.list_data IS NULL THEN c.data END, "
    "(SELECT m.content FROM messages m WHERE m.chat_id = c.id AND m.is_deleted = 0 "
    "ORDER BY m.timestamp DESC, m.id DESC LIMIT 1) AS last_message FROM chats c";

Json role(int i)
{
    const std::string long_text(600, 'x');
    return Json{{"id", "role-" + std::to_string(i % 40)}, {"name", "Role " + std::to_string(i % 40)},
                {"avatar", "rel://avatar_" + std::to_string(i % 40) + ".png"}, {"desp", long_text},
                {"first_message", "Hello {{user}}, I am {{char}}."}, {"personality", long_text},
                {"scenario", long_text}, {"mes_example", long_text}, {"system_prompt", "Stay in character."},
                {"language_params", ""}, {"alternate_greetings", ""}, {"regex_enabled", "false"},
                {"regex_settings_json", "[]"}, {"similarity_threshold", "0.5"}, {"max_recall_count", "5"}};
}

// Records as the new-chat dialog writes them: every key, the role, mask and API copies.
void seed()
{
    static bool done = false;
    if (done) return;
    done = true;
    StorageService storage;
    Json roles = Json::array();
    for (int i = 0; i < 40; ++i) roles.push_back(role(i));
    storage.saveRoleConfigs(roles);
    storage.saveMaskConfigs(Json::parse(R"([{"id":"m","name":"Me","avatar":"","desp":"A traveller","isActive":"true"}])"));
    storage.saveApiConfigs(Json::parse(R"([{"id":"a","name":"Local","apiSpec":"openai","apiBaseUrl":"http://127.0.0.1:1/v1",
        "apiKey":"sk-local","chatModel":"gpt-4o-mini","isActive":"true"}])"));
    DbService db;
    auto& sql = db.database();
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0));
    // One dialog state per kind of chat: a role of 40, no role, a group of two.
    std::vector<NewChatModel> kinds(42);
    for (int k = 0; k < 42; ++k) {
        kinds[size_t(k)].load(storage, k < 40 ? std::optional<QString>(QStringLiteral("role-%1").arg(k)) : std::nullopt);
        if (k == 41) {
            kinds[size_t(k)].setRoleChosen(QStringLiteral("role-1"), true);
            kinds[size_t(k)].setRoleChosen(QStringLiteral("role-2"), true);
        }
    }
    sql.transaction([&] {
        for (int i = 0; i < kChats; ++i) {
            const NewChatModel& m = kinds[size_t(i % 11 == 0 ? 41 : i % 7 == 0 ? 40 : i % 40)];
            const QDateTime when = base.addSecs(qint64(i) * 97 % 3000000);
            Json r = m.buildRecord(std::nullopt, when, QStringLiteral("chat-%1").arg(i));
            if (i % 50 == 0) r["is_pinned"] = true;
            r.erase("messages");
            const QString at = TimeStamp::format(when);
            sql.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data, list_data) VALUES (?, ?, ?, ?, ?, ?)"),
                        {QStringLiteral("chat-%1").arg(i), qs(r["title"].get<std::string>()), at, at, dumpJson(r),
                         qs(DbService::chatListDataOf(r))});
            for (int k = 0; k < 3; ++k)
                sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted, is_synced) "
                                           "VALUES (?, ?, ?, ?, 0, 0)"),
                            {QStringLiteral("chat-%1").arg(i), k % 2 ? "assistant" : "user",
                             QStringLiteral("<think>plan</think>A reply of some length, number %1, line two").arg(k),
                             TimeStamp::format(when.addSecs(-k))});
        }
    });
}

// The Chat tab's binding of its model to the cache: whole reloads and single-row changes.
void bindAsTheChatTabDoes(ChatMetaManager& mgr, ChatListModel& model)
{
    mgr.setOnChatsChanged([&model](const ChatListRows& rows) { model.setRows(rows); });
    mgr.setOnChatChanged([&model](const QString& id, const ChatListRowRef& row) {
        if (row) model.setRow(row);
        else model.removeRow(id);
    });
}
} // namespace

static void BM_ChatList10000_BareSql(benchmark::State& state)
{
    seed();
    DbService db;
    for (auto _ : state) {
        auto st = db.database().prepared(QString::fromLatin1(kListSql));
        size_t bytes = 0;
        while (st->step()) {
            for (int c = 0; c < 5; ++c) bytes += st->utf8(c).size();
        }
        st->reset();
        benchmark::DoNotOptimize(bytes);
        state.counters["MB"] = double(bytes) / 1e6;
    }
}
BENCHMARK(BM_ChatList10000_BareSql)->Unit(benchmark::kMillisecond);

static void BM_ChatList10000_SortedModelReady(benchmark::State& state)
{
    seed();
    auto& mgr = ChatMetaManager::instance();
    ChatListModel model;
    // What a reload of the Chat tab does: the cache reads the rows, the listener fills the model.
    mgr.setOnChatsChanged([&model](const ChatListRows& rows) { model.setRows(rows); });
    for (auto _ : state) {
        mgr.refreshChatRows();
        benchmark::DoNotOptimize(model.rowCount());
    }
    mgr.setOnChatsChanged({});
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_ChatList10000_SortedModelReady)->Unit(benchmark::kMillisecond);

// The two above taken turn about within one run, each iteration one bare query then one
// reload into the model, so a burst of load on the shared machine falls on both alike: the
// medians of each and their ratio.
static void BM_ChatList10000_ModelReadyBesideBareSql(benchmark::State& state)
{
    seed();
    DbService db;
    auto& mgr = ChatMetaManager::instance();
    ChatListModel model;
    mgr.setOnChatsChanged([&model](const ChatListRows& rows) { model.setRows(rows); });
    std::vector<double> bare, app;
    const auto ms = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    };
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        auto st = db.database().prepared(QString::fromLatin1(kListSql));
        size_t bytes = 0;
        while (st->step())
            for (int c = 0; c < 5; ++c) bytes += st->utf8(c).size();
        st->reset();
        benchmark::DoNotOptimize(bytes);
        bare.push_back(ms(t));
        t = std::chrono::steady_clock::now();
        mgr.refreshChatRows();
        benchmark::DoNotOptimize(model.rowCount());
        app.push_back(ms(t));
    }
    mgr.setOnChatsChanged({});
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["bare_ms"] = median(bare);
    state.counters["app_ms"] = median(app);
    state.counters["ratio"] = median(app) / std::max(median(bare), 1e-9);
}
BENCHMARK(BM_ChatList10000_ModelReadyBesideBareSql)->Iterations(30)->Unit(benchmark::kMillisecond);

// One chat changed (renamed, so it moves to the top) with the Chat tab listening, as the
// page binds it: the record written, its row read, the model moved.
static void BM_ChatList10000_UpdateOneChat(benchmark::State& state)
{
    seed();
    auto& mgr = ChatMetaManager::instance();
    ChatListModel model;
    bindAsTheChatTabDoes(mgr, model);
    mgr.refreshChatRows();
    Json record = mgr.getChatRecord(QStringLiteral("chat-4321"));
    record.erase("messages");
    int n = 0;
    for (auto _ : state) {
        record["title"] = ss(QStringLiteral("Renamed %1").arg(++n));
        record["updated_at"] = ss(TimeStamp::format(QDateTime(QDate(2030, 1, 1), QTime(0, 0)).addSecs(n)));
        mgr.updateChatRecord(record);
        benchmark::DoNotOptimize(model.rowCount());
    }
    if (model.totalCount() != kChats) benchCheck(state, false, "the list lost rows");
    mgr.setOnChatChanged({});
    mgr.setOnChatsChanged({});
}
BENCHMARK(BM_ChatList10000_UpdateOneChat)->Unit(benchmark::kMicrosecond);

// The first change after a reload, when the list has just been shown: it also pays for
// whatever the reload left to the first change (the id look-ups of the cache and the model).
static void BM_ChatList10000_FirstUpdateAfterReload(benchmark::State& state)
{
    seed();
    auto& mgr = ChatMetaManager::instance();
    ChatListModel model;
    bindAsTheChatTabDoes(mgr, model);
    Json record = mgr.getChatRecord(QStringLiteral("chat-1234"));
    record.erase("messages");
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mgr.refreshChatRows();
        record["title"] = ss(QStringLiteral("Renamed %1").arg(++n));
        record["updated_at"] = ss(TimeStamp::format(QDateTime(QDate(2031, 1, 1), QTime(0, 0)).addSecs(n)));
        state.ResumeTiming();
        mgr.updateChatRecord(record);
        benchmark::DoNotOptimize(model.rowCount());
    }
    if (model.totalCount() != kChats) benchCheck(state, false, "the list lost rows");
    mgr.setOnChatChanged({});
    mgr.setOnChatsChanged({});
}
BENCHMARK(BM_ChatList10000_FirstUpdateAfterReload)->Iterations(30)->Unit(benchmark::kMicrosecond);

static void BM_ChatList10000_JsonSummariesSorted(benchmark::State& state)
{
    seed();
    auto& mgr = ChatMetaManager::instance();
    for (auto _ : state) {
        Json list = mgr.getSortedChatRecords();
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_ChatList10000_JsonSummariesSorted)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders(argc, argv); }
