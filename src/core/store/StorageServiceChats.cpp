// The chat, message and pass-through operations of StorageService.
#include "core/store/StorageService.h"
#include "core/store/ImportedPaths.h"

#include "core/chat/ThinkTagFilter.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StoreFiles.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {
// Runs `body`, turning any failure into a KivelError whose message is `prefix` + the cause.
template<typename F>
auto wrapped(const QString& prefix, F&& body) -> decltype(body())
{
    // The return type follows the body, so the same helper serves bodies that return a value, such
    // as the new message id in appendChatMessage, and bodies that return nothing.
    try {
        return body();
    } catch (const std::exception& e) {
        // The cause is logged before it is replaced: callers of a wrapped operation see a
        // KivelError whatever type was thrown inside, and only the text of the cause survives.
        // When a wrapped body throws a KivelError itself, its message gets the prefix in front, as
        // in "Save chat record failed: the chat record has no text id".
        qWarning().noquote() << "StorageService - " + prefix + errorText(e);
        throw KivelError(prefix + errorText(e));
    }
}

QString recordId(const Json& record)
{
    // The test for end() comes before it-> is used, so a missing id ends in the exception and not
    // in a bad dereference. A numeric id such as {"id": 7} is refused as well, because the rest of
    // the class passes chat ids as text.
    const auto it = record.is_object() ? record.find("id") : record.end();
    if (!record.is_object() || it == record.end() || !it->is_string())
        throw KivelError(tx("the chat record has no text id", "聊天记录缺少文本 ID"));
    return qs(it->get<std::string>());
}

// The path has no trailing slash, so callers add the separator themselves or join through
// childPath.
QString chatsDir() { return AppPaths::documentsDir() + QStringLiteral("/chats"); }
}

void StorageService::ensureDatabaseInitialized()
{
    // The database is opened on first use, and later calls return at once.
    if (dbReady_) return;
    db_.database();
    // The flag is set only after database() has returned. If opening throws, it stays false and
    // the next operation tries again.
    dbReady_ = true;
}

// ---------------------------------------------------------------- chat records

Json StorageService::getChatConfigs()
{
    // A failure here is logged and turned into an empty array, so the caller cannot tell it from a
    // store without chats. getChatListRows and getChatListRow let the exception through instead.
    try {
        ensureDatabaseInitialized();
        return db_.getChatConfigs();
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading the chat list failed: " + errorText(e);
        return Json::array();
    }
}

ChatListRows StorageService::getChatListRows()
{
    ensureDatabaseInitialized();
    return db_.getChatListRows();
}

ChatListRowRef StorageService::getChatListRow(const QString& chatId)
{
    ensureDatabaseInitialized();
    return db_.getChatListRow(chatId);
}

bool StorageService::migrateDisplayKey(Json& record)
{
    // The result tells the caller whether the record changed and has to be written back. A record
    // that already holds chat_display_ratio is left as it is, even when the old key is still
    // beside it, so a newer value is not overwritten.
    if (!record.is_object() || !record.contains("fullscreen_chat") || record.contains("chat_display_ratio")) return false;
    const Json& full = record["fullscreen_chat"];
    // Null and booleans are accepted. Anything else, for example "yes" or 1, throws before the
    // record is touched, so the unreadable setting is not replaced by a default.
    if (!full.is_null() && !full.is_boolean())
        throw KivelError(tx("the stored display setting cannot be read", "无法读取存储的显示设置"));
    // True becomes 100.0, while false and null both become 50.0.
    record["chat_display_ratio"] = (full.is_boolean() && full.get<bool>()) ? 100.0 : 50.0;
    // `full` refers to a value inside the record, so the old key may be erased only after its last
    // use.
    record.erase("fullscreen_chat");
    return true;
}

Json StorageService::getChatRecord(const QString& chatId)
{
    try {
        ensureDatabaseInitialized();
        Json record = db_.getChatRecord(chatId);
        // The row is written only when the migration changed something, so reading a chat already
        // in the new form causes no write.
        if (migrateDisplayKey(record)) db_.saveChatMetaDataFromRecord(record);
        return record;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading chat " + chatId + " failed: " + errorText(e);
        // The bare rethrow keeps the original exception type, unlike wrapped(), so callers can
        // still tell the causes apart.
        throw;
    }
}

std::optional<Json> StorageService::getChatMetaData(const QString& chatId)
{
    ensureDatabaseInitialized();
    // Only the chat's own row is queried, which spares loading its messages. No row gives nullopt,
    // a row whose data is not a JSON object throws, and any other row gives the record.
    const auto row = db_.database().queryFirst(QStringLiteral("SELECT data FROM chats WHERE id = ?"), {chatId});
    if (!row) return std::nullopt;
    // Text that cannot be parsed falls back to a null Json, which then fails the object check
    // below and ends in the same error as valid JSON of the wrong kind.
    Json record = parseJsonOr(jsonString(*row, "data"), Json());
    if (!record.is_object())
        throw KivelError(tx("The stored chat record cannot be read: ", "无法读取已保存的聊天记录: ") + chatId);
    if (migrateDisplayKey(record)) db_.saveChatMetaDataFromRecord(record);
    return record;
}

void StorageService::saveChatRecord(Json& record)
{
    wrapped(tx("Save chat record failed: ", "保存聊天记录失败: "), [&] {
        ensureDatabaseInitialized();
        // The id is checked before anything is changed or written, so a record without one leaves
        // the store as it was.
        const QString id = recordId(record);
        // The record is the caller's own object, so the caller sees the new updated_at after the
        // call, and it stays set even when a later step throws.
        record["updated_at"] = ss(TimeStamp::now());
        db_.saveChatMetaDataFromRecord(record);
        const auto msgs = record.find("messages");
        // A record with no messages, or with an empty list, never reaches saveChatMessages. A
        // record that carries only settings can therefore be saved through here.
        if (msgs != record.end() && msgs->is_array() && !msgs->empty()) {
            Json list = Json::array();
            // Entries that are not objects are left out: [{...}, null, "x"] is saved as a list of
            // one, and [null] saves no messages.
            for (const Json& m : *msgs)
                if (m.is_object()) list.push_back(m);
            if (!list.empty()) db_.saveChatMessages(id, list);
        }
    });
}

void StorageService::saveChatMetaData(Json& record)
{
    wrapped(tx("Save chat metadata failed: ", "保存聊天元数据失败: "), [&] {
        ensureDatabaseInitialized();
        // Called only for its check, which throws when the id is missing or not text; the returned
        // id is not needed.
        recordId(record);
        record["updated_at"] = ss(TimeStamp::now());
        db_.saveChatMetaDataFromRecord(record);
    });
}

void StorageService::updateChatConfig(Json& record)
{
    wrapped(tx("Update chat config failed: ", "更新聊天配置失败: "), [&] {
        ensureDatabaseInitialized();
        recordId(record);
        record["updated_at"] = ss(TimeStamp::now());
        db_.updateChatConfig(record);
    });
}

void StorageService::deleteChatRecord(const QString& chatId)
{
    wrapped(tx("Delete chat record failed: ", "删除聊天记录失败: "), [&] {
        // The order protects the chat: it is read, put into the recycle bin and only then removed.
        // An exception in either of the first two steps ends the operation with the row still in
        // the database.
        const Json record = getChatRecord(chatId);
        RecycleBinService::instance().moveToRecycleBin(record);
        // The legacy file would bring the chat back at the next import.
        // An id that cannot name a file there has no legacy file.
        const QString legacyName = chatId + QStringLiteral(".json");
        if (FileNameUtils::isSafeName(legacyName)) StoreFiles::removeFile(FileNameUtils::childPath(chatsDir(), legacyName));
        db_.deleteChatRecord(chatId);
    });
}

int StorageService::loadChatMetaAndMessagesFromFiles(QStringList* notes)
{
    try {
        ensureDatabaseInitialized();
        const QString dir = chatsDir();
        // Without a legacy folder there is nothing to import, which counts as zero files and not
        // as an error.
        if (!QFileInfo(dir).isDir()) return 0;
        int count = 0;
        for (const QString& name : StoreFiles::fileNames(dir, {QStringLiteral(".json")})) {
            const QString path = dir + QLatin1Char('/') + name;
            // Each file has its own try block, so one bad file is logged and skipped while the
            // rest go on. With three files of which one is malformed, the result is 2.
            try {
                Json record = StoreFiles::readJson(path);
                if (!record.is_object()) throw KivelError(QStringLiteral("not a JSON object"));
                // The messages belong to the chat row written here, so both use its id;
                // a file without one is named by its file name.
                auto idIt = record.find("id");
                // A file abc.json without a text id gets the id "abc". An id of another type, such
                // as a number, is replaced in the same way.
                if (idIt == record.end() || !idIt->is_string()) record["id"] = ss(QString(name).remove(QStringLiteral(".json")));
                const QString id = qs(record["id"].get<std::string>());
                // This changes the record in place and must run before the row and the messages
                // are written, since both are taken from that record.
                const QStringList dropped = ImportedPaths::dropLocalPaths(record);
                for (const QString& note : dropped) qWarning().noquote() << "StorageService - legacy chat file " + path + ": " + note;
                // `notes` may be null when the caller does not want them. They are added before
                // the writes, so a file that fails afterwards can still have left notes.
                if (notes) *notes << dropped;
                db_.saveChatMetaDataFromRecord(record);
                const auto msgs = record.find("messages");
                if (msgs != record.end() && msgs->is_array()) {
                    Json list = Json::array();
                    for (const Json& m : *msgs)
                        if (m.is_object()) list.push_back(m);
                    if (!list.empty()) db_.saveChatMessages(id, list);
                }
                // Reached only when the row and any messages were written without an exception.
                ++count;
            } catch (const std::exception& e) {
                qWarning().noquote() << "StorageService - legacy chat file " + path + " not imported: " + errorText(e);
            }
        }
        return count;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - legacy import failed: " + errorText(e);
        // Failures outside a single file, such as a database that does not open, end here and are
        // reported as zero imported chats.
        return 0;
    }
}

Json StorageService::getLatestChatRecordById(const QString& chatId)
{
    try {
        // The record is refreshed in memory only: the stored configurations replace the embedded
        // copies in the returned value, and the refresh is not written back to the chat.
        Json record = getChatRecord(chatId);
        const Json apis = getApiConfigs();
        const Json roles = getRoleConfigs();
        // A chat goes on with the persona it holds when the stored masks cannot be read (the
        // chat screen says so); only the lists it cannot do without stop it.
        std::optional<Json> masks;
        // The optional keeps "could not be read" apart from "no masks stored". With an empty list
        // the mask step still runs and still rejects a malformed mask; with no value it is
        // skipped.
        try {
            masks = getMaskConfigs();
        } catch (const std::exception& e) {
            qWarning().noquote() << "StorageService - chat " + chatId + " keeps its own mask: " + errorText(e);
        }
        auto refreshed = [](const Json& embedded, const Json& stored) -> Json {
            if (!embedded.is_object()) throw KivelError(tx("an embedded configuration is not an object", "嵌入的配置不是对象"));
            // The indexed read needs the key to be present, because the object is const and cannot
            // gain one. Both callers test for "id" before they call.
            const QString id = jsonToString(embedded["id"]);
            // A match replaces the whole embedded object and merges nothing: {"id": "a", "name":
            // "Old"} becomes the stored "a" with all its current fields. Without a match the
            // embedded copy is returned, so a chat keeps working after its configuration was
            // deleted.
            for (const Json& s : stored)
                if (jsonString(s, "id") == id) return s;
            return embedded;
        };
        auto refreshKey = [&](const char* key, const Json& stored) {
            auto it = record.find(key);
            // A missing or null entry is normal and is left alone, as is an object without an id,
            // which has nothing to be looked up by. Only an entry of another type throws.
            if (it == record.end() || it->is_null()) return;
            if (!it->is_object()) throw KivelError(tx("an embedded configuration is not an object", "嵌入的配置不是对象"));
            const auto idIt = it->find("id");
            if (idIt == it->end() || idIt->is_null()) return;
            *it = refreshed(*it, stored);
        };
        refreshKey("api", apis);
        refreshKey("role", roles);
        const auto group = record.find("is_group_chat");
        const auto list = record.find("roles");
        // The role list is refreshed only when is_group_chat is the boolean true; in other chats
        // it is returned as stored.
        if (group != record.end() && group->is_boolean() && group->get<bool>() && list != record.end() && list->is_array()) {
            Json next = Json::array();
            for (const Json& entry : *list) {
                // Entries without an id are copied over unchanged, so the list keeps its length
                // and order.
                if (entry.is_object() && entry.contains("id") && !entry["id"].is_null()) next.push_back(refreshed(entry, roles));
                else next.push_back(entry);
            }
            *list = std::move(next);
        }
        if (masks) refreshKey("mask", *masks);
        return record;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - refreshing chat " + chatId + " failed: " + errorText(e);
        throw KivelError(tx("Load chat failed: ", "读取聊天失败: ") + errorText(e));
    }
}

// ---------------------------------------------------------------- messages

Json StorageService::getChatMessages(const QString& chatId)
{
    ensureDatabaseInitialized();
    return db_.getChatMessages(chatId);
}

qint64 StorageService::getChatMessagesCount(const QString& chatId)
{
    ensureDatabaseInitialized();
    return db_.getChatMessagesCount(chatId);
}

Json StorageService::getChatMessagesPaginated(const QString& chatId, int limit, std::optional<qint64> sinceId)
{
    ensureDatabaseInitialized();
    return db_.getChatMessagesPaginated(chatId, limit, sinceId);
}

std::optional<Json> StorageService::getLastChatMessage(const QString& chatId)
{
    // Asks for a page of one message. An empty page becomes nullopt, so callers need not test for
    // an empty Json.
    const Json last = getChatMessagesPaginated(chatId, 1);
    if (last.empty()) return std::nullopt;
    return last.back();
}

void StorageService::refreshLastMessage(const QString& chatId, const QString& content, bool setLastMessage)
{
    // Only the chat row is read: it is written again on every message written.
    auto record = getChatMetaData(chatId);
    if (!record) return; // a chat without a row stays without one
    (*record)["updated_at"] = ss(TimeStamp::now());
    // Without setLastMessage only updated_at moves and the earlier last_message stays. The text
    // goes through the think tag filter first, so the row holds the filtered form and the message
    // itself keeps its full content.
    if (setLastMessage) (*record)["last_message"] = ss(ThinkTagFilter::filter(content));
    db_.updateChatConfig(*record);
}

qint64 StorageService::appendChatMessage(const QString& chatId, const Json& message)
{
    return wrapped(tx("Append chat message failed: ", "添加单条聊天消息失败: "), [&] {
        ensureDatabaseInitialized();
        const qint64 id = db_.appendChatMessage(chatId, message);
        // A system message is stored and moves updated_at, but it does not become the chat's
        // last_message.
        refreshLastMessage(chatId, jsonString(message, "content"), jsonString(message, "role") != QLatin1String("system"));
        return id;
    });
}

Json StorageService::getChatMessage(const QString& chatId, qint64 messageId)
{
    ensureDatabaseInitialized();
    return db_.getChatMessage(chatId, messageId);
}

void StorageService::updateChatMessage(const QString& chatId, const QString& messageId, const Json& changes, bool refreshChatRow)
{
    wrapped(tx("Update chat message failed: ", "更新单条聊天消息失败: "), [&] {
        ensureDatabaseInitialized();
        db_.updateChatMessage(chatId, messageId, changes);
        // Changes without new content, or a caller that passes refreshChatRow as false, leave the
        // chat row alone, including its updated_at.
        if (!refreshChatRow || !changes.is_object() || !changes.contains("content")) return;
        const Json last = db_.getChatMessagesPaginated(chatId, 1);
        // The row shows the newest message, so only an edit of that one may alter it. With
        // messages 4, 5 and 6, editing 5 stops here, while editing 6 goes on to renew
        // last_message.
        if (last.empty() || jsonString(last.back(), "id") != messageId) return;
        refreshLastMessage(chatId, jsonToString(changes["content"]), true);
    });
}

void StorageService::deleteChatMessage(const QString& chatId, const QString& messageId)
{
    wrapped(tx("Delete chat message failed: ", "删除单条聊天消息失败: "), [&] {
        ensureDatabaseInitialized();
        db_.deleteChatMessage(chatId, messageId);
    });
}

void StorageService::deleteAllChatMessages(const QString& chatId)
{
    wrapped(tx("Delete all chat messages failed: ", "删除所有聊天消息失败: "), [&] {
        ensureDatabaseInitialized();
        db_.deleteAllChatMessages(chatId);
    });
}

void StorageService::deleteChatMessagesSince(const QString& chatId, const QString& messageId)
{
    wrapped(tx("Delete chat messages since failed: ", "删除指定ID之后的消息失败: "), [&] {
        ensureDatabaseInitialized();
        db_.deleteChatMessagesSince(chatId, messageId);
    });
}

Json StorageService::searchChatMessages(const QString& chatId, const QString& keyword) { return db_.searchChatMessages(chatId, keyword, true); }

void StorageService::loadChatHistory(const QString& chatId, const QString& snapshotId)
{
    try {
        // The snapshot is read before the database is touched, so one that cannot be read leaves
        // the stored messages as they are.
        const Json messages = histories_.readSnapshotMessages(chatId, snapshotId);
        ensureDatabaseInitialized();
        // An empty snapshot writes nothing, so loading it does not alter the current messages.
        if (!messages.empty()) db_.saveChatMessages(chatId, messages);
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - loading chat history failed: " + errorText(e);
        throw;
    }
}

// ---------------------------------------------------------------- pass-throughs

void StorageService::createMoment(const Json& moment) { ensureDatabaseInitialized(); db_.createMoment(moment); }
// Like its neighbours in this section, this opens the database if needed and hands the arguments
// on unchanged. Exceptions reach the caller without the log line and prefix that wrapped() adds.
Json StorageService::getRoleMoments(const QString& roleId, int limit, int offset) { ensureDatabaseInitialized(); return db_.getRoleMoments(roleId, limit, offset); }
qint64 StorageService::getRoleMomentsCount(const QString& roleId) { ensureDatabaseInitialized(); return db_.getRoleMomentsCount(roleId); }
void StorageService::deleteMoment(const QString& momentId) { ensureDatabaseInitialized(); db_.deleteMoment(momentId); }
void StorageService::updateMomentContent(const QString& momentId, const QString& content) { ensureDatabaseInitialized(); db_.updateMomentContent(momentId, content); }
void StorageService::updateMomentImages(const QString& momentId, const QStringList& images) { ensureDatabaseInitialized(); db_.updateMomentImages(momentId, images); }
bool StorageService::toggleMomentLike(const QString& momentId, const QString& userName) { ensureDatabaseInitialized(); return db_.toggleMomentLike(momentId, userName); }
void StorageService::addMomentComment(const QString& momentId, const QString& userName, const QString& content) { ensureDatabaseInitialized(); db_.addMomentComment(momentId, userName, content); }
void StorageService::updateMomentComment(qint64 commentId, const QString& content) { ensureDatabaseInitialized(); db_.updateMomentComment(commentId, content); }
void StorageService::deleteMomentComment(qint64 commentId) { ensureDatabaseInitialized(); db_.deleteMomentComment(commentId); }
Json StorageService::getRelatedChatRecords(const QString& momentId) { ensureDatabaseInitialized(); return db_.getRelatedChatRecords(momentId); }
Json StorageService::getAllMcpServers() { ensureDatabaseInitialized(); return db_.getAllMcpServers(); }
void StorageService::insertMcpServer(const Json& server) { ensureDatabaseInitialized(); db_.insertMcpServer(server); }
void StorageService::updateMcpServer(const QString& serverId, const Json& changes) { ensureDatabaseInitialized(); db_.updateMcpServer(serverId, changes); }
void StorageService::deleteMcpServer(const QString& serverId) { ensureDatabaseInitialized(); db_.deleteMcpServer(serverId); }
Json StorageService::getLivePages() { ensureDatabaseInitialized(); return db_.getLivePages(); }
Json StorageService::getLivePageBySlug(const QString& slug) { ensureDatabaseInitialized(); return db_.getLivePageBySlug(slug); }
Json StorageService::getLivePageById(const QString& pageId) { ensureDatabaseInitialized(); return db_.getLivePageById(pageId); }
void StorageService::saveLivePage(const Json& page) { ensureDatabaseInitialized(); db_.saveLivePage(page); }
void StorageService::deleteLivePage(const QString& pageId) { ensureDatabaseInitialized(); db_.deleteLivePage(pageId); }
bool StorageService::livePageSlugExists(const QString& slug, const std::optional<QString>& excludeId) { ensureDatabaseInitialized(); return db_.livePageSlugExists(slug, excludeId); }
