/*
 * Carries out small actions on a conversation straight against the stores, without opening it.
 * Building the copied text only reads its arguments, and the check for older files only looks at a
 * folder. The two actions that change a chat read its record afresh, alter a few fields, take the
 * message list off and write the record back through the chat metadata manager. Messages
 * themselves are changed only through the message manager.
 */
#include "core/chat/ChatListActions.h"

#include "core/chat/ChatRecord.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/l10n/Tx.h"
#include "core/common/AppPaths.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <QDir>
#include <QScopeGuard>

namespace {
// A role outside the three known ones is shown as stored, so an unfamiliar message still gets a
// header.
QString labelOf(const QString& role)
{
    if (role == QLatin1String("user")) return tx("User", "用户");
    if (role == QLatin1String("assistant")) return tx("AI assistant", "AI助手");
    if (role == QLatin1String("system")) return tx("System", "系统");
    return role;
}
} // namespace

// The title is joined on rather than passed through arg(), so a "%1" inside it stays as it is.
// When `messages` is no array, the count is 0 and only the header and the closing line remain.
QString ChatListActions::copyText(const QString& title, const Json& messages, const QDateTime& now)
{
    const int count = messages.is_array() ? int(messages.size()) : 0;
    QString out;
    out += QStringLiteral("=== ") + title + QStringLiteral(" ===\n");
    out += tx("Last %1 chat messages:\n", "最后%1条聊天记录：\n").arg(count);
    out += QLatin1Char('\n');
    if (messages.is_array()) {
        for (const Json& m : messages) {
            const QString label = labelOf(jsonString(m, "role"));
            const auto when = TimeStamp::parse(jsonString(m, "timestamp"));
            if (when) {
                const QDate d = when->date();
                const QTime t = when->time();
                // Each part but the year is padded to two digits: 5 March 2024, 7:09 gives
                // "[2024-03-05 07:09] ".
                out += QStringLiteral("[%1-%2-%3 %4:%5] ")
                           .arg(d.year())
                           .arg(d.month(), 2, 10, QLatin1Char('0'))
                           .arg(d.day(), 2, 10, QLatin1Char('0'))
                           .arg(t.hour(), 2, 10, QLatin1Char('0'))
                           .arg(t.minute(), 2, 10, QLatin1Char('0'));
            }
            out += label + tx(":\n", "：\n");
            out += ThinkTagFilter::filter(jsonString(m, "content")) + QLatin1Char('\n');
            out += QLatin1Char('\n');
        }
    }
    out += tx("--- Copied at ", "--- 复制于 ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" ---\n");
    return out;
}

bool ChatListActions::oldChatFilesExist()
{
    try {
        const QDir dir(AppPaths::documentsDir() + QStringLiteral("/chats"));
        if (!dir.exists()) return false;
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (name.endsWith(QLatin1String(".json"))) return true;
    } catch (const std::exception& e) {
        qWarning() << "Chat list - checking old chat files failed:" << e.what();
    }
    return false;
}

void ChatListActions::togglePin(const QString& chatId)
{
    auto& mgr = ChatMetaManager::instance();
    ChatRecord record(mgr.getChatRecord(chatId));
    record.setBool(ChatRecord::kIsPinned, !record.isPinned());
    record.remove(ChatRecord::kMessages);
    mgr.updateChatRecord(record.json());
}

ChatListActions::DeleteLastResult ChatListActions::deleteLastMessage(const QString& chatId)
{
    StorageService storage;
    // Both early returns come before any change, so noMessage and noId leave the chat as it was.
    const Json last = storage.getChatMessagesPaginated(chatId, 1);
    if (!last.is_array() || last.empty()) return DeleteLastResult::noMessage;
    const QString id = jsonString(last.back(), "id");
    if (id.isEmpty()) return DeleteLastResult::noId;
    auto& mgr = ChatMetaManager::instance();
    ChatRecord record(mgr.getChatRecord(chatId));
    {
        auto messages = MessageManager::obtain(chatId);
        // Releases the manager when the block ends, also when a call in it throws, and so before
        // the record is written below.
        const auto release = qScopeGuard([&] { MessageManager::releaseInstance(chatId); });
        // The index may hold the chat's rows although the chat no longer indexes new ones.
        const bool indexed = record.persistentMemoryEnabled() || jsonInt(messages->getPersistentMemoryStats(), "indexed_messages") > 0;
        // Has to come before the deletion, so that the deletion reaches the index too.
        if (indexed) messages->setPersistentMemoryEnabled();
        messages->deleteMessage(id);
    }
    // The record was read before the deletion; without its message list no outdated messages are
    // written back with it.
    record.remove(ChatRecord::kMessages);
    record.setText(ChatRecord::kUpdatedAt, TimeStamp::now());
    mgr.updateChatRecord(record.json());
    return DeleteLastResult::deleted;
}
