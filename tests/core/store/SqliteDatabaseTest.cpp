/*
 * Puts the SQLite wrapper through its contract: binding and reading values, errors, nested
 * transactions, batches, cached statements, quoted names and waiting for locks. The tests work on
 * one file, scratch.db, where scratch() creates table t, so the file must not survive from one
 * test to the next or CREATE TABLE fails. The lock test opens a second connection to the same file
 * to stand for another program.
 */
#include "core/store/SqliteDatabase.h"

#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <chrono>
#include <optional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

namespace {
// The UNIQUE column is what the tests use to provoke conflicts; SQLite still lets it hold several
// NULLs. The REAL column turns whole numbers into floating point ones.
std::shared_ptr<SqliteDatabase> scratch()
{
    auto db = SqliteDatabase::open(testRootDir() + "/scratch.db");
    db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE, n REAL)");
    return db;
}
}

TEST(SqliteDatabase, ValuesRoundTripWithTheirKinds)
{
    auto db = scratch();
    const qint64 id = db->insert("INSERT INTO t (v, n) VALUES (?, ?)", {QString::fromUtf8("中文 'quoted' \"x\""), 2.5});
    // A JSON object is stored as its compact text. A JSON true is bound as 1, which the REAL
    // column gives back as 1.0.
    db->insert("INSERT INTO t (v, n) VALUES (?, ?)", {SqlValue::fromJson(Json{{"a", 1}}), SqlValue::fromJson(Json(true))});
    // An empty SqlValue and a JSON null must both arrive as NULL.
    db->insert("INSERT INTO t (v, n) VALUES (?, ?)", {SqlValue(), SqlValue::fromJson(Json())});
    const Json rows = db->query("SELECT * FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["v"], "中文 'quoted' \"x\"");
    EXPECT_EQ(rows[0]["n"], 2.5);
    EXPECT_EQ(rows[1]["v"], "{\"a\":1}");
    EXPECT_EQ(rows[1]["n"], 1.0);
    EXPECT_TRUE(rows[2]["v"].is_null());
    EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM t WHERE v IS NULL"), 1);
    // The row exists but its n is NULL, so the default -7 comes back rather than 0.
    EXPECT_EQ(db->queryInt("SELECT n FROM t WHERE v IS NULL", {}, -7), -7) << "NULL gives the default";
    EXPECT_FALSE(db->queryFirst("SELECT * FROM t WHERE id = ?", {999}).has_value());
    EXPECT_EQ(db->execute("UPDATE t SET n = 0"), 3);
}

TEST(SqliteDatabase, ErrorsCarryCodeAndStatement)
{
    auto db = scratch();
    db->insert("INSERT INTO t (v) VALUES ('a')");
    try {
        db->insert("INSERT INTO t (v) VALUES (?)", {"a"});
        FAIL() << "a unique key conflict must raise";
    } catch (const SqliteError& e) {
        // The extended code is expected, which tells a UNIQUE conflict from other broken
        // constraints.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_TRUE(e.message().contains("UNIQUE")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("INSERT INTO t")) << e.message().toStdString();
    }
    EXPECT_THROW(db->query("SELECT nope FROM t"), SqliteError);
    // SQLite itself treats an unbound parameter as NULL, and the query would quietly find nothing.
    // The wrapper therefore has to compare the number of values with the number of parameters; one
    // value too many is refused as well.
    EXPECT_THROW(db->query("SELECT * FROM t WHERE id = ?", {}), SqliteError) << "a missing value is not bound as NULL";
    EXPECT_THROW(db->query("SELECT * FROM t", {1}), SqliteError);
    db->close();
    EXPECT_THROW(db->query("SELECT 1"), SqliteError);
}

TEST(SqliteDatabase, TransactionsRollBackAndNestAsSavepoints)
{
    auto db = scratch();
    // The exception is not a database error, yet it must undo the insert and reach the caller with
    // its type unchanged.
    EXPECT_THROW(db->transaction([&] {
        db->insert("INSERT INTO t (v) VALUES ('gone')");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM t"), 0);
    EXPECT_FALSE(db->inTransaction());

    const int kept = db->transaction([&] {
        db->insert("INSERT INTO t (v) VALUES ('outer')");
        try {
            // The conflict on 'outer' undoes this block with its 'inner' row, while the first
            // 'outer' row stays, so the count is 1. The catch has to sit inside the outer block;
            // an exception that left it would roll back everything.
            db->transaction([&] {
                db->insert("INSERT INTO t (v) VALUES ('inner')");
                db->insert("INSERT INTO t (v) VALUES ('outer')"); // conflict
            });
        } catch (const SqliteError&) {
        }
        return int(db->queryInt("SELECT COUNT(*) FROM t"));
    });
    EXPECT_EQ(kept, 1) << "only the inner block was undone";
    EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM t WHERE v = 'outer'"), 1);
    EXPECT_FALSE(db->inTransaction());

    SqliteBatch batch;
    batch.add("INSERT INTO t (v) VALUES (?)", {"b1"});
    batch.add("INSERT INTO t (v) VALUES (?)", {"b2"});
    // Repeats b1 and breaks the UNIQUE rule only after b1 and b2 have gone in, so a count of 0
    // proves that both were undone.
    batch.add("INSERT INTO t (v) VALUES (?)", {"b1"});
    EXPECT_THROW(batch.commit(*db), SqliteError);
    EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM t WHERE v LIKE 'b%'"), 0) << "a batch commits whole or not at all";
}

TEST(SqliteDatabase, CachedStatementHeldByACallerIsNotReused)
{
    auto db = scratch();
    for (const char* v : {"x", "y", "z"}) db->insert("INSERT INTO t (v) VALUES (?)", {v});
    const QString sql = "SELECT v FROM t WHERE id >= ? ORDER BY id";
    auto held = db->prepared(sql, {1});
    ASSERT_TRUE(held->step());
    EXPECT_EQ(held->text(0), "x");
    // Ids 2 and 3 match, hence two rows. Run on the held statement, this query would rebind and
    // restart it, and the next step would not give "y".
    EXPECT_EQ(db->query(sql, {2}).size(), 2u) << "the same SQL meanwhile runs on its own statement";
    ASSERT_TRUE(held->step());
    EXPECT_EQ(held->text(0), "y");
    // Two different resets: the first ends the statement's run, the second gives up the caller's
    // handle, after which the SQL can be run again as usual.
    held->reset();
    held.reset();
    EXPECT_EQ(db->query(sql, {3}).size(), 1u);
}

TEST(SqliteDatabase, IdentifiersAreQuoted)
{
    EXPECT_EQ(sqlIdentifier("name"), "\"name\"");
    EXPECT_EQ(sqlIdentifier("a\"b"), "\"a\"\"b\"");
    auto db = scratch();
    // The semicolon and the words after it stay part of one column name; if they ran as SQL, table
    // t would be gone and the count below 0.
    db->exec(QStringLiteral("CREATE TABLE %1 (%2 TEXT)").arg(sqlIdentifier("odd \"table\""), sqlIdentifier("col; DROP TABLE t")));
    EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), 1);
}

// A lock another connection holds: the window's thread waits only briefly and then fails with
// what it waited for, so the window never freezes for seconds; another thread waits out a lock
// given back within seconds.
TEST(SqliteDatabase, ALockIsWaitedForBrieflyOnTheWindowsThreadAndOutElsewhere)
{
    auto db = scratch();
    auto other = SqliteDatabase::open(testRootDir() + "/scratch.db");
    // Hands the error back as a value, because an exception that leaves a std::thread function
    // ends the program.
    auto insert = [&](const char* v) -> std::optional<SqliteError> {
        try {
            db->insert("INSERT INTO t (v) VALUES (?)", {v});
        } catch (const SqliteError& e) {
            return e;
        }
        return std::nullopt;
    };

    // On the window's thread: the lock is kept far longer than the wait.
    other->exec("BEGIN IMMEDIATE");
    QElapsedTimer clock;
    clock.start();
    // The lock is held by this same thread, so it cannot be released while the insert waits.
    const std::optional<SqliteError> refused = insert("during the lock");
    const qint64 waited = clock.elapsed();
    // Released before the checks, since a failed ASSERT leaves the test at once.
    other->exec("ROLLBACK");
    ASSERT_TRUE(refused) << "the write went through a held lock";
    EXPECT_LT(waited, 2000) << "the window's thread waited for the lock";
    // The low byte is SQLite's primary code, so the extended forms of SQLITE_BUSY pass too.
    EXPECT_EQ(refused->code() & 0xff, SQLITE_BUSY);
    EXPECT_TRUE(refused->message().startsWith("The database scratch.db is locked by another program")) << refused->message().toStdString();
    EXPECT_TRUE(refused->message().contains("database is locked")) << "SQLite's own words follow";

    // Another thread: the lock is given back after 700 ms, and the write waits for it.
    other->exec("BEGIN IMMEDIATE");
    std::optional<SqliteError> failed;
    std::thread writer([&] { failed = insert("after the lock"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other->exec("ROLLBACK");
    // failed is written by the other thread and may be read only after this join.
    writer.join();
    EXPECT_FALSE(failed) << failed->message().toStdString();
    // Only the second insert is there; the refused one left no row behind.
    EXPECT_EQ(db->queryInt("SELECT COUNT(*) FROM t"), 1);
}
