/*
 * Checks the actions offered on a chat in the list: copying its messages as text, noticing old
 * chat files, pinning, and deleting the last message. The copy test compares text alone; the
 * others act on the documents folder or the stored chats and read back what changed. Language and
 * clock are shared by the whole process, so the tests that change them set them back at the end.
 */
#include "core/chat/ChatListActions.h"
#include "core/chat/ChatRecord.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(ChatListActions, CopiedTextIsInTheInterfacesLanguage)
{
    // Each message carries an edge case. The first loses its seconds, the second its reasoning
    // block and the leading zero of the year 0987. The third has an unreadable time, so it gets no
    // bracket, and a role without a label, so the role's own name is printed.
    const Json messages = Json::parse(R"([
        {"role":"user","content":"Hi there","timestamp":"2024-03-05T09:07:30.000"},
        {"role":"assistant","content":"<think>plan</think>Line one\nLine two","timestamp":"0987-12-01T23:59:00"},
        {"role":"tool","content":"x","timestamp":"not a time"}])");
    struct Case {
        bool chinese;
        const char* text;
        const char* system;
    };
    const Case cases[] = {
        {false,
         "=== My chat ===\n"
         "Last 3 chat messages:\n"
         "\n"
         "[2024-03-05 09:07] User:\n"
         "Hi there\n"
         "\n"
         "[987-12-01 23:59] AI assistant:\n"
         "Line one\nLine two\n"
         "\n"
         "tool:\n"
         "x\n"
         "\n"
         "--- Copied at 2024-03-06 01:02:03 ---\n",
         "System:\n"},
        {true,
         "=== My chat ===\n"
         "最后3条聊天记录：\n"
         "\n"
         "[2024-03-05 09:07] 用户：\n"
         "Hi there\n"
         "\n"
         "[987-12-01 23:59] AI助手：\n"
         "Line one\nLine two\n"
         "\n"
         "tool：\n"
         "x\n"
         "\n"
         "--- 复制于 2024-03-06 01:02:03 ---\n",
         "系统：\n"},
    };
    for (const Case& c : cases) {
        UiLanguage::setChinese(c.chinese);
        // The copying time is passed in, which makes the closing line predictable and lets the
        // whole text be compared.
        EXPECT_EQ(ChatListActions::copyText("My chat", messages, QDateTime(QDate(2024, 3, 6), QTime(1, 2, 3))), QString::fromUtf8(c.text));
        // Here the time is the current one, so only the role's label is looked for.
        EXPECT_TRUE(ChatListActions::copyText("t", Json::parse(R"([{"role":"system","content":"s"}])"), QDateTime::currentDateTime())
                        .contains(QString::fromUtf8(c.system)));
    }
    UiLanguage::setChinese(false);
}

TEST(ChatListActions, OldChatFiles)
{
    const QString dir = AppPaths::documentsDir() + QStringLiteral("/chats");
    // The three checks build on each other and must stay in this order; the first also needs a
    // documents folder in which nothing has created "chats" yet.
    EXPECT_FALSE(ChatListActions::oldChatFilesExist()) << "no folder";
    QDir().mkpath(dir + QStringLiteral("/abc/history"));
    EXPECT_FALSE(ChatListActions::oldChatFilesExist()) << "a chat's archive folder is not an old file";
    // This creates a folder, not a file: the check goes by the name alone and does not ask what
    // kind of entry it is.
    QDir().mkpath(dir + QStringLiteral("/folder.json"));
    EXPECT_TRUE(ChatListActions::oldChatFilesExist()) << "any entry named .json counts";
}

TEST(ChatListActions, PinMovesTheChatToTheTopOfItsGroup)
{
    StorageService storage;
    for (const char* id : {"a", "b"}) {
        Json r{{"id", id}, {"title", id}};
        storage.saveChatMetaData(r);
    }
    // Both toggles happen at this fixed time, meant to lie after the two saves, so that "a" counts
    // as the more recently changed chat. Without that, "b", saved last, could come first once the
    // pin is gone.
    Clock::setNow([] { return QDateTime(QDate(2030, 1, 1), QTime(0, 0)); });
    ChatListActions::togglePin("a");
    Json list = ChatMetaManager::instance().getSortedChatRecords();
    EXPECT_EQ(jsonString(list[0], "id"), "a");
    EXPECT_EQ(list[0]["is_pinned"], true);
    ChatListActions::togglePin("a");
    list = ChatMetaManager::instance().getSortedChatRecords();
    EXPECT_EQ(list[0]["is_pinned"], false);
    EXPECT_EQ(jsonString(list[0], "id"), "a") << "unpinned, it leads the unpinned group";
    // An empty function puts the normal clock back for the tests that follow.
    Clock::setNow({});
}

TEST(ChatListActions, DeleteLastMessageLeavesNoIndexRow)
{
    auto indexer = std::make_shared<PersistentMemoryService>();
    // The indexer must be in place before any message is written, since the index rows come from
    // those writes.
    MessageIndexer::setInstance(indexer);
    StorageService storage;
    Json record{{"id", "c1"}, {"title", "t"}, {"updated_at", "2020-01-01T00:00:00.000"}};
    storage.saveChatMetaData(record);
    // A chat without messages has a result of its own, so the caller can tell it from a completed
    // deletion.
    EXPECT_EQ(ChatListActions::deleteLastMessage("c1"), ChatListActions::DeleteLastResult::noMessage);
    qint64 last = 0;
    {
        // Indexed while the chat kept persistent memory; switched off since.
        auto m = MessageManager::obtain("c1");
        // Memory is switched on for this manager only; the stored record of "c1" was saved without
        // such a setting.
        m->setPersistentMemoryEnabled();
        m->addMessage(Json{{"role", "user"}, {"content", "the lighthouse keeper"}, {"timestamp", "2024-01-01T10:00:00.000"}});
        last = m->addMessage(Json{{"role", "assistant"}, {"content", "the lighthouse is dark"}, {"timestamp", "2024-01-01T10:01:00.000"}});
        // Releasing the instance keeps the deletion below from picking up this manager with its
        // memory switch still on.
        MessageManager::releaseInstance("c1");
    }
    ASSERT_EQ(indexer->getChatIndexCount("c1"), 2);
    EXPECT_EQ(ChatListActions::deleteLastMessage("c1"), ChatListActions::DeleteLastResult::deleted);
    EXPECT_EQ(indexer->getChatIndexCount("c1"), 1) << "the deleted message left the full-text index";
    // Only the deleted reply contained "dark", while "lighthouse" stands in both messages and
    // would still find the first.
    const Json hits = indexer->searchMessages("c1", QStringLiteral("dark"), 10);
    EXPECT_TRUE(hits.empty());
    const Json live = storage.getChatMessages("c1");
    ASSERT_EQ(live.size(), 1u);
    // The survivor must be the older message, not the one whose id addMessage returned last.
    EXPECT_NE(jsonString(live[0], "id"), QString::number(last));
    EXPECT_GT(jsonString(*storage.getChatMetaData("c1"), "updated_at"), QStringLiteral("2020")) << "stamped as changed";
}
