/*
 * Moves a chat's messages between the local database and the cloud service and imports chats
 * listed there. Uploads send messages through a CloudSyncService and mark as synced what the
 * server confirmed. Downloads are converted, merged through the chat's MessageManager and then
 * move a time cursor in the preferences, from which the next incremental download starts. An
 * operation builds its own service and has to initialise it before any request. Results and caught
 * exceptions reach the caller as an outcome, except in the automatic download, which only logs its
 * failures.
 */
#include "core/cloud/ChatCloudSync.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

namespace {
// The start for an incremental download when there is neither a cursor nor a usable local message
// time.
const char* const kEpoch = "2020-01-01T00:00:00Z";
QString cursorKey(const QString& chatId) { return QStringLiteral("cloud_sync_since_") + chatId; }

// Info with success false means there was nothing to do; Error carries a failure.
CloudSyncOutcome outcome(CloudSyncOutcome::Kind k, const QString& m, bool success = false, int count = 0)
{
    return {k, m, success, count};
}
CloudSyncOutcome notConfigured()
{
    return outcome(CloudSyncOutcome::Kind::Error, tx("Cloud sync not configured, please configure the key first", "云同步未配置，请先到设置中配置密钥"));
}
CloudSyncOutcome failed(const QString& why) { return outcome(CloudSyncOutcome::Kind::Error, tx("Sync failed: ", "同步失败: ") + why); }
// An error whose second line, when the service gave one, is its reason.
CloudSyncOutcome failedWithReason(const QString& what, const QString& why)
{
    return outcome(CloudSyncOutcome::Kind::Error, what + (why.isEmpty() ? QString() : QStringLiteral("\n") + why));
}

// Turns server messages into local rows: the server's id becomes the uuid, a missing or null
// is_deleted becomes 0, and is_synced is 1 because the server already has the message.
Json toLocal(const Json& cloud)
{
    Json out = Json::array();
    for (const Json& m : cloud)
        out.push_back({{"role", m.value("role", Json())},
                       {"content", m.value("content", Json(""))},
                       {"timestamp", m.value("timestamp", Json())},
                       {"uuid", m.value("id", Json())},
                       {"is_deleted", m.contains("is_deleted") && !m["is_deleted"].is_null() ? m["is_deleted"] : Json(0)},
                       {"is_synced", 1}});
    return out;
}

// Downloads go through the chat's manager, so its pages and full-text index stay in step.
void merge(const QString& chatId, const Json& cloud)
{
    // Each obtain needs its release, so the manager is given back on the failing path too before
    // the exception goes on to the caller.
    auto mm = MessageManager::obtain(chatId);
    try {
        mm->mergeDownloadedMessages(toLocal(cloud));
    } catch (...) {
        MessageManager::releaseInstance(chatId);
        throw;
    }
    MessageManager::releaseInstance(chatId);
}

// Stores the newest updated_at of a download as the chat's cursor. Entries without a readable time
// are passed over, and if none is readable the old cursor stays.
void advanceCursor(Preferences& prefs, const QString& chatId, const Json& cloud)
{
    QDateTime newest;
    QString newestText;
    for (const Json& m : cloud) {
        const QString t = ChatCloudSync::withZone(jsonString(m, "updated_at"));
        const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        // Compared as instants, not as text: 2024-05-01T10:00:00+08:00 is 02:00 UTC and so older
        // than 2024-05-01T03:00:00Z, although it sorts after it.
        if (dt.isValid() && (!newest.isValid() || dt > newest)) {
            newest = dt;
            newestText = t;
        }
    }
    if (!newestText.isEmpty()) prefs.setString(cursorKey(chatId), newestText);
}
} // namespace

ChatCloudSync::ChatCloudSync(std::shared_ptr<SecretStore> store, Preferences& prefs, QObject* parent)
    : QObject(parent), store_(std::move(store)), prefs_(prefs)
{
}

// Gives a time an explicit zone. Text ending in Z or an offset is returned trimmed; other text is
// read as local time, so at UTC+8 2024-05-01T10:00:00 becomes 2024-05-01T02:00:00.000Z. Unreadable
// text comes back trimmed but otherwise unchanged, so callers that need a valid time must parse it
// themselves.
QString ChatCloudSync::withZone(const QString& time)
{
    const QString t = time.trimmed();
    if (t.isEmpty()) return QString();
    static const QRegularExpression zoned(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})$"));
    if (zoned.match(t).hasMatch()) return t;
    // A stored local time: the same instant written in UTC.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) return t;
    dt.setTimeSpec(Qt::LocalTime);
    return dt.toUTC().toString(Qt::ISODateWithMs);
}

// Chooses the start of an incremental download: the stored cursor, else the newest local message
// time, else the fixed early date.
QString ChatCloudSync::sinceFor(const QString& chatId)
{
    const QString stored = Preferences::instance().string(cursorKey(chatId));
    if (!stored.isEmpty()) return stored;
    try {
        DbService db;
        const auto row = db.database().queryFirst(QStringLiteral("SELECT MAX(timestamp) as max_timestamp FROM messages WHERE chat_id = ?"), {chatId});
        const QString local = row ? jsonString(*row, "max_timestamp") : QString();
        const QString zoned = withZone(local);
        if (!zoned.isEmpty()) return zoned;
    } catch (const std::exception& e) {
        // Not fatal: the fixed date below still works and merely asks the server for more.
        qWarning().noquote() << "Cloud sync: newest local time unreadable:" << errorText(e);
    }
    return QString::fromLatin1(kEpoch);
}

// Takes the service by reference across a suspension, so the caller must keep it alive until this
// task has finished.
QCoro::Task<bool> ChatCloudSync::start(CloudSyncService& service)
{
    auto t = service.init();
    co_await std::move(t);
    co_return service.isReady();
}

void ChatCloudSync::recordRequest(const QString& path, const Json& body)
{
    rawRequests_.push_back({{"path", ss(path)}, {"data", body}});
}

void ChatCloudSync::clearLogs()
{
    rawRequests_ = Json::array();
    textLog_.clear();
}

// Shortens the recorded requests to their cipher fields. Of a message batch at most three entries
// are shown, so five messages give three ciphers and an ellipsis entry. Without recorded requests
// the text log is returned.
QString ChatCloudSync::logText() const
{
    if (rawRequests_.empty()) return textLog_;
    Json out = Json::array();
    for (const Json& r : rawRequests_) {
        const QString path = jsonString(r, "path");
        // recordRequest stores data with each entry, which this lookup on a const object relies
        // on.
        const Json& data = r["data"];
        if (path.contains(QLatin1String("/api/chats/sync"))) {
            out.push_back({{"type", "chat_sync"}, {"data_cipher", data.value("data_cipher", Json())}});
        } else if (path.contains(QLatin1String("/api/messages/sync"))) {
            Json msgs = Json::array();
            const Json list = data.value("messages", Json::array());
            for (size_t i = 0; i < list.size() && i < 3; ++i) msgs.push_back({{"content_cipher", list[i].value("content_cipher", Json())}});
            if (list.size() > 3) msgs.push_back({{"ellipsis", "..."}});
            out.push_back({{"type", "messages_sync"}, {"messages", msgs}});
        }
    }
    return qs(out.dump(2));
}

// Sends the chat's metadata first and then its messages in batches. The parameters are taken by
// value because the coroutine goes on after the caller's own variables may be gone. onProgress
// receives the synced and total counts and stops the upload by returning false.
QCoro::Task<CloudSyncOutcome> ChatCloudSync::fullUpload(Json record, std::function<bool(int, int)> onProgress)
{
    clearLogs();
    // This object may be deleted while the coroutine is suspended. The pointer is therefore tested
    // after each co_await, before a member is used, and an empty outcome is returned if it is
    // null.
    QPointer<ChatCloudSync> self(this);
    CloudSyncService service(store_, prefs_);
    try {
        auto s = start(service);
        const bool ready = co_await std::move(s);
        if (!self) co_return CloudSyncOutcome{};
        if (!ready) co_return notConfigured();
        // Set after start, so requests made during initialisation are not recorded. The service
        // lives in the coroutine and can outlast this object, hence the test inside the observer.
        service.requestObserver = [this, self](const QString& p, const Json& b) { if (self) recordRequest(p, b); };
        const QString chatId = jsonString(record, "id");
        auto meta = service.syncChatMetadata(record);
        const bool sent = co_await std::move(meta);
        if (!self) co_return CloudSyncOutcome{};
        if (!sent) co_return failedWithReason(tx("Failed to sync chat metadata", "同步聊天元数据失败"), service.lastError());
        DbService db;
        const Json all = db.getAllChatMessages(chatId);
        if (all.empty()) co_return outcome(CloudSyncOutcome::Kind::Info, tx("No messages to sync", "没有消息需要同步"));
        const int total = int(all.size());
        int synced = 0;
        bool unconfirmed = false; // a batch the server confirmed only in part, or not at all
        // A refusal here ends the upload before any message is sent, though the metadata has
        // already gone out; it counts as a success with 0 messages.
        if (onProgress && !onProgress(0, total)) co_return outcome(CloudSyncOutcome::Kind::Info, QString(), true, 0);
        // 23 messages go out as batches of 10, 10 and 3.
        for (int from = 0; from < total; from += 10) {
            Json batch = Json::array();
            for (int i = from; i < std::min(total, from + 10); ++i) batch.push_back(all[size_t(i)]);
            auto up = service.syncMessages(chatId, batch);
            const int accepted = co_await std::move(up);
            if (!self) co_return CloudSyncOutcome{};
            // A batch counts as synced only when the server confirmed every message of it: the
            // answer is a count, which does not say which ones of a part it stored.
            if (accepted >= int(batch.size())) {
                db.markSentMessagesAsSynced(chatId, batch);
                synced += int(batch.size());
            } else {
                // The loop goes on with the next batch. Of 25 messages with only 7 of the second
                // batch confirmed, 10 + 5 = 15 count as synced and the result reports 15 of 25.
                unconfirmed = true;
            }
            if (onProgress && !onProgress(synced, total)) break;
        }
        // With nothing synced and a reason at hand the plain failure is reported; the count
        // message below covers partial success and a server that gave no reason.
        if (synced == 0 && !service.lastError().isEmpty()) co_return failed(service.lastError());
        if (unconfirmed)
            co_return failedWithReason(tx("Full sync incomplete: %1 of %2 messages synced, the server did not confirm the rest",
                                          "全量同步未完成：已同步 %2 条中的 %1 条消息，服务器未确认其余消息")
                                           .arg(synced)
                                           .arg(total),
                                       service.lastError());
        co_return outcome(CloudSyncOutcome::Kind::Info,
                          tx("Full sync complete! Synced %1 messages", "全量同步完成！已同步 %1 条消息").arg(synced), true, synced);
    } catch (const std::exception& e) {
        co_return failed(errorText(e));
    }
}

// Sends the unsynced messages in a single request, and only for a chat the server already knows.
QCoro::Task<CloudSyncOutcome> ChatCloudSync::incrementalUpload(QString chatId)
{
    clearLogs();
    QPointer<ChatCloudSync> self(this);
    CloudSyncService service(store_, prefs_);
    try {
        auto s = start(service);
        const bool ready = co_await std::move(s);
        if (!self) co_return CloudSyncOutcome{};
        if (!ready) co_return notConfigured();
        auto check = service.checkChatExists(chatId);
        const bool exists = co_await std::move(check);
        if (!self) co_return CloudSyncOutcome{};
        if (!exists) {
            // A false answer has two meanings: with an error text the check itself failed, without
            // one the chat is missing on the server.
            if (!service.lastError().isEmpty()) co_return failed(service.lastError());
            co_return outcome(CloudSyncOutcome::Kind::Error, tx("Chat record not exists in cloud, please perform full sync first", "聊天记录不存在于云端，请先执行全量同步"));
        }
        DbService db;
        const Json unsynced = db.getUnsyncedMessages(chatId);
        service.requestObserver = [this, self](const QString& p, const Json& b) { if (self) recordRequest(p, b); };
        if (unsynced.empty()) co_return outcome(CloudSyncOutcome::Kind::Info, tx("No messages to sync", "没有消息需要同步"));
        auto up = service.syncMessages(chatId, unsynced);
        const int accepted = co_await std::move(up);
        if (!self) co_return CloudSyncOutcome{};
        // All or nothing: if 4 of 5 messages are confirmed, none is marked, because the count does
        // not say which ones were stored.
        if (accepted < int(unsynced.size())) co_return failedWithReason(tx("Incremental sync failed", "增量同步失败"), service.lastError());
        db.markSentMessagesAsSynced(chatId, unsynced);
        co_return outcome(CloudSyncOutcome::Kind::Info,
                          tx("Incremental sync complete! Synced %1 messages", "增量同步完成！已同步 %1 条消息").arg(accepted), true, accepted);
    } catch (const std::exception& e) {
        co_return failed(errorText(e));
    }
}

QCoro::Task<CloudSyncOutcome> ChatCloudSync::fullDownload(QString chatId)
{
    auto t = download(std::move(chatId), false);
    co_return co_await std::move(t);
}

QCoro::Task<CloudSyncOutcome> ChatCloudSync::incrementalDownload(QString chatId)
{
    auto t = download(std::move(chatId), true);
    co_return co_await std::move(t);
}

// Shared by both downloads. The incremental one asks only for messages updated since sinceFor's
// time; the full one asks for all, and it moves the cursor as well.
QCoro::Task<CloudSyncOutcome> ChatCloudSync::download(QString chatId, bool incremental)
{
    QPointer<ChatCloudSync> self(this);
    CloudSyncService service(store_, prefs_);
    try {
        auto s = start(service);
        const bool ready = co_await std::move(s);
        if (!self) co_return CloudSyncOutcome{};
        if (!ready) co_return notConfigured();
        const QString since = incremental ? sinceFor(chatId) : QString();
        auto d = incremental ? service.downloadUpdatedMessages(chatId, since) : service.downloadMessages(chatId);
        const Json got = co_await std::move(d);
        if (!self) co_return CloudSyncOutcome{};
        Json log = Json::object();
        log["action"] = incremental ? "incremental_download" : "full_download";
        log["chatId"] = ss(chatId);
        log["endpoint"] = ss(QStringLiteral("/api/messages/") + chatId + (incremental ? QStringLiteral("/updated") : QString()));
        if (incremental) log["query"] = {{"since", ss(since)}};
        log["messages_count"] = got.size();
        // Written before the answer is examined, so an empty or failed download leaves a log too,
        // with a count of 0.
        textLog_ = qs(log.dump(2));
        if (got.empty()) {
            // An empty answer alone does not show a failure; the service's error text tells it
            // from a chat without news.
            if (!service.lastError().isEmpty()) co_return failed(service.lastError());
            co_return outcome(CloudSyncOutcome::Kind::Info, incremental ? tx("No new updates", "没有新的更新") : tx("No messages on cloud", "云端没有消息"));
        }
        // The merge must come before the cursor: if it throws, the cursor stays and the next
        // incremental download asks for the same messages again. Nothing suspends from here on, so
        // self needs no further test.
        merge(chatId, got);
        advanceCursor(prefs_, chatId, got);
        const QString done = incremental ? tx("Incremental download complete! Merged %1 messages", "增量下行完成！已合并 %1 条更新")
                                         : tx("Full download complete! Merged %1 messages", "全量下行完成！已合并 %1 条消息");
        co_return outcome(CloudSyncOutcome::Kind::Info, done.arg(got.size()), true, int(got.size()));
    } catch (const std::exception& e) {
        co_return failed(errorText(e));
    }
}

// Runs without a result for the caller: it ends quietly when the service is not ready or nothing
// is new.
QCoro::Task<void> ChatCloudSync::autoDownload(Json record, std::shared_ptr<SecretStore> store)
{
    // Only a boolean true passes; a missing flag, null or the number 1 ends the task here.
    if (record.value("auto_sync_enabled", Json(false)) != Json(true)) co_return;
    const QString chatId = jsonString(record, "id");
    try {
        // Neither this coroutine nor sinceFor reads a member field, so no test for a deleted
        // object follows the awaits.
        auto service = std::make_unique<CloudSyncService>(store);
        auto i = service->init();
        co_await std::move(i);
        if (!service->isReady()) co_return;
        auto d = service->downloadUpdatedMessages(chatId, sinceFor(chatId));
        const Json got = co_await std::move(d);
        if (got.empty()) co_return;
        merge(chatId, got);
        advanceCursor(Preferences::instance(), chatId, got);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Cloud sync: automatic download of" << chatId << "failed:" << errorText(e);
    }
}

// Returns the outcome together with the list to choose from, which is an empty array unless the
// outcome is a success. The exists mark, taken from localIds, later decides in importChats between
// updating and creating.
QCoro::Task<std::pair<CloudSyncOutcome, Json>> ChatCloudSync::listForImport(QStringList localIds)
{
    QPointer<ChatCloudSync> self(this);
    CloudSyncService service(store_, prefs_);
    try {
        auto s = start(service);
        const bool ready = co_await std::move(s);
        if (!self) co_return std::pair{CloudSyncOutcome{}, Json::array()};
        if (!ready)
            co_return std::pair{outcome(CloudSyncOutcome::Kind::Error, tx("Connection failed: Cloud sync not configured", "连接失败: Cloud sync not configured")), Json::array()};
        auto l = service.listChats();
        const Json chats = co_await std::move(l);
        if (!self) co_return std::pair{CloudSyncOutcome{}, Json::array()};
        if (chats.empty()) {
            if (!service.lastError().isEmpty())
                co_return std::pair{outcome(CloudSyncOutcome::Kind::Error, tx("Import failed: ", "导入失败: ") + service.lastError()), Json::array()};
            co_return std::pair{outcome(CloudSyncOutcome::Kind::Info, tx("No Chat On Cloud yet", "云端没有已备份的对话信息")), Json::array()};
        }
        Json items = Json::array();
        for (const Json& c : chats) {
            // These lookups have no fallback, so entries from listChats must carry id, title and
            // record, even if null. A record that is not an object is left out, and importChats
            // then skips the item.
            Json item = {{"id", c["id"]}, {"title", c["title"]}, {"exists", localIds.contains(jsonString(c, "id"))}};
            if (c["record"].is_object()) item["record"] = c["record"];
            items.push_back(item);
        }
        co_return std::pair{outcome(CloudSyncOutcome::Kind::Info, QString(), true, int(items.size())), items};
    } catch (const std::exception& e) {
        co_return std::pair{outcome(CloudSyncOutcome::Kind::Error, tx("Import failed: ", "导入失败: ") + errorText(e)), Json::array()};
    }
}

// Writes the selected chats' configurations to local storage and returns how many were written.
// Items that are not selected or have no record object are not counted.
int ChatCloudSync::importChats(const Json& items, const QStringList& selectedIds)
{
    StorageService storage;
    const Json apis = storage.getApiConfigs();
    int n = 0;
    for (const Json& item : items) {
        if (!selectedIds.contains(jsonString(item, "id")) || !item.contains("record") || !item["record"].is_object()) continue;
        // The upload carried no provider key: the local configuration's key is put back.
        Json record = CloudSyncService::reattachApiKeys(item["record"], apis);
        // Only the configuration is stored here; messages do not travel with it.
        record.erase("messages");
        // The listed id wins over the one inside the record, since both the selection and the
        // exists mark were made with it.
        if (record.value("id", Json()) != item["id"]) record["id"] = item["id"];
        if (item.value("exists", Json(false)) == Json(true)) storage.updateChatConfig(record);
        else storage.saveChatRecord(record);
        ++n;
    }
    return n;
}
