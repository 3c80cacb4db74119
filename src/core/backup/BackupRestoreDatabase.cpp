#include "core/backup/ArchivedDatabase.h"
#include "core/backup/BackupMerge.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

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

void insertRow(SqliteDatabase& db, const QString& table, const QStringList& cols, const Json& row, const char* verb = "INSERT")
{
    QStringList names;
    QStringList marks;
    SqlArgs args;
    for (const QString& c : cols) {
        names << sqlIdentifier(c);
        marks << QStringLiteral("?");
        args.push_back(SqlValue::fromJson(row.value(ss(c), Json())));
    }
    db.execute(QString::fromLatin1(verb) + QStringLiteral(" INTO ") + sqlIdentifier(table) + QStringLiteral(" (") + names.join(QLatin1Char(','))
                   + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
               args);
}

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

} // namespace

void BackupRestoreService::checkDatabase()
{
    const QString backupFile = work_ + QStringLiteral("/database/kivel_chat.db");
    if (!QFileInfo(backupFile).isFile()) return;
    const QString tempDb = BackupService::workFolder(QStringLiteral("temp_db"));
    BackupFs::removeTree(tempDb);
    BackupFs::makePrivateDir(tempDb);
    // Away from any journal file the archive may hold beside it; both folders lie in the
    // temporary folder, so the file is moved rather than copied.
    const QString copy = tempDb + QStringLiteral("/backup_kivel_chat.db");
    if (!QFile::rename(backupFile, copy) && !QFile::copy(backupFile, copy))
        throw KivelError(tx("Cannot copy file", "无法复制文件") + QStringLiteral(": ") + copy);
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The archive's file is never taken as the application's database; its rows are copied,
    // and only from a file SQLite finds sound.
    ArchivedDatabase backup(copy, ArchivedDatabase::Mode::ReadOnly);
    if (!backup.integrityOk()) throw KivelError(tx("The backup database is damaged", "备份数据库已损坏"));
    archivedDatabase_ = copy;
}

void BackupRestoreService::restoreDatabase(const Json& options, const Json& detailed)
{
    ArchivedDatabase backup(archivedDatabase_, ArchivedDatabase::Mode::ReadOnly);

    const bool chatsOn = options.value("chats", Json(false)) == Json(true);
    const bool momentsOn = options.value("momentsConfigs", Json(false)) == Json(true);
    const bool kvOn = options.value("kvdata", Json(false)) == Json(true);

    QStringList chatIds;
    if (chatsOn) {
        const Json* sel = detailed.is_object() && detailed.contains("chats") && detailed["chats"].is_object() ? &detailed["chats"] : nullptr;
        if (sel && !sel->empty()) {
            for (const QString& id : selectedIds(*sel))
                if (!id.isEmpty()) chatIds << id;
        } else if (backup.hasTable(QStringLiteral("chats"))) {
            for (const Json& r : backup.query(QStringLiteral("SELECT id FROM chats")))
                if (r["id"].is_string()) chatIds << qs(r["id"].get<std::string>());
        }
    }
    if (chatIds.isEmpty() && !momentsOn) return;

    DbService& owner = storage_.dbService();
    const bool targetExisted = QFileInfo::exists(owner.getDatabasePath());
    // A missing target is created with the current schema; the backup's rows go into it.
    SqliteDatabase& target = owner.database();
    // Every holder gets a fresh connection once the rows are in, and is told so.
    auto reopen = qScopeGuard([&] {
        try {
            owner.reopen();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Restore: reopening the database failed:" << errorText(e);
        }
    });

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
    // Every row of the restore in one transaction: a kill leaves the database as it was.
    target.transaction([&] {
        if (chatsOn && backup.hasTable(QStringLiteral("chats"))) {
            const QStringList chatCols = sharedColumns(backup, target, QStringLiteral("chats"));
            const QStringList msgCols = backup.hasTable(QStringLiteral("messages"))
                ? without(sharedColumns(backup, target, QStringLiteral("messages")), QStringLiteral("id")) : QStringList();
            for (int i = 0; i < chatIds.size(); ++i) {
                const QString& id = chatIds[i];
                Q_EMIT progress(0.7 + 0.2 * double(i) / double(chatIds.size()), tx("Restoring chat records...", "正在恢复聊天记录..."));
                if (target.queryFirst(QStringLiteral("SELECT id FROM chats WHERE id = ?"), {id})) continue;
                const Json rows = backup.query(QStringLiteral("SELECT * FROM chats WHERE id = ?"), {id});
                if (rows.empty()) continue;
                const Json messages = msgCols.isEmpty() ? Json::array()
                    : backup.query(QStringLiteral("SELECT * FROM messages WHERE chat_id = ? ORDER BY timestamp ASC"), {id});
                target.transaction([&] {
                    insertRow(target, QStringLiteral("chats"), chatCols, rows[0], "INSERT OR REPLACE");
                    for (const Json& m : messages) insertRow(target, QStringLiteral("messages"), msgCols, m);
                });
            }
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

        if (kvOn && backup.hasTable(QStringLiteral("kvdata"))) {
            const Json* sel = detailed.is_object() && detailed.contains("kvdata") && detailed["kvdata"].is_object() ? &detailed["kvdata"] : nullptr;
            // A selection with entries, none of them chosen, restores no row.
            const bool filter = sel && !sel->empty();
            const QStringList chosen = filter ? selectedIds(*sel) : QStringList();
            const QStringList cols = sharedColumns(backup, target, QStringLiteral("kvdata"));
            target.transaction([&] {
                for (const Json& r : backup.query(QStringLiteral("SELECT * FROM kvdata"))) {
                    if (filter && !chosen.contains(idText(r.value("id", Json())))) continue;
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
