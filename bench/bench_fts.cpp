// Full-text search over 1,000,000 indexed messages (four chats of 250,000), beside the same
// ranked, limited FTS5 statement run by the sqlite3 command line on the same file: a query of
// two rare words, and one common word (in every other message). The index file is built once
// into the temporary folder (kivel_bench_fts_v2/) and reused by later runs.
#include "BenchStore.h"
#include "core/common/AppPaths.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/store/DbService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>

namespace {
const int kMessages = 1000000;
// Argument 0: the rare query, 1: the common one.
const QString kQueries[] = {QStringLiteral("lighthouse harbour"), QStringLiteral("story")};
QString g_dbPath;

// The search's statement as the shell runs it: the chat's ten best matches by FTS5's rank.
QString statementFor(PersistentMemoryService& svc, const QString& query, const QString& columns)
{
    const QString expr = PersistentMemoryService::matchExpression(svc.queryTerms(query));
    return QStringLiteral("SELECT %1 FROM fts_messages WHERE chat_id = 'chat-1' AND processed_content MATCH '%2' "
                          "ORDER BY rank, timestamp DESC LIMIT 10;\n")
        .arg(columns, QString(expr).replace(QLatin1Char('\''), QStringLiteral("''")));
}

QStringList vocabulary()
{
    QStringList v;
    for (const char* w : {"我们", "今天", "天气", "北京", "公园", "散步", "晚饭", "音乐", "电影", "朋友", "学校", "老师", "故事", "旅行", "咖啡",
                          "morning", "evening", "garden", "castle", "dragon", "forest", "river", "window", "letter", "market"})
        v << QString::fromUtf8(w);
    for (int i = 0; i < 3000; ++i) v << QStringLiteral("word%1").arg(i);
    return v;
}

void buildIndex()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/kivel_bench_fts_v2");
    AppPaths::setDocumentsDir(dir);
    DbService db;
    g_dbPath = db.getDatabasePath();
    SqliteDatabase& d = db.database();
    if (d.queryInt(QStringLiteral("SELECT COUNT(*) FROM fts_messages")) == kMessages) return;
    std::fprintf(stderr, "building %d indexed messages in %s ...\n", kMessages, qPrintable(g_dbPath));
    d.exec(QStringLiteral("DELETE FROM fts_messages"));
    const QStringList vocab = vocabulary();
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, int(vocab.size()) - 1), len(6, 30), rare(0, 199);
    d.transaction([&] {
        const QString insert = QStringLiteral("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) VALUES (?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kMessages; ++i) {
            QStringList words;
            const int n = len(rng);
            for (int k = 0; k < n; ++k) words << vocab[pick(rng)];
            // About one message in a hundred names the lighthouse, one in two hundred the harbour.
            if (rare(rng) < 2) words << QStringLiteral("lighthouse");
            if (rare(rng) < 1) words << QStringLiteral("harbour");
            if (rare(rng) < 100) words << QStringLiteral("story");
            const QString text = words.join(QLatin1Char(' '));
            d.insert(insert, {QStringLiteral("chat-%1").arg(i % 4), QString::number(i + 1), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                              text, text, QStringLiteral("2024-01-01T10:00:00.000").replace(11, 2, QString::number(10 + i % 10))});
        }
    });
}

void BM_KivelSearch(benchmark::State& state)
{
    PersistentMemoryService svc;
    svc.initialize();
    Json found;
    for (auto _ : state) {
        found = svc.searchMessages(QStringLiteral("chat-1"), kQueries[state.range(0)], 10);
        benchmark::DoNotOptimize(found);
    }
    state.counters["results"] = double(found.size());
    // Our hits are the shell's, in its order.
    QStringList ours;
    for (const Json& row : found) ours << qs(row.value("message_id", std::string()));
    const QStringList theirs = sqlite3Lines(g_dbPath, statementFor(svc, kQueries[state.range(0)], QStringLiteral("message_id")));
    benchCheck(state, ours.size() == 10 && ours == theirs,
               "the search's hits differ from the sqlite3 shell's: " + ours.join(',').toStdString() + " / " + theirs.join(',').toStdString());
}
BENCHMARK(BM_KivelSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same statement (the chat's ten best matches by FTS5's rank) in the sqlite3 shell, timed
// by the shell itself.
void BM_Sqlite3Cli(benchmark::State& state)
{
    PersistentMemoryService svc;
    svc.initialize();
    timeInSqlite3Cli(state, g_dbPath,
                     statementFor(svc, kQueries[state.range(0)],
                                  QStringLiteral("chat_id, message_id, role, content, processed_content, timestamp")));
}
BENCHMARK(BM_Sqlite3Cli)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    buildIndex();
    return runCheckedBenchmarks(argc, argv);
}
