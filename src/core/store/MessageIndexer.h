#pragma once
#include "core/common/Json.h"

#include <QString>
#include <functional>
#include <memory>

// The full-text index of chat messages that persistent memory searches. The memory
// subsystem registers its implementation at start-up; while none is registered the
// message manager keeps no index. Implementations log their own failures where the
// operation is documented not to raise.
class MessageIndexer {
public:
    using Progress = std::function<void(int done, int total, const QString& text)>;

    virtual ~MessageIndexer() = default;

    virtual void addMessageToIndex(const QString& chatId, const QString& messageId, const QString& role,
                                   const QString& content, const QString& timestamp) = 0;
    virtual void updateMessageInIndex(const QString& chatId, const QString& messageId, const QString& content,
                                      bool updateFts = true) = 0;
    virtual void deleteMessageFromIndex(const QString& chatId, const QString& messageId) = 0;
    virtual void clearChatIndex(const QString& chatId) = 0;
    // Rows of the chat whose message id, read as an integer, is greater than `messageId`.
    virtual void deleteChatIndexSince(const QString& chatId, const QString& messageId) = 0;
    // Up to `limit` rows, best first, each with message_id, role, content, timestamp.
    virtual Json searchMessages(const QString& chatId, const QString& query, int limit) = 0;
    virtual qint64 getChatIndexCount(const QString& chatId) = 0;
    virtual void rebuildChatIndexWithProgress(const QString& chatId, const Json& messages, const Progress& onProgress) = 0;

    static std::shared_ptr<MessageIndexer> instance();
    static void setInstance(std::shared_ptr<MessageIndexer> indexer);
};
