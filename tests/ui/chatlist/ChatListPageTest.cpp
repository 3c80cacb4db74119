/*
 * Drives the chat list in a running app and compares what the list shows, what the store holds and
 * what the user is told. Chats are mostly stored before start(); then a test acts through the
 * view's signals or the page's methods. Several of these methods are tasks that pause at a dialog
 * or a page: the test keeps the task, waits for the pause, answers it, and lets runTask carry the
 * task to its end. Changes written straight to the store are followed by a refresh or a return to
 * the list, while those made through ChatMetaManager arrive by its listener.
 */
#include "ChatListFixture.h"

#include "core/chat/ChatEngine.h"
#include "core/common/AppPaths.h"
#include "core/l10n/Tx.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StoreFiles.h"
#include "support/UiTestHelpers.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/chatlist/ChatNavigation.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "core/group/GroupChatEngine.h"
#include "ui/group/ChatRoomPage.h"
#include "ui/group/GroupChatSettingsPage.h"
#include "ui/widgets/ChoiceChip.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QPlainTextEdit>
#include <QToolButton>

TEST_F(ChatListFixture, PinnedFirstThenNewestAndFollowsEveryChange)
{
    storeChat("old", "Old", "2024-01-01T00:00:00.000");
    storeChat("new", "New", "2024-03-01T00:00:00.000");
    // The pinned chat has the oldest date, so only the pin can put it first; by date alone the
    // order would be new, old, pin.
    storeChat("pin", "Pinned", "2023-01-01T00:00:00.000", true);
    start();
    EXPECT_EQ(shown(), (QStringList{"pin", "new", "old"}));
    EXPECT_EQ(page()->body()->currentWidget(), page()->view());
    // A chat added anywhere reaches the list through the chat-list listener.
    Json r{{"id", "added"}, {"title", "Added"}, {"messages", Json::array()}};
    ChatMetaManager::instance().addChatRecord(r);
    // Checked without a wait: the listener has updated the model by the time the call returns. The
    // record has no date of its own and still stands ahead of the newest stored chat, behind the
    // pinned one.
    EXPECT_EQ(shown(), (QStringList{"pin", "added", "new", "old"}));
    // The star pins: the chat leads the pinned group.
    Q_EMIT page()->view()->pinRequested("old");
    // Two chats are pinned now, and the newer goes first: "old" is from 2024, "pin" from 2023.
    ASSERT_TRUE(waitUntil([this] { return shown().first() == "old"; }));
    EXPECT_TRUE(ChatRecord(StorageService().getChatRecord("old")).isPinned());
}

TEST_F(ChatListFixture, SearchAndEmptyTexts)
{
    start();
    EXPECT_EQ(page()->body()->currentIndex(), 3);
    EXPECT_EQ(page()->emptyLabel()->text(), "Click add chat");
    EXPECT_FALSE(page()->recoverButton()->isVisibleTo(page())) << "no old files";
    storeChat("1", "Alpha beta", "2024-01-01T00:00:00.000");
    storeChat("2", "Gamma", "2024-01-02T00:00:00.000");
    // Both chats went into the store behind the running list, so it has to load again before the
    // search can find them.
    page()->refreshChatList();
    page()->showSearch();
    EXPECT_FALSE(page()->searchButton()->isVisibleTo(page()));
    // The search drops the outer spaces and ignores case: "  AL " looks for "al", which is in
    // "Alpha beta" and not in "Gamma".
    page()->searchField()->setText("  AL ");
    EXPECT_EQ(shown(), QStringList{"1"});
    page()->searchField()->setText("zz");
    // There are chats, only none that match, so the text differs from the one for a list without
    // chats.
    EXPECT_EQ(page()->emptyLabel()->text(), "No matching chat");
    UiLanguage::setChinese(true);
    // Changing the language alone does not redraw the texts here; the bindings are rebuilt after
    // it, and the label must still know that a search is on.
    ViewBinding::rebuildAll();
    EXPECT_EQ(page()->emptyLabel()->text(), "没有找到匹配的对话");
    // The language is shared by the whole process, and other tests compare English texts.
    UiLanguage::setChinese(false);
    ViewBinding::rebuildAll();
    page()->hideSearch();
    EXPECT_EQ(page()->searchField()->text(), "");
    // Closing the search empties the field and with it the filter, so both chats are back, newest
    // first.
    EXPECT_EQ(shown(), (QStringList{"2", "1"}));
}

TEST_F(ChatListFixture, DeleteNeedsTheExactWordAndGoesToTheRecycleBin)
{
    storeChat("a", "A", "2024-01-01T00:00:00.000");
    storeChat("b", "B", "2024-01-02T00:00:00.000");
    start();
    // The swipe takes a row, not an id, so the row is looked up in the current order: "b" is newer
    // and stands in row 0, "a" in row 1.
    page()->view()->swipeToDelete(page()->model()->rowOfId("a"));
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    // One word with a capital and two with an outer space: the comparison neither ignores case nor
    // trims, unlike the search.
    for (const char* wrong : {"Delete", " delete", "delete "}) {
        dialog()->typeText(wrong);
        ASSERT_TRUE(dialog()->press("Delete"));
        ASSERT_NE(dialog(), nullptr) << "a wrong word keeps the dialog open: " << wrong;
        EXPECT_EQ(ToastUtils::currentText(), "The input confirmation word is incorrect");
    }
    // Three failed tries have removed nothing; the row goes only once the deletion is done.
    EXPECT_EQ(shown().size(), 2);
    dialog()->typeText("delete");
    ASSERT_TRUE(dialog()->press("Delete"));
    ASSERT_TRUE(waitUntil([this] { return shown() == QStringList{"b"}; }));
    EXPECT_FALSE(StorageService().getChatMetaData("a").has_value());
    // The chat has left the store but not the program: the bin holds exactly one entry, and it
    // names the chat.
    const Json bin = RecycleBinService::instance().getDeletedConversations();
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_TRUE(dumpJson(bin).contains(R"("a")"));
}

TEST_F(ChatListFixture, DeleteKeepsTheChatWhenTheRecycleBinCannotTakeIt)
{
    storeChat("a", "A", "2024-01-01T00:00:00.000");
    QFile blocker(AppPaths::documentsDir() + "/recycle_bin"); // a file where the bin's folder goes
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start();
    // Called directly instead of by a swipe, because the result of the task is needed below. It
    // stops at the confirmation dialog.
    auto task = page()->handleDeleteChat("a");
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    dialog()->typeText("delete");
    dialog()->press("Delete");
    // The word was right, so the false comes from the bin. The chat must reach the bin before it
    // may leave the store, or a failure here would lose it.
    EXPECT_FALSE(runTask(std::move(task)));
    EXPECT_TRUE(StorageService().getChatMetaData("a").has_value()) << "nothing deleted";
    EXPECT_EQ(shown(), QStringList{"a"});
    // Only the start of the message is compared, since the reason that follows it comes from the
    // failed file operation.
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Delete chat record failed")) << ToastUtils::currentText().toStdString();
}

TEST_F(ChatListFixture, CopyLastMessagesThenDeleteTheLast)
{
    storeChat("c", "Talk", "2024-01-01T00:00:00.000");
    StorageService s;
    s.appendChatMessage("c", Json{{"role", "user"}, {"content", "one"}, {"timestamp", "2024-01-01T10:00:00.000"}});
    // The thinking part makes the copied text differ from the stored one: the clipboard gets
    // "two", while the store keeps the whole content.
    s.appendChatMessage("c", Json{{"role", "assistant"}, {"content", "<think>x</think>two"}, {"timestamp", "2024-01-01T10:01:00.000"}});
    s.appendChatMessage("c", Json{{"role", "user"}, {"content", "three"}, {"timestamp", "2024-01-01T10:02:00.000"}});
    start();
    auto task = page()->copyLastMessagesToClipboard("c", "Talk");
    // The copy is complete before the question appears, so the clipboard can be read while the
    // dialog is still open.
    ASSERT_TRUE(waitUntil([this] { return dialog() && dialog()->objectName() == "deleteLastDialog"; }));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QString::fromUtf8("=== Talk ===\nLast 3 chat messages:\n")));
    // The bracket with a space stands once before each message and in none of the message texts,
    // so three hits mean three messages.
    EXPECT_EQ(copied.count(QStringLiteral("] ")), 3);
    EXPECT_TRUE(copied.contains(QString::fromUtf8("AI assistant:\ntwo\n")));
    EXPECT_EQ(ToastUtils::currentText(), QString::fromUtf8("Copied the latest chat messages (3) to the clipboard"));
    dialog()->press(QString::fromUtf8("Delete"));
    runTask(std::move(task));
    const Json left = s.getChatMessages("c");
    // Only the newest message, "three", is deleted, which leaves the assistant's reply as the last
    // one.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(jsonString(left.back(), "content"), "<think>x</think>two");
    EXPECT_EQ(ToastUtils::currentText(), QString::fromUtf8("The last message was deleted"));

    // A chat without messages says so and opens no question.
    storeChat("empty", "E", "2024-01-01T00:00:00.000");
    // No dialog has to be answered on this path, so the task can be run to its end at once.
    runTask(page()->copyLastMessagesToClipboard("empty", "E"));
    EXPECT_EQ(ToastUtils::currentText(), QString::fromUtf8("This conversation has no messages yet"));
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(ChatListFixture, SettingsSwipeOpensTheRightPage)
{
    // The chat carries an outdated name for role r1, whose configuration says Alice. The settings
    // page must show the configured name, not the copy in the chat.
    storeChat("one", "One", "2024-01-01T00:00:00.000", false, Json{{"role", {{"id", "r1"}, {"name", "Old name"}}}});
    storeChat("group", "Group", "2024-01-02T00:00:00.000", false, Json{{"is_group_chat", true}});
    start();
    page()->view()->swipeToSettings(page()->model()->rowOfId("one"));
    ASSERT_TRUE(waitUntil([this] { return top<ChatManagementPage>() != nullptr; }));
    EXPECT_EQ(shown().size(), 2) << "the item stays";
    auto* settings = top<ChatManagementPage>();
    // The page is on top before its data has arrived, so the selected role can be read only after
    // this wait.
    ASSERT_TRUE(waitUntil([settings] { return settings->model().loaded(); }));
    EXPECT_EQ(jsonString(settings->model().selectedRoleEntry(), "name"), "Alice") << "opened on the latest configurations";
    EXPECT_EQ(nav()->backBar(settings), nullptr) << "the page's own back control, no second one";
    settings->closeWithResult(QVariant());
    // The first settings page must be gone before the next swipe, or the list would be used
    // beneath an open page.
    ASSERT_TRUE(waitUntil([this] { return top<ChatManagementPage>() == nullptr; }));
    // A group chat's settings open over its room: leaving them shows the room.
    page()->view()->swipeToSettings(page()->model()->rowOfId("group"));
    ASSERT_TRUE(waitUntil([this] { return top<GroupChatSettingsPage>() != nullptr; }));
    // Two pages were opened by one swipe, the room and the settings over it; a single pop takes
    // away only the upper one.
    nav()->pop();
    ASSERT_TRUE(waitUntil([this] { return top<ChatRoomPage>() != nullptr; }));
    EXPECT_EQ(top<ChatRoomPage>()->engine()->chatId(), "group");
}

TEST_F(ChatListFixture, OpeningAChatShowsItsScreenAndTheListFollowsOnReturn)
{
    storeChat("one", "One", "2024-01-01T00:00:00.000", false, Json{{"role", {{"id", "r1"}, {"name", "Alice"}}}});
    storeChat("group", "Group", "2024-01-02T00:00:00.000", false, Json{{"is_group_chat", true}});
    start();
    Q_EMIT page()->view()->openRequested("one");
    ASSERT_TRUE(waitUntil([this] { return top<ChatDetailPage>() != nullptr; }));
    auto* screen = top<ChatDetailPage>();
    EXPECT_EQ(screen->chatId(), "one");
    // An open chat screen can be found by its chat id, and that is the same object as the page on
    // top.
    EXPECT_EQ(ChatDetailPage::find("one"), screen);
    // Opened again while it is open: no second screen for the chat.
    runTask(ChatNavigation::openChat(nav(), "one"));
    // The same pointer is expected, not just a page of the same type: a second screen for the chat
    // would also pass a check of the type.
    EXPECT_EQ(top<ChatDetailPage>(), screen);
    // Changed while the screen was open: the list shows it once back.
    Json r = StorageService().getChatRecord("one");
    r["title"] = "Renamed on the screen";
    // The messages are taken out before saving, so the write changes only the chat's descriptive
    // data.
    r.erase("messages");
    DbService().saveChatMetaDataFromRecord(r);
    nav()->pop();
    // The new title was written past the list, which learns of it by loading again on the return.
    ASSERT_TRUE(waitUntil([this] { return page()->model()->index(page()->model()->rowOfId("one")).data(ChatListModel::TitleRole)
                                              == "Renamed on the screen"; }));
    Q_EMIT page()->view()->openRequested("group");
    ASSERT_TRUE(waitUntil([this] { return top<ChatRoomPage>() != nullptr; }));
    EXPECT_EQ(top<ChatRoomPage>()->engine()->chatId(), "group");
    EXPECT_EQ(top<ChatRoomPage>()->titleText(), "Group");
    EXPECT_EQ(top<GroupChatSettingsPage>(), nullptr) << "opening a group chat shows the room, not its settings";
}

TEST_F(ChatListFixture, ResetFromTheListResetsTheConversation)
{
    // The role's greeting is what a reset conversation starts with again.
    const Json role = Json::parse(R"({"id":"r1","name":"Alice","first_message":"Hi {{user}}, I am {{char}}."})");
    storeChat("one", "One", "2024-01-01T00:00:00.000", false,
              Json{{"role", role}, {"mask", {{"id", "m1"}, {"name", "Me"}}}, {"role_play_enabled", true}});
    DbService db;
    db.appendChatMessage("one", Json{{"role", "user"}, {"content", "first"}, {"timestamp", "2024-01-01T00:00:01.000"}});
    db.appendChatMessage("one", Json{{"role", "assistant"}, {"content", "second"}, {"timestamp", "2024-01-01T00:00:02.000"}});
    start();
    runTask(page()->resetConversation("one"));
    const Json messages = StorageService().getChatMessages("one");
    // The two messages are replaced by the greeting alone, now the assistant's first message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["role"], "assistant");
    EXPECT_EQ(messages[0]["content"], "Hi Me, I am Alice.");
    // The list has to follow too: its preview still showed the old conversation before the reset.
    EXPECT_EQ(page()->model()->index(0).data(ChatListModel::PreviewRole).toString(), "Hi Me, I am Alice.");
    EXPECT_EQ(ChatEngine::find("one"), nullptr) << "the engine made for the reset is gone";

    // With the chat's screen open, its own engine resets it and the screen shows it.
    db.appendChatMessage("one", Json{{"role", "user"}, {"content", "third"}, {"timestamp", "2030-01-01T00:00:01.000"}});
    Q_EMIT page()->view()->openRequested("one");
    ASSERT_TRUE(waitUntil([this] { return top<ChatDetailPage>() != nullptr; }));
    ChatEngine* engine = top<ChatDetailPage>()->engine();
    // The two messages are the greeting left by the first reset and "third". Waiting for them
    // makes sure the engine has loaded before it is reset.
    ASSERT_TRUE(waitUntil([engine] { return engine->messages().size() == 2; }));
    runTask(page()->resetConversation("one"));
    EXPECT_EQ(StorageService().getChatMessages("one").size(), 1u);
    // This engine belongs to the open screen and was fetched before the reset. If the reset had
    // run on another engine, the store would hold one message but this one still two.
    EXPECT_EQ(engine->messages().size(), 1u);
    nav()->pop();
}

// What the user types after opening a chat lands in its input; Escape in the input still
// leaves the chat.
TEST_F(ChatListFixture, TheChatScreenOpensWithTheCaretInItsInput)
{
    auto* screen = openAliceChatScreen();
    ASSERT_NE(screen, nullptr);
    // Qt reports a focus widget only for the active window, so without this the wait below could
    // not succeed.
    QApplication::setActiveWindow(app.get());
    QCoreApplication::processEvents();
    QPlainTextEdit* field = screen->inputBox()->field();
    ASSERT_TRUE(waitUntil([field] { return QApplication::focusWidget() == field; }));
    // The text goes to whatever has the focus, not to the field by name, so it arrives only if the
    // caret really is there.
    typeText(QApplication::focusWidget(), "hello");
    EXPECT_EQ(screen->inputBox()->text(), "hello");
    screen->inputBox()->setText(QString());
    // The first Escape asks for a second, as the back button does.
    pressKey(QApplication::focusWidget(), Qt::Key_Escape);
    pressKey(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([this] { return top<ChatDetailPage>() == nullptr; })) << "Escape leaves the chat";
}

TEST_F(ChatListFixture, TheChatScreenOpensTheSettingsPageAndSaveTakesEffectThere)
{
    auto* screen = openAliceChatScreen();
    ASSERT_NE(screen, nullptr);
    screen->runAction("management");
    // Waits for the page and for its data, so that the title below is set on a model that is
    // already filled.
    ASSERT_TRUE(waitUntil([this] { return top<ChatManagementPage>() && top<ChatManagementPage>()->model().loaded(); }));
    auto* settings = top<ChatManagementPage>();
    EXPECT_EQ(settings->model().chatId(), "one");
    settings->model().title = QStringLiteral("Renamed");
    ASSERT_TRUE(settings->handleSubmit());
    // Saving closes the settings page, and the screen beneath must be the one from before, not a
    // new one made for the saved record.
    ASSERT_TRUE(waitUntil([this, screen] { return top<ChatDetailPage>() == screen; }));
    EXPECT_EQ(jsonString(screen->chatRecord(), "title"), "Renamed") << "the screen runs on the saved record";
    EXPECT_EQ(ChatRecord(StorageService().getChatRecord("one")).title(), "Renamed");
    // The entry is static and so outlives this screen; it is emptied here rather than left set for
    // later tests.
    ChatDetailPage::setSidePage("management", {});
    nav()->pop();
}

TEST_F(ChatListFixture, SetOrViewTopicsOpensTheSettingsOnTheTopicTabAndTheSettingsActionOnTheFirst)
{
    auto* screen = openAliceChatScreen();
    ASSERT_NE(screen, nullptr);
    // The topics button is offered only for a chat with histories, and this chat has none stored,
    // so the list is told directly.
    screen->messageList()->setHasChatHistories(true);
    QPushButton* topics = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // More than one button may carry this name, hidden ones included, so the search keeps one
        // that can be seen.
        for (QPushButton* b : screen->messageList()->findChildren<QPushButton*>("topics"))
            if (b->isVisibleTo(screen)) topics = b;
        return topics != nullptr;
    }));
    topics->click();
    ASSERT_TRUE(waitUntil([this] { return top<ChatManagementPage>() && top<ChatManagementPage>()->model().loaded(); }));
    EXPECT_EQ(top<ChatManagementPage>()->currentTab(), ChatManagementPage::Topic);
    // The page's own tab and the bar are checked apart, since the bar could show one tab while the
    // page shows another.
    EXPECT_EQ(top<ChatManagementPage>()->tabBar()->currentIndex(), int(ChatManagementPage::Topic));
    nav()->pop();
    ASSERT_TRUE(waitUntil([this, screen] { return top<ChatDetailPage>() == screen; }));
    // The second opening must start on the first tab: the tab asked for by the topics button holds
    // for that one opening.
    screen->runAction("management");
    ASSERT_TRUE(waitUntil([this] { return top<ChatManagementPage>() && top<ChatManagementPage>()->model().loaded(); }));
    EXPECT_EQ(top<ChatManagementPage>()->currentTab(), ChatManagementPage::Basic);
    ChatDetailPage::setSidePage("management", {});
    ChatDetailPage::setSidePage("topics", {});
    // Two pages are open at this point, the settings and the chat screen beneath them, hence two
    // pops.
    nav()->pop();
    nav()->pop();
}

TEST_F(ChatListFixture, SettingsSavedFromTheListAreStored)
{
    storeChat("one", "One", "2024-01-01T00:00:00.000");
    start();
    // This task lasts as long as the settings page is open, so it is kept and finished only after
    // the page has been submitted.
    auto open = page()->openSettings("one");
    ASSERT_TRUE(waitUntil([this] { return top<ChatManagementPage>() && top<ChatManagementPage>()->model().loaded(); }));
    auto* settings = top<ChatManagementPage>();
    settings->model().title = QStringLiteral("Renamed");
    ASSERT_TRUE(settings->handleSubmit());
    runTask(std::move(open));
    EXPECT_EQ(ChatRecord(StorageService().getChatRecord("one")).title(), "Renamed");
    // Read without a wait: by the end of the task the list must already show the new title, not
    // only the store.
    EXPECT_EQ(page()->model()->index(0).data(ChatListModel::TitleRole).toString(), "Renamed");
}

TEST_F(ChatListFixture, RecoverOldChats)
{
    // Old chats lie in this folder as one JSON file each, with the messages inside the record. The
    // file has to be there before start(), where the recover button is decided.
    const QString dir = AppPaths::documentsDir() + "/chats";
    QDir().mkpath(dir);
    StoreFiles::writeJson(dir + "/legacy.json",
                          Json::parse(R"({"id":"legacy","title":"From the old days","messages":[{"role":"user","content":"hi",
                              "timestamp":"2023-01-01T00:00:00.000"}]})"),
                          false);
    start();
    EXPECT_TRUE(page()->recoverButton()->isVisibleTo(page())) << "old files exist";
    runTask(page()->recoverOldChats());
    EXPECT_EQ(ToastUtils::currentText(), "Successfully recovered 1 chat records");
    ASSERT_TRUE(waitUntil([this] { return shown() == QStringList{"legacy"}; }));
    // The file stays where it is after a recovery, so the second run reads it again. It has the
    // same id and must not add its message once more.
    runTask(page()->recoverOldChats());
    EXPECT_EQ(StorageService().getChatMessages("legacy").size(), 1u) << "recovering twice makes no second copy";
    QFile::remove(dir + "/legacy.json");
    // A folder whose name ends like an old chat file must not count as one. The real file is gone,
    // so nothing is left to recover.
    QDir().mkpath(dir + "/only-a-folder.json");
    runTask(page()->recoverOldChats());
    EXPECT_EQ(ToastUtils::currentText(), "No recoverable chat records found");
}

TEST_F(ChatListFixture, RecoveringOldChatsSaysWhichLocalPathsWereDropped)
{
    const QString dir = AppPaths::documentsDir() + "/chats";
    QDir().mkpath(dir);
    StoreFiles::writeJson(dir + "/legacy.json",
                          Json::parse(R"({"id":"legacy","title":"Old","role":{"name":"Ann","avatar":"file:///etc/passwd"},"messages":[]})"));
    start();
    runTask(page()->recoverOldChats());
    // After the count comes a line for the dropped path, made of the chat's title, the field
    // inside the record and the path itself, so the user can tell which picture is missing.
    EXPECT_EQ(ToastUtils::currentText(),
              "Successfully recovered 1 chat records\nOld: role.avatar \"file:///etc/passwd\" names a file outside the documents "
              "folder and was dropped");
    // The field stays and is emptied, and the chat itself is recovered all the same.
    EXPECT_EQ(StorageService().getChatMetaData("legacy").value()["role"]["avatar"], "");
}

TEST_F(ChatListFixture, AddButtonCreatesAChatThroughTheDialog)
{
    start();
    page()->addButton()->click();
    // The role chips are made from loaded data, so they can be clicked only once the model is
    // ready.
    ASSERT_TRUE(waitUntil([this] { return top<ChatRecordDialog>() && top<ChatRecordDialog>()->model().loaded(); }));
    auto* d = top<ChatRecordDialog>();
    EXPECT_EQ(nav()->backBar(d), nullptr) << "its close button is the way back";
    for (ChoiceChip* c : d->roleChips()) c->click(); // three roles: a group chat
    EXPECT_TRUE(d->groupInfo()->isVisibleTo(d));
    // The heading counts the selection and names the mode, so it shows that all three clicks were
    // taken as one selection.
    EXPECT_EQ(d->roleHeading()->text(), "Select group chat roles (selected 3 people, group chat mode)");
    d->saveButton()->click();
    // Closing the dialog and the new row in the list are separate steps, so both are waited for
    // before the id is read from the list.
    ASSERT_TRUE(waitUntil([this] { return top<ChatRecordDialog>() == nullptr && shown().size() == 1; }));
    const Json r = StorageService().getChatRecord(shown().first());
    // No title was typed, so one is built from the number of roles.
    EXPECT_EQ(r["title"], "[Group] Group chat with 3 people");
    EXPECT_EQ(r["is_group_chat"], true);
    EXPECT_EQ(r["roles"].size(), 3u);
}

TEST_F(ChatListFixture, KeysAndContextActionsOfTheList)
{
    storeChat("a", "A", "2024-01-01T00:00:00.000");
    start();
    ChatListView* v = page()->view();
    v->setCurrentIndex(page()->model()->index(0));
    // Each signal is noted as its action and the chat id, so one comparison checks both that the
    // right signal came and that it was about the current row.
    QStringList heard;
    QObject::connect(v, &ChatListView::openRequested, [&](const QString& id) { heard << "open " + id; });
    QObject::connect(v, &ChatListView::settingsRequested, [&](const QString& id) { heard << "settings " + id; });
    QObject::connect(v, &ChatListView::deleteRequested, [&](const QString& id) { heard << "delete " + id; });
    QObject::connect(v, &ChatListView::copyRequested, [&](const QString& id) { heard << "copy " + id; });
    QObject::connect(v, &ChatListView::pinRequested, [&](const QString& id) { heard << "pin " + id; });
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* action;
    };
    const Case cases[] = {{Qt::Key_Return, Qt::NoModifier, "open a"}, {Qt::Key_F2, Qt::NoModifier, "settings a"},
                          {Qt::Key_Delete, Qt::NoModifier, "delete a"}, {Qt::Key_C, Qt::ControlModifier, "copy a"},
                          {Qt::Key_P, Qt::ControlModifier, "pin a"}};
    // The page stays connected to these signals, so every key also does its real work, such as
    // opening a screen or a dialog. Each round therefore starts by emptying the notes and choosing
    // the row again.
    for (const Case& c : cases) {
        heard.clear();
        v->setCurrentIndex(page()->model()->index(0));
        ASSERT_EQ(v->currentIndex().row(), 0);
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        // Sent straight to the view, so the result does not depend on which widget has the focus.
        QApplication::sendEvent(v, &press);
        // Gives an empty string when no signal came, so the check fails instead of reading past
        // the end of the list.
        EXPECT_EQ(heard.value(0), c.action);
        if (c.key == Qt::Key_C) {
            // The copy lets its progress dialog draw before it reads the chat: it must end within
            // the test, not stay suspended past the program's end.
            const auto copying = [&] {
                // A closed dialog can still be a child of the window until it is deleted, so it is
                // asked whether it is closed; its mere presence says nothing.
                for (PopupDialog* d : page()->window()->findChildren<PopupDialog*>(QStringLiteral("progressDialog")))
                    if (!d->isClosed()) return true;
                return false;
            };
            EXPECT_TRUE(waitUntil([&] { return !copying(); }));
        }
        // Leave whatever opened.
        while (nav()->depth() > 1) nav()->pop();
        // Lets the closed pages and dialogs finish their pending events before the next key is
        // sent.
        QCoreApplication::processEvents();
    }
}
