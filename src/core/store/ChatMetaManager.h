#pragma once
#include "core/common/Json.h"
#include "core/store/StorageService.h"

#include <QString>
#include <functional>

// The process-wide cache of the chat list (one ChatSummary per conversation). Every change
// made through it reloads the list and tells the listener (the Chat tab).
class ChatMetaManager {
public:
    using ChangeListener = std::function<void(const Json& summaries)>;

    static ChatMetaManager& instance();

    void setOnChatsChanged(ChangeListener listener) { onChatsChanged_ = std::move(listener); }

    // Pinned chats (is_pinned exactly true) first, then the newest updated_at; a copy of the
    // reloaded list. The cached list keeps the database order.
    Json getSortedChatRecords();
    Json refreshChatRecords(); // the cached list after a reload
    const Json& cachedChatRecords() const { return cached_; }

    // Storage failures (KivelError with a localised message) reach the caller; the list is
    // then not reloaded.
    void addChatRecord(Json& record);
    void updateChatRecord(Json& record);
    void deleteChatRecord(const QString& chatId);

    Json getChatRecord(const QString& chatId);
    Json getLatestChatRecord(const QString& chatId);

    // The summaries in display order.
    static Json sortedForDisplay(const Json& summaries);

private:
    ChatMetaManager() = default;
    void loadChatRecords();

    StorageService storage_;
    Json cached_ = Json::array();
    ChangeListener onChatsChanged_;
};
