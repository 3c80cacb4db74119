#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <optional>

// Archived topics of a chat: one snapshot file per topic in chats/<chat id>/history under
// the documents folder, named after the snapshot id (epoch milliseconds of saving).
class ChatHistoryFiles {
public:
    static QString historyDirectory(const QString& chatId); // not created; throws for an unsafe id

    // Writes {id, chat_id, title, created_at, message_count, messages}; returns the id.
    QString saveChatHistory(const QString& chatId, const Json& messages, const QString& title);
    Json getChatHistories(const QString& chatId); // newest first; unreadable ones skipped
    std::optional<Json> getChatHistory(const QString& chatId, const QString& snapshotId);
    void updateChatHistoryTitle(const QString& chatId, const QString& snapshotId, const QString& title);
    void deleteChatHistory(const QString& chatId, const QString& snapshotId);
    void clearAllChatHistories(const QString& chatId);
    // The snapshot's messages; throws "History file not found" when it is missing.
    Json readSnapshotMessages(const QString& chatId, const QString& snapshotId);

private:
    static QString snapshotPath(const QString& chatId, const QString& snapshotId);
};
