/*
 * Drives the whole chat screen against a local fake HTTP server and the chat store, and checks
 * messages, toasts, dialogs, drawn pixels and stored records. The fixture's open() stores a
 * record, builds a ChatDetailPage from the stored copy and waits until its engine is ready; a test
 * then acts through the input box, the page's actions or the engine. Replies arrive through the
 * event loop, so results are polled with waitUntil, and a task still running is kept and finished
 * with runTask. The drawing tests watch paint events through event filters and compare pixels.
 */
#include "ChatUiFixture.h"
#include "core/common/KivelError.h"
#include "core/chat/ChatEngine.h"
#include "core/chat/ChatTestSupport.h"
#include "core/chatview/ChatMessageListModel.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "ui/agent/ToolTestPage.h"
#include "ui/chat/ChatAppBar.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/EdgeFadeEffect.h"
#include "ui/livepage/LivePagePickerDialog.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/ChatStatusBar.h"
#include "ui/chat/GreetingPanel.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/shell/AppTheme.h"
#include "ui/sidepages/ChatSidePages.h"

#include <QCoro/QCoroTimer>
#include <QBackingStore>
#include <QBuffer>
#include "core/chatview/RemoteImageCache.h"
#include "support/FakeHttpServer.h"
#include "support/TabWalk.h"
#include <QComboBox>
#include <QToolButton>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <optional>

namespace {
using namespace chattest;

// Speech that keeps "playing" until it is stopped, so a second tap can stop it.
struct HeldSpeech : ChatSpeech {
    // Text and filter joined by "|", so one comparison checks both.
    QStringList spoken;
    int stops = 0;
    bool fail = false;
    std::shared_ptr<bool> playing = std::make_shared<bool>(false);
    // The request is recorded before anything else, so a failing call is seen too. Otherwise it
    // holds for at most 300 sleeps of 10 ms, about three seconds, which lets the coroutine end
    // even if nobody calls stop().
    QCoro::Task<void> speak(QString text, ApiConfig, Json, QString filter) override
    {
        spoken << text + "|" + filter;
        if (fail) throw KivelError("no voice");
        *playing = true;
        // The loop reads only this local copy of the shared pointer, so after a sleep it does not
        // depend on the speech object still being there.
        auto flag = playing;
        for (int i = 0; i < 300 && *flag; ++i) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_return;
    }
    // Only clears the flag. The speak() under way sees that after its current sleep and returns,
    // so it ends a little later than stop() does.
    QCoro::Task<void> stop() override
    {
        ++stops;
        *playing = false;
        co_return;
    }
};

// Adds a fake server and a clock for timestamps to the chat fixture. Googletest builds a new
// fixture for each test, so canned replies and the clock do not carry over.
struct PageTest : ChatUiFixture {
    FakeHttpServer server;
    int clock = 0;

    // Each call is one second later than the one before, starting at 08:00:01, so messages made in
    // sequence have distinct and rising timestamps.
    std::string stamp()
    {
        return ss(TimeStamp::format(QDateTime(QDate(2025, 1, 1), QTime(8, 0)).addSecs(++clock)));
    }
    // No id is set; a test that needs one reads it from the list's model with idAt().
    Json message(const char* role, const std::string& content) { return {{"role", role}, {"content", content}, {"timestamp", stamp()}}; }

    // Extra replaces whole top-level keys and merges nothing: a role passed with only a name loses
    // the default id "r1".
    Json record(const QString& id = "chat-1", Json extra = Json::object())
    {
        Json r{{"id", ss(id)}, {"title", "T"}, {"api", account(server)}, {"role", {{"name", "Aria"}, {"id", "r1"}}},
               {"mask", {{"name", "Sam"}}}, {"messages", Json::array()}};
        for (auto& [k, v] : extra.items()) r[k] = v;
        return r;
    }
    // The page gets what the store gives back, not the Json passed in. The pause after a step is
    // set to 0 even in services the caller supplies. The wait uses EXPECT_TRUE because
    // googletest's ASSERT macros cannot be used in a function that returns a value.
    ChatDetailPage* open(Json r, ChatEngineServices services = {})
    {
        ChatMetaManager::instance().addChatRecord(r);
        services.afterStepPauseMs = 0;
        auto* page = new ChatDetailPage(StorageService().getChatRecord(jsonString(r, "id")), services);
        show(page);
        EXPECT_TRUE(waitUntil([&] { return page->engine()->servicesReady(); }));
        QCoreApplication::processEvents();
        return page;
    }
    // Only rows that have a widget are looked at, after a forced layout has brought them up to
    // date; rows holding something other than a bubble drop out at the cast. Callers ask again on
    // each poll, as a reply adds rows and changes them.
    QList<ChatBubble*> bubbles(ChatDetailPage* p)
    {
        QList<ChatBubble*> out;
        ChatMessageListView* v = p->messageList()->view();
        v->relayoutNow();
        for (int r : v->rowsWithWidgets())
            if (auto* b = qobject_cast<ChatBubble*>(v->widgetForRow(r))) out << b;
        return out;
    }
};
}

TEST_F(PageTest, SendsAndShowsTheStreamedReply)
{
    server.reply("POST", "/v1/chat/completions", streamed({"Hello", " **there**", "\n<statusBar><HP>80</HP><Mood>❤️|calm</Mood></statusBar>"}, 20));
    ChatDetailPage* page = open(record());
    EXPECT_EQ(page->appBar()->pinnedButtonIds(), (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
    typeText(page->inputBox()->field(), "Hi Aria");
    pressKey(page->inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
    // The count alone would not do: a reply can already be in the list while its text is still
    // streaming, so the request must have ended too.
    ASSERT_TRUE(waitUntil([&] { return !page->engine()->isRequesting() && page->engine()->messages().size() == 2; }, 10000));
    // A pending bubble has no text view, so this is waited for before the lines below use it.
    ASSERT_TRUE(waitUntil([&] { return bubbles(page).size() == 2 && bubbles(page).last()->textView(); }));
    const QList<ChatBubble*> shown = bubbles(page);
    EXPECT_TRUE(shown[0]->params().isUser);
    EXPECT_EQ(shown[0]->textView()->content(), "Hi Aria");
    ASSERT_TRUE(waitUntil([&] { return bubbles(page).last()->textView()->content().startsWith("Hello **there**"); }));
    // The reply's status block shows in the status bar, not in the bubble, and the list keeps
    // its strip clear.
    ASSERT_TRUE(waitUntil([&] { return page->statusBarShown(); }));
    // A field shows as "name: value", but a value written as icon|text shows without its name:
    // Mood with "❤️|calm" becomes "❤️ calm".
    EXPECT_EQ(page->statusBar()->entryTexts(), (QStringList{"HP: 80", "❤️ calm"}));
    EXPECT_GE(page->messageList()->view()->bottomInset(), 30);
    EXPECT_TRUE(page->inputBox()->text().isEmpty());
}

TEST_F(PageTest, LeavingTakesASecondBackPress)
{
    server.reply("POST", "/v1/chat/completions", streamed({"slow"}, 600));
    ChatDetailPage* page = open(record());
    // The first press only arms the page and shows the toast; the second one is let through.
    EXPECT_FALSE(runTask(page->canLeave()));
    EXPECT_EQ(ToastUtils::currentText(), "Press again to exit chat");
    EXPECT_TRUE(page->popAttempted());
    EXPECT_TRUE(runTask(page->canLeave()));

    // While a reply streams nothing leaves, even after an armed press.
    page->inputBox()->setText("ping");
    // sendMessage() takes its text from the engine, so setting the input box alone would not be
    // enough.
    page->engine()->setInputText("ping");
    auto sending = page->engine()->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return page->engine()->isRequesting(); }));
    EXPECT_FALSE(runTask(page->canLeave()));
    EXPECT_EQ(ToastUtils::currentText(), "Processing request, please wait for completion before exiting");
    // Runs the reply to its end, so that no send is still working on the page when the test
    // returns.
    runTask(std::move(sending));
}

TEST_F(PageTest, ThePressAgainMessageEndsWithTheChatScreen)
{
    ChatDetailPage* page = open(record("chat-leave"));
    EXPECT_FALSE(runTask(page->canLeave()));
    ASSERT_EQ(ToastUtils::currentText(), "Press again to exit chat");
    nav->popRoute(page);
    // A widget passed to deleteLater() goes only when its DeferredDelete event is handled. Sending
    // those events here makes the page's end happen now, before the toast is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ToastUtils::isShowing()) << "the message outlived the screen it was about";

    // A message that took its place meanwhile is not the chat screen's to end.
    page = open(record("chat-leave-2"));
    EXPECT_FALSE(runTask(page->canLeave()));
    ToastUtils::showInfo("Saved");
    nav->popRoute(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ToastUtils::currentText(), "Saved");
}

TEST_F(PageTest, DraftSurvivesLeaving)
{
    ChatDetailPage* page = open(record("chat-draft"));
    typeText(page->inputBox()->field(), "half a thought");
    nav->popRoute(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The stored draft is read only after the chat's page is gone, since leaving is what has to
    // save it.
    ASSERT_TRUE(waitUntil([] { return ChatDetailPage::find("chat-draft") == nullptr; }));
    EXPECT_EQ(StorageService().getDraftMessage("chat-draft"), "half a thought");
    // Opening the chat again brings the draft back.
    auto* again = new ChatDetailPage(StorageService().getChatRecord("chat-draft"));
    show(again);
    // Polled, because the draft may reach the field only after the page has been shown.
    ASSERT_TRUE(waitUntil([&] { return again->inputBox()->text() == "half a thought"; }));
}

TEST_F(PageTest, DisplayRatioSplitsTheBody)
{
    struct Case {
        double ratio;
        double blankShare;
    };
    // The ratio is the percentage of the height given to the messages, and the rest stays blank
    // above them. With 600 pixels available, 30 leaves 420 blank.
    const Case cases[] = {{100.0, 0.0}, {30.0, 0.7}, {50.0, 0.5}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a chat id of its own, so one case never opens the record of another.
        ChatDetailPage* page = open(record(QStringLiteral("ratio-%1").arg(n++), {{"chat_display_ratio", c.ratio}}));
        // The available height is added up from the two parts, so the check holds whatever height
        // the bars take. The tolerance of one pixel covers rounding.
        const int avail = page->blankAreaHeight() + page->messageAreaRect().height();
        EXPECT_NEAR(page->blankAreaHeight(), avail * c.blankShare, 1.0) << c.ratio;
        EXPECT_EQ(page->messageAreaRect().top(), page->blankAreaHeight());
    }
}

TEST_F(PageTest, StatusBarFollowsTheSwitch)
{
    Json r = record("chat-status", {{"show_status_bar", false}});
    ChatMetaManager::instance().addChatRecord(r);
    // The message is appended by chat id, so the record is added first. The page below is opened
    // from the stored record, because r itself does not hold this message.
    StorageService().appendChatMessage("chat-status", message("assistant", "Hi<statusBar><HP>9</HP></statusBar>"));
    ChatDetailPage* page = open(StorageService().getChatRecord("chat-status"));
    // The status block is still read from the message while the bar is switched off; the switch
    // only decides whether it shows.
    EXPECT_FALSE(page->engine()->statusBarFields().empty());
    EXPECT_FALSE(page->statusBarShown());
    EXPECT_FALSE(page->statusBar()->isVisible());
    EXPECT_LT(page->messageList()->view()->bottomInset(), 30 + ChatDetailPage::kBottomFade); // no room kept for a bar

    // Shown, the pill has a strip of its own: no message scrolls under it, and it stays clear
    // of the input bar.
    Json shownRecord = record("chat-status-on", {{"show_status_bar", true}});
    ChatMetaManager::instance().addChatRecord(shownRecord);
    // Enough rows to overflow the list: with a short one no message could come near the pill, and
    // the checks below would say little.
    for (int i = 0; i < 12; ++i)
        StorageService().appendChatMessage("chat-status-on", message(i % 2 ? "assistant" : "user",
                                                                     "line " + std::to_string(i) + " of a conversation long enough to scroll"));
    StorageService().appendChatMessage("chat-status-on", message("assistant", "Hi<statusBar><HP>9</HP></statusBar>"));
    ChatDetailPage* on = open(StorageService().getChatRecord("chat-status-on"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(on->statusBarShown());
    ASSERT_TRUE(on->statusBar()->isVisible());
    // geometry() is relative to the parent widget, so these comparisons hold as long as the pill,
    // the list and the input box share one parent.
    const QRect pill = on->statusBar()->geometry();
    EXPECT_FALSE(pill.intersects(on->messageList()->geometry())) << "the pill lies over the messages";
    EXPECT_FALSE(pill.intersects(on->inputBox()->geometry())) << "the pill lies over the input bar";
    // An empty rectangle intersects nothing and would pass both checks above, so the pill must
    // have a real height.
    EXPECT_GE(pill.height(), 10);
}

TEST_F(PageTest, TheNewestRowIsDrawnAboveTheListsFadingEdge)
{
    // The list fades out at its bottom edge; what sits there at rest (the newest message, or
    // an empty chat's topics button) must be drawn whole, not faded into the background.
    struct Case {
        const char* id;
        bool archivedTopic;
        std::vector<Json> messages;
        const char* newest; // object name of the newest row's widget, or empty for a bubble
    };
    const std::vector<Case> cases = {
        {"fade-topics", true, {}, "topics"},
        {"fade-message", false, {message("user", "hi"), message("assistant", "hello")}, ""},
        {"fade-status", false, {message("user", "hi"), message("assistant", "hello<statusBar><HP>9</HP></statusBar>")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Json r = record(c.id);
        ChatMetaManager::instance().addChatRecord(r);
        for (const Json& m : c.messages) StorageService().appendChatMessage(c.id, m);
        // An archived topic in a chat without messages is the case where the topics button is the
        // newest row.
        if (c.archivedTopic) StorageService().saveChatHistory(c.id, Json::array({message("user", "old")}), "Old topic");
        ChatDetailPage* page = open(StorageService().getChatRecord(c.id));
        ChatMessageListView* v = page->messageList()->view();
        v->relayoutNow();
        QCoreApplication::processEvents();
        QWidget* lowest = nullptr;
        int lowestBottom = -1;
        QList<int> rows = v->rowsWithWidgets();
        // Sorted by row number, so that neighbours in this list are neighbours on screen for the
        // overlap check.
        std::sort(rows.begin(), rows.end());
        // bottom() is y + height - 1, so rows that just touch pass: a row at 0 with a height of 40
        // ends at 39, and the next may start at 40.
        for (int i = 1; i < rows.size(); ++i) // rows of a fixed height keep it: none spills over the next
            EXPECT_LE(v->widgetForRow(rows[i - 1])->geometry().bottom(), v->widgetForRow(rows[i])->y() - 1) << rows[i - 1];
        for (int row : rows) {
            QWidget* w = v->widgetForRow(row);
            // One past the row's last pixel, in the list's coordinates, so it can be compared with
            // the list's height. In a list 500 high the newest row must end at 500 - kBottomFade
            // or above.
            const int bottom = w->mapTo(page->messageList(), QPoint(0, w->height())).y();
            if (w->isVisible() && bottom > lowestBottom) lowest = w, lowestBottom = bottom;
        }
        ASSERT_NE(lowest, nullptr);
        if (*c.newest) EXPECT_NE(lowest->findChild<QWidget*>(c.newest), nullptr);
        else EXPECT_NE(qobject_cast<ChatBubble*>(lowest), nullptr);
        EXPECT_LE(lowestBottom, page->messageList()->height() - ChatDetailPage::kBottomFade);
    }
}

TEST_F(PageTest, GreetingPanelHeights)
{
    // The heights go in steps of 60: the single entry "a|||b" gives 120, two greetings give 180
    // further down, and three give 240. Six would come to 420 that way but stop at 300. The line
    // break in "three\nlines" adds nothing.
    EXPECT_EQ(GreetingPanel::panelHeight({"one", "two", "three\nlines"}), 240);
    EXPECT_EQ(GreetingPanel::panelHeight({"a", "b", "c", "d", "e", "f"}), 300);
    EXPECT_EQ(GreetingPanel::panelHeight({"a|||b"}), 120);
    Json r = record("chat-greet", {{"role_play_enabled", true},
                                   {"role", {{"name", "Aria"}, {"alternate_greetings", Json::array({"Hello!", "Hi\nthere"})}}}});
    ChatDetailPage* page = open(r);
    // Polled, because the panel need not have its full height as soon as the page is ready.
    ASSERT_TRUE(waitUntil([&] { return page->greetingPanel()->currentHeight() == 180; }, 3000));
    QList<QWidget*> chips = page->greetingPanel()->chips();
    ASSERT_EQ(chips.size(), 2);
    click(chips[0], QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return page->engine()->messages().size() == 1; }));
    EXPECT_EQ(jsonString(page->engine()->messages()[0], "content"), "Hello!");
    // Picking a greeting has put the first message into the chat, and the panel then folds away to
    // a height of 0.
    ASSERT_TRUE(waitUntil([&] { return page->greetingPanel()->currentHeight() == 0; }, 3000));
}

TEST_F(PageTest, RegenerateIsOfferedOnlyAfterAReply)
{
    Json r = record("chat-regen");
    ChatMetaManager::instance().addChatRecord(r);
    // StorageService objects work on one common store: what is saved through one can be read
    // through another, so making them on the spot is fine.
    StorageService store;
    store.appendChatMessage("chat-regen", message("user", "a"));
    store.appendChatMessage("chat-regen", message("assistant", "b"));
    store.appendChatMessage("chat-regen", message("user", "<Continue the Chat/>"));
    ChatDetailPage* page = open(store.getChatRecord("chat-regen"));
    // The last loaded message is the user's (a hidden continuation marker): no regenerate.
    EXPECT_FALSE(page->inputBox()->state().canRegenerate);
    EXPECT_FALSE(page->inputBox()->regenerateButton()->isEnabled());
    EXPECT_EQ(bubbles(page).size(), 2); // the marker is not shown
}

TEST_F(PageTest, PinsAndSwitchesAreStoredInTheRecord)
{
    ChatDetailPage* page = open(record("chat-pins"));
    page->togglePin("debug");
    EXPECT_TRUE(page->appBar()->pinnedButtonIds().contains("debug"));
    // Read back from the store rather than from the page, so a pin changed only in memory fails
    // here.
    Json stored = StorageService().getChatRecord("chat-pins");
    EXPECT_TRUE(jsonStringList(stored, "pinned_buttons").contains("debug"));
    // Unpinning and pinning again moves the id to the end of the stored list, yet the bar still
    // shows it first. The record keeps the order of pinning, the bar an order of its own.
    page->togglePin("feedback");
    page->togglePin("feedback");
    stored = StorageService().getChatRecord("chat-pins");
    EXPECT_EQ(jsonStringList(stored, "pinned_buttons").last(), "feedback");
    EXPECT_EQ(page->appBar()->pinnedButtonIds().first(), "feedback");

    page->toggleTopIcons();
    EXPECT_EQ(ToastUtils::currentText(), "Top Icons is Off");
    EXPECT_FALSE(page->showTopIcons());
    EXPECT_TRUE(page->appBar()->pinnedButtonIds().isEmpty());
    // The fallback value is the opposite of what is expected, here and for auto speech below, so a
    // key that was never written fails the check.
    EXPECT_FALSE(jsonBool(StorageService().getChatRecord("chat-pins"), "show_top_icons", true));

    page->toggleAutoSpeech();
    EXPECT_EQ(ToastUtils::currentText(), "Auto Speech is On");
    EXPECT_TRUE(page->engine()->autoSpeechEnabled());
    EXPECT_TRUE(jsonBool(StorageService().getChatRecord("chat-pins"), "auto_speech_enabled", false));
}

TEST_F(PageTest, AnEditedRecordKeepsTheScreensPins)
{
    ChatDetailPage* page = open(record("chat-edit"));
    page->togglePin("debug");
    Json edited = page->chatRecord();
    // Two keys are taken out of the edited record with different results: the pins are carried
    // over from the screen, while the mask counts as removed and must be gone from the page and
    // the store.
    edited.erase("pinned_buttons");
    edited.erase("mask");
    edited["title"] = "Renamed";
    edited["show_status_bar"] = false;
    page->adoptEditedRecord(edited);
    EXPECT_EQ(jsonString(page->chatRecord(), "title"), "Renamed");
    EXPECT_FALSE(page->chatRecord().contains("mask"));
    EXPECT_TRUE(jsonStringList(page->chatRecord(), "pinned_buttons").contains("debug"));
    // The engine has to take over the new switch as well, not just the record.
    EXPECT_FALSE(page->engine()->showStatusBar());
    const Json stored = StorageService().getChatRecord("chat-edit");
    EXPECT_EQ(jsonString(stored, "title"), "Renamed");
    EXPECT_FALSE(stored.contains("mask"));
}

TEST_F(PageTest, FeedbackOpensAMailMessage)
{
    ChatDetailPage* page = open(record("chat-fb", {{"role", {{"name", "Tom & Jerry"}, {"id", "r7"}}}}));
    // The call goes on only after the dialog is answered, so the task is kept here and finished
    // with runTask after the button is pressed.
    auto done = page->showFeedbackDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(dialog()->allText().contains("Feedback about role \"Tom & Jerry\""));
    // Index 2 is the entry that appears in the subject as "Suggestion improvement".
    dialog()->findChild<QComboBox*>("feedbackType")->setCurrentIndex(2);
    dialog()->press("Submit feedback");
    runTask(std::move(done));
    auto& urls = RecordingPlatform::urls();
    ASSERT_EQ(urls.opened.size(), 1);
    const QUrl mail = urls.opened[0];
    EXPECT_EQ(mail.scheme(), "mailto");
    // The query is taken fully encoded, so the "&" in "Tom & Jerry" is not mistaken for the
    // separator between subject and body. Each value is decoded only after the split.
    const QUrlQuery q(mail.query(QUrl::FullyEncoded));
    EXPECT_EQ(q.queryItemValue("subject", QUrl::FullyDecoded), "Kivel feedback: about role [Tom & Jerry] Suggestion improvement");
    // Nothing was typed into the dialog, and the body says so instead of leaving a gap.
    EXPECT_TRUE(q.queryItemValue("body", QUrl::FullyDecoded).contains("(Not provided)"));
    EXPECT_TRUE(q.queryItemValue("body", QUrl::FullyDecoded).contains("Role ID: r7"));

    // urls is a reference to the recorder itself, so from here on opening an address fails and
    // launch() has to report it.
    urls.openable = false;
    ChatDetailPage::launch("mailto:x@y.org", page);
    EXPECT_EQ(ToastUtils::currentText(), "Failed to open email client");
}

TEST_F(PageTest, ShareNeedsMessagesAndSidePagesOpen)
{
    ChatSidePages::install();
    ChatDetailPage* page = open(record("chat-share"));
    QStringList opened;
    // The signal is the record of what opened. The lambda holds a reference to the local list, so
    // the page must not emit it after this test has returned.
    QObject::connect(page, &ChatDetailPage::sidePageOpened, [&](const QString& id, QWidget*) { opened << id; });
    page->runAction("share");
    EXPECT_EQ(ToastUtils::currentText(), "Chat is empty, cannot screenshot");
    EXPECT_TRUE(opened.isEmpty());
    // The actions are run without waiting in between; the comparison below then checks that the
    // pages opened in the order they were asked for.
    for (const char* id : {"search", "memory", "debug"}) page->runAction(id);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened, (QStringList{"search", "memory", "debug"}));
    // The LivePage action opens the picker, a dialog over the screen.
    page->runAction("livepage");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LivePagePickerDialog*>(nav->topDialog()) != nullptr; }));
    nav->topDialog()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return nav->topDialog() == nullptr; }));
    // The picker does not come through sidePageOpened, so it is added by hand. That makes four
    // entries, and the next side page is the fifth.
    opened << "livepage";

    // The maker is registered for the class and not for one page, so it replaces the search page
    // for other chats as well. It is handed the page it is opened from, which is how the label
    // knows the chat id.
    ChatDetailPage::setSidePage("search", [](ChatDetailPage& s) { return new QLabel("search " + s.chatId()); });
    page->runAction("search");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 5; }));
    auto* label = qobject_cast<QLabel*>(nav->currentPage());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "search chat-share");
    // An id no feature gives opens nothing: a fault of the program, logged.
    ChatDetailPage::setSidePage("search", {});
    page->runAction("search");
    // That nothing opens cannot be waited for, so a few rounds of events give a wrong page its
    // chance to appear before the count is checked.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(opened.size(), 5);
    EXPECT_EQ(page->sidePage("search"), nullptr);

    // The tool test is the agent feature's own page, for this chat.
    page->runAction("tool_test");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 6; }));
    EXPECT_NE(qobject_cast<ToolTestPage*>(nav->currentPage()), nullptr);
}

TEST_F(PageTest, SpeakTogglesReadingAloud)
{
    // The test keeps a share of the speech object, so it can look at what was spoken and make it
    // fail while the engine uses it.
    auto speech = std::make_shared<HeldSpeech>();
    ChatEngineServices s;
    s.speech = speech;
    Json r = record("chat-speak", {{"role", {{"name", "Aria"}, {"speech_content_filter", "inside_quotes"},
                                             {"background", "rel://bg.png"}, {"talking_video", "rel://talk.mp4"}}}});
    ChatDetailPage* page = open(r, s);
    // Kept in a variable because the same message is needed twice; a second call to message()
    // would give it another timestamp.
    const Json m = message("assistant", "\"Hello\" she said");
    EXPECT_TRUE(page->backgroundLayers().isEmpty()); // not talking: no video shown, no picture layer
    // A QCoro task starts running at once, so the voice begins here. The task is kept, as it ends
    // only after the second call has stopped the voice.
    auto first = page->speak(m);
    ASSERT_TRUE(waitUntil([&] { return *speech->playing; }));
    EXPECT_TRUE(page->isTalking());
    EXPECT_EQ(page->backgroundLayers(), QStringList{"talking video"});
    // The page hands on the whole text with the role's filter and does not cut out the quoted part
    // itself.
    EXPECT_EQ(speech->spoken, QStringList{"\"Hello\" she said|inside_quotes"});
    // The same message again stops it.
    runTask(page->speak(m));
    EXPECT_EQ(speech->stops, 1);
    // The first call still has to notice the cleared flag; only when it has returned is the page
    // sure to have finished talking.
    runTask(std::move(first));
    EXPECT_FALSE(page->isTalking());

    // Now speak() throws before it plays. The error must end in a toast and must not leave the
    // page in its talking state.
    speech->fail = true;
    runTask(page->speak(message("assistant", "other")));
    EXPECT_EQ(ToastUtils::currentText(), "Speech synthesis failed: no voice");
    EXPECT_FALSE(page->isTalking());
}

TEST_F(PageTest, BackgroundLayers)
{
    struct Case {
        const char* name;
        Json role;
        QStringList layers;
    };
    // A standing video takes the place of the picture, and the key idle_video counts as a standing
    // video too. A talking video without a standing one leaves no layer while nobody talks, even
    // with a picture set.
    const std::vector<Case> cases = {
        {"no role", Json(), {}},
        {"picture", {{"background", "rel://bg.png"}}, {"role picture"}},
        {"standing video", {{"background", "rel://bg.png"}, {"standing_video", "rel://s.mp4"}}, {"standing video"}},
        {"older idle video", {{"idle_video", "rel://i.mp4"}}, {"standing video"}},
        {"talking video only", {{"background", "rel://bg.png"}, {"talking_video", "rel://t.mp4"}}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        Json r = record(QStringLiteral("bg-%1").arg(n++));
        // A null role means a record without the key at all, so the key is erased rather than set
        // to null.
        if (c.role.is_null()) r.erase("role");
        else r["role"] = c.role;
        ChatDetailPage* page = open(r);
        EXPECT_EQ(page->backgroundLayers(), c.layers) << c.name;
        // Only over the plain page does the list paint the page's colour itself.
        EXPECT_EQ(page->messageList()->view()->backdrop().isValid(), c.layers.isEmpty()) << c.name;
    }
}

namespace {
// The area of text the message bodies draw, paint event by paint event.
struct TextPaintArea : QObject {
    // Pixels asked to be painted since the test last set this to 0; overlapping paints count more
    // than once.
    qint64 area = 0;
    // Installed on the application, so it sees the events of all widgets and picks the message
    // bodies by class name. It adds up the rectangles of the region, not their bounding box, which
    // would count untouched text in between. Returning false lets the widget go on and paint.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && o->inherits("MarkdownBodyView"))
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) area += qint64(r.width()) * r.height();
        return false;
    }
};
}

TEST_F(PageTest, AGrowingReplyDrawsOnlyWhatIsNewAndLooksAsIfDrawnWhole)
{
    Json r = record();
    for (int i = 0; i < 6; ++i)
        r["messages"].push_back(message(i % 2 ? "assistant" : "user", "Earlier message " + std::to_string(i) + " with **bold** words"));
    r["messages"].push_back(message("assistant", "The reply starts."));
    ChatDetailPage* page = open(r);
    // A fixed size settles where the lines wrap and how large the view is, which the area limits
    // below are measured against.
    page->resize(400, 700);
    ChatMessageList* list = page->messageList();
    list->view()->relayoutNow();
    QCoreApplication::processEvents();
    // The test is about a list that paints its own ground, so it stops here if the record has
    // brought in a background layer.
    ASSERT_TRUE(list->view()->backdrop().isValid());
    const QString id = list->model()->idAt(list->model()->rowCount() - 1);
    QWidget* window = page->window();
    QWidget* viewport = list->view()->viewport();
    const QRect area(viewport->mapTo(window, QPoint()), viewport->size());
    // Copies the list's part out of the window's backing store, which holds what was really
    // painted; grab() would draw the widgets afresh and hide a stale area. The cast needs a
    // backing store that paints into a QImage, and the rectangle fits only while one logical pixel
    // is one image pixel.
    auto screen = [&] { return static_cast<QImage*>(window->backingStore()->paintDevice())->copy(area).convertToFormat(QImage::Format_RGB32); };
    // What is on screen against everything under the list drawn again, each widget by itself
    // (an update of the list alone leaves what its children drew), the fades too.
    auto differingFromWhole = [&] {
        // Must be copied before the repaint below, which overwrites the same backing store.
        const QImage shown = screen();
        for (QWidget* w : viewport->findChildren<QWidget*>()) w->update();
        viewport->repaint();
        const QImage whole = screen();
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) differing += shown.pixel(x, y) != whole.pixel(x, y);
        return differing;
    };
    const qint64 viewArea = qint64(viewport->width()) * viewport->height();
    TextPaintArea paints;
    qApp->installEventFilter(&paints);
    // Words that rewrap the open paragraph, new blocks of each kind, a reply taller than the view.
    QStringList steps = {" More words follow in the same paragraph, enough of them to wrap it onto a second line.",
                         "\n\n- a list item", "\n- another item with `code`", "\n\n| A | B |\n|---|---|\n| 1 | 2 |",
                         "\n\n> a quote 🌅", "\n\n```\nint x = 1;\n```"};
    // Three steps in each of eight rounds, so 24 follow the six above, and the reply grows well
    // past the view.
    for (int i = 0; i < 8; ++i) {
        steps << QStringLiteral("\n\nParagraph %1 of a reply that outgrows the screen.").arg(i);
        // Words on the open paragraph's last line, and then on a line of its own.
        steps << " More." << " And more words, until the paragraph wraps again.";
    }
    QString text = "The reply starts.";
    for (const QString& s : steps) {
        SCOPED_TRACE(s.toStdString());
        text += s;
        paints.area = 0;
        // The model gets the whole text so far, not the added piece.
        list->model()->setMessageContent(id, text);
        // Pushes the change through now, so that it is drawn in this step and not together with
        // the next one.
        list->model()->flushPendingChanges();
        QCoreApplication::processEvents();
        // Read before differingFromWhole() runs, because its full redraw goes through the same
        // filter and would be added to the area.
        const qint64 drawn = paints.area;
        EXPECT_EQ(differingFromWhole(), 0) << "pixels that drawing everything again changes";
        EXPECT_LT(drawn, viewArea / 2) << "text drawn again";
        // A step that drew nothing would satisfy the upper limit, so some text must have been
        // painted.
        EXPECT_GT(drawn, 0);
    }
    EXPECT_EQ(list->model()->textAt(list->model()->rowCount() - 1), text);
    // Scrolling moves the drawn rows too, back and forth, with text coming under both fades.
    for (const qreal by : {120.0, 45.0, 230.0, -90.0, -305.0}) {
        SCOPED_TRACE(by);
        paints.area = 0;
        // Unless the list's ends cut a step short, the offset stands 120, 165, 395, 305 and
        // finally 0 from where it began, so the last step returns to the start.
        list->view()->setOffset(list->view()->offset() + by);
        QCoreApplication::processEvents();
        const qint64 drawn = paints.area;
        EXPECT_EQ(differingFromWhole(), 0) << "pixels that drawing everything again changes";
        // The limit is the whole view here and not half of it, since a jump of 305 pixels brings
        // in many lines at once.
        EXPECT_LT(drawn, viewArea) << "text drawn again";
    }
    qApp->removeEventFilter(&paints);
}

// Counts the paint events a widget gets once `ready` holds.
struct PaintCounter : QObject {
    std::function<bool()> ready;
    int paints = 0;
    // The condition is asked at each paint, so paints from before the picture arrived do not
    // count. Returning false lets the event reach the widget.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && ready()) ++paints;
        return false;
    }
};

TEST_F(PageTest, ARemoteBackgroundIsDrawnWhenItsDownloadEnds)
{
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    FakeHttpServer pictures;
    FakeResponse answer{200, "image/png", png.toStdString()};
    answer.delayMs = 300; // still under way when the page first paints
    pictures.reply("GET", "/bg.png", answer);
    // The same address is the record's background and the key by which the cache is asked for the
    // picture's state.
    const QString address = pictures.url("/bg.png");

    ChatDetailPage* page = open(record("remote-bg", {{"role", {{"name", "Aria"}, {"background", ss(address)}}}}));
    PaintCounter counter;
    counter.ready = [&] { return RemoteImageCache::instance().state(address) == RemoteImageCache::State::ready; };
    page->installEventFilter(&counter);
    page->repaint();
    // A picture that was there already would prove nothing about drawing again, so the download
    // must still be under way after this first paint.
    ASSERT_EQ(RemoteImageCache::instance().state(address), RemoteImageCache::State::loading);
    // The page draws itself again once the picture is there, without anyone asking.
    EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; }, 5000));
    QImage shown(page->size(), QImage::Format_RGB32);
    // Without the DrawChildren flag the list and the bars are left out, so the middle pixel is the
    // page's own background and not a widget lying over it.
    page->render(&shown, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    page->removeEventFilter(&counter);
}

TEST_F(PageTest, OneLivePagePerChat)
{
    Json r = record("chat-once");
    ChatMetaManager::instance().addChatRecord(r);
    ChatDetailPage* first = ChatDetailPage::open(StorageService().getChatRecord("chat-once"), &window);
    ASSERT_NE(first, nullptr);
    // Asking for a chat that is already open hands back its page instead of building a second one.
    EXPECT_EQ(ChatDetailPage::open(StorageService().getChatRecord("chat-once"), &window), first);
    EXPECT_EQ(ChatDetailPage::find("chat-once"), first);
}

TEST_F(PageTest, OpenAndWaitResolvesWhenTheChatCloses)
{
    Json r = record("chat-show");
    ChatMetaManager::instance().addChatRecord(r);
    const int before = nav->depth();
    std::optional<QVariant> result;
    // The lambda captures nothing and gets what it needs as parameters, which the coroutine keeps
    // in its own frame. Captures would live in the temporary lambda, which is gone while the
    // coroutine still waits. The result is written through a pointer, so that variable must
    // outlive the task.
    auto t = [](Navigator* n, Json r, std::optional<QVariant>* out) -> QCoro::Task<void> {
        *out = co_await ChatDetailPage::openAndWait(n, std::move(r));
    }(nav, StorageService().getChatRecord("chat-show"), &result);
    ASSERT_TRUE(waitUntil([&] { return ChatDetailPage::find("chat-show") != nullptr; }));
    ChatDetailPage* page = ChatDetailPage::find("chat-show");
    EXPECT_EQ(nav->currentPage(), page);
    EXPECT_EQ(nav->depth(), before + 1);

    // The same chat again: no second page, and the call does not wait for the first one.
    std::optional<QVariant> again;
    auto t2 = [](Navigator* n, Json r, std::optional<QVariant>* out) -> QCoro::Task<void> {
        *out = co_await ChatDetailPage::openAndWait(n, std::move(r));
    }(nav, StorageService().getChatRecord("chat-show"), &again);
    // Checked without waiting: the task runs as soon as it is called, and for a chat already on
    // screen it gets its answer at once.
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(nav->depth(), before + 1);

    EXPECT_FALSE(result.has_value());
    // The value passed to popRoute is what the first call's co_await returns.
    nav->popRoute(page, QStringLiteral("done"));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->toString(), "done");
    EXPECT_TRUE(waitUntil([] { return ChatDetailPage::find("chat-show") == nullptr; }));
}

TEST_F(PageTest, TheRefreshQuestionIsAskedOnlyWhileAReplyIsAwaited)
{
    ChatDetailPage* page = open(record());
    EXPECT_FALSE(ChatDetailPage::anyRequesting());
    // This answer waits for the first question that comes: none may come before the reply is awaited.
    QString asked;
    // The question is modal and returns only when answered, so its answer is set up beforehand. It
    // goes unused in the first call and serves the one made while the reply is awaited; the
    // captured string must stay alive until then.
    onNextModal([&asked](QWidget* m) {
        asked = m->windowTitle();
        if (QAbstractButton* b = findButton(m, "Confirm")) b->click();
    });
    EXPECT_FALSE(ChatDetailPage::confirmRefreshIfRequesting(page));
    EXPECT_TRUE(asked.isEmpty()) << "nothing is asked while no reply is awaited";

    server.reply("POST", "/v1/chat/completions", streamed({"slow"}, 600));
    page->engine()->setInputText("ping");
    auto sending = page->engine()->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return page->engine()->isRequesting(); }));
    EXPECT_TRUE(ChatDetailPage::anyRequesting());
    EXPECT_TRUE(ChatDetailPage::confirmRefreshIfRequesting(page)) << "Confirm answers true";
    EXPECT_EQ(asked, "Refresh Chat?");
    // The first prepared answer has been used up by now, so another is set up for the next
    // question.
    clickInNextModal("Cancel");
    EXPECT_FALSE(ChatDetailPage::confirmRefreshIfRequesting(page)) << "Cancel answers false";
    const int rows = page->messageList()->model()->rowCount();
    ChatDetailPage::refreshActive();
    EXPECT_EQ(page->messageList()->model()->rowCount(), rows) << "a redraw keeps what is shown";
    // Runs the reply to its end; only then can anyRequesting() answer false again.
    runTask(std::move(sending));
    EXPECT_FALSE(ChatDetailPage::anyRequesting());
}

TEST_F(PageTest, MessagesFadeOutAtTheListsTopEdgeWhenTheWholePageIsDrawn)
{
    Json r = record();
    // Eight long messages overflow the list, so text lies under its top edge as well. With a short
    // chat that edge would be empty anyway and the first check would prove nothing.
    for (int i = 0; i < 8; ++i) r["messages"].push_back(message(i % 2 ? "assistant" : "user", std::string(400, 'W') + " " + std::to_string(i)));
    ChatDetailPage* page = open(r);
    page->resize(400, 700);
    page->messageList()->view()->relayoutNow();
    QCoreApplication::processEvents();
    ChatMessageList* list = page->messageList();
    QWidget* window = page->window();
    // Pixels of one row of the list that stand out from the page's own colour.
    auto standingOut = [&](int dy) {
        const QImage img = static_cast<QImage*>(window->backingStore()->paintDevice())->convertToFormat(QImage::Format_RGB32);
        const QPoint at = list->mapTo(window, QPoint(0, dy));
        const QRgb ground = AppTheme::color(AppTheme::scheme().surface).rgb();
        int n = 0;
        for (int x = 0; x < list->view()->viewport()->width(); ++x) {
            const QRgb p = img.pixel(at.x() + x, at.y());
            // The differences of the three channels are added up, and only a sum above 30 counts:
            // a pixel that is off by 10 in each channel does not. The comparison gives 0 or 1, so
            // n is a number of pixels.
            n += std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) + std::abs(qBlue(p) - qBlue(ground)) > 30;
        }
        return n;
    };
    // Two ways of repainting have to give the same edge: the whole page, and the list's viewport
    // by itself.
    for (QWidget* drawn : {static_cast<QWidget*>(page), list->view()->viewport()}) {
        SCOPED_TRACE(drawn->metaObject()->className());
        drawn->repaint();
        EXPECT_EQ(standingOut(0), 0) << "the edge is the page";
        EXPECT_GT(standingOut(120), 100) << "below the fade the bubbles show";
    }
}

// Tab from the input goes on through the bar's buttons (New topic, Regenerate and Send sit
// around the field) in the order the screen shows them, Shift+Tab goes back the same way, and
// Send pressed from the keyboard leaves the caret in the input, not on the Back button.
TEST_F(PageTest, TabGoesThroughTheScreenInItsOrderAndSendKeepsTheCaret)
{
    server.reply("POST", "/v1/chat/completions", streamed({"slow"}, 400));
    Json r = record("chat-tab");
    // Set so that the bar offers its New topic button, which is checked to be visible before the
    // walk.
    r["allow_new_topic"] = true;
    ChatMetaManager::instance().addChatRecord(r);
    StorageService store;
    store.appendChatMessage("chat-tab", message("user", "a"));
    // A reply has to come last, because Regenerate is disabled when the newest message is the
    // user's.
    store.appendChatMessage("chat-tab", message("assistant", "b"));
    ChatDetailPage* page = open(store.getChatRecord("chat-tab"));
    // Keyboard focus counts only in the active window; without this focusWidget() could stay null.
    QApplication::setActiveWindow(&window);
    ChatInputBox* bar = page->inputBox();
    // The box and the engine both get the text, so that Send is enabled and has something to send.
    bar->setText("Hi");
    page->engine()->setInputText("Hi");
    QCoreApplication::processEvents();
    // Tab passes over hidden and disabled buttons, so all three must be usable before the walk
    // means anything.
    ASSERT_TRUE(bar->newTopicButton()->isVisible() && bar->newTopicButton()->isEnabled());
    ASSERT_TRUE(bar->regenerateButton()->isVisible() && bar->regenerateButton()->isEnabled());
    ASSERT_TRUE(bar->sendButton()->isVisible() && bar->sendButton()->isEnabled());
    bar->field()->setFocus(Qt::TabFocusReason);

    const QList<QWidget*> forward = checkTabCycle(page);
    ASSERT_FALSE(forward.isEmpty());
    // The Back button belongs to the bar at the top, so finding it shows that the walk leaves the
    // input bar and takes in the rest of the screen.
    for (QWidget* w : {static_cast<QWidget*>(bar->newTopicButton()), static_cast<QWidget*>(bar->regenerateButton()),
                       static_cast<QWidget*>(bar->sendButton()), static_cast<QWidget*>(page->appBar()->backButton())})
        EXPECT_TRUE(forward.contains(w)) << focusaudit::describe(w).toStdString();

    bar->sendButton()->setFocus(Qt::TabFocusReason);
    pressKey(bar->sendButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return page->engine()->isRequesting(); }));
    EXPECT_FALSE(bar->sendButton()->isEnabled() && bar->sendButton()->isVisible());
    // Qt moves the focus on along the tab order when the focused button is hidden or disabled, as
    // happens to Send here. The caret stays in the field only if the screen puts it there.
    EXPECT_EQ(QApplication::focusWidget(), bar->field());
    // Waits for the reply to end, so that no request is still running when the test returns.
    ASSERT_TRUE(waitUntil([&] { return !page->engine()->isRequesting(); }, 10000));
}
