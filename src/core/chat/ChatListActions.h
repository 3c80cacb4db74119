#pragma once
#include "core/common/Json.h"

#include <QDateTime>
#include <QString>

// The chat list's quick actions that do not need a screen: the text copied for the last
// messages of a conversation, the check for chats of the older per-chat file layout, pinning
// and deleting the last message.
class ChatListActions {
public:
    ChatListActions() = delete;

    // The copied text: a title line, the count, then each message (oldest first) as a header
    // "[yyyy-MM-dd HH:mm] label：" (only the label when its time does not read) and its content
    // without think blocks, and last the copy time. The texts are Chinese in both languages.
    static QString copyText(const QString& title, const Json& messages, const QDateTime& now);

    // Whether the `chats` folder holds any entry whose name ends in ".json"; false on failure.
    static bool oldChatFilesExist();

    // Flips `is_pinned` of the stored record and writes it back (which makes it the newest of
    // its group). Storage failures reach the caller.
    static void togglePin(const QString& chatId);

    enum class DeleteLastResult { deleted, noMessage, noId };
    // Deletes the newest live message through the chat's message manager (so the full-text
    // index drops it as well), then stamps the record as changed. Storage failures reach the
    // caller.
    static DeleteLastResult deleteLastMessage(const QString& chatId);
};
