// The keyboard on the Chat tab and the pages it opens: Tab goes round each in the order of the
// screen, and coming back from a chat the keyboard goes on from that chat's row.
#include "ChatListFixture.h"
#include "support/TabWalk.h"
#include "ui/shell/AppTheme.h"
#include "support/UiTestHelpers.h"

#include "core/memory/MemoryService.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/framework/FocusCycle.h"

#include <QPlainTextEdit>

namespace {
struct FocusFixture : ChatListFixture {
    MemoryService memory;
    StorageService storage;
};

struct TabPage {
    const char* name;
    // Opens the page and returns what Tab goes round (the page with its back bar).
    std::function<QWidget*(FocusFixture&)> open;
};

const TabPage kTabPages[] = {
    {"chat list",
     [](FocusFixture& f) -> QWidget* {
         ChatListFixture::storeChat("one", "One", "2024-01-01T00:00:00.000");
         f.start();
         StorageService().setCloudChatSyncEnabled(true);
         ChatListFixture::page()->refreshChatList();
         QCoreApplication::processEvents();
         return MyHomePage::current();
     }},
    {"new conversation",
     [](FocusFixture& f) -> QWidget* {
         f.start();
         auto t = ChatRecordDialog::open(ChatListFixture::page(), [](const Json&) {});
         Q_UNUSED(t);
         auto* d = f.top<ChatRecordDialog>();
         EXPECT_TRUE(waitUntil([d] { return d && d->model().loaded(); }));
         return d ? d->parentWidget() : nullptr;
     }},
    {"chat management",
     [](FocusFixture& f) -> QWidget* {
         f.start();
         const Json record = Json::parse(R"({"id":"c1","title":"Chat","role":{"id":"r1","name":"Alice"},"api":{"id":"a1"}})");
         auto t = f.nav()->push([&f, record] { return new ChatManagementPage(record, &f.storage, &f.memory, {}, {}); });
         Q_UNUSED(t);
         auto* p = f.top<ChatManagementPage>();
         EXPECT_TRUE(waitUntil([p] { return p && p->model().loaded(); }));
         return p ? p->parentWidget() : nullptr;
     }},
};
}

// Tab goes round the page in the order its controls stand on the screen (the role and API
// chips and their buttons where they are shown, the cloud import before Search and New),
// reaching every shown control, and Shift+Tab goes the same way back.
TEST_F(FocusFixture, TabGoesRoundTheChatPagesInTheOrderOfTheScreen)
{
    for (const TabPage& p : kTabPages) {
        SCOPED_TRACE(p.name);
        QWidget* root = p.open(*this);
        ASSERT_TRUE(root);
        QApplication::setActiveWindow(app.get());
        ToastUtils::clearSnackBars();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QWidget* first = FocusCycle::stops(root).value(0);
        ASSERT_TRUE(first);
        first->setFocus(Qt::TabFocusReason);
        const QList<QWidget*> forward = checkTabCycle(root);
        const QStringList unframed = unframedStops(forward, AppTheme::color(AppTheme::scheme().primary));
        EXPECT_TRUE(unframed.isEmpty()) << "no whole focus frame on " << unframed.join(", ").toStdString();
        app.reset();
    }
}

// Back from a chat the list has the focus with that chat's row current, so Enter opens it
// again and the arrows go on from it.
TEST_F(FocusFixture, BackFromAChatTheRowOfThatChatIsCurrent)
{
    storeChat("two", "Two", "2024-01-02T00:00:00.000", true, Json{{"role", {{"id", "r2"}, {"name", "Bob"}}}});
    auto* screen = openAliceChatScreen();
    ASSERT_NE(screen, nullptr);
    QApplication::setActiveWindow(app.get());
    ChatListView* view = page()->view();
    ASSERT_EQ(page()->model()->rowOfId("one"), 1) << "the chat opened is not the first row";
    nav()->pop();
    ASSERT_TRUE(waitUntil([this] { return top<ChatDetailPage>() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(view->currentIndex().row(), page()->model()->rowOfId("one"));
    EXPECT_EQ(FocusRing::current(), view) << "the list shows that it has the focus";
}
