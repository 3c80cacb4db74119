/*
 * Registers four factories with ChatDetailPage, keyed by action name; each builds a new page
 * widget for the screen passed to it. They capture nothing and fetch their data when they run, so
 * a page starts from the state at the moment it is opened.
 */
#include "ui/sidepages/ChatSidePages.h"

#include "core/chat/ChatRecord.h"
#include "core/sidepages/ChatContextDebug.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/sidepages/ChatSearchPage.h"
#include "ui/sidepages/ContextDebugDialog.h"
#include "ui/sidepages/MemoryManagementPage.h"
#include "ui/sidepages/ScreenshotPreviewPage.h"
#include "core/chatview/SidePageArgs.h"
#include "core/store/MessageManager.h"

namespace ChatSidePages {
void install()
{
    ChatDetailPage::setSidePage(QStringLiteral("debug"), [](ChatDetailPage&) -> QWidget* {
        return new ContextDebugDialog(ChatContextDebug::lastContextMessages(), true);
    });
    ChatDetailPage::setSidePage(QStringLiteral("memory"),
                                [](ChatDetailPage& screen) -> QWidget* { return new MemoryManagementPage(screen.chatId()); });
    ChatDetailPage::setSidePage(QStringLiteral("share"), [](ChatDetailPage& screen) -> QWidget* {
        return new ScreenshotPreviewPage(ScreenshotArgs::fromChatRecord(screen.chatRecord(), MessageManager::globalPageSize()));
    });
    ChatDetailPage::setSidePage(QStringLiteral("search"), [](ChatDetailPage& screen) -> QWidget* {
        const Json& record = screen.chatRecord();
        const ChatRecord r(record);
        QString role = jsonString(r.role(), "name");
        // An empty name gives way to a fixed one, so the search page gets a label for both
        // speakers.
        if (role.isEmpty()) role = QStringLiteral("Assistant");
        QString user = jsonString(r.mask(), "name");
        if (user.isEmpty()) user = QStringLiteral("User");
        std::optional<double> fontSize;
        // Only a JSON number counts: 18 is passed on as 18.0, while a missing key or the string
        // "18" leaves the size unset.
        if (auto it = record.find("font_size"); it != record.end() && it->is_number()) fontSize = it->get<double>();
        return new ChatSearchPage(screen.chatId(), role, user, fontSize, record);
    });
}
}
