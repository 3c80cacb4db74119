#include "WebFixture.h"

#include "core/chat/ChatEngine.h"
#include "core/livepage/LivePageManager.h"
#include "core/livepage/LivePageTempFile.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/livepage/LivePageCardWidget.h"
#include "ui/livepage/LivePageFeature.h"
#include "ui/livepage/LivePagePickerDialog.h"
#include "ui/livepage/PinnedLivePageBar.h"
#include "ui/shell/AppTheme.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

namespace {
// Under Xvfb, `KIVEL_SCREENSHOT_DIR` keeps pictures of the steps for the documentation, in the
// application's own theme.
bool keepingPictures() { return !qEnvironmentVariableIsEmpty("KIVEL_SCREENSHOT_DIR"); }

void keepPicture(QWidget* window, const char* name)
{
    const QByteArray dir = qgetenv("KIVEL_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    waitUntil([] { return false; }, 400); // let the web view paint
    window->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name));
}

LivePageCardWidget* shownCard(ChatDetailPage* screen)
{
    ChatMessageListView* v = screen->messageList()->view();
    v->relayoutNow();
    for (int r : v->rowsWithWidgets())
        if (auto* b = qobject_cast<ChatBubble*>(v->widgetForRow(r)))
            if (auto* card = b->findChild<LivePageCardWidget*>()) return card;
    return nullptr;
}
}

// A reply's card opens the page with the tag's data; the picker pins the page, and the pinned
// bar opens it again with the data it last had in this chat.
TEST_F(WebFixture, FromAReplysCardToThePinnedBar)
{
    struct Uninstall {
        ~Uninstall()
        {
            LivePageFeature::uninstall();
            if (keepingPictures()) qApp->setStyleSheet(QString());
        }
    } uninstall;
    LivePageFeature::install();
    if (keepingPictures()) AppTheme::apply(AppTheme::seed());
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(LivePageManager::NewPage{
        QStringLiteral("Dice"), QStringLiteral("dice"),
        QStringLiteral("<body style='margin:0;font:16px sans-serif;color:#fff;background:#263238'><div style='padding:24px'>"
                       "<h2>🎲 Dice</h2><p id='roll'></p></div><script>document.getElementById('roll').textContent = "
                       "'You rolled ' + window.kivelLivePageData.roll;</script></body>"),
        QStringLiteral("🎲"), true, std::nullopt, QStringLiteral("{\"roll\":0}"), std::nullopt}));
    Json record{{"id", "chat-dice"}, {"title", "Dice night"}, {"role", {{"name", "Aria"}, {"id", "r1"}}}};
    ChatMetaManager::instance().addChatRecord(record);
    StorageService store;
    store.appendChatMessage("chat-dice", Json{{"role", "user"}, {"content", "Roll for me"}, {"timestamp", "2025-01-01T08:00:01.000"}});
    store.appendChatMessage("chat-dice", Json{{"role", "assistant"},
                                              {"content", "Here you go: <LivePage slug=\"dice\">{\"roll\": 6}</LivePage>"},
                                              {"timestamp", "2025-01-01T08:00:02.000"}});

    auto* screen = new ChatDetailPage(store.getChatRecord("chat-dice"), ChatEngineServices{});
    auto pushed = nav->push(screen);
    ASSERT_TRUE(waitUntil([&] { return screen->engine()->servicesReady() && shownCard(screen) != nullptr; }, 10000));
    LivePageCardWidget* card = shownCard(screen);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->nameLabel()->text(), "Dice");
    keepPicture(window.get(), "livepage-chat-1-card.png");

    bool settled = false;
    card->tap();
    auto* overlay = qobject_cast<LivePageOverlayDialog*>(nav->topRoute());
    ASSERT_TRUE(overlay);
    QObject::connect(overlay, &LivePageOverlayDialog::heightSettled, overlay, [&] { settled = true; });
    ASSERT_TRUE(waitUntil([&] { return settled; }, 30000));
    EXPECT_EQ(eval(overlay, "document.getElementById('roll').textContent").toString(), "You rolled 6");
    EXPECT_EQ(LivePageTempFile::loadFromTempFile("chat-dice", "dice"), (Json{{"roll", 6}}));
    keepPicture(window.get(), "livepage-chat-2-opened.png");
    overlay->closeDialog();

    // The picker pins the page; the bar appears above the input bar.
    screen->runAction(QStringLiteral("livepage"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LivePagePickerDialog*>(nav->topDialog()) != nullptr; }));
    auto* picker = qobject_cast<LivePagePickerDialog*>(nav->topDialog());
    ASSERT_EQ(picker->shownSlugs(), QStringList{"dice"});
    picker->toggleStar(0);
    keepPicture(window.get(), "livepage-chat-3-picker.png");
    picker->dismiss();
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() == nullptr; }));
    auto* bar = screen->findChild<PinnedLivePageBar*>();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->entries().size() == 1; }));
    EXPECT_EQ(store.getChatRecord("chat-dice")["livepage_pinned_slugs"], Json{"dice"});
    keepPicture(window.get(), "livepage-chat-4-pinned.png");

    // The bar opens the page with the data of the last tap, not the page's sample data.
    settled = false;
    bar->entries()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LivePageOverlayDialog*>(nav->topRoute()) != nullptr; }));
    overlay = qobject_cast<LivePageOverlayDialog*>(nav->topRoute());
    QObject::connect(overlay, &LivePageOverlayDialog::heightSettled, overlay, [&] { settled = true; });
    ASSERT_TRUE(waitUntil([&] { return settled; }, 30000));
    EXPECT_EQ(eval(overlay, "document.getElementById('roll').textContent").toString(), "You rolled 6");
    overlay->closeDialog();
}
