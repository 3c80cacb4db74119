#pragma once
#include "core/common/Json.h"
#include "core/store/ChatListRow.h"
#include "core/store/StorageService.h"

#include <QString>
#include <functional>
#include <vector>

// The process-wide cache of the chat list (one typed row per conversation, as the Chat tab
// draws it). Every change made through it reloads the rows and tells the listener (the Chat
// tab).
class ChatMetaManager {
public:
    using ChangeListener = std::function<void(const std::vector<ChatListRow>& rows)>;

    static ChatMetaManager& instance();

    void setOnChatsChanged(ChangeListener listener) { onChatsChanged_ = std::move(listener); }

    // The rows after a reload, newest updated_at first (the listener hears them too); a
    // failed read reaches the caller and leaves the cache as it was.
    const std::vector<ChatListRow>& refreshChatRows();
    const std::vector<ChatListRow>& cachedChatRows() const { return rows_; }
    // The whole summaries (ChatSummary) read afresh, pinned chats (is_pinned exactly true)
    // first, then the newest updated_at; the cache and the listener are left alone.
    Json getSortedChatRecords();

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
    void loadChatRows();
    void loadChatRecords();

    StorageService storage_;
    std::vector<ChatListRow> rows_;
    ChangeListener onChatsChanged_;
};
