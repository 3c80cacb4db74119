#include "core/store/MessageManager.h"

#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/store/CloudUploader.h"
#include "core/store/DbService.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/TimeStamp.h"

#include <algorithm>
#include <QDebug>
#include <QHash>
#include <QSet>

namespace {
struct Held {
    std::shared_ptr<MessageManager> manager;
    int holders = 0;
};

struct Registry {
    QHash<QString, Held> instances;
    int globalPageSize = PreferenceKeys::defaultChatMessagePageSize;
    QSet<QString> uploading;      // chats with an upload in flight
    QSet<QString> uploadAgain;    // chats asked to upload again meanwhile
};

Registry& registry()
{
    static Registry r;
    return r;
}
const bool registered = (TestReset::add([] { registry() = Registry(); }), true);

std::optional<qint64> rowId(const Json& message)
{
    bool ok = false;
    const qint64 v = jsonString(message, "id").toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}
}

std::shared_ptr<MessageManager> MessageManager::obtain(const QString& chatId)
{
    Held& held = registry().instances[chatId];
    if (!held.manager) {
        held.manager = std::make_shared<MessageManager>(chatId);
        held.manager->loadInitialMessages();
    }
    ++held.holders;
    return held.manager;
}

void MessageManager::releaseInstance(const QString& chatId)
{
    auto it = registry().instances.find(chatId);
    if (it == registry().instances.end()) return;
    if (--it->holders > 0) return;
    it->manager->dispose();
    it->manager->resetLoadedPages();
    registry().instances.erase(it);
}

void MessageManager::setGlobalPageSize(int pageSize) { registry().globalPageSize = pageSize; }

int MessageManager::globalPageSize() { return registry().globalPageSize; }

MessageManager::MessageManager(const QString& chatId) : chatId_(chatId) {}

std::shared_ptr<MessageIndexer> MessageManager::indexer() const { return MessageIndexer::instance(); }

void MessageManager::mergeDownloadedMessages(const Json& messages)
{
    storage_.dbService().saveChatMessages(chatId_, messages);
    if (persistentMemory_) {
        auto idx = indexer();
        for (const Json& m : messages) {
            const QString uuid = jsonString(m, "uuid");
            if (!idx || uuid.isEmpty()) continue;
            const auto row = storage_.dbService().database().queryFirst(
                QStringLiteral("SELECT id, role, content, timestamp, is_deleted FROM messages WHERE chat_id = ? AND uuid = ? ORDER BY id LIMIT 1"),
                {chatId_, uuid});
            if (!row) continue;
            const QString id = jsonToString((*row)["id"]);
            try {
                idx->deleteMessageFromIndex(chatId_, id);
                if (jsonInt(*row, "is_deleted") == 0)
                    idx->addMessageToIndex(chatId_, id, jsonString(*row, "role"), jsonString(*row, "content"), jsonString(*row, "timestamp"));
            } catch (const std::exception& e) {
                qWarning().noquote() << "MessageManager - indexing a downloaded message failed:" << errorText(e);
            }
        }
    }
    refreshMessages();
}

void MessageManager::notify()
{
    if (onMessagesChanged_) onMessagesChanged_(messages_);
}

void MessageManager::loadInitialMessages()
{
    try {
        const int stored = storage_.getChatMessagePageSize();
        if (stored >= 1) registry().globalPageSize = stored;
    } catch (const std::exception& e) {
        qWarning().noquote() << "MessageManager - reading the page size failed: " + errorText(e);
    }
    try {
        const int limit = std::max(1, loadedPages_ * registry().globalPageSize);
        // One row beyond the limit tells whether older messages exist, without counting them.
        Json page = storage_.getChatMessagesPaginated(chatId_, limit + 1);
        hasMore_ = page.size() > size_t(limit);
        if (hasMore_) page.erase(page.begin());
        messages_ = std::move(page);
        if (!messages_.empty()) {
            if (auto id = rowId(messages_.front())) oldestLoadedId_ = id;
        }
        notify();
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 加载初始消息失败: ") + errorText(e);
    }
}

qint64 MessageManager::getMessagesCount() { return storage_.getChatMessagesCount(chatId_); }

Json MessageManager::getAllMessages() { return storage_.getChatMessages(chatId_); }

Json MessageManager::refreshMessages()
{
    loadInitialMessages();
    return messages_;
}

Json MessageManager::loadMoreMessages()
{
    if (!hasMore_ || !oldestLoadedId_) return Json::array();
    try {
        const int limit = std::max(1, registry().globalPageSize);
        Json page = storage_.getChatMessagesPaginated(chatId_, limit + 1, oldestLoadedId_);
        const bool more = page.size() > size_t(limit);
        if (more) page.erase(page.begin());
        if (page.empty()) {
            hasMore_ = false;
            return Json::array();
        }
        if (auto id = rowId(page.front())) oldestLoadedId_ = id;
        Json merged = page;
        for (const Json& m : messages_) merged.push_back(m);
        messages_ = std::move(merged);
        ++loadedPages_;
        hasMore_ = more;
        notify();
        return page;
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 加载更多消息失败: ") + errorText(e);
        return Json::array();
    }
}

qint64 MessageManager::addMessage(const Json& message)
{
    const qint64 id = storage_.appendChatMessage(chatId_, message);
    if (persistentMemory_) {
        if (auto idx = indexer()) {
            try {
                idx->addMessageToIndex(chatId_, QString::number(id), jsonString(message, "role"), jsonString(message, "content"),
                                       jsonString(message, "timestamp", TimeStamp::now()));
            } catch (const std::exception& e) {
                qWarning().noquote() << QString::fromUtf8("MessageManager - 添加消息到FTS索引失败: ") + errorText(e);
            }
        }
    }
    addLoaded(id);
    const bool placeholder = jsonString(message, "role") == QLatin1String("assistant") && jsonString(message, "content").trimmed().isEmpty();
    if (!placeholder) startAutoUpload();
    return id;
}

void MessageManager::updateMessage(const QString& messageId, Json fields, bool skipAutoSync)
{
    writeMessage(messageId, std::move(fields), skipAutoSync, true, true);
}

void MessageManager::writeMessage(const QString& messageId, Json fields, bool skipAutoSync, bool updateFts, bool refreshChatRow)
{
    if (!fields.is_object()) fields = Json::object();
    const bool contentChanged = fields.contains("content");
    if (contentChanged) fields["is_synced"] = 0;
    storage_.updateChatMessage(chatId_, messageId, fields, refreshChatRow);
    if (persistentMemory_ && contentChanged) {
        if (auto idx = indexer()) {
            try {
                idx->updateMessageInIndex(chatId_, messageId, jsonToString(fields["content"]), updateFts);
            } catch (const std::exception& e) {
                qWarning().noquote() << QString::fromUtf8("MessageManager - 更新FTS索引失败: ") + errorText(e);
            }
        }
    }
    if (!updateLoaded(messageId, fields)) refreshMessages();
    if (contentChanged && !skipAutoSync) startAutoUpload();
}

// The new row joins the loaded copy where the chat's order (timestamp, then row id) puts it,
// as a reload would show it, without reading the pages again. A row older than every loaded
// one while older pages exist belongs to those pages and is left to them.
void MessageManager::addLoaded(qint64 id)
{
    Json row;
    try {
        row = storage_.getChatMessage(chatId_, id);
    } catch (const std::exception& e) {
        qWarning().noquote() << "MessageManager - reading the added message failed: " + errorText(e);
    }
    if (!row.is_object()) {
        refreshMessages();
        return;
    }
    auto at = messages_.end();
    while (at != messages_.begin() && comesBefore(row, *std::prev(at))) --at;
    if (at == messages_.begin() && hasMore_ && !messages_.empty()) return;
    const bool first = at == messages_.begin();
    messages_.insert(at, std::move(row));
    if (first) oldestLoadedId_ = id;
    // The loaded pages hold what they were loaded for, however long the chat stays open: the
    // oldest leave as new ones come, and are read again when the list goes back to them.
    const size_t cap = size_t(std::max(1, loadedPages_ * registry().globalPageSize));
    if (messages_.size() > cap) {
        messages_.erase(messages_.begin(), messages_.begin() + std::ptrdiff_t(messages_.size() - cap));
        hasMore_ = true;
        if (auto oldest = rowId(messages_.front())) oldestLoadedId_ = oldest;
    }
    notify();
}

// SQLite's order of the timestamp column: null, then numbers, then texts byte by byte; ties by row id.
bool MessageManager::comesBefore(const Json& a, const Json& b)
{
    const auto rank = [](const Json& t) { return t.is_null() ? 0 : t.is_number() ? 1 : 2; };
    const Json ta = a.value("timestamp", Json());
    const Json tb = b.value("timestamp", Json());
    const int ra = rank(ta), rb = rank(tb);
    if (ra != rb) return ra < rb;
    if (ra == 1 && ta.get<double>() != tb.get<double>()) return ta.get<double>() < tb.get<double>();
    if (ra == 2) {
        const int c = ta.get_ref<const std::string&>().compare(tb.get_ref<const std::string&>());
        if (c != 0) return c < 0;
    }
    return rowId(a).value_or(0) < rowId(b).value_or(0);
}

// The loaded copy takes the written fields without reading the page again, as long as the
// change cannot move the message or take it out of the list.
bool MessageManager::updateLoaded(const QString& messageId, const Json& fields)
{
    static const char* const kInPlace[] = {"content", "role", "sender", "sender_avatar", "is_synced"};
    for (const auto& [key, value] : fields.items()) {
        if (std::none_of(std::begin(kInPlace), std::end(kInPlace), [&key = key](const char* k) { return key == k; }))
            return false;
    }
    const std::string id = messageId.trimmed().toStdString();
    // A reply being written is the newest message: search from the end.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        const auto found = it->find("id");
        if (found == it->end() || !found->is_string() || found->get_ref<const std::string&>() != id) continue;
        for (const auto& [key, value] : fields.items()) (*it)[key] = value;
        notify();
        return true;
    }
    // Not loaded: nothing shown changes.
    return true;
}

void MessageManager::updateMessageContentById(const QString& messageId, const QString& content, bool skipAutoSync, bool updateFts)
{
    Json fields = Json::object();
    fields["content"] = ss(content);
    // The rewrites of a reply still arriving leave the chat row (its last message and time)
    // to the reply's final write, which every stream ends with.
    const bool growing = skipAutoSync && !updateFts;
    writeMessage(messageId, std::move(fields), skipAutoSync, updateFts, !growing);
}

void MessageManager::deleteMessage(const QString& messageId)
{
    storage_.deleteChatMessage(chatId_, messageId);
    if (persistentMemory_) {
        if (auto idx = indexer()) {
            try {
                idx->deleteMessageFromIndex(chatId_, messageId);
            } catch (const std::exception& e) {
                qWarning().noquote() << QString::fromUtf8("MessageManager - 从FTS索引删除消息失败: ") + errorText(e);
            }
        }
    }
    refreshMessages();
    startAutoUpload();
}

void MessageManager::clearMessages(bool clearIndex)
{
    storage_.deleteAllChatMessages(chatId_);
    if (persistentMemory_ && clearIndex) {
        if (auto idx = indexer()) {
            try {
                idx->clearChatIndex(chatId_);
            } catch (const std::exception& e) {
                qWarning().noquote() << QString::fromUtf8("MessageManager - 清空FTS索引失败: ") + errorText(e);
            }
        }
    }
    messages_ = Json::array();
    hasMore_ = false;
    oldestLoadedId_.reset();
    loadedPages_ = 1;
    notify();
}

void MessageManager::clearMessagesSince(const QString& messageId)
{
    storage_.deleteChatMessagesSince(chatId_, messageId);
    if (auto idx = indexer()) {
        try {
            idx->deleteChatIndexSince(chatId_, messageId);
        } catch (const std::exception& e) {
            qWarning().noquote() << QString::fromUtf8("MessageManager - 从FTS索引删除消息失败: ") + errorText(e);
        }
    }
    loadedPages_ = 1;
    refreshMessages();
}

void MessageManager::loadChatHistory(const QString& snapshotId)
{
    try {
        storage_.loadChatHistory(chatId_, snapshotId);
        refreshMessages();
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 加载历史记录失败: ") + errorText(e);
        throw;
    }
}

void MessageManager::startAutoUpload()
{
    // Runs on by itself; the task object may go.
    auto task = triggerAutoUpload();
    Q_UNUSED(task);
}

QCoro::Task<void> MessageManager::triggerAutoUpload()
{
    auto self = shared_from_this(); // the upload may outlive the last screen's release
    const QString chatId = chatId_;
    if (registry().uploading.contains(chatId)) {
        registry().uploadAgain.insert(chatId);
        co_return;
    }
    registry().uploading.insert(chatId);
    do {
        registry().uploadAgain.remove(chatId);
        try {
            auto once = uploadOnce();
            co_await std::move(once);
        } catch (const std::exception& e) {
            qWarning().noquote() << QString::fromUtf8("MessageManager - 自动同步失败: ") + errorText(e);
        } catch (...) {
            qWarning().noquote() << QString::fromUtf8("MessageManager - 自动同步失败: unknown error");
        }
    } while (registry().uploadAgain.contains(chatId));
    registry().uploading.remove(chatId);
}

QCoro::Task<void> MessageManager::uploadOnce()
{
    const auto record = storage_.getChatMetaData(chatId_);
    if (!record) co_return;
    const auto flag = record->find("auto_sync_enabled");
    if (flag == record->end() || !flag->is_boolean() || !flag->get<bool>()) co_return;
    auto uploader = CloudUploader::instance();
    if (!uploader) co_return;
    auto initTask = uploader->init();
    co_await std::move(initTask);
    if (!uploader->isReady()) co_return;
    auto existsTask = uploader->checkChatExists(chatId_);
    const bool exists = co_await std::move(existsTask);
    if (!exists) co_return;

    DbService db;
    db.database();
    const Json unsynced = db.getUnsyncedMessages(chatId_);
    if (unsynced.empty()) co_return;
    auto syncTask = uploader->syncMessages(chatId_, unsynced);
    const int count = co_await std::move(syncTask);
    if (count <= 0) co_return;
    if (size_t(count) != unsynced.size()) {
        // Which of them arrived is unknown: all stay unsynced and go again next time.
        qWarning() << "MessageManager - the cloud confirmed" << count << "of" << unsynced.size() << "messages; none marked synced";
        co_return;
    }
    const int marked = db.markSentMessagesAsSynced(chatId_, unsynced);
    qDebug() << "MessageManager - uploaded" << count << "messages of chat" << chatId_ << "," << marked << "marked synced";
    refreshMessages();
}

Json MessageManager::getLastUserMessagesToEnd()
{
    if (messages_.empty()) refreshMessages();
    for (size_t i = messages_.size(); i-- > 0;) {
        if (jsonString(messages_[i], "role") == QLatin1String("user")) {
            Json out = Json::array();
            for (size_t j = i; j < messages_.size(); ++j) out.push_back(messages_[j]);
            return out;
        }
    }
    return Json::array();
}

Json MessageManager::searchPersistentMemory(const QString& query, int limit)
{
    if (!persistentMemory_) return Json::array();
    try {
        auto idx = indexer();
        return idx ? idx->searchMessages(chatId_, query, limit) : Json::array();
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 永久记忆搜索失败: ") + errorText(e);
        return Json::array();
    }
}

Json MessageManager::getPersistentMemoryStats()
{
    Json stats = Json::object();
    try {
        auto idx = indexer();
        stats["indexed_messages"] = idx ? idx->getChatIndexCount(chatId_) : 0;
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 获取永久记忆统计信息失败: ") + errorText(e);
        stats["indexed_messages"] = 0;
    }
    return stats;
}

void MessageManager::rebuildPersistentMemoryIndexWithProgress(const MessageIndexer::Progress& onProgress)
{
    if (!persistentMemory_) return;
    try {
        if (onProgress) onProgress(0, 0, tx("Fetching all messages...", "正在获取所有消息..."));
        const Json all = getAllMessages();
        if (auto idx = indexer()) idx->rebuildChatIndexWithProgress(chatId_, all, onProgress);
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 永久记忆索引重建失败: ") + errorText(e);
        throw;
    }
}

void MessageManager::clearPersistentMemoryIndex()
{
    if (!persistentMemory_) return;
    try {
        if (auto idx = indexer()) idx->clearChatIndex(chatId_);
    } catch (const std::exception& e) {
        qWarning().noquote() << QString::fromUtf8("MessageManager - 清空永久记忆索引失败: ") + errorText(e);
        throw;
    }
}
