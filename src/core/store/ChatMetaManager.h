#pragma once
#include "core/common/Json.h"
#include "core/store/ChatListRow.h"
#include "core/store/StorageService.h"

#include <QHash>
#include <QString>
#include <functional>
#include <vector>

// The process-wide cache of the chat list (one typed row per conversation, as the Chat tab
// draws it). A change made through it reads that chat's row alone and tells the row listener
// (the Chat tab), or, without one, the list listener with every row; a refresh reloads all.
// The listeners get the cache's own rows (shared, never changed), not copies.
class ChatMetaManager {
public:
    using ChangeListener = std::function<void(const ChatListRows& rows)>;
    // `row` is the chat's new row, null when the chat is gone.
    using RowListener = std::function<void(const QString& chatId, const ChatListRowRef& row)>;

    static ChatMetaManager& instance();

    void setOnChatsChanged(ChangeListener listener) { onChatsChanged_ = std::move(listener); }
    void setOnChatChanged(RowListener listener) { onChatChanged_ = std::move(listener); }

    // The rows after a reload, newest updated_at first (the listener hears them too); a
    // failed read reaches the caller and leaves the cache as it was.
    const ChatListRows& refreshChatRows();
    // The cache, read (and heard by the listener) when first asked for; empty while the
    // rows cannot be read.
    const ChatListRows& cachedChatRows();
    // The whole summaries (ChatSummary) read afresh, pinned chats (is_pinned exactly true)
    // first, then the newest updated_at; the cache and the listener are left alone.
    Json getSortedChatRecords();

    // Storage failures (KivelError with a localised message) reach the caller; the row is
    // then not read again.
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
    void reloadRow(const QString& chatId);

    StorageService storage_;
    // A change replaces its row in place (no row moves); the order is made again when the
    // whole list is next asked for.
    mutable ChatListRows rows_;
    bool rowsLoaded_ = false;
    mutable bool rowsSorted_ = true;
    ChangeListener onChatsChanged_;
    RowListener onChatChanged_;
};
