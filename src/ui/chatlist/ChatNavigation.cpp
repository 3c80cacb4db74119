#include "ui/chatlist/ChatNavigation.h"

#include "core/chat/ChatRecord.h"
#include "core/l10n/Tx.h"
#include "core/store/ChatMetaManager.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/PlaceholderPage.h"

QCoro::Task<QVariant> ChatNavigation::openChat(Navigator* nav, QString chatId)
{
    Json record = ChatMetaManager::instance().getLatestChatRecord(chatId);
    auto t = openChatRecord(nav, std::move(record));
    co_return co_await std::move(t);
}

QCoro::Task<QVariant> ChatNavigation::openChatRecord(Navigator* nav, Json record)
{
    if (!nav) co_return QVariant();
    const ChatRecord r(record);
    const QString title = r.title(ChatReader::ChatList);
    // TEMPORARY: the chat screen and the group chat room replace these two placeholders.
    if (r.isGroupChat()) {
        auto t = nav->push([title] { return new PlaceholderPage([title] { return tx("Group chat", "群聊") + QStringLiteral(" · ") + title; }); });
        co_return co_await std::move(t);
    }
    auto t = nav->push([title] { return new PlaceholderPage([title] { return title; }); });
    co_return co_await std::move(t);
}

QCoro::Task<QVariant> ChatNavigation::openGroupChatSettings(Navigator* nav, Json record)
{
    if (!nav) co_return QVariant();
    const QString title = ChatRecord(record).title(ChatReader::ChatList);
    // TEMPORARY: the group chat room (opened with its settings page) replaces this placeholder.
    auto t = nav->push([title] {
        return new PlaceholderPage([title] { return tx("Group chat settings", "群聊设置") + QStringLiteral(" · ") + title; });
    });
    co_return co_await std::move(t);
}
