#pragma once
#include "core/common/Json.h"
#include "core/store/ChatListRow.h"

#include <QByteArray>
#include <QHash>

#include <optional>
#include <string>
#include <string_view>

// Reads the few keys a chat-list entry needs out of a stored chat record's JSON text without
// building the whole record: the list reads every row on each reload, and the records (with
// their role, mask and API copies and display keys) are large. Unread values are skipped at
// the speed of a scan.
//
// The result holds, each only when the record has it (not null): `title`, `created_at`,
// `updated_at`, `is_group_chat`, `is_pinned` as stored, and the copies `role`, `mask`, `api`
// and each element of `roles` reduced to their `id`, `name` and `avatar` (the whole copies are
// in the record itself). None when the text is not a JSON object.
class ChatSummaryReader {
public:
    std::optional<Json> read(std::string_view recordJson);
    // The list values of `row` from the record: `title` and `updated_at` when the record has
    // them (not null; a value that is not a text leaves none / an unreadable time), the pin and
    // group flags, the avatar of the `role` copy and, for a group chat, the non-null avatars of
    // its `roles`. What the record lacks stays as the caller set it. False when the text is not
    // a JSON object (`row` is then left as it was). `hasTime`, when given, tells whether the
    // record has an `updated_at` (not null), so the caller reads its own only when it must.
    bool readRow(std::string_view recordJson, ChatListRow& row, bool* hasTime = nullptr);

private:
    QString shared(std::string_view text);

    std::string buffer_; // the text with the padding the scanner needs, reused row after row
    // Texts that many chats repeat (the role's avatar, a title named after the role), made
    // once for all the rows one reader reads; bounded, so distinct texts cost a look-up only.
    QHash<QByteArray, QString> shared_;
};
