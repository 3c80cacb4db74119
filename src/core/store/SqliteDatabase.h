#pragma once
#include "core/common/Json.h"
#include "core/common/KivelError.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by SQLite. The message is SQLite's own text (with the statement's
// context); callers that show it to the user put it after their own localised prefix.
class SqliteError : public KivelError {
public:
    SqliteError(int code, const QString& message) : KivelError(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// One value bound to a "?" placeholder or read from a column.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;
    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(int v) : v_(qint64(v)) {}
    SqlValue(long v) : v_(qint64(v)) {}
    SqlValue(long long v) : v_(qint64(v)) {}
    SqlValue(unsigned v) : v_(qint64(v)) {}
    SqlValue(bool v) : v_(qint64(v ? 1 : 0)) {}
    SqlValue(double v) : v_(v) {}
    SqlValue(const QString& v) : v_(v) {}
    SqlValue(const char* v) : v_(QString::fromUtf8(v)) {}
    SqlValue(const QByteArray& v) : v_(v) {}
    template <class T>
    SqlValue(const std::optional<T>& v) { if (v) *this = SqlValue(*v); }

    // JSON to a column value: null stays NULL, booleans become 0/1, numbers and strings
    // keep their kind, objects and arrays are stored as their compact JSON text.
    static SqlValue fromJson(const Json& j);

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    const Storage& storage() const { return v_; }

private:
    Storage v_;
};
using SqlArgs = std::vector<SqlValue>;

// A prepared statement. Move-only; finalised when destroyed.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& o) noexcept;
    SqliteStatement& operator=(SqliteStatement&& o) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, const SqlValue& v); // 1-based
    void bindAll(const SqlArgs& args);
    // Binds column `column` of `source`'s current row (a statement of another connection may
    // be the source) with no detour through a record: numbers and NULL as they are, text and
    // blobs as UTF-8 text, an invalid sequence replaced as a record read of the value would.
    void bindColumn(int index, const SqliteStatement& source, int column);
    bool step();  // true while a row is ready; throws on failure
    void run();   // steps until done
    void reset(); // ready to run again, bindings cleared

    int columnCount() const;
    QString columnName(int i) const;
    bool isNull(int i) const;
    int type(int i) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    qint64 int64(int i) const;
    double real(int i) const;
    QString text(int i) const;
    std::string_view utf8(int i) const; // valid until the next step or reset; data() null for a null column
    qint64 bytes(int i) const;          // the size of a text or blob column (8 for a number)
    Json json(int i) const; // INTEGER/REAL as numbers, TEXT as string, NULL as null
    Json row() const;       // the current row as an object keyed by column name

    const QString& sql() const { return sql_; }

private:
    [[noreturn]] void fail(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    QString sql_;
};

// One connection to one SQLite file. Statements run one after another; prepared statements
// are cached by their SQL text, so the hot paths (streaming message updates) parse nothing.
class SqliteDatabase {
public:
    struct Options {
        bool ownerOnly = true; // the file (and its -wal/-shm companions) readable by the owner only
        bool wal = true;
    };
    // Opens (creating when missing) the file. Throws SqliteError.
    static std::shared_ptr<SqliteDatabase> open(const QString& path, const Options& options);
    static std::shared_ptr<SqliteDatabase> open(const QString& path) { return open(path, Options()); }
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    void close();
    const QString& path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // Plain statements without parameters (several may be separated by ";").
    void exec(const QString& sql);
    // Rows as a JSON array of objects keyed by column name.
    Json query(const QString& sql, const SqlArgs& args = {});
    // The first row, or nothing.
    std::optional<Json> queryFirst(const QString& sql, const SqlArgs& args = {});
    // The first column of the first row as an integer (counts); `def` when there is none or it is NULL.
    qint64 queryInt(const QString& sql, const SqlArgs& args = {}, qint64 def = 0);
    // An update or delete: the number of rows changed.
    int execute(const QString& sql, const SqlArgs& args = {});
    // An insert: the new row id.
    qint64 insert(const QString& sql, const SqlArgs& args = {});
    // A cached statement, reset and bound, for callers that read column by column. Reset it
    // (or let it go) when done; it is not handed to a second caller while it is held.
    std::shared_ptr<SqliteStatement> prepared(const QString& sql, const SqlArgs& args = {});

    int userVersion();
    void setUserVersion(int version);
    bool inTransaction() const;
    int changes() const;
    qint64 lastInsertRowId() const;

    // Runs `f` in a transaction (a savepoint when one is already open); commits when `f`
    // returns, rolls back and rethrows when it throws.
    template <class F>
    decltype(auto) transaction(F&& f);

private:
    friend class SqliteTransaction;
    SqliteDatabase() = default;
    void checkOpen() const;
    sqlite3* db_ = nullptr;
    QString path_;
    std::shared_ptr<SqliteStatement> statement(const QString& sql);
    QHash<QString, std::shared_ptr<SqliteStatement>> cache_;
    int depth_ = 0;
};

// Scope guard of a transaction: rolls back unless commit() was called.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    void commit();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

private:
    SqliteDatabase& db_;
    int level_;
    bool done_ = false;
};

template <class F>
decltype(auto) SqliteDatabase::transaction(F&& f)
{
    SqliteTransaction t(*this);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(f)();
        t.commit();
    } else {
        auto result = std::forward<F>(f)();
        t.commit();
        return result;
    }
}

// Statements committed together in one transaction without collecting their results.
class SqliteBatch {
public:
    void add(const QString& sql, SqlArgs args = {}) { items_.emplace_back(sql, std::move(args)); }
    qsizetype size() const { return qsizetype(items_.size()); }
    void commit(SqliteDatabase& db);

private:
    std::vector<std::pair<QString, SqlArgs>> items_;
};

// Quotes an identifier for SQL text ("name" with inner quotes doubled).
QString sqlIdentifier(const QString& name);
