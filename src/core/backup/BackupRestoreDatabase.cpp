#include "core/backup/ArchivedDatabase.h"
#include "core/backup/BackupMerge.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/common/SqliteApi.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <simdjson.h>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <optional>
#include <unordered_map>
#include <unistd.h>

using namespace BackupMerge;

namespace {

QStringList targetColumns(SqliteDatabase& db, const QString& table)
{
    QStringList out;
    for (const Json& r : db.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table})) out << jsonString(r, "name");
    return out;
}

// The columns both sides have: an older backup lacks newer columns (they take their
// defaults); a column only the backup has is dropped.
QStringList sharedColumns(ArchivedDatabase& backup, SqliteDatabase& target, const QString& table)
{
    const QStringList ours = targetColumns(target, table);
    QStringList out;
    for (const QString& c : backup.columns(table))
        if (ours.contains(c)) out << c;
    return out;
}

QString columnList(const QStringList& cols)
{
    QStringList names;
    for (const QString& c : cols) names << sqlIdentifier(c);
    return names.join(QLatin1Char(','));
}

QString insertSql(const char* verb, const QString& table, const QStringList& cols)
{
    QStringList marks;
    for (qsizetype i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
    return QString::fromLatin1(verb) + QStringLiteral(" INTO ") + sqlIdentifier(table) + QStringLiteral(" (") + columnList(cols)
        + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

void insertRow(SqliteDatabase& db, const QString& table, const QStringList& cols, const Json& row, const char* verb = "INSERT")
{
    SqlArgs args;
    for (const QString& c : cols) args.push_back(SqlValue::fromJson(row.value(ss(c), Json())));
    db.execute(insertSql(verb, table, cols), args);
}

// Copies rows from the backup into `table` (its columns `cols`, in order): one prepared insert
// for every row, each value bound straight from the backup's row. A message row read into a
// record and bound again cost several times what SQLite spends storing it.
class RowCopy {
public:
    RowCopy(ArchivedDatabase& backup, const QString& table, SqliteDatabase& target, const QStringList& cols, const char* verb)
        : read_(backup.handle(), QStringLiteral("SELECT ") + columnList(cols) + QStringLiteral(" FROM ") + sqlIdentifier(table) + QStringLiteral(" WHERE rowid = ?")),
          write_(target.handle(), insertSql(verb, table, cols)),
          target_(target),
          columns_(int(cols.size()))
    {
    }
    // The backup's row `rowid`, when it has one; its size in bytes. `newRowId` gets the
    // row's id in the target (0 when there was no such row).
    qint64 copy(qint64 rowid, qint64* newRowId = nullptr)
    {
        qint64 bytes = 0;
        if (newRowId) *newRowId = 0;
        read_.bind(1, rowid);
        if (read_.step()) {
            for (int i = 0; i < columns_; ++i) {
                write_.bindColumn(i + 1, read_, i);
                bytes += read_.bytes(i);
            }
            write_.run();
            write_.reset();
            if (newRowId) *newRowId = target_.lastInsertRowId();
        }
        read_.reset();
        return bytes;
    }

private:
    SqliteStatement read_;
    SqliteStatement write_;
    SqliteDatabase& target_;
    int columns_;
};

// Asks the kernel to start writing what SQLite has handed it of a file, every so many bytes
// copied: the commit's sync then finds most pages on the disk already, instead of waiting for
// all of them while nothing else runs.
class WriteBack {
public:
    explicit WriteBack(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~WriteBack()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;
    void copied(qint64 bytes)
    {
        pending_ += bytes;
        if (pending_ < (32 << 20) || fd_ < 0) return;
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        pending_ = 0;
    }

private:
    int fd_;
    qint64 pending_ = 0;
};

// The row ids `sql` yields on the backup. The order is taken from ids alone: sorting whole
// message rows (their text with them) by time cost more than copying them.
std::vector<qint64> rowIds(ArchivedDatabase& backup, const QString& sql, const SqlArgs& args)
{
    SqliteStatement st(backup.handle(), sql);
    st.bindAll(args);
    std::vector<qint64> ids;
    while (st.step())
        if (!st.isNull(0)) ids.push_back(st.int64(0));
    return ids;
}

// The indexes of `table` in the target's own schema. A table filled from empty is indexed
// faster by building each index once, sorted, after the rows are in, than by inserting every
// row into every index in no order.
struct DeferredIndexes {
    SqliteDatabase& db;
    std::vector<std::pair<QString, QString>> indexes; // name, its CREATE statement

    DeferredIndexes(SqliteDatabase& target, const QString& table) : db(target)
    {
        for (const Json& r : db.query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"), {table}))
            indexes.emplace_back(jsonString(r, "name"), jsonString(r, "sql"));
        for (const auto& [name, sql] : indexes) db.exec(QStringLiteral("DROP INDEX ") + sqlIdentifier(name));
    }
    // Within the restore's transaction: a failure rolls the drops back with the rows.
    void rebuild()
    {
        for (const auto& [name, sql] : indexes) db.exec(sql);
        indexes.clear();
    }
};

QStringList without(QStringList cols, const QString& c)
{
    cols.removeAll(c);
    return cols;
}

// A backup row whose id the target gives to another record: the local record stays and the
// backup row gets a new id.
void placeRow(SqliteDatabase& db, const QString& table, const QStringList& cols, const Json& row, std::initializer_list<const char*> identity)
{
    const Json id = row.value("id", Json());
    const auto local = db.queryFirst(QStringLiteral("SELECT * FROM ") + sqlIdentifier(table) + QStringLiteral(" WHERE id = ?"), {SqlValue::fromJson(id)});
    bool other = false;
    if (local)
        for (const char* c : identity)
            if (local->value(c, Json()) != row.value(c, Json())) other = true;
    if (other) insertRow(db, table, without(cols, QStringLiteral("id")), row);
    else insertRow(db, table, cols, row, "INSERT OR REPLACE");
}

// The long-term memory rows (the full-text index) of the chats copied, each pointed at its
// message's new id. A row whose message did not come is left out: it would name another.
void copyMemoryRows(ArchivedDatabase& backup, SqliteDatabase& target, const QSet<QString>& chats,
                    const std::unordered_map<qint64, qint64>& newMessageIds)
{
    if (chats.isEmpty() || !backup.hasTable(QStringLiteral("fts_messages"))) return;
    if (!DbService::tableExists(target, QStringLiteral("fts_messages"))) DbService::createFTSTable(target);
    // One pass over the index: a full-text table looks rows up by their words, not by chat.
    SqliteStatement read(backup.handle(), QStringLiteral("SELECT chat_id, message_id, role, content, processed_content, timestamp FROM fts_messages"));
    SqliteStatement write(target.handle(), QStringLiteral("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, "
                                                           "timestamp) VALUES (?, ?, ?, ?, ?, ?)"));
    while (read.step()) {
        if (!chats.contains(read.text(0))) continue;
        bool number = false;
        const qint64 old = read.text(1).toLongLong(&number);
        const auto it = number ? newMessageIds.find(old) : newMessageIds.end();
        if (it == newMessageIds.end()) continue;
        write.bindColumn(1, read, 0);
        write.bind(2, QString::number(it->second));
        for (int c = 2; c < 6; ++c) write.bindColumn(c + 1, read, c);
        write.run();
        write.reset();
    }
}

// What a database is made of: every object of its schema (kind, name, table, statement), its
// schema version and its text encoding. Two files alike in this are read alike by the
// application; rows aside, nothing of one can run in a connection that the other could not.
QStringList schemaOf(sqlite3* db)
{
    QStringList out;
    SqliteStatement objects(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master"));
    while (objects.step()) {
        QStringList fields;
        for (int i = 0; i < 4; ++i) fields << (objects.isNull(i) ? QStringLiteral("\x01") : objects.text(i));
        out << fields.join(QChar(0));
    }
    out.sort();
    for (const char* pragma : {"user_version", "encoding"}) {
        SqliteStatement value(db, QStringLiteral("PRAGMA ") + QString::fromLatin1(pragma));
        out << QString::fromLatin1(pragma) + QLatin1Char('=') + (value.step() ? value.text(0) : QString());
    }
    return out;
}

// Whether every value of `table` is kept as it is by a copy of its rows (a copy makes text of
// a blob and mends text that is not UTF-8), and, for the messages, whether each chat's rows
// already stand in the order a copy numbers them in (by time; rows of one time in the order
// they were written). `table` is a name of `schema`.
bool copiedAsTheyAre(ArchivedDatabase& db, const QString& schema, const QString& table)
{
    const bool messages = schema == QLatin1String("main") && table == QLatin1String("messages");
    SqliteStatement rows(db.handle(), messages ? QStringLiteral("SELECT chat_id, timestamp, * FROM main.messages ORDER BY rowid")
                                               : QStringLiteral("SELECT * FROM ") + schema + QLatin1Char('.') + sqlIdentifier(table));
    std::unordered_map<std::string, std::optional<std::string>> lastTime; // by chat
    const int columns = rows.columnCount();
    while (rows.step()) {
        for (int i = 0; i < columns; ++i) {
            const int type = rows.type(i);
            if (type == SQLITE_BLOB) return false;
            if (type == SQLITE_TEXT) {
                const std::string_view t = rows.utf8(i);
                if (!simdjson::validate_utf8(t.data() ? t.data() : "", t.size())) return false;
            }
        }
        if (!messages) continue;
        std::optional<std::string> time;
        if (!rows.isNull(1)) time = std::string(rows.utf8(1));
        auto [at, first] = lastTime.try_emplace(std::string(rows.utf8(0)), time);
        if (first) continue;
        // A null time sorts before every text.
        if (at->second && (!time || *time < *at->second)) return false;
        at->second = std::move(time);
    }
    return true;
}

// Fills the temporary table `name` (one column) of `db` with `values`.
void tempList(ArchivedDatabase& db, const QString& name, const std::vector<SqlValue>& values)
{
    db.exec(QStringLiteral("CREATE TEMP TABLE ") + sqlIdentifier(name) + QStringLiteral(" (v PRIMARY KEY) WITHOUT ROWID"));
    SqliteStatement insert(db.handle(), QStringLiteral("INSERT OR IGNORE INTO temp.") + sqlIdentifier(name) + QStringLiteral(" VALUES (?)"));
    for (const SqlValue& v : values) {
        insert.bind(1, v);
        insert.run();
        insert.reset();
    }
}

} // namespace

bool BackupRestoreService::holdsRows(SqliteDatabase& db)
{
    // The full-text index's own tables hold rows of their own when it is empty.
    for (const Json& r : db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' "
                                                 "AND name NOT LIKE 'fts!_messages!_%' ESCAPE '!'")))
        if (db.queryInt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM ") + sqlIdentifier(jsonString(r, "name")) + QLatin1Char(')')) != 0)
            return true;
    return false;
}

namespace {
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

} // namespace

QString BackupRestoreService::moveAside(const QString& unpacked)
{
    const QString tempDb = BackupService::workFolder(QStringLiteral("temp_db"));
    BackupFs::removeTree(tempDb);
    BackupFs::makePrivateDir(tempDb);
    // Away from any journal file the archive may hold beside it; both folders lie in the
    // temporary folder, so the file is moved rather than copied.
    const QString copy = tempDb + QStringLiteral("/backup_kivel_chat.db");
    if (!QFile::rename(unpacked, copy) && !QFile::copy(unpacked, copy))
        throw KivelError(tx("Cannot copy file", "无法复制文件") + QStringLiteral(": ") + copy);
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return copy;
}

std::unique_ptr<ArchivedDatabaseCheck> BackupRestoreService::startDatabaseCheck(const QString& unpacked)
{
    return std::make_unique<ArchivedDatabaseCheck>(moveAside(unpacked));
}

void BackupRestoreService::checkDatabase(ArchivedDatabaseCheck* check)
{
    if (!check) return;
    // Nothing of the archive's file is taken (its rows, or the file itself into a folder without
    // a database of the user's) unless SQLite finds it sound.
    if (!check->sound()) throw KivelError(tx("The backup database is damaged", "备份数据库已损坏"));
    archivedDatabase_ = check->path();
}

bool BackupRestoreService::planDatabase(const Json& options, const Json& detailed)
{
    ArchivedDatabase backup(archivedDatabase_, ArchivedDatabase::Mode::ReadOnly);
    const bool chatsOn = options.value("chats", Json(false)) == Json(true);
    const bool momentsOn = options.value("momentsConfigs", Json(false)) == Json(true);
    const bool kvOn = options.value("kvdata", Json(false)) == Json(true);
    databaseChats_.clear();
    databaseNotes_ = Json::array();
    if (chatsOn && backup.hasTable(QStringLiteral("chats"))) {
        const Json* choice = itemChoice(detailed, "chats");
        for (const Json& r : backup.query(QStringLiteral("SELECT id FROM chats"))) {
            if (!r["id"].is_string()) continue;
            const QString id = qs(r["id"].get<std::string>());
            found("chats", id);
            if (!choice) databaseChats_ << id;
        }
        if (choice)
            for (const QString& id : selectedIds(*choice))
                if (!id.isEmpty()) databaseChats_ << id;
    }
    // The notebook rows that come back: every row without a choice, else the chosen ones.
    if (kvOn && backup.hasTable(QStringLiteral("kvdata"))) {
        const Json* choice = itemChoice(detailed, "kvdata");
        const QStringList chosen = choice ? selectedIds(*choice) : QStringList();
        for (Json& r : backup.query(QStringLiteral("SELECT * FROM kvdata"))) {
            const QString id = idText(r.value("id", Json()));
            found("kvdata", id);
            if (!choice || chosen.contains(id)) databaseNotes_.push_back(std::move(r));
        }
    }
    return !databaseChats_.isEmpty() || momentsOn || !databaseNotes_.empty();
}

bool BackupRestoreService::takeArchivedDatabase(const Json& options)
{
    if (targetExisted_) return false;
    const QString targetPath = storage_.dbService().getDatabasePath();
    // Taken by a rename, on one file system only: a copy would cost what the rows do.
    struct stat from {}, to {};
    if (::stat(QFile::encodeName(archivedDatabase_).constData(), &from) != 0
        || ::stat(QFile::encodeName(QFileInfo(targetPath).absolutePath()).constData(), &to) != 0 || from.st_dev != to.st_dev)
        return false;
    // The file made for this restore, with the schema of this version: the archived file
    // takes its place only when it is made the same way. One of an older version, or with
    // anything more (a trigger, a view, an index of its own), has its rows copied instead.
    QStringList ours;
    {
        SqliteDatabase::Options own;
        own.wal = false;
        const std::shared_ptr<SqliteDatabase> made = SqliteDatabase::open(targetPath, own);
        ours = schemaOf(made->handle());
        made->close();
    }
    const bool chatsOn = options.value("chats", Json(false)) == Json(true);
    const bool momentsOn = options.value("momentsConfigs", Json(false)) == Json(true);
    try {
        ArchivedDatabase backup(archivedDatabase_, ArchivedDatabase::Mode::ReadWrite);
        if (schemaOf(backup.handle()) != ours) return false;
        // What was not chosen leaves the file before it is taken, its pages overwritten: the
        // file then holds what the rows copied would have.
        backup.exec(QStringLiteral("PRAGMA secure_delete = ON; BEGIN IMMEDIATE"));
        std::vector<SqlValue> chats;
        if (chatsOn)
            for (const QString& id : databaseChats_) chats.push_back(SqlValue(id));
        tempList(backup, QStringLiteral("kept_chats"), chats);
        std::vector<SqlValue> notes;
        for (const Json& r : databaseNotes_) notes.push_back(SqlValue::fromJson(r.value("id", Json())));
        tempList(backup, QStringLiteral("kept_notes"), notes);
        backup.exec(QStringLiteral(
            "DELETE FROM chats WHERE typeof(id) <> 'text' OR id NOT IN (SELECT v FROM temp.kept_chats);"
            "DELETE FROM messages WHERE chat_id IS NULL OR chat_id NOT IN (SELECT id FROM chats);"
            "DELETE FROM kvdata WHERE id NOT IN (SELECT v FROM temp.kept_notes);"
            // The next ids follow the rows that stay.
            "DELETE FROM sqlite_sequence;"));
        if (!momentsOn)
            backup.exec(QStringLiteral("DELETE FROM moment_comments; DELETE FROM moment_likes; DELETE FROM moment_images; DELETE FROM moments;"));
        // The full-text index is built anew from the rows of the messages that stay, as a copy
        // of them would build it: its own pages are not taken from outside.
        const Json fts = backup.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'fts_messages'"));
        if (!fts.empty()) {
            backup.exec(QStringLiteral(
                "CREATE TEMP TABLE kept_memory AS SELECT chat_id, CAST(message_id AS TEXT), role, content, processed_content, timestamp "
                "FROM fts_messages WHERE CAST(chat_id AS TEXT) IN (SELECT id FROM chats) "
                "AND CAST(message_id AS TEXT) IN (SELECT CAST(id AS TEXT) FROM messages);"
                "DROP TABLE fts_messages;"));
            backup.exec(jsonString(fts.at(0), "sql"));
            backup.exec(QStringLiteral(
                "INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) SELECT * FROM temp.kept_memory"));
        }
        if (!fts.empty() && !copiedAsTheyAre(backup, QStringLiteral("temp"), QStringLiteral("kept_memory"))) return false;
        for (const Json& r : backup.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' "
                                                         "AND name NOT LIKE 'fts!_messages%' ESCAPE '!'")))
            if (!copiedAsTheyAre(backup, QStringLiteral("main"), jsonString(r, "name"))) return false;
        backup.exec(QStringLiteral("DROP TABLE IF EXISTS temp.kept_memory; DROP TABLE temp.kept_chats; DROP TABLE temp.kept_notes; COMMIT"));
        if (schemaOf(backup.handle()) != ours) return false;
    } catch (const std::exception& e) {
        // Left as it was (the transaction goes with the connection): its rows are copied.
        qWarning().noquote() << "Restore: the archived database is copied row by row:" << errorText(e);
        return false;
    }
    // On the disk before it takes the name: a crash leaves the empty file made for the
    // restore, or this one whole. The empty file's journals go first: none may be read
    // against the file that replaces it.
    if (!syncPath(archivedDatabase_, O_RDONLY)) return false;
    for (const char* companion : {"-wal", "-shm", "-journal"}) QFile::remove(targetPath + QLatin1String(companion));
    if (::rename(QFile::encodeName(archivedDatabase_).constData(), QFile::encodeName(targetPath).constData()) != 0) return false;
    syncPath(QFileInfo(targetPath).absolutePath(), O_RDONLY | O_DIRECTORY);
    return true;
}

void BackupRestoreService::restoreDatabase(const Json& options)
{
    if (takeArchivedDatabase(options)) return;
    ArchivedDatabase backup(archivedDatabase_, ArchivedDatabase::Mode::ReadOnly);
    // One read transaction for every row: a statement outside one locks the file, reads its
    // header and drops its page cache each time, which cost more than the row it read. It
    // ends when the connection closes.
    backup.exec(QStringLiteral("PRAGMA cache_size = -65536; BEGIN"));

    const bool chatsOn = options.value("chats", Json(false)) == Json(true);
    const bool momentsOn = options.value("momentsConfigs", Json(false)) == Json(true);
    const QStringList& chatIds = databaseChats_;

    const bool targetExisted = targetExisted_;
    const QString targetPath = storage_.dbService().getDatabasePath();
    // The restore's own connection (made on the thread it runs on), with the schema the
    // application gave the file; closed before the application opens its own again.
    SqliteDatabase::Options own;
    own.wal = false; // the file keeps its journal mode (a new one is set below)
    const std::shared_ptr<SqliteDatabase> connection = SqliteDatabase::open(targetPath, own);
    SqliteDatabase& target = *connection;

    // The rows go in as one transaction, and its changed pages go to the write-ahead log each
    // time the page cache spills: with SQLite's default 2 MB cache the pages of the message
    // indexes, changed in no order, are spilled and logged again and again, several times the
    // database's size. A cache of some hundred megabytes for this connection (it is opened anew
    // at the end) logs each page about once.
    target.exec(QStringLiteral("PRAGMA cache_size = -262144"));
    // A database made for this restore has no old page to keep: under a rollback journal its
    // new pages are written once, where the log writes each twice (the log comes back when the
    // connection is opened anew; with another connection open the mode stays as it is).
    if (!targetExisted) target.queryFirst(QStringLiteral("PRAGMA journal_mode=DELETE"));
    // The index builds read the whole table once each: mapped, its pages are not copied out of
    // the kernel for every one of them.
    target.queryFirst(QStringLiteral("PRAGMA mmap_size = 1073741824"));
    // Indexes built after the rows sort on helper threads.
    target.queryFirst(QStringLiteral("PRAGMA threads = 4"));
    // Every row of the restore in one transaction: a kill leaves the database as it was.
    target.transaction([&] {
        if (chatsOn && backup.hasTable(QStringLiteral("chats"))) {
            const QStringList chatCols = sharedColumns(backup, target, QStringLiteral("chats"));
            const QStringList msgCols = backup.hasTable(QStringLiteral("messages"))
                ? without(sharedColumns(backup, target, QStringLiteral("messages")), QStringLiteral("id")) : QStringList();
            std::optional<DeferredIndexes> deferred;
            if (!targetExisted && !msgCols.isEmpty()) deferred.emplace(target, QStringLiteral("messages"));
            WriteBack writeBack(targetPath);
            RowCopy chatCopy(backup, QStringLiteral("chats"), target, chatCols, "INSERT OR REPLACE");
            std::optional<RowCopy> messageCopy;
            if (!msgCols.isEmpty()) messageCopy.emplace(backup, QStringLiteral("messages"), target, msgCols, "INSERT");
            // The new id of every message copied, by its id in the backup: the long-term
            // memory rows of the chats name their messages by id.
            std::unordered_map<qint64, qint64> newMessageIds;
            QSet<QString> copiedChats;
            for (int i = 0; i < chatIds.size(); ++i) {
                const QString& id = chatIds[i];
                Q_EMIT progress(0.7 + 0.2 * double(i) / double(chatIds.size()), tx("Restoring chat records...", "正在恢复聊天记录..."));
                if (target.queryFirst(QStringLiteral("SELECT id FROM chats WHERE id = ?"), {id})) continue;
                const std::vector<qint64> chatRow = rowIds(backup, QStringLiteral("SELECT rowid FROM chats WHERE id = ? LIMIT 1"), {id});
                if (chatRow.empty()) continue;
                // Ties in time keep the order the rows were written in.
                const std::vector<qint64> messageRows = messageCopy
                    ? rowIds(backup, QStringLiteral("SELECT rowid FROM messages WHERE chat_id = ? ORDER BY timestamp ASC, rowid ASC"), {id})
                    : std::vector<qint64>();
                target.transaction([&] {
                    chatCopy.copy(chatRow.front());
                    for (const qint64 r : messageRows) {
                        qint64 newId = 0;
                        writeBack.copied(messageCopy->copy(r, &newId));
                        if (newId) newMessageIds.emplace(r, newId);
                    }
                });
                copiedChats.insert(id);
            }
            if (deferred) {
                Q_EMIT progress(0.9, tx("Restoring chat records...", "正在恢复聊天记录..."));
                deferred->rebuild();
            }
            copyMemoryRows(backup, target, copiedChats, newMessageIds);
        }

        if (momentsOn && backup.hasTable(QStringLiteral("moments"))) {
            target.transaction([&] {
                const QStringList cols = sharedColumns(backup, target, QStringLiteral("moments"));
                for (const Json& r : backup.query(QStringLiteral("SELECT * FROM moments"))) insertRow(target, QStringLiteral("moments"), cols, r, "INSERT OR REPLACE");
                for (const char* t : {"moment_comments", "moment_likes", "moment_images"}) {
                    const QString table = QString::fromLatin1(t);
                    if (!backup.hasTable(table)) continue;
                    const QStringList tc = sharedColumns(backup, target, table);
                    for (const Json& r : backup.query(QStringLiteral("SELECT * FROM ") + sqlIdentifier(table))) {
                        if (table == QLatin1String("moment_likes"))
                            target.execute(QStringLiteral("DELETE FROM moment_likes WHERE moment_id = ? AND user_name = ? AND id <> ?"),
                                           {SqlValue::fromJson(r.value("moment_id", Json())), SqlValue::fromJson(r.value("user_name", Json())),
                                            SqlValue::fromJson(r.value("id", Json()))});
                        placeRow(target, table, tc, r, {"moment_id"});
                    }
                }
            });
        }

        if (!databaseNotes_.empty()) {
            const QStringList cols = sharedColumns(backup, target, QStringLiteral("kvdata"));
            target.transaction([&] {
                for (const Json& r : databaseNotes_) {
                    target.execute(QStringLiteral("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?"),
                                   {SqlValue::fromJson(r.value("chat_id", Json())), SqlValue::fromJson(r.value("category", Json())),
                                    SqlValue::fromJson(r.value("key", Json()))});
                    placeRow(target, QStringLiteral("kvdata"), cols, r, {"chat_id", "category", "key"});
                }
            });
        }

        if (!targetExisted) {
            // A first restore also brings the tables no switch names.
            for (const char* t : {"mcp_servers", "live_pages"}) {
                const QString table = QString::fromLatin1(t);
                if (!backup.hasTable(table)) continue;
                const QStringList cols = sharedColumns(backup, target, table);
                target.transaction([&] {
                    for (const Json& r : backup.query(QStringLiteral("SELECT * FROM ") + sqlIdentifier(table))) insertRow(target, table, cols, r, "INSERT OR REPLACE");
                });
            }
        }
    });
}
