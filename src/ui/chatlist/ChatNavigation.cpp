#include "ui/chatlist/ChatNavigation.h"

#include "core/chat/ChatEngine.h"
#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/memory/MemoryService.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/ChatMetaManager.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/framework/Navigator.h"
#include "ui/group/ChatRoomPage.h"
#include "ui/shell/ToastUtils.h"

#include <QDebug>
#include <memory>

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
    if (r.isGroupChat()) {
        auto t = nav->push(new ChatRoomPage(std::move(record), false));
        co_return co_await std::move(t);
    }
    auto t = ChatDetailPage::openAndWait(nav, std::move(record));
    co_return co_await std::move(t);
}

QCoro::Task<QVariant> ChatNavigation::openGroupChatSettings(Navigator* nav, Json record)
{
    if (!nav) co_return QVariant();
    // The settings page works on the room's engine, so the room opens first, under it.
    auto t = nav->push(new ChatRoomPage(std::move(record), true));
    co_return co_await std::move(t);
}

void ChatNavigation::installChatScreenPages()
{
    // Closing the creator panel over a chat that waits for a reply offers to redraw the chat.
    FloatingPanelDialog::anyRequesting() = &ChatDetailPage::anyRequesting;
    FloatingPanelDialog::confirmRefreshIfRequesting() = &ChatDetailPage::confirmRefreshIfRequesting;
    FloatingPanelDialog::refreshActive() = &ChatDetailPage::refreshActive;
    ChatDetailPage::setSidePage(QStringLiteral("management"), &ChatNavigation::chatManagementPage);
    // The list's "Set or view topics" opens the same page on its Topic tab.
    ChatDetailPage::setSidePage(QStringLiteral("topics"), [](ChatDetailPage& screen) -> QWidget* {
        auto* page = static_cast<ChatManagementPage*>(chatManagementPage(screen));
        page->showTab(ChatManagementPage::Topic);
        return page;
    });
}

QWidget* ChatNavigation::chatManagementPage(ChatDetailPage& screen)
{
    QPointer<ChatDetailPage> self(&screen);
    auto onReset = [self] {
        if (self) AppErrorHandler::spawn(self->engine()->resetChat());
    };
    auto onSave = [self](const Json& edited) {
        if (!self) return;
        try {
            self->adoptEditedRecord(edited);
        } catch (const std::exception& e) {
            qWarning() << "Chat screen - storing the chat settings failed:" << e.what();
            ToastUtils::showError(::errorText(e));
        }
    };
    // The page's services live as long as the page.
    auto storage = std::make_shared<StorageService>();
    auto memory = std::make_shared<MemoryService>();
    auto* page = new ChatManagementPage(screen.chatRecord(), storage.get(), memory.get(), onReset, onSave);
    QObject::connect(page, &QObject::destroyed, [storage, memory] {});
    return page;
}
