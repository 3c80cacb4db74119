#pragma once
#include <QString>
#include <QStringList>
#include <optional>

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
