#pragma once
#include "core/store/DbService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

// Readable failure output for texts and sets of texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Writes the database file that DbService will open from SQL text (as the sqlite3 command
// line would), so upgrade tests start from an older schema.
inline void writeDatabaseFromSql(const QString& sql)
{
    const QString path = DbService().getDatabasePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    auto db = SqliteDatabase::open(path, SqliteDatabase::Options{false, false});
    db->exec(sql);
    db->close();
}

inline QString fixtureSql(const QString& name)
{
    QFile f(QStringLiteral(KIVEL_TEST_DATA_DIR "/db/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(f.readAll());
}

inline QSet<QString> namesOf(SqliteDatabase& db, const char* type)
{
    QSet<QString> out;
    const Json rows = db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'"),
                               {QString::fromLatin1(type)});
    for (const auto& r : rows) out.insert(jsonString(r, "name"));
    return out;
}

// The tables of the schema, without SQLite's own and the full-text module's shadow tables.
inline QSet<QString> userTables(SqliteDatabase& db)
{
    QSet<QString> out;
    for (const QString& n : namesOf(db, "table"))
        if (!n.startsWith(QLatin1String("fts_messages_"))) out.insert(n);
    return out;
}

inline Json msg(const char* role, const char* content, const QString& ts = QString())
{
    Json m = {{"role", role}, {"content", content}};
    if (!ts.isEmpty()) m["timestamp"] = ts.toStdString();
    return m;
}

inline QStringList contents(const Json& list)
{
    QStringList out;
    for (const auto& m : list) out << jsonString(m, "content");
    return out;
}
