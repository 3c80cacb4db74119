#pragma once
#include "core/common/Json.h"
#include "core/store/ChatListRow.h"
#include "core/store/SqliteDatabase.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// The database layer: the one SQLite file (documents/database/kivel_chat.db) with chats,
// messages, moments, notebook rows, MCP servers, LivePages and the full-text message index.
// Building one opens nothing; the first use of database() opens the file, creating or
// upgrading its schema. Every DbService of the process shares one connection per file.
// All calls are synchronous and come from the UI thread.
//
// Records are JSON objects: ChatRecord / ChatSummary / MessageRecord, Moment, and the
// table rows of kvdata, mcp_servers and live_pages keyed by column name.
class DbService {
public:
    static constexpr int kSchemaVersion = 10;

    DbService() = default;

    // The open connection; opens the file on first use (and again after close()).
    // Throws when the file cannot be opened, created or upgraded.
    SqliteDatabase& database();
    // Full path of kivel_chat.db; creates nothing.
    QString getDatabasePath() const;
    // Closes the shared connection of this file for every holder; the next use reopens it.
    void close();
    // Closes the shared connection of this file, opens it again (creating or upgrading the
    // schema as on first use) and tells every holder through DbConnectionEvents::reopened.
    // Holders never use the closed handle: their next call opens the new one.
    SqliteDatabase& reopen();

    // ---- chats and messages
    // ChatSummary list, newest updated_at first. Its `role`, `mask`, `api` and `roles` hold only
    // the `id`, `name` and `avatar` of the record's copies: lists show no more, and the whole
    // copies would make every reload of a long list parse and copy them all.
    Json getChatConfigs();
    // The same chats as the Chat tab draws them (the values of the summaries it shows, typed),
    // newest updated_at first; an unreadable time goes last.
    ChatListRows getChatListRows(); // newest first
    ChatListRowRef getChatListRow(const QString& chatId); // null: no such chat, or unreadable
    // What the list reads of a record, kept beside it in `chats.list_data` so a list reload
    // reads no whole record.
    static std::string chatListDataOf(const Json& record);
    void saveChatMetaDataFromRecord(const Json& record);   // insert or replace the chat row
    void updateChatConfig(const Json& record);             // update an existing chat row only
    Json getChatRecord(const QString& chatId);             // the record with its live messages
    void deleteChatRecord(const QString& chatId);          // the row and all its message rows
    Json getChatMessages(const QString& chatId);           // live messages, oldest first
    qint64 getChatMessagesCount(const QString& chatId);
    // The newest `limit` live messages (oldest first); with sinceId, those that come before
    // the message sinceId in the chat's order (timestamp, then row id).
    Json getChatMessagesPaginated(const QString& chatId, int limit, std::optional<qint64> sinceId = std::nullopt);
    qint64 appendChatMessage(const QString& chatId, const Json& message);
    // One live message as the pages above give it, or null.
    Json getChatMessage(const QString& chatId, qint64 messageId);
    void updateChatMessage(const QString& chatId, const QString& messageId, const Json& changes);
    void deleteChatMessage(const QString& chatId, const QString& messageId);
    void deleteChatMessage(const QString& chatId, qint64 messageId);
    void deleteAllChatMessages(const QString& chatId);
    void deleteChatMessagesSince(const QString& chatId, const QString& messageId);
    void saveChatMessages(const QString& chatId, const Json& messages);
    Json getUnsyncedMessages(const QString& chatId);       // at most 10, sync form; [] on failure
    void markMessagesAsSynced(const QString& chatId, const QStringList& messageIds);
    // Marks synced only those sent messages (sync form) whose rows still hold what was sent,
    // so a message edited while its upload was in flight stays unsynced. Returns the count.
    int markSentMessagesAsSynced(const QString& chatId, const Json& sentMessages);
    Json getAllChatMessages(const QString& chatId);        // sync form, deleted included; [] on failure
    // `content LIKE %keyword%`; with `literal` the keyword's own %, _ and backslashes match only
    // themselves (the in-chat search), else they keep their LIKE meaning. [] on failure.
    Json searchChatMessages(const QString& chatId, const QString& keyword, bool literal = false);
    bool hasAnyPersistentMemoryEnabled();

    // ---- moments
    qint64 getRoleMomentsCount(const QString& roleId);
    Json getRoleMoments(const QString& roleId, int limit, int offset);
    void createMoment(const Json& moment);
    void addMomentComment(const QString& momentId, const QString& userName, const QString& content);
    void updateMomentComment(qint64 commentId, const QString& content);
    void deleteMomentComment(qint64 commentId);
    void updateMomentContent(const QString& momentId, const QString& content);
    void updateMomentImages(const QString& momentId, const QStringList& images);
    bool toggleMomentLike(const QString& momentId, const QString& userName);
    void deleteMoment(const QString& momentId);
    Json getRelatedChatRecords(const QString& momentId);   // search-form messages; [] on failure

    // ---- notebook (kvdata)
    Json getAllKvData(const QString& chatId);
    Json getKvDataByCategory(const QString& chatId, const QString& category);
    Json getKvDataByKey(const QString& chatId, const QString& category, const QString& key); // null when none
    QStringList getKvDataCategories(const QString& chatId);
    void setKvData(const QString& chatId, const QString& category, const QString& key, const QString& value);
    bool deleteKvDataByKey(const QString& chatId, const QString& category, const QString& key);
    int deleteKvDataByCategory(const QString& chatId, const QString& category);

    // ---- MCP servers
    Json getAllMcpServers();
    void insertMcpServer(const Json& row);
    void updateMcpServer(const QString& serverId, const Json& row);
    void deleteMcpServer(const QString& serverId);

    // ---- LivePages
    Json getLivePages();
    Json getLivePageById(const QString& pageId);           // null when none
    Json getLivePageBySlug(const QString& slug);           // null when none
    bool livePageSlugExists(const QString& slug, const std::optional<QString>& excludeId = std::nullopt);
    void saveLivePage(const Json& row);
    void deleteLivePage(const QString& pageId);

    // ---- schema steps, usable by the full-text index and by tests
    static bool tableExists(SqliteDatabase& db, const QString& table);
    static bool columnExists(SqliteDatabase& db, const QString& table, const QString& column);
    static QString getFtsModule(SqliteDatabase& db);       // "fts4", "fts5" or empty
    static void createFTSTable(SqliteDatabase& db);

    // Forgets every shared connection (closing them); for tests.
    static void closeAll();

private:
    static std::shared_ptr<SqliteDatabase> initDatabase(const QString& path);
    static void onCreate(SqliteDatabase& db, int version);
    static void onUpgrade(SqliteDatabase& db, int oldVersion, int newVersion);
    static void onOpen(SqliteDatabase& db);
    static void checkMissingTables(SqliteDatabase& db);
    static void ensureFtsCompatibility(SqliteDatabase& db);
    static void createMomentsTablesAndIndexes(SqliteDatabase& db);
    static void addRelatedChatRecordsField(SqliteDatabase& db);
    static void updateFTSTable(SqliteDatabase& db);
    static void createMcpServerTable(SqliteDatabase& db);
    static void createKvDataTable(SqliteDatabase& db);
    static void migrateMessagesAddUuidAndFlags(SqliteDatabase& db);
    static void postCreateMessagesIndexes(SqliteDatabase& db);
    static void createMessagesOrderIndex(SqliteDatabase& db);
    static void createLivePagesTable(SqliteDatabase& db);
    static void addLivePageDataDemoField(SqliteDatabase& db);
    static void ensureChatListData(SqliteDatabase& db);

    static Json searchFormRow(const SqliteStatement& st);
    static QString searchFormColumns();
    void writeChatRow(const Json& record, bool replace);
    Json liveMessages(const QString& chatId);

    std::shared_ptr<SqliteDatabase> db_;
};
