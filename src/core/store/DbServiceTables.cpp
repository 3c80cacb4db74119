#include "core/store/DbService.h"
#include "core/store/DbServiceInternal.h"
#include "core/store/TimeStamp.h"

// Operations on the notebook (kvdata), MCP server and LivePage tables.

using namespace dbsvc;

namespace {
const QStringList kMcpColumns = {"id", "name", "url", "headers", "is_active", "created_at", "updated_at"};
const QStringList kLivePageColumns = {"id", "name", "slug", "icon", "show_icon", "html_code",
                                      "data_define", "data_demo", "note", "created_at", "updated_at"};

// Column names come from the keys of a row map the caller built: only the table's own
// columns are accepted, and they reach SQL quoted.
struct Columns {
    QStringList names;
    SqlArgs values;
};

Columns columnsOf(const Json& row, const QStringList& known, const char* table)
{
    if (!row.is_object()) throw KivelError(QStringLiteral("%1: the row is not an object").arg(QLatin1String(table)));
    Columns c;
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString key = qs(it.key());
        if (!known.contains(key))
            throw KivelError(QStringLiteral("table %1 has no column named %2").arg(QLatin1String(table), key.left(80)));
        c.names << sqlIdentifier(key);
        c.values.push_back(SqlValue::fromJson(it.value()));
    }
    return c;
}

void insertOrReplace(SqliteDatabase& db, const char* table, const Columns& c)
{
    QStringList marks;
    for (qsizetype i = 0; i < c.names.size(); ++i) marks << QStringLiteral("?");
    db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                   .arg(QLatin1String(table), c.names.join(QLatin1String(", ")), marks.join(QLatin1String(", "))),
               c.values);
}

// Updates the row of `id` with every given column; returns the rows changed.
int updateById(SqliteDatabase& db, const char* table, const Columns& c, const QString& id)
{
    if (c.names.isEmpty()) return int(db.queryInt(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(QLatin1String(table)), {id}));
    QStringList sets;
    for (const QString& n : c.names) sets << n + QLatin1String(" = ?");
    SqlArgs args = c.values;
    args.push_back(id);
    return db.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(QLatin1String(table), sets.join(QLatin1String(", "))), args);
}

Json firstOrNull(SqliteDatabase& db, const QString& sql, const SqlArgs& args)
{
    auto row = db.queryFirst(sql, args);
    return row ? *row : Json();
}
}

// ---- notebook

Json DbService::getAllKvData(const QString& chatId)
{
    auto& db = database();
    return logged("getAllKvData", [&] {
        return db.query(QStringLiteral("SELECT * FROM kvdata WHERE chat_id = ? ORDER BY category ASC, key ASC"), {chatId});
    });
}

Json DbService::getKvDataByCategory(const QString& chatId, const QString& category)
{
    auto& db = database();
    return logged("getKvDataByCategory", [&] {
        return db.query(QStringLiteral("SELECT * FROM kvdata WHERE chat_id = ? AND category = ? ORDER BY key ASC"), {chatId, category});
    });
}

Json DbService::getKvDataByKey(const QString& chatId, const QString& category, const QString& key)
{
    auto& db = database();
    return logged("getKvDataByKey", [&] {
        return firstOrNull(db, QStringLiteral("SELECT * FROM kvdata WHERE chat_id = ? AND category = ? AND key = ? LIMIT 1"),
                           {chatId, category, key});
    });
}

QStringList DbService::getKvDataCategories(const QString& chatId)
{
    auto& db = database();
    return logged("getKvDataCategories", [&] {
        QStringList out;
        for (const auto& r : db.query(QStringLiteral("SELECT DISTINCT category FROM kvdata WHERE chat_id = ? ORDER BY category ASC"), {chatId}))
            out << jsonString(r, "category");
        return out;
    });
}

void DbService::setKvData(const QString& chatId, const QString& category, const QString& key, const QString& value)
{
    auto& db = database();
    logged("setKvData", [&] {
        const QString now = TimeStamp::now();
        db.execute(QStringLiteral("INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"),
                   {chatId, category, key, value, now, now});
    });
}

bool DbService::deleteKvDataByKey(const QString& chatId, const QString& category, const QString& key)
{
    auto& db = database();
    return logged("deleteKvDataByKey", [&] {
        return db.execute(QStringLiteral("DELETE FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?"), {chatId, category, key}) > 0;
    });
}

int DbService::deleteKvDataByCategory(const QString& chatId, const QString& category)
{
    auto& db = database();
    return logged("deleteKvDataByCategory", [&] {
        return db.execute(QStringLiteral("DELETE FROM kvdata WHERE chat_id = ? AND category = ?"), {chatId, category});
    });
}

// ---- MCP servers

Json DbService::getAllMcpServers()
{
    auto& db = database();
    return logged("getAllMcpServers", [&] { return db.query(QStringLiteral("SELECT * FROM mcp_servers ORDER BY created_at DESC")); });
}

void DbService::insertMcpServer(const Json& row)
{
    auto& db = database();
    logged("insertMcpServer", [&] { insertOrReplace(db, "mcp_servers", columnsOf(row, kMcpColumns, "mcp_servers")); });
}

void DbService::updateMcpServer(const QString& serverId, const Json& row)
{
    auto& db = database();
    logged("updateMcpServer", [&] {
        if (updateById(db, "mcp_servers", columnsOf(row, kMcpColumns, "mcp_servers"), serverId) == 0)
            qWarning() << "DbService: MCP server not found:" << serverId;
    });
}

void DbService::deleteMcpServer(const QString& serverId)
{
    auto& db = database();
    logged("deleteMcpServer", [&] {
        if (db.execute(QStringLiteral("DELETE FROM mcp_servers WHERE id = ?"), {serverId}) == 0)
            qWarning() << "DbService: MCP server not found:" << serverId;
    });
}

// ---- LivePages

Json DbService::getLivePages() { return database().query(QStringLiteral("SELECT * FROM live_pages ORDER BY updated_at DESC")); }

Json DbService::getLivePageById(const QString& pageId)
{
    return firstOrNull(database(), QStringLiteral("SELECT * FROM live_pages WHERE id = ? LIMIT 1"), {pageId});
}

Json DbService::getLivePageBySlug(const QString& slug)
{
    return firstOrNull(database(), QStringLiteral("SELECT * FROM live_pages WHERE slug = ? LIMIT 1"), {slug});
}

bool DbService::livePageSlugExists(const QString& slug, const std::optional<QString>& excludeId)
{
    auto& db = database();
    if (excludeId)
        return db.queryFirst(QStringLiteral("SELECT 1 FROM live_pages WHERE slug = ? AND id != ? LIMIT 1"), {slug, *excludeId}).has_value();
    return db.queryFirst(QStringLiteral("SELECT 1 FROM live_pages WHERE slug = ? LIMIT 1"), {slug}).has_value();
}

void DbService::saveLivePage(const Json& row)
{
    auto& db = database();
    logged("saveLivePage", [&] {
        if (!row.is_object() || !row.contains("id") || !row["id"].is_string())
            throw KivelError(QStringLiteral("live_pages: the row has no text id"));
        const QString id = qs(row["id"].get<std::string>());
        const Columns c = columnsOf(row, kLivePageColumns, "live_pages");
        if (getLivePageById(id).is_null()) insertOrReplace(db, "live_pages", c);
        else updateById(db, "live_pages", c, id);
    });
}

void DbService::deleteLivePage(const QString& pageId)
{
    auto& db = database();
    logged("deleteLivePage", [&] { db.execute(QStringLiteral("DELETE FROM live_pages WHERE id = ?"), {pageId}); });
}
