#include "core/store/ChatHistoryFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StoreFiles.h"

#include <QDebug>
#include <QFileInfo>

QString ChatHistoryFiles::historyDirectory(const QString& chatId)
{
    const QString chats = AppPaths::documentsDir() + QStringLiteral("/chats");
    return FileNameUtils::childPath(chats, chatId) + QStringLiteral("/history");
}

QString ChatHistoryFiles::snapshotPath(const QString& chatId, const QString& snapshotId)
{
    return FileNameUtils::childPath(historyDirectory(chatId), snapshotId + QStringLiteral(".json"));
}

QString ChatHistoryFiles::saveChatHistory(const QString& chatId, const Json& messages, const QString& title)
{
    try {
        const QString dir = StoreFiles::ensureDir(historyDirectory(chatId));
        // Two topics archived within one millisecond must not overwrite each other.
        qint64 ms = Clock::nowMs();
        while (QFileInfo::exists(dir + QLatin1Char('/') + QString::number(ms) + QStringLiteral(".json"))) ++ms;
        const QString id = QString::number(ms);
        const Json list = messages.is_array() ? messages : Json::array();
        Json snap = Json::object();
        snap["id"] = ss(id);
        snap["chat_id"] = ss(chatId);
        snap["title"] = ss(title);
        snap["created_at"] = ss(StoreFiles::isoNow());
        snap["message_count"] = qint64(list.size());
        snap["messages"] = list;
        StoreFiles::writeJson(snapshotPath(chatId, id), snap);
        return id;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - saving chat history failed: " + errorText(e);
        throw;
    }
}

Json ChatHistoryFiles::getChatHistories(const QString& chatId)
{
    try {
        const QString dir = historyDirectory(chatId);
        if (!QFileInfo(dir).isDir()) return Json::array();
        std::vector<StoreFiles::Dated> entries;
        for (const QString& name : StoreFiles::fileNames(dir, {QStringLiteral(".json")})) {
            const QString path = dir + QLatin1Char('/') + name;
            try {
                Json j = StoreFiles::readJson(path);
                if (!j.is_object()) throw StoreFiles::Unreadable(QStringLiteral("not a JSON object"));
                const QDateTime at = StoreFiles::parseIso(jsonString(j, "created_at"));
                if (!at.isValid()) throw KivelError(QStringLiteral("created_at is not a date-time"));
                entries.push_back({at, std::move(j)});
            } catch (const StoreFiles::Unreadable& e) {
                qWarning().noquote() << "StorageService - cannot read chat history " + path + ": " + errorText(e);
                StoreFiles::setAside(path);
            } catch (const std::exception& e) {
                qWarning().noquote() << "StorageService - skipped chat history " + path + ": " + errorText(e);
            }
        }
        return StoreFiles::newestFirst(std::move(entries));
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading chat histories failed: " + errorText(e);
        return Json::array();
    }
}

std::optional<Json> ChatHistoryFiles::getChatHistory(const QString& chatId, const QString& snapshotId)
{
    try {
        const QString path = snapshotPath(chatId, snapshotId);
        if (!QFileInfo(path).isFile()) return std::nullopt;
        Json j = StoreFiles::readJson(path);
        if (!j.is_object()) throw KivelError(QStringLiteral("not a JSON object"));
        return j;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading chat history failed: " + errorText(e);
        return std::nullopt;
    }
}

void ChatHistoryFiles::updateChatHistoryTitle(const QString& chatId, const QString& snapshotId, const QString& title)
{
    try {
        const QString path = snapshotPath(chatId, snapshotId);
        if (!QFileInfo(path).isFile()) throw KivelError(tx("History record not found", "历史记录不存在"));
        Json j = StoreFiles::readJson(path);
        if (!j.is_object()) throw KivelError(tx("History record not found", "历史记录不存在"));
        j["title"] = ss(title);
        StoreFiles::writeJson(path, j);
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - renaming chat history failed: " + errorText(e);
        throw;
    }
}

void ChatHistoryFiles::deleteChatHistory(const QString& chatId, const QString& snapshotId)
{
    try {
        StoreFiles::removeFile(snapshotPath(chatId, snapshotId));
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - deleting chat history failed: " + errorText(e);
        throw;
    }
}

void ChatHistoryFiles::clearAllChatHistories(const QString& chatId)
{
    try {
        const QString dir = historyDirectory(chatId);
        if (!QFileInfo(dir).isDir()) return;
        for (const QString& name : StoreFiles::fileNames(dir, {QStringLiteral(".json")})) {
            try {
                StoreFiles::removeFile(dir + QLatin1Char('/') + name);
            } catch (const std::exception& e) {
                qWarning().noquote() << "StorageService - could not delete chat history " + name + ": " + errorText(e);
            }
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - clearing chat histories failed: " + errorText(e);
        throw;
    }
}

Json ChatHistoryFiles::readSnapshotMessages(const QString& chatId, const QString& snapshotId)
{
    const QString path = snapshotPath(chatId, snapshotId);
    if (!QFileInfo(path).isFile()) throw KivelError(QStringLiteral("History file not found"));
    const Json j = StoreFiles::readJson(path);
    Json out = Json::array();
    if (j.is_object()) {
        auto it = j.find("messages");
        if (it != j.end() && it->is_array())
            for (const Json& m : *it)
                if (m.is_object()) out.push_back(m);
    }
    return out;
}
