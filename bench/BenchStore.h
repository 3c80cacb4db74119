#pragma once
// What the store benchmarks share: seeded conversations, the resident memory of the process
// and the sqlite3 shell as the peer that times the same statement on the same file.
#include "BenchCheck.h"
#include "core/common/Json.h"
#include "core/store/DbService.h"
#include "core/store/TimeStamp.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <functional>
#include <unistd.h>

// A fixed clock: second `second` after the start of 2020, as the store writes it.
inline QString benchTimeAt(qint64 second)
{
    return TimeStamp::format(QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(second));
}

// `count` live messages of `chatId`, users and assistants taking turns, message i saying
// `content(i)` at benchTimeAt(i).
inline void seedBenchMessages(SqliteDatabase& sql, const QString& chatId, int count, const std::function<QString(int)>& content)
{
    for (int i = 0; i < count; ++i)
        sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                                   "VALUES (?, ?, ?, ?, ?, 0, 0)"),
                    {chatId, i % 2 ? "assistant" : "user", content(i), benchTimeAt(i), QUuid::createUuid().toString(QUuid::WithoutBraces)});
}

// The chat row for `record` ("Bench", last changed with its newest message) and its messages,
// in one transaction.
inline void seedBenchChat(const QString& chatId, const Json& record, int count, const std::function<QString(int)>& content)
{
    DbService db;
    auto& sql = db.database();
    sql.transaction([&] {
        sql.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)"),
                    {chatId, "Bench", benchTimeAt(0), benchTimeAt(count), dumpJson(record)});
        seedBenchMessages(sql, chatId, count, content);
    });
}

// The resident memory of this process in MB, 0 where /proc cannot tell.
inline double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Times `statement` in the sqlite3 shell on the database at `dbPath`: each iteration runs it
// `repeats` times with the shell's timer on and reports the mean wall time the shell printed.
// Register with UseManualTime().
inline void timeInSqlite3Cli(benchmark::State& state, const QString& dbPath, const QString& statement, int repeats = 20)
{
    const QString sql = QStringLiteral(".output /dev/null\n.timer on\n") + statement.repeated(repeats);
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dbPath});
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(300000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        double total = 0;
        int runs = 0;
        const QRegularExpression re(QStringLiteral("Run Time: real ([0-9.]+)"));
        for (auto it = re.globalMatch(out); it.hasNext();) {
            total += it.next().captured(1).toDouble();
            ++runs;
        }
        if (runs == 0) {
            benchCheck(state, false, "sqlite3 printed no timings");
            return;
        }
        state.SetIterationTime(total / runs);
    }
}

// What the sqlite3 shell prints for `statement` on the database at `dbPath`, a row a line
// (columns joined by '|'): the peer's own answer, to compare ours with.
inline QStringList sqlite3Lines(const QString& dbPath, const QString& statement)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {dbPath});
    p.write(statement.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return {QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

