#include "core/backup/ArchivedDatabase.h"

#include "core/common/SqliteApi.h"

#include <QFile>

namespace {
// The library is opened at the first call (it throws KivelError when it cannot be).
const SqliteApi& sqlite() { return SqliteApi::get(); }

[[noreturn]] void fail(sqlite3* db, int rc, const QString& what)
{
    const QString msg = what + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite().sqlite3_errmsg(db) : sqlite().sqlite3_errstr(rc));
    throw SqliteError(rc, msg);
}

void harden(sqlite3* db)
{
    sqlite().sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite().sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    sqlite().sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite().sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}
} // namespace

ArchivedDatabase::ArchivedDatabase(const QString& path, Mode mode)
{
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite().sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = QStringLiteral("open ") + path + QStringLiteral(": ") + QString::fromUtf8(db_ ? sqlite().sqlite3_errmsg(db_) : sqlite().sqlite3_errstr(rc));
        sqlite().sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(rc, msg);
    }
    harden(db_);
}

ArchivedDatabase::~ArchivedDatabase()
{
    if (db_) sqlite().sqlite3_close_v2(db_);
}

bool ArchivedDatabase::integrityOk()
{
    try {
        const Json rows = query(QStringLiteral("PRAGMA integrity_check"));
        return rows.size() == 1 && rows[0].begin() != rows[0].end() && rows[0].begin()->is_string()
            && rows[0].begin()->get<std::string>() == "ok";
    } catch (const std::exception&) {
        return false;
    }
}

bool ArchivedDatabase::hasTable(const QString& table)
{
    return !query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?"), {table}).empty();
}

QStringList ArchivedDatabase::columns(const QString& table)
{
    QStringList out;
    for (const Json& r : query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        out << jsonString(r, "name");
    return out;
}

Json ArchivedDatabase::query(const QString& sql, const SqlArgs& args)
{
    SqliteStatement st(db_, sql);
    st.bindAll(args);
    Json out = Json::array();
    while (st.step()) out.push_back(st.row());
    return out;
}

qint64 ArchivedDatabase::queryInt(const QString& sql, const SqlArgs& args, qint64 def)
{
    SqliteStatement st(db_, sql);
    st.bindAll(args);
    if (!st.step() || st.isNull(0)) return def;
    return st.int64(0);
}

void ArchivedDatabase::exec(const QString& sql)
{
    char* err = nullptr;
    const int rc = sqlite().sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite().sqlite3_errstr(rc));
        sqlite().sqlite3_free(err);
        throw SqliteError(rc, msg);
    }
}

void ArchivedDatabase::copyLive(sqlite3* source, const QString& targetPath)
{
    QFile::remove(targetPath);
    sqlite3* dest = nullptr;
    int rc = sqlite().sqlite3_open_v2(QFile::encodeName(targetPath).constData(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite().sqlite3_close_v2(dest);
        fail(nullptr, rc, QStringLiteral("open backup copy"));
    }
    sqlite3_backup* b = sqlite().sqlite3_backup_init(dest, "main", source, "main");
    if (!b) {
        const QString msg = QString::fromUtf8(sqlite().sqlite3_errmsg(dest));
        sqlite().sqlite3_close_v2(dest);
        throw SqliteError(SQLITE_ERROR, QStringLiteral("database copy: ") + msg);
    }
    rc = sqlite().sqlite3_backup_step(b, -1);
    sqlite().sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        const QString msg = QString::fromUtf8(sqlite().sqlite3_errstr(rc));
        sqlite().sqlite3_close_v2(dest);
        throw SqliteError(rc, QStringLiteral("database copy: ") + msg);
    }
    // The copy carries the source's WAL mark; one self-contained file travels better.
    sqlite().sqlite3_exec(dest, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite().sqlite3_close_v2(dest);
    QFile::setPermissions(targetPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

ArchivedDatabaseCheck::ArchivedDatabaseCheck(const QString& path)
    : path_(path), db_(path, ArchivedDatabase::Mode::ReadOnly), result_(std::async(std::launch::async, [this] { return db_.integrityOk(); }))
{
}

ArchivedDatabaseCheck::~ArchivedDatabaseCheck()
{
    if (!result_.valid()) return;
    sqlite().sqlite3_interrupt(db_.handle());
    result_.wait();
}

bool ArchivedDatabaseCheck::sound() { return result_.valid() && result_.get(); }
