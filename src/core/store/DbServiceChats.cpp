/*
 * Reads and writes the `chats` and `messages` tables and shapes their rows into the JSON records
 * and typed list rows that callers get. A chat is kept as a JSON record without its messages, next
 * to a small extract that the chat list reads; both are written together by one private writer and
 * joined with the message rows again when a whole record is asked for. Message reads pass through
 * one helper and a row form whose key list also supplies the selected columns, so SQL and JSON
 * keep the same order. Deleting single messages, or all messages of a chat, only flags the rows
 * and marks them unsynced, so the sync reads can still pick up the deletion; deleting a chat
 * removes its rows outright. Display order is timestamp, then row id.
 */
#include "core/store/DbService.h"
#include "core/store/ChatSummaryReader.h"
#include "core/store/DbServiceInternal.h"
#include "core/store/TimeStamp.h"

#include <limits>
#include <QSet>
#include <algorithm>

// Operations on the chats and messages tables.

using namespace dbsvc;

namespace {
// The columns a read selects are named as the keys of the records it gives.
constexpr const char* kDisplayKeys[] = {"id", "role", "content", "timestamp", "sender", "sender_avatar", "is_synced"};
// Sync rows carry `uuid` and `is_deleted`, which the display rows lack. markSentMessagesAsSynced
// compares these same fields with the table, so a field added here probably belongs in its WHERE
// clause as well.
constexpr const char* kSyncKeys[] = {"id", "uuid", "role", "content", "timestamp", "is_deleted", "sender", "sender_avatar"};
constexpr const char* kSearchKeys[] = {"id", "role", "content", "timestamp", "sender", "sender_avatar"};

// Takes the array by reference so that N is known at compile time. The keys {"id", "role"} become
// "id, role".
template <std::size_t N> QString columnList(const char* const (&keys)[N])
{
    QStringList names;
    for (const char* k : keys) names << QLatin1String(k);
    return names.join(QStringLiteral(", "));
}

// These texts go into the `%1` of the queries below. Because each is built from the array its row
// form uses, column i of the result is the value for keys[i]; a hand-written column list in
// another order would put values under the wrong keys.
const QString kDisplayColumns = columnList(kDisplayKeys);
const QString kSyncColumns = columnList(kSyncKeys);
const QString kSearchColumns = columnList(kSearchKeys);

// Row ids leave this layer as decimal texts.
Json idText(const SqliteStatement& st, int i) { return Json(std::to_string(st.int64(i))); }

// Column i of the row under keys[i], the first as the row id; from `firstOptional` on, a
// null column is left out.
template <std::size_t N> Json rowForm(const SqliteStatement& st, const char* const (&keys)[N], int firstOptional)
{
    // keys[0] has to be the row id, since column 0 is read as an integer and turned into text
    // whatever its key is called.
    Json m = Json::object();
    m[keys[0]] = idText(st, 0);
    for (int i = 1; i < int(N); ++i)
        if (i < firstOptional || !st.isNull(i)) m[keys[i]] = st.json(i);
    return m;
}

// Index 4 is `sender`: role, content and timestamp are present even when null, while sender,
// sender_avatar and is_synced are dropped when null. Readers of display records must allow for
// those three keys being absent.
Json displayForm(const SqliteStatement& st) { return rowForm(st, kDisplayKeys, 4); }
// With the limit set to the number of keys no column is dropped, so a null value stays in the
// record under its key.
Json syncForm(const SqliteStatement& st) { return rowForm(st, kSyncKeys, int(std::size(kSyncKeys))); }

// Runs one query to its end and gives an array of records in the order of the SQL, or an empty
// array when no row matches. `form` must belong to the column list used in `sql`.
Json readAll(SqliteDatabase& db, const QString& sql, const SqlArgs& args, Json (*form)(const SqliteStatement&))
{
    auto st = db.prepared(sql, args);
    Json out = Json::array();
    try {
        while (st->step()) out.push_back(form(*st));
    } catch (...) {
        // A stepped SQLite statement keeps its read open until it is reset, so the reset is needed
        // on the failing path as well as on the normal one.
        st->reset();
        throw;
    }
    st->reset();
    return out;
}

// The title for a chat whose record has none. The writer and both list reads share it, so the
// stored title and the listed ones agree.
const QString kNewChat = QStringLiteral("New Chat");

// Every chat with its newest live message (from the chat-order index), in one statement.
const QString kChatListSql = QStringLiteral(
    "SELECT c.id, c.created_at, c.updated_at, c.data, "
    "(SELECT m.content FROM messages m WHERE m.chat_id = c.id AND m.is_deleted = 0 "
    "ORDER BY m.timestamp DESC, m.id DESC LIMIT 1) AS last_message FROM chats c");

// What the Chat tab draws of every chat: the small extract written beside the record, and the
// record itself only for a row written before there were extracts.
const QString kChatRowsSql = QStringLiteral(
    "SELECT c.id, c.updated_at, c.list_data, CASE WHEN c.list_data IS NULL THEN c.data END, "
    "(SELECT m.content FROM messages m WHERE m.chat_id = c.id AND m.is_deleted = 0 "
    "ORDER BY m.timestamp DESC, m.id DESC LIMIT 1) AS last_message FROM chats c");

// Row i of kChatRowsSql as the list draws it; false for a record that does not read.
bool listRow(const SqliteStatement& st, ChatSummaryReader& reader, ChatListRow& row)
{
    // What the record lacks comes from the row, as in the summaries.
    row.title = kNewChat;
    // Set by the reader when the record itself holds a time; only when it stays false may the
    // `updated_at` column fill the gap below.
    bool recordTime = false;
    // A null column reads as no text at all (an empty text still has its place).
    std::string_view extract = st.utf8(2);
    // Column 3 holds the whole record only where `list_data` is null, so exactly one of the two
    // columns is parsed. The test is on the data pointer, not on the length, to tell a null column
    // from an empty text.
    if (!extract.data()) extract = st.utf8(3);
    if (!reader.readRow(extract, row, &recordTime)) {
        qWarning() << "DbService: chat" << st.text(0) << "has no readable record; left out of the list";
        return false;
    }
    // The column's time only when the record has none (the extract always has one).
    if (!recordTime && !st.isNull(1)) row.updatedAt = st.text(1);
    row.id = st.text(0);
    if (const std::string_view last = st.utf8(4); last.data()) row.lastMessage = QString::fromUtf8(last.data(), qsizetype(last.size()));
    // An empty time and one that does not parse both give no sort key. The row is still returned
    // as usable, and the caller decides where it goes.
    row.sortKey = row.updatedAt.isEmpty() ? std::nullopt : TimeStamp::sortKey(row.updatedAt);
    if (!row.sortKey) qWarning() << "DbService: chat" << row.id << "has an unreadable updated_at; listed last";
    return true;
}
}

// Builds the text for `chats.list_data` from a record. The key list must follow what the row
// reader takes: a field newly shown in the list has to be added here, or it will be missing for
// every chat that has an extract. For example
// {"title":"T","role":{"name":"A","avatar":"x"},"api":{}} becomes
// {"title":"T","role":{"avatar":"x"}}.
std::string DbService::chatListDataOf(const Json& record)
{
    // The keys ChatSummaryReader::readRow reads, the copies reduced to the avatars it takes:
    // it gives the same row from this as from the whole record.
    auto avatarOnly = [](const Json& copy) {
        // A copy that is not an object, such as null, passes through unchanged, so the reader
        // meets the same kind of value it would find in the full record.
        if (!copy.is_object()) return copy;
        Json out = Json::object();
        if (const auto a = copy.find("avatar"); a != copy.end()) out["avatar"] = *a;
        return out;
    };
    Json out = Json::object();
    for (const auto& [key, value] : record.items()) {
        if (key == "title" || key == "updated_at" || key == "is_pinned" || key == "is_group_chat") {
            out[key] = value;
        } else if (key == "role") {
            out[key] = avatarOnly(value);
        } else if (key == "roles") {
            // A `roles` value that is not a list is also kept as it is. In a list, each entry
            // keeps its place even when it has no avatar and shrinks to an empty object.
            if (!value.is_array()) {
                out[key] = value;
                continue;
            }
            Json list = Json::array();
            for (const Json& r : value) list.push_back(avatarOnly(r));
            out[key] = std::move(list);
        }
    }
    return dumpCompact(out);
}

Json DbService::searchFormRow(const SqliteStatement& st)
{
    return rowForm(st, kSearchKeys, 4);
}

QString DbService::searchFormColumns() { return kSearchColumns; }

// ---- chats

Json DbService::getChatConfigs()
{
    auto st = database().prepared(kChatListSql);
    struct Entry {
        qint64 when;
        Json summary;
    };
    std::vector<Entry> entries;
    ChatSummaryReader reader;
    try {
        while (st->step()) {
            auto record = reader.read(st->utf8(3));
            // One unreadable record costs only its own entry; the remaining chats are still
            // listed.
            if (!record) {
                qWarning() << "DbService: chat" << st->text(0) << "has no readable record; left out of the list";
                continue;
            }
            // `take` empties the value it returns, so each key may be taken once, and any test on
            // a value has to come before its take.
            Json& r = *record;
            // The extract is ours: its values move into the summary.
            auto take = [&r](const char* key, Json def) {
                auto it = r.find(key);
                return it == r.end() || it->is_null() ? def : std::move(*it);
            };
            // Worked out before `is_group_chat` is moved into the summary. Only a boolean true
            // counts as a group, and only then are `roles` passed on.
            const bool group = r.contains("is_group_chat") && r["is_group_chat"] == Json(true);
            Json s = Json::object();
            s["id"] = st->json(0);
            s["title"] = take("title", Json(kNewChat.toStdString()));
            s["created_at"] = take("created_at", st->json(1));
            s["updated_at"] = take("updated_at", st->json(2));
            s["role"] = take("role", Json());
            s["mask"] = take("mask", Json());
            s["api"] = take("api", Json());
            s["last_message"] = st->json(4);
            s["is_group_chat"] = take("is_group_chat", Json(false));
            s["is_pinned"] = take("is_pinned", Json(false));
            if (group && has(r, "roles")) s["roles"] = take("roles", Json());
            const auto when = s["updated_at"].is_string() ? TimeStamp::sortKey(qs(s["updated_at"].get<std::string>()))
                                                          : std::nullopt;
            // A time that does not read sorts last: the chat stays where the user can open or delete it.
            if (!when) qWarning() << "DbService: chat" << st->text(0) << "has an unreadable updated_at; listed last";
            // The smallest possible value puts an unreadable time behind every real one, because
            // the sort is descending.
            entries.push_back({when.value_or(std::numeric_limits<qint64>::min()), std::move(s)});
        }
    } catch (...) {
        st->reset();
        throw;
    }
    st->reset();
    // The sort is stable, so chats with equal times stay in the order the query gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.when > b.when; });
    Json out = Json::array();
    for (auto& e : entries) out.push_back(std::move(e.summary));
    return out;
}

ChatListRows DbService::getChatListRows()
{
    // Read into one block reserved for every row, where they stay: the order is made among
    // pointers, so no row is moved or copied after it is read.
    std::vector<ChatListRow> block;
    // The count only sizes the block to avoid regrowth; the loop stays correct if it reads a
    // different number of rows.
    block.reserve(size_t(std::max<qint64>(0, database().queryInt(QStringLiteral("SELECT count(*) FROM chats")))));
    auto st = database().prepared(kChatRowsSql);
    ChatSummaryReader reader;
    try {
        while (st->step()) {
            // A row appended before it is read: a record that does not read takes it back.
            if (!listRow(*st, reader, block.emplace_back())) block.pop_back();
        }
    } catch (...) {
        st->reset();
        throw;
    }
    st->reset();
    // Newest first, equal times in the order read.
    std::vector<std::pair<qint64, quint32>> order;
    order.reserve(block.size());
    // Sorting works on pairs of key and block index. Rows read with keys 5, 9, 5 give (5,0),
    // (9,1), (5,2), which sort to (9,1), (5,0), (5,2), while the rows themselves stay where they
    // are.
    for (size_t i = 0; i < block.size(); ++i) order.emplace_back(block[i].sortKey.value_or(std::numeric_limits<qint64>::min()), quint32(i));
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const auto shared = std::make_shared<const std::vector<ChatListRow>>(std::move(block));
    ChatListRows rows;
    rows.reserve(shared->size());
    // Each reference points at one row but shares ownership of the whole block. Holding a single
    // row therefore keeps all rows of that read in memory, and no row can dangle when the list is
    // dropped.
    for (const auto& [key, i] : order) rows.emplace_back(shared, &(*shared)[i]);
    return rows;
}

ChatListRowRef DbService::getChatListRow(const QString& chatId)
{
    // The same SELECT and row reader as the full list, narrowed to one id, so a single refreshed
    // row has the same content it would have in the list.
    auto st = database().prepared(kChatRowsSql + QStringLiteral(" WHERE c.id = ?"), {chatId});
    ChatSummaryReader reader;
    ChatListRowRef out;
    try {
        if (st->step()) {
            auto row = std::make_shared<ChatListRow>();
            if (listRow(*st, reader, *row)) out = std::move(row);
        }
    } catch (...) {
        st->reset();
        throw;
    }
    st->reset();
    return out;
}

// Common writer for inserting and updating. The `title` and `updated_at` columns are copies of
// values in the record, with defaults when it lacks them; the stored JSON itself is not given
// those defaults.
void DbService::writeChatRow(const Json& record, bool replace)
{
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
        throw KivelError(tx("The chat record has no text id", "聊天记录的 id 不是文本"));
    Json copy = record;
    // Messages have their own table. Left in the record they would be stored twice and go stale
    // with the next message change.
    copy.erase("messages");
    const QString data = qs(dumpCompact(copy));
    // Made from the same copy and written by the same statement as `data`, so the extract cannot
    // lag behind the record.
    const QString listData = qs(chatListDataOf(copy));
    const QString now = TimeStamp::now();
    const SqlValue title = has(record, "title") ? SqlValue::fromJson(record["title"]) : SqlValue(kNewChat);
    const SqlValue updated = has(record, "updated_at") ? SqlValue::fromJson(record["updated_at"]) : SqlValue(now);
    auto& db = database();
    if (replace) {
        // The replacement rewrites the whole row, so a record saved without `created_at` gets the
        // current time even if the old row had another. The update branch leaves that column
        // alone.
        const SqlValue created = has(record, "created_at") ? SqlValue::fromJson(record["created_at"]) : SqlValue(now);
        db.execute(QStringLiteral("INSERT OR REPLACE INTO chats (id, title, created_at, updated_at, data, list_data) VALUES (?, ?, ?, ?, ?, ?)"),
                   {qs(record["id"].get<std::string>()), title, created, updated, data, listData});
    } else {
        // When no chat has this id the statement changes no row and raises no error.
        db.execute(QStringLiteral("UPDATE OR REPLACE chats SET title = ?, updated_at = ?, data = ?, list_data = ? WHERE id = ?"),
                   {title, updated, data, listData, qs(record["id"].get<std::string>())});
    }
}

void DbService::saveChatMetaDataFromRecord(const Json& record) { writeChatRow(record, true); }

void DbService::updateChatConfig(const Json& record) { writeChatRow(record, false); }

// Joins the stored record with its message rows. An id without a row gives a bare record with that
// id and an empty message list rather than an error, while a row whose JSON cannot be parsed
// throws.
Json DbService::getChatRecord(const QString& chatId)
{
    auto& db = database();
    Json record;
    const auto row = db.queryFirst(QStringLiteral("SELECT data FROM chats WHERE id = ?"), {chatId});
    if (row) {
        auto parsed = parseObject(jsonString(*row, "data"));
        if (!parsed) throw KivelError(tx("The stored chat record cannot be read: ", "无法读取已保存的聊天记录: ") + chatId);
        record = std::move(*parsed);
    } else {
        record = Json::object();
        record["id"] = chatId.toStdString();
        record["messages"] = Json::array();
    }
    Json messages = getChatMessages(chatId);
    // Only a non-empty list is put in. For a stored chat without live messages the record comes
    // back as stored, and writeChatRow stores it without a `messages` key, so callers must not
    // count on that key.
    if (!messages.empty()) record["messages"] = std::move(messages);
    return record;
}

void DbService::deleteChatRecord(const QString& chatId)
{
    auto& db = database();
    // Both deletes share a transaction so that a chat and its messages go together. Unlike the
    // message deletes below, nothing remains here for a later sync read.
    db.transaction([&] {
        db.execute(QStringLiteral("DELETE FROM messages WHERE chat_id = ?"), {chatId});
        db.execute(QStringLiteral("DELETE FROM chats WHERE id = ?"), {chatId});
    });
}

bool DbService::hasAnyPersistentMemoryEnabled()
{
    auto& db = database();
    return orFallback("hasAnyPersistentMemoryEnabled", false, [&] {
        // Only records that mention the key need decoding.
        const Json rows = db.query(QStringLiteral(
            "SELECT id, data FROM chats WHERE instr(data, 'persistent_memory_enabled') > 0 ORDER BY rowid"));
        for (const auto& r : rows) {
            auto record = parseObject(jsonString(r, "data"));
            if (!record) {
                qWarning() << "DbService: chat" << jsonString(r, "id") << "has no readable record; skipped";
                continue;
            }
            // The text search may also hit the name inside a title or a nested object, so the
            // decision rests on the top-level key being a boolean true.
            auto it = record->find("persistent_memory_enabled");
            if (it != record->end() && it->is_boolean() && it->get<bool>()) return true;
        }
        return false;
    });
}

// ---- messages

Json DbService::liveMessages(const QString& chatId)
{
    return readAll(database(),
                   QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp ASC, id ASC")
                       .arg(kDisplayColumns),
                   {chatId}, displayForm);
}

// Deleted rows are excluded and untimed ones come first, since SQLite sorts nulls lowest in
// ascending order.
Json DbService::getChatMessages(const QString& chatId) { return liveMessages(chatId); }

qint64 DbService::getChatMessagesCount(const QString& chatId)
{
    return database().queryInt(QStringLiteral("SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0"), {chatId});
}

// Reads backwards from the newest end so that LIMIT keeps the nearest messages, then reverses the
// page. With messages at times 1, 2, 3 and a limit of 2 it reads 3, 2 and returns 2, 3.
Json DbService::getChatMessagesPaginated(const QString& chatId, int limit, std::optional<qint64> sinceId)
{
    auto& db = database();
    Json page;
    if (!sinceId) {
        page = readAll(db,
                       QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                      "ORDER BY timestamp DESC, id DESC LIMIT ?").arg(kDisplayColumns),
                       {chatId, limit}, displayForm);
    } else {
        // The page ends just before the bound message in the chat's display order
        // (timestamp, then row id), so pages neither repeat nor skip messages whose row ids
        // disagree with their times (downloaded or restored messages).
        const auto cursor = db.queryFirst(QStringLiteral("SELECT timestamp FROM messages WHERE id = ? AND chat_id = ?"),
                                          {*sinceId, chatId});
        // The lookup does not filter on `is_deleted`, so a bound message deleted since the last
        // page still marks its place. With a bound at time 10 and id 7, rows (10, 5) and (9, 20)
        // are before it and (10, 9) is not.
        if (cursor && !(*cursor)["timestamp"].is_null()) {
            page = readAll(db,
                           QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                          "AND (timestamp, id) < (?, ?) ORDER BY timestamp DESC, id DESC LIMIT ?").arg(kDisplayColumns),
                           {chatId, SqlValue::fromJson((*cursor)["timestamp"]), *sinceId, limit}, displayForm);
            // Comparing a null timestamp with the bound gives null, not true, so the query above
            // cannot return untimed rows. If it found 3 of 5 wanted rows, up to 2 untimed ones are
            // added behind them, which the reversal turns into the front.
            if (qsizetype(page.size()) < limit) {
                // Messages without a time come first in the chat's order.
                Json rest = readAll(db,
                                    QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                                   "AND timestamp IS NULL ORDER BY id DESC LIMIT ?").arg(kDisplayColumns),
                                    {chatId, limit - int(page.size())}, displayForm);
                for (auto& m : rest) page.push_back(std::move(m));
            }
        } else if (cursor) {
            // The bound itself has no time, so only untimed messages with a smaller row id can
            // come before it.
            page = readAll(db,
                           QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_deleted = 0 "
                                          "AND timestamp IS NULL AND id < ? ORDER BY id DESC LIMIT ?").arg(kDisplayColumns),
                           {chatId, *sinceId, limit}, displayForm);
        } else {
            // The bound is not a message of this chat: fall back to the row id alone.
            page = readAll(db,
                           QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_deleted = 0 AND id < ? "
                                          "ORDER BY timestamp DESC, id DESC LIMIT ?").arg(kDisplayColumns),
                           {chatId, *sinceId, limit}, displayForm);
        }
    }
    // Every branch above fills the page newest first; this one reversal gives the oldest-first
    // order callers receive.
    std::reverse(page.begin(), page.end());
    return page;
}

// Adds a new live row without looking for an existing one; an `id` in the message is ignored.
// Missing time and uuid are filled in, and a message without `is_synced` starts as unsynced, so
// getUnsyncedMessages will find it.
qint64 DbService::appendChatMessage(const QString& chatId, const Json& message)
{
    auto& db = database();
    const SqlValue ts = has(message, "timestamp") ? SqlValue::fromJson(message["timestamp"]) : SqlValue(TimeStamp::now());
    const SqlValue uuid = has(message, "uuid") ? SqlValue::fromJson(message["uuid"]) : SqlValue(newUuid());
    const SqlValue synced = has(message, "is_synced") ? SqlValue::fromJson(message["is_synced"]) : SqlValue(0);
    return db.insert(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, sender, sender_avatar, uuid, "
                                    "is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)"),
                     {chatId, column(message, "role"), column(message, "content"), ts, column(message, "sender"),
                      column(message, "sender_avatar"), uuid, synced});
}

Json DbService::getChatMessage(const QString& chatId, qint64 messageId)
{
    const Json rows = readAll(database(),
                              QStringLiteral("SELECT %1 FROM messages WHERE id = ? AND chat_id = ? AND is_deleted = 0").arg(kDisplayColumns),
                              {messageId, chatId}, displayForm);
    // Null covers an unknown id, a deleted message and an id that belongs to another chat.
    return rows.empty() ? Json() : rows.front();
}

void DbService::updateChatMessage(const QString& chatId, const QString& messageId, const Json& changes)
{
    // Only these columns can be changed, and their names go into the SQL from this list, never
    // from the caller's keys. Other keys, `uuid` included, are ignored.
    static const char* const kKeys[] = {"content", "role", "timestamp", "sender", "sender_avatar", "is_synced", "is_deleted"};
    if (!changes.is_object()) return;
    QString set;
    SqlArgs args;
    for (const char* k : kKeys) {
        auto it = changes.find(k);
        if (it == changes.end()) continue;
        if (!set.isEmpty()) set += QLatin1String(", ");
        // Names and values are added in step, so the placeholders match the arguments.
        // {"is_synced":0,"content":"hi"} gives "content = ?, is_synced = ?" with "hi", 0, followed
        // by the id and chat id for the WHERE clause.
        set += QLatin1String(k) + QLatin1String(" = ?");
        args.push_back(SqlValue::fromJson(*it));
    }
    // Without a known key the SET clause would be empty and the SQL invalid. An edit also does not
    // reset `is_synced` by itself; the caller has to include it.
    if (args.empty()) return;
    const qint64 id = parseMessageId(messageId);
    args.push_back(id);
    args.push_back(chatId);
    database().execute(QStringLiteral("UPDATE messages SET %1 WHERE id = ? AND chat_id = ?").arg(set), args);
}

void DbService::deleteChatMessage(const QString& chatId, const QString& messageId)
{
    bool ok = false;
    const qint64 id = messageId.trimmed().toLongLong(&ok, 10);
    // The row stays with its content. Clearing `is_synced` is what makes the deletion reach
    // getUnsyncedMessages, which does not filter out deleted rows. An id text such as " 12 " is
    // bound as the number 12, and one that is not a whole number is bound as text.
    database().execute(QStringLiteral("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?"),
                       {chatId, ok ? SqlValue(id) : SqlValue(messageId)});
}

void DbService::deleteChatMessage(const QString& chatId, qint64 messageId)
{
    database().execute(QStringLiteral("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id = ?"),
                       {chatId, messageId});
}

void DbService::deleteAllChatMessages(const QString& chatId)
{
    // Rows that were already deleted are matched too and become unsynced again.
    database().execute(QStringLiteral("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ?"), {chatId});
}

void DbService::deleteChatMessagesSince(const QString& chatId, const QString& messageId)
{
    auto& db = database();
    const qint64 id = parseMessageId(messageId);
    // The given message stays: with id 7, rows 8 and up are flagged. The cut follows row ids, not
    // the timestamps that order the pages.
    db.execute(QStringLiteral("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE chat_id = ? AND id > ?"), {chatId, id});
}

// Merges a list into the chat. Each message is matched by uuid first, then by equal timestamp, and
// is inserted only when neither finds a row. Stored messages that the list does not mention are
// left untouched.
void DbService::saveChatMessages(const QString& chatId, const Json& messages)
{
    auto& db = database();
    if (!messages.is_array()) throw KivelError(tx("The message list is not a list", "消息列表格式无效"));
    db.transaction([&] {
        // Rows written by this call: a later message of the same list never lands on one of
        // them by time alone, so two distinct messages sharing a timestamp stay two.
        QSet<qint64> written;
        for (const auto& m : messages) {
            if (!m.is_object()) throw KivelError(tx("A message is not an object", "消息格式无效"));
            const SqlValue ts = has(m, "timestamp") ? SqlValue::fromJson(m["timestamp"]) : SqlValue(TimeStamp::now());
            // An empty uuid text counts as none; otherwise all messages with an empty uuid would
            // match each other.
            const bool hasUuid = has(m, "uuid") && !(m["uuid"].is_string() && m["uuid"].get_ref<const std::string&>().empty());
            const SqlValue ownUuid = hasUuid ? SqlValue::fromJson(m["uuid"]) : SqlValue(newUuid());
            const SqlValue deleted = has(m, "is_deleted") ? SqlValue::fromJson(m["is_deleted"]) : SqlValue(0);
            const SqlValue synced = has(m, "is_synced") ? SqlValue::fromJson(m["is_synced"]) : SqlValue(0);

            std::optional<qint64> matchId;
            SqlValue matchUuid;
            if (hasUuid) {
                // This match does not consult `written`: when a list repeats a uuid that a row
                // carries, the later entry overwrites that row.
                if (auto r = db.queryFirst(QStringLiteral("SELECT id, uuid FROM messages WHERE chat_id = ? AND uuid = ? ORDER BY id LIMIT 1"),
                                           {chatId, ownUuid})) {
                    matchId = (*r)["id"].get<std::int64_t>();
                    matchUuid = SqlValue::fromJson((*r)["uuid"]);
                }
            }
            if (!matchId) {
                // "+chat_id" keeps the lookup on the timestamp index (a few rows) instead of
                // walking the whole chat.
                const Json rows = db.query(QStringLiteral("SELECT id, uuid FROM messages WHERE +chat_id = ? AND timestamp = ? ORDER BY id"),
                                           {chatId, ts});
                for (const auto& r : rows) {
                    const qint64 id = r["id"].get<std::int64_t>();
                    // If two messages of the list share time T and one stored row has it, the
                    // first takes that row and the second moves on to another row or is inserted.
                    if (written.contains(id)) continue;
                    matchId = id;
                    matchUuid = SqlValue::fromJson(r["uuid"]);
                    break;
                }
            }
            if (!matchId) {
                const qint64 id = db.insert(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, sender, "
                                                           "sender_avatar, uuid, is_deleted, is_synced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                            {chatId, column(m, "role"), column(m, "content"), ts, column(m, "sender"),
                                             column(m, "sender_avatar"), ownUuid, deleted, synced});
                written.insert(id);
                continue;
            }
            // A uuid already in the row wins over the incoming one. A row with uuid A matched by
            // time to a message with uuid B keeps A; only a null or empty stored uuid is filled
            // in.
            const bool storedUuid = !matchUuid.isNull()
                && !(std::holds_alternative<QString>(matchUuid.storage()) && std::get<QString>(matchUuid.storage()).isEmpty());
            // The other fields are replaced as a whole, not merged. A message without `is_deleted`
            // therefore turns a deleted row live again, and one without `is_synced` makes the row
            // unsynced.
            db.execute(QStringLiteral("UPDATE messages SET chat_id = ?, role = ?, content = ?, timestamp = ?, sender = ?, "
                                      "sender_avatar = ?, uuid = ?, is_deleted = ?, is_synced = ? WHERE id = ?"),
                       {chatId, column(m, "role"), column(m, "content"), ts, column(m, "sender"), column(m, "sender_avatar"),
                        storedUuid ? matchUuid : ownUuid, deleted, synced, *matchId});
            written.insert(*matchId);
        }
    });
}

Json DbService::getUnsyncedMessages(const QString& chatId)
{
    auto& db = database();
    return orFallback("getUnsyncedMessages", Json::array(), [&] {
        // Oldest first, so a caller that marks each batch as synced works forward through the
        // backlog ten at a time. Deleted rows are included because a deletion has to be uploaded
        // too.
        return readAll(db,
                       QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND is_synced = 0 "
                                      "ORDER BY timestamp ASC, id ASC LIMIT 10").arg(kSyncColumns),
                       {chatId}, syncForm);
    });
}

void DbService::markMessagesAsSynced(const QString& chatId, const QStringList& messageIds)
{
    auto& db = database();
    logged("markMessagesAsSynced", [&] {
        // Marks rows by id alone, whatever they hold now; markSentMessagesAsSynced is the variant
        // that checks the content.
        db.transaction([&] {
            for (const QString& id : messageIds)
                db.execute(QStringLiteral("UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ?"), {parseMessageId(id), chatId});
        });
    });
}

int DbService::markSentMessagesAsSynced(const QString& chatId, const Json& sentMessages)
{
    auto& db = database();
    return logged("markSentMessagesAsSynced", [&] {
        return db.transaction([&] {
            int marked = 0;
            for (const auto& m : sentMessages) {
                const qint64 id = parseMessageId(jsonString(m, "id"));
                // `IS` treats two nulls as equal, where `=` would never match a null sender. If
                // content "a" was sent and the row now holds "b", the statement matches nothing,
                // adds 0 and leaves the row for the next upload.
                marked += db.execute(QStringLiteral(
                                         "UPDATE messages SET is_synced = 1 WHERE id = ? AND chat_id = ? AND uuid IS ? AND role IS ? "
                                         "AND content IS ? AND timestamp IS ? AND is_deleted IS ? AND sender IS ? AND sender_avatar IS ?"),
                                     {id, chatId, column(m, "uuid"), column(m, "role"), column(m, "content"), column(m, "timestamp"),
                                      column(m, "is_deleted"), column(m, "sender"), column(m, "sender_avatar")});
            }
            return marked;
        });
    });
}

Json DbService::getAllChatMessages(const QString& chatId)
{
    auto& db = database();
    return orFallback("getAllChatMessages", Json::array(), [&] {
        // The same order and form as the unsynced read, but without a limit or a filter on the
        // sync flag.
        return readAll(db,
                       QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? ORDER BY timestamp ASC, id ASC").arg(kSyncColumns),
                       {chatId}, syncForm);
    });
}

// The keyword as LIKE reads it literally: its own "%", "_" and backslashes are escaped.
static QString likeLiteral(const QString& keyword)
{
    QString out;
    out.reserve(keyword.size());
    for (const QChar c : keyword) {
        // The backslash is escaped too, because the query names it as the escape character. The
        // keyword 50%_a becomes 50\%\_a.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

Json DbService::searchChatMessages(const QString& chatId, const QString& keyword, bool literal)
{
    auto& db = database();
    return orFallback("searchChatMessages", Json::array(), [&] {
        // Newest first, the reverse of the display reads. An empty keyword gives the pattern %%,
        // which matches every live message whose content is not null.
        return readAll(db,
                       QStringLiteral("SELECT %1 FROM messages WHERE chat_id = ? AND content LIKE ? ESCAPE '\\' AND is_deleted = 0 "
                                      "ORDER BY timestamp DESC, id DESC").arg(kSearchColumns),
                       {chatId, QLatin1Char('%') + (literal ? likeLiteral(keyword) : keyword) + QLatin1Char('%')}, searchFormRow);
    });
}
