#pragma once
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// One conversation as the Chat tab draws it, read straight from its row: the few values the
// list shows, typed, with no JSON per chat (the list of a long history is read on every
// change, so it builds nothing it does not draw).
struct ChatListRow {
    QString id;
    std::optional<QString> title;       // none: the stored title is not a text
    QString updatedAt;                  // as stored (the record's, else the column's)
    std::optional<qint64> sortKey;      // none: the time does not read
    bool pinned = false;                // is_pinned is the boolean true
    bool group = false;                 // is_group_chat is the boolean true
    QString roleAvatar;                 // of the record's `role` copy ("" when none)
    QStringList stackAvatars;           // group chats: the non-null `avatar` of each role copy
    std::optional<QString> lastMessage; // the newest live message, none without one
    mutable std::optional<QString> preview; // the drawn line, made when first drawn
};

// A row once read is never changed (a change reads a new one), so the list cache and the
// Chat tab's model hold the same rows: a reload reads them once and copies none.
using ChatListRowRef = std::shared_ptr<const ChatListRow>;
using ChatListRows = std::vector<ChatListRowRef>;

// The rows, in their order, in one block that each of them keeps alive (one allocation for a
// whole list instead of one per row).
inline ChatListRows shareChatListRows(std::vector<ChatListRow> rows)
{
    const auto block = std::make_shared<const std::vector<ChatListRow>>(std::move(rows));
    ChatListRows out;
    out.reserve(block->size());
    for (const ChatListRow& r : *block) out.emplace_back(block, &r);
    return out;
}
