#pragma once
#include "core/common/Json.h"
#include "core/store/SqliteDatabase.h"

#include <QString>
#include <future>

// A database file taken from a backup: opened on its own connection with SQLite's defensive
// mode on and schema code untrusted, so a crafted file cannot corrupt itself through us or run
// functions from its schema; integrityOk() tells whether it is sound before any row is read.
class ArchivedDatabase {
public:
    enum class Mode { ReadOnly, ReadWrite };
    ArchivedDatabase(const QString& path, Mode mode); // throws SqliteError
    ~ArchivedDatabase();
    ArchivedDatabase(const ArchivedDatabase&) = delete;
    ArchivedDatabase& operator=(const ArchivedDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    bool integrityOk();
    bool hasTable(const QString& table);
    QStringList columns(const QString& table);
    Json query(const QString& sql, const SqlArgs& args = {});
    qint64 queryInt(const QString& sql, const SqlArgs& args = {}, qint64 def = 0);
    void exec(const QString& sql);

    // Writes a consistent copy of the open database `source` to `targetPath` (online backup
    // API: safe while `source` is in use, WAL included). The copy uses a rollback journal.
    static void copyLive(sqlite3* source, const QString& targetPath);

private:
    sqlite3* db_ = nullptr;
};

// The integrity check of an archived database, run on a thread of its own so that the rest of
// an archive is unpacked meanwhile. The connection is opened here and closed only after the
// check has ended; letting the check go unanswered interrupts it.
class ArchivedDatabaseCheck {
public:
    explicit ArchivedDatabaseCheck(const QString& path); // throws SqliteError
    ~ArchivedDatabaseCheck();
    ArchivedDatabaseCheck(const ArchivedDatabaseCheck&) = delete;
    ArchivedDatabaseCheck& operator=(const ArchivedDatabaseCheck&) = delete;
    // Waits for the check: whether SQLite finds the file sound.
    bool sound();
    const QString& path() const { return path_; }

private:
    QString path_;
    ArchivedDatabase db_;
    std::future<bool> result_;
};
