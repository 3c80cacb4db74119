#include "core/store/SqliteDatabase.h"

#include "core/common/SqliteApi.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <simdjson.h>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {
// The library is opened at the first call (it throws KivelError when it cannot be).
const SqliteApi& sqlite() { return SqliteApi::get(); }

// Reaching this size makes statement() drop the idle entries. It is no hard cap: statements still
// held by callers stay, so the cache can grow past it.
constexpr qsizetype kCacheLimit = 200;

// How long a statement waits for a lock another connection holds (another process: the
// background moments check, or a tool that opened the file). The window's thread waits only
// briefly, so a lock held for long fails the action at once with its cause instead of
// freezing the window; other threads and the headless check wait longer.
constexpr int kWindowLockWaitMs = 250;
constexpr int kLockWaitMs = 5000;

// False when there is no application object and when the application is a plain QCoreApplication,
// because the cast to QGuiApplication then fails; a headless run therefore gets the longer wait
// even on its main thread.
bool onWindowThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && qobject_cast<const QGuiApplication*>(app) && QThread::currentThread() == app->thread();
}

// SQLite calls this each time it meets a held lock, with attempt counting from 0 for the same
// lock. Returning 0 gives up, and the statement fails with SQLITE_BUSY; any other value makes
// SQLite try again.
int waitForLock(void*, int attempt)
{
    // One timer per thread, restarted at attempt 0, so waits on different threads don't disturb
    // each other. The limit is checked before the sleep: at 249 ms the window's thread still
    // sleeps 2 ms and gives up on the next call.
    thread_local QElapsedTimer waited;
    if (attempt == 0) waited.start();
    const bool window = onWindowThread();
    if (waited.elapsed() >= (window ? kWindowLockWaitMs : kLockWaitMs)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(window ? 2 : 10));
    return 1;
}

// Extended result codes keep the primary code in the low byte, so the mask catches the variants
// too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool isBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY; }

// A lock another program holds is named as such; SQLite's own words follow.
QString lockedText(sqlite3* db, const QString& said)
{
    const QString name = db ? QFileInfo(QString::fromUtf8(sqlite().sqlite3_db_filename(db, "main"))).fileName() : QString();
    // The SQLite text is appended after arg() has run, so a % sign in the quoted SQL is not taken
    // for a placeholder.
    return tx("The database %1 is locked by another program, which is writing to it or holds it open; "
              "close that program or try again in a moment. ",
              "数据库 %1 被另一个程序锁定（它正在写入或独占打开）；请关闭该程序或稍后再试。")
               .arg(name)
        + said;
}

// Resets a statement when the scope ends, so no read stays open on the connection.
struct ResetGuard {
    SqliteStatement& st;
    ~ResetGuard() { st.reset(); }
};
}

// ---- SqlValue

SqlValue SqlValue::fromJson(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::null:
    // A discarded value, which a failed non-throwing parse gives, is stored as NULL like a JSON
    // null.
    case Json::value_t::discarded:
        return SqlValue();
    case Json::value_t::boolean:
        return SqlValue(j.get<bool>());
    case Json::value_t::number_integer:
        return SqlValue(qint64(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
        return SqlValue(qint64(j.get<std::uint64_t>()));
    case Json::value_t::number_float:
        return SqlValue(j.get<double>());
    case Json::value_t::string:
        return SqlValue(qs(j.get_ref<const std::string&>()));
    default:
        return SqlValue(qs(j.dump()));
    }
}

// ---- SqliteStatement

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql) : db_(db), sql_(sql)
{
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite().sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // A constructor that throws never gets its destructor run, so the statement is released
        // here before fail() throws. Finalising a null statement does nothing.
        sqlite().sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail(rc);
    }
}

SqliteStatement::~SqliteStatement()
{
    if (stmt_) sqlite().sqlite3_finalize(stmt_);
}

// The source is left with null pointers, which its destructor and reset() accept, so the statement
// is finalised once, by its new owner.
SqliteStatement::SqliteStatement(SqliteStatement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept
{
    if (this != &o) {
        if (stmt_) sqlite().sqlite3_finalize(stmt_);
        db_ = std::exchange(o.db_, nullptr);
        stmt_ = std::exchange(o.stmt_, nullptr);
        sql_ = std::move(o.sql_);
    }
    return *this;
}

void SqliteStatement::fail(int rc) const
{
    QString msg = db_ ? QString::fromUtf8(sqlite().sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite().sqlite3_errstr(rc));
    // The connection may hold no error of its own for this code, for instance after a misuse; the
    // general text for rc is used then instead of a message saying nothing went wrong.
    if (msg.isEmpty() || msg == QLatin1String("not an error")) msg = QString::fromUtf8(sqlite().sqlite3_errstr(rc));
    const QString said = QStringLiteral("%1 (code %2), sql: %3").arg(msg).arg(rc).arg(sql_.left(300));
    throw SqliteError(rc, isBusy(rc) ? lockedText(db_, said) : said);
}

void SqliteStatement::bind(int index, const SqlValue& v)
{
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                rc = sqlite().sqlite3_bind_null(stmt_, index);
            } else if constexpr (std::is_same_v<T, qint64>) {
                rc = sqlite().sqlite3_bind_int64(stmt_, index, x);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite().sqlite3_bind_double(stmt_, index, x);
            } else if constexpr (std::is_same_v<T, QString>) {
                const QByteArray u = x.toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once. It is needed because u
                // ends with this branch, while the statement reads the value later, in step().
                rc = sqlite().sqlite3_bind_text64(stmt_, index, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                rc = sqlite().sqlite3_bind_blob64(stmt_, index, x.constData(), sqlite3_uint64(x.size()), SQLITE_TRANSIENT);
            }
        },
        v.storage());
    if (rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bindColumn(int index, const SqliteStatement& source, int column)
{
    sqlite3_stmt* src = source.stmt_;
    int rc = SQLITE_OK;
    switch (sqlite().sqlite3_column_type(src, column)) {
    case SQLITE_INTEGER:
        rc = sqlite().sqlite3_bind_int64(stmt_, index, sqlite().sqlite3_column_int64(src, column));
        break;
    case SQLITE_FLOAT:
        rc = sqlite().sqlite3_bind_double(stmt_, index, sqlite().sqlite3_column_double(src, column));
        break;
    case SQLITE_NULL:
        rc = sqlite().sqlite3_bind_null(stmt_, index);
        break;
    default: {
        // The text is asked for before its size: column_text may convert the value, and
        // column_bytes then gives the length of the converted form.
        const auto* p = reinterpret_cast<const char*>(sqlite().sqlite3_column_text(src, column));
        const size_t n = size_t(sqlite().sqlite3_column_bytes(src, column));
        // An empty blob comes back as a null pointer, and binding a null pointer would store NULL.
        // Pointing at an empty string keeps the value as empty text.
        if (!p) p = "";
        // Valid text goes straight from one statement to the other. Only invalid text takes the
        // detour through QString, which puts replacement characters where the bytes can't be
        // decoded.
        if (simdjson::validate_utf8(p, n)) {
            rc = sqlite().sqlite3_bind_text64(stmt_, index, p, sqlite3_uint64(n), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            const QByteArray u = QString::fromUtf8(p, qsizetype(n)).toUtf8();
            rc = sqlite().sqlite3_bind_text64(stmt_, index, u.constData(), sqlite3_uint64(u.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    }
    if (rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bindAll(const SqlArgs& args)
{
    // Too few values would otherwise go unnoticed, as SQLite treats an unbound placeholder as
    // NULL. The check comes before the first bind, so a mismatch binds nothing.
    const int expected = sqlite().sqlite3_bind_parameter_count(stmt_);
    if (expected != int(args.size()))
        throw SqliteError(SQLITE_RANGE, QStringLiteral("statement takes %1 values, %2 given, sql: %3")
                                            .arg(expected).arg(args.size()).arg(sql_.left(300)));
    for (size_t i = 0; i < args.size(); ++i) bind(int(i + 1), args[i]);
}

bool SqliteStatement::step()
{
    const int rc = sqlite().sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

// Rows the statement yields are thrown away, but they must be stepped through: a write with a
// RETURNING clause, for example, is finished only at SQLITE_DONE.
void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    if (!stmt_) return;
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already thrown. Bindings survive a reset, so they are cleared separately; that also
    // frees large bound values kept in the cache.
    sqlite().sqlite3_reset(stmt_);
    sqlite().sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::columnCount() const { return sqlite().sqlite3_column_count(stmt_); }
QString SqliteStatement::columnName(int i) const { return QString::fromUtf8(sqlite().sqlite3_column_name(stmt_, i)); }
bool SqliteStatement::isNull(int i) const { return sqlite().sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
int SqliteStatement::type(int i) const { return sqlite().sqlite3_column_type(stmt_, i); }
qint64 SqliteStatement::int64(int i) const { return sqlite().sqlite3_column_int64(stmt_, i); }
double SqliteStatement::real(int i) const { return sqlite().sqlite3_column_double(stmt_, i); }

QString SqliteStatement::text(int i) const
{
    // Text first, then size, as in bindColumn. The explicit length keeps text that contains a NUL
    // character whole.
    const auto* p = reinterpret_cast<const char*>(sqlite().sqlite3_column_text(stmt_, i));
    if (!p) return QString();
    return QString::fromUtf8(p, sqlite().sqlite3_column_bytes(stmt_, i));
}

std::string_view SqliteStatement::utf8(int i) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite().sqlite3_column_text(stmt_, i));
    if (!p) return {};
    return std::string_view(p, size_t(sqlite().sqlite3_column_bytes(stmt_, i)));
}

qint64 SqliteStatement::bytes(int i) const
{
    // Asked of a number, SQLite would first write it out as text.
    switch (sqlite().sqlite3_column_type(stmt_, i)) {
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        return sqlite().sqlite3_column_bytes(stmt_, i);
    case SQLITE_NULL:
        return 0;
    default:
        return 8;
    }
}

Json SqliteStatement::json(int i) const
{
    switch (sqlite().sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
        return Json(std::int64_t(sqlite().sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT:
        return Json(sqlite().sqlite3_column_double(stmt_, i));
    case SQLITE_NULL:
        return Json();
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite().sqlite3_column_text(stmt_, i));
        return Json(std::string(p ? p : "", size_t(sqlite().sqlite3_column_bytes(stmt_, i))));
    }
    }
}

Json SqliteStatement::row() const
{
    Json r = Json::object();
    const int n = columnCount();
    // Columns are keyed by name, so two columns of the same name leave one entry holding the later
    // value; a join that needs both must name them apart with AS.
    for (int i = 0; i < n; ++i) r[sqlite().sqlite3_column_name(stmt_, i)] = json(i);
    return r;
}

// ---- SqliteDatabase

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path, const Options& options)
{
    const QByteArray native = QFile::encodeName(path);
    if (options.ownerOnly) {
        // SQLite gives its -wal and -shm files the mode of the main file, so making the main
        // file owner-only before the first open covers all three.
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
    std::shared_ptr<SqliteDatabase> db(new SqliteDatabase());
    db->path_ = path;
    // FULLMUTEX makes SQLite serialise calls on this connection. That covers single calls, not a
    // sequence of them, and not cache_ or depth_, which have no lock here.
    const int rc = sqlite().sqlite3_open_v2(native.constData(), &db->db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db->db_ ? QString::fromUtf8(sqlite().sqlite3_errmsg(db->db_)) : QString::fromUtf8(sqlite().sqlite3_errstr(rc));
        // SQLite usually hands out a connection even when opening fails, and it has to be closed.
        // Its message is copied first because it belongs to that connection.
        sqlite().sqlite3_close_v2(db->db_);
        // The destructor runs close() as the exception leaves, and the null pointer keeps it from
        // closing the connection a second time.
        db->db_ = nullptr;
        throw SqliteError(rc, QStringLiteral("cannot open %1: %2").arg(path, msg));
    }
    sqlite().sqlite3_extended_result_codes(db->db_, 1);
    sqlite().sqlite3_busy_handler(db->db_, waitForLock, nullptr);
    if (options.wal) {
        // NORMAL keeps every committed transaction across a crash of the process; only a
        // power loss may drop the last commits, never the file's consistency.
        const auto mode = db->queryFirst(QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!mode || jsonString(*mode, "journal_mode").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            qWarning() << "SQLite: WAL journal not available for" << path;
        db->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return db;
}

SqliteDatabase::~SqliteDatabase() { close(); }

void SqliteDatabase::close()
{
    // Dropping the cache finalises its idle statements. One still held by a caller stays alive,
    // and sqlite3_close_v2 then puts off the real close until that statement is finalised.
    cache_.clear();
    if (db_) {
        sqlite().sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    depth_ = 0;
}

void SqliteDatabase::checkOpen() const
{
    if (!db_) throw SqliteError(SQLITE_MISUSE, QStringLiteral("database is closed: %1").arg(path_));
}

std::shared_ptr<SqliteStatement> SqliteDatabase::statement(const QString& sql)
{
    checkOpen();
    auto it = cache_.find(sql);
    // A use count of 1 means only the cache holds the statement. While a caller has it the count
    // is at least 2, so running the same SQL inside a loop over its rows can't reset the outer
    // loop.
    if (it != cache_.end() && it.value().use_count() == 1) {
        // Callers of prepared() may let a statement go halfway through its rows, and bindAll() may
        // throw after a statement was taken, so it is reset on reuse as well.
        it.value()->reset();
        return it.value();
    }
    auto st = std::make_shared<SqliteStatement>(db_, sql);
    if (it != cache_.end()) return st; // the cached one is in use: a private copy
    if (cache_.size() >= kCacheLimit) {
        for (auto i = cache_.begin(); i != cache_.end();) {
            if (i.value().use_count() == 1) i = cache_.erase(i);
            else ++i;
        }
    }
    cache_.insert(sql, st);
    return st;
}

std::shared_ptr<SqliteStatement> SqliteDatabase::prepared(const QString& sql, const SqlArgs& args)
{
    auto st = statement(sql);
    st->bindAll(args);
    return st;
}

void SqliteDatabase::exec(const QString& sql)
{
    checkOpen();
    char* err = nullptr;
    const int rc = sqlite().sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err);
    // sqlite3_exec stops at the first statement that fails. Those before it in the same text stay
    // in effect unless a transaction around them is rolled back.
    if (rc != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite().sqlite3_errstr(rc));
        sqlite().sqlite3_free(err);
        const QString said = QStringLiteral("%1 (code %2), sql: %3").arg(msg).arg(rc).arg(sql.left(300));
        throw SqliteError(rc, isBusy(rc) ? lockedText(db_, said) : said);
    }
}

Json SqliteDatabase::query(const QString& sql, const SqlArgs& args)
{
    auto st = prepared(sql, args);
    // Declared after st, so it is destroyed first and resets the statement while st still holds
    // it, also when step() throws.
    ResetGuard g{*st};
    Json rows = Json::array();
    while (st->step()) rows.push_back(st->row());
    return rows;
}

std::optional<Json> SqliteDatabase::queryFirst(const QString& sql, const SqlArgs& args)
{
    auto st = prepared(sql, args);
    ResetGuard g{*st};
    if (!st->step()) return std::nullopt;
    return st->row();
}

qint64 SqliteDatabase::queryInt(const QString& sql, const SqlArgs& args, qint64 def)
{
    auto st = prepared(sql, args);
    ResetGuard g{*st};
    if (!st->step() || st->columnCount() < 1 || st->isNull(0)) return def;
    return st->int64(0);
}

// The count is that of the latest INSERT, UPDATE or DELETE on the connection; after any other kind
// of statement it is left over from an earlier one.
int SqliteDatabase::execute(const QString& sql, const SqlArgs& args)
{
    auto st = prepared(sql, args);
    ResetGuard g{*st};
    st->run();
    return sqlite().sqlite3_changes(db_);
}

// When the statement adds no row, as INSERT OR IGNORE may, the id returned is that of an earlier
// insert on this connection.
qint64 SqliteDatabase::insert(const QString& sql, const SqlArgs& args)
{
    auto st = prepared(sql, args);
    ResetGuard g{*st};
    st->run();
    return sqlite().sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::userVersion() { return int(queryInt(QStringLiteral("PRAGMA user_version"))); }

void SqliteDatabase::setUserVersion(int version) { exec(QStringLiteral("PRAGMA user_version = %1").arg(version)); }

bool SqliteDatabase::inTransaction() const { return db_ && !sqlite().sqlite3_get_autocommit(db_); }
int SqliteDatabase::changes() const { return db_ ? sqlite().sqlite3_changes(db_) : 0; }
qint64 SqliteDatabase::lastInsertRowId() const { return db_ ? sqlite().sqlite3_last_insert_rowid(db_) : 0; }

// ---- SqliteTransaction

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db), level_(db.depth_)
{
    // IMMEDIATE takes the write lock now, where waitForLock can wait for it, rather than at the
    // first write after a read. Levels follow depth_: the first guard gets 0 and BEGIN, one inside
    // it 1 and sp1, the next 2 and sp2. A BEGIN sent through exec() is not counted, so a guard
    // made after it would fail here.
    if (level_ == 0) db_.exec(QStringLiteral("BEGIN IMMEDIATE"));
    else db_.exec(QStringLiteral("SAVEPOINT sp%1").arg(level_));
    // Counted only once the statement has succeeded: if it throws, the destructor doesn't run and
    // nothing would take the count back.
    ++db_.depth_;
}

SqliteTransaction::~SqliteTransaction()
{
    if (done_ || !db_.isOpen()) return;
    // Lowered before the rollback is tried, so a failing rollback can't leave later transactions
    // at the wrong level.
    --db_.depth_;
    try {
        if (level_ == 0) {
            // After some errors, such as a full disk, SQLite may have rolled back by itself, and a
            // ROLLBACK with no open transaction is an error.
            if (db_.inTransaction()) db_.exec(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes
            // it.
            db_.exec(QStringLiteral("ROLLBACK TO sp%1").arg(level_));
            db_.exec(QStringLiteral("RELEASE sp%1").arg(level_));
        }
    } catch (const std::exception& e) {
        // Logged rather than rethrown, because an exception leaving a destructor ends the program.
        qWarning() << "SQLite: rollback failed:" << e.what();
    }
}

void SqliteTransaction::commit()
{
    if (level_ == 0) db_.exec(QStringLiteral("COMMIT"));
    else db_.exec(QStringLiteral("RELEASE sp%1").arg(level_));
    // Reached only when the statement succeeded. If COMMIT throws, done_ stays false and the
    // destructor rolls back. A released savepoint becomes part of the transaction around it, so an
    // outer rollback still undoes its changes.
    done_ = true;
    --db_.depth_;
}

// ---- SqliteBatch

void SqliteBatch::commit(SqliteDatabase& db)
{
    db.transaction([&] {
        for (const auto& [sql, args] : items_) db.execute(sql, args);
    });
    // Not reached when a statement or the commit throws, so the batch keeps its items and can be
    // committed again.
    items_.clear();
}

QString sqlIdentifier(const QString& name)
{
    QString q = name;
    // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
