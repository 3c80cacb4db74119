#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/RecycleBinService.h"
#include "core/store/TimeStamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {
const QDateTime kToday(QDate(2024, 6, 10), QTime(12, 0));

QStringList ids(const Json& list)
{
    QStringList out;
    for (const Json& s : list) out << jsonString(s, "id");
    return out;
}
QStringList ids(const ChatListRows& rows)
{
    QStringList out;
    for (const ChatListRowRef& r : rows) out << r->id;
    return out;
}

void store(const char* id, const QDateTime& updated, const Json& pinned = Json())
{
    Json r{{"id", id}, {"updated_at", ss(TimeStamp::format(updated))}};
    if (!pinned.is_null()) r["is_pinned"] = pinned;
    DbService().saveChatMetaDataFromRecord(r);
}
}

TEST(ChatMetaManager, PinnedFirstThenNewest)
{
    store("A", kToday);
    store("C", kToday.addDays(-1));
    store("B", kToday.addDays(-7), true);
    store("T", kToday.addDays(-3), "true"); // a text flag does not pin
    auto& mgr = ChatMetaManager::instance();
    ChatListRows heard;
    int calls = 0;
    mgr.setOnChatsChanged([&](const ChatListRows& rows) {
        heard = rows;
        ++calls;
    });
    EXPECT_EQ(ids(mgr.getSortedChatRecords()), (QStringList{"B", "A", "C", "T"}));
    EXPECT_EQ(calls, 0) << "reading the summaries reloads nothing";
    EXPECT_EQ(ids(mgr.refreshChatRows()), (QStringList{"A", "C", "T", "B"})) << "the cache is newest first";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ids(heard), ids(mgr.cachedChatRows()));
    EXPECT_TRUE(heard.back()->pinned);
    EXPECT_FALSE(heard[2]->pinned) << "a text flag does not pin";

    Clock::setNow([] { return kToday.addSecs(60); });
    Json c = mgr.getChatRecord("C");
    c.erase("messages");
    mgr.updateChatRecord(c);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ids(heard).first(), "C");
    EXPECT_EQ(ids(mgr.getSortedChatRecords()), (QStringList{"B", "C", "A", "T"}));
}

TEST(ChatMetaManager, DisplayOrderTable)
{
    struct Case {
        const char* name;
        Json input;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"empty", Json::array(), {}},
        {"newest first",
         Json::array({Json{{"id", "old"}, {"updated_at", "2024-01-01T00:00:00.000"}}, Json{{"id", "new"}, {"updated_at", "2024-01-02T00:00:00.000"}}}),
         {"new", "old"}},
        {"microseconds count",
         Json::array({Json{{"id", "a"}, {"updated_at", "2024-01-01T00:00:00.000100"}}, Json{{"id", "b"}, {"updated_at", "2024-01-01T00:00:00.000200"}}}),
         {"b", "a"}},
        {"pinned old beats unpinned new",
         Json::array({Json{{"id", "new"}, {"updated_at", "2024-05-01T00:00:00.000"}}, Json{{"id", "pin"}, {"updated_at", "2020-01-01T00:00:00.000"}, {"is_pinned", true}}}),
         {"pin", "new"}},
        {"unreadable time last",
         Json::array({Json{{"id", "bad"}, {"updated_at", "soon"}}, Json{{"id", "ok"}, {"updated_at", "2024-01-01T00:00:00.000"}}}),
         {"ok", "bad"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(ChatMetaManager::sortedForDisplay(c.input)), c.expected) << c.name;
}

TEST(ChatMetaManager, EmptyDatabaseNotifiesAnEmptyList)
{
    auto& mgr = ChatMetaManager::instance();
    bool called = false;
    mgr.setOnChatsChanged([&](const ChatListRows& rows) {
        called = true;
        EXPECT_TRUE(rows.empty());
    });
    EXPECT_TRUE(mgr.getSortedChatRecords().empty());
    EXPECT_TRUE(mgr.refreshChatRows().empty());
    EXPECT_TRUE(called);
}

TEST(ChatMetaManager, ReadsLeaveTheCacheAlone)
{
    store("A", kToday);
    auto& mgr = ChatMetaManager::instance();
    ASSERT_EQ(ids(mgr.cachedChatRows()), (QStringList{"A"}));
    int calls = 0;
    mgr.setOnChatsChanged([&](const ChatListRows&) { ++calls; });
    store("B", kToday);
    EXPECT_EQ(mgr.getChatRecord("B")["id"], "B");
    EXPECT_EQ(mgr.getLatestChatRecord("B")["id"], "B");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ids(mgr.cachedChatRows()), (QStringList{"A"}));
    EXPECT_EQ(mgr.refreshChatRows().size(), 2u);
}

// Made, the cache reads nothing: the first to ask (the Chat tab, which reloads at once) reads
// the rows, once. A change before that reaches the row listener and is in the first read.
TEST(ChatMetaManager, TheRowsAreReadWhenFirstAskedFor)
{
    auto& mgr = ChatMetaManager::instance();
    store("A", kToday);
    QStringList heard;
    mgr.setOnChatChanged([&](const QString& id, const ChatListRowRef& row) { heard << id + (row ? "=" + row->id : QString("-")); });
    Json r{{"id", "n"}, {"title", "New"}};
    mgr.addChatRecord(r);
    EXPECT_EQ(heard, QStringList{"n=n"});
    mgr.setOnChatChanged({});
    int lists = 0;
    mgr.setOnChatsChanged([&](const ChatListRows& rows) {
        ++lists;
        EXPECT_EQ(rows.size(), 2u);
    });
    EXPECT_EQ(ids(mgr.cachedChatRows()), (QStringList{"n", "A"})) << "a chat stored after the cache was made is read";
    EXPECT_EQ(lists, 1) << "the listener hears the first read";
    mgr.cachedChatRows();
    EXPECT_EQ(lists, 1) << "and only the first";
    mgr.setOnChatsChanged({});
}

TEST(ChatMetaManager, AddAndDelete)
{
    auto& mgr = ChatMetaManager::instance();
    Json r{{"id", "n1"}, {"title", "New"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
    mgr.addChatRecord(r);
    EXPECT_EQ(ids(mgr.cachedChatRows()), (QStringList{"n1"}));
    EXPECT_EQ(mgr.cachedChatRows()[0]->lastMessage, QString("hi"));
    mgr.deleteChatRecord("n1");
    EXPECT_TRUE(mgr.cachedChatRows().empty());
    EXPECT_EQ(RecycleBinService::instance().getDeletedConversations().size(), 1u);

    Json bad{{"id", 1}};
    EXPECT_THROW(mgr.addChatRecord(bad), KivelError);

}

TEST(ChatMetaManager, FailedDeletionIsReportedAndTheChatStays)
{
    QFile blocker(AppPaths::documentsDir() + "/recycle_bin"); // a file where the bin's folder goes
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    store("keep", kToday);
    auto& mgr = ChatMetaManager::instance();
    EXPECT_THROW(mgr.deleteChatRecord("keep"), KivelError);
    EXPECT_EQ(ids(mgr.refreshChatRows()), (QStringList{"keep"}));
}

// A change to one chat reads and hands over that chat's row alone, and leaves the cache as a
// whole reload would have it.
TEST(ChatMetaManager, AChangeReadsOnlyThatChatsRow)
{
    for (int i = 0; i < 5; ++i) store(qPrintable(QString("c%1").arg(i)), kToday.addDays(-i));
    auto& mgr = ChatMetaManager::instance();
    mgr.refreshChatRows();
    int wholeLists = 0;
    QStringList heard;
    mgr.setOnChatsChanged([&](const ChatListRows&) { ++wholeLists; });
    mgr.setOnChatChanged([&](const QString& id, const ChatListRowRef& row) {
        heard << id + (row ? "=" + row->title.value_or("<none>") : QString("-"));
        if (row) {
            EXPECT_EQ(row->id, id);
        }
    });
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* heard;
    };
    Clock::setNow([] { return kToday.addSecs(60); });
    const Step steps[] = {
        {"an older chat updated moves to the top",
         [&] {
             Json r = mgr.getChatRecord("c3");
             r.erase("messages");
             r["title"] = "renamed";
             r["updated_at"] = ss(TimeStamp::format(kToday.addSecs(30)));
             mgr.updateChatRecord(r);
         },
         "c3=renamed"},
        {"a new chat",
         [&] {
             Clock::setNow([] { return kToday.addSecs(120); });
             Json r{{"id", "n"}, {"title", "New"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
             mgr.addChatRecord(r);
         },
         "n=New"},
        {"a deleted chat", [&] { mgr.deleteChatRecord("c1"); }, "c1-"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        heard.clear();
        s.change();
        EXPECT_EQ(heard, QStringList{s.heard});
        const QStringList cached = ids(mgr.cachedChatRows());
        mgr.setOnChatsChanged({});
        EXPECT_EQ(cached, ids(mgr.refreshChatRows())) << "as a whole reload orders them";
        mgr.setOnChatsChanged([&](const ChatListRows&) { ++wholeLists; });
    }
    EXPECT_EQ(ids(mgr.cachedChatRows()), (QStringList{"n", "c3", "c0", "c2", "c4"}));
    EXPECT_EQ(mgr.cachedChatRows()[0]->lastMessage, QString("hi"));
    EXPECT_EQ(wholeLists, 0);
    mgr.setOnChatChanged({});
}

// A file written before the list's extracts: they are filled when it opens, and a row still
// without one is read from its record.
TEST(ChatMetaManager, ChatsOfAnOlderFileAreListedFromTheirRecords)
{
    DbService::closeAll();
    {
        const QString path = DbService().getDatabasePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        auto old = SqliteDatabase::open(path);
        old->exec("PRAGMA user_version = 10;"
                 "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
                 "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT, "
                 "sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0);"
                 "INSERT INTO chats VALUES ('g', 'x', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000',"
                 " '{\"title\":\"Group\",\"is_group_chat\":true,\"roles\":[{\"avatar\":\"a\",\"desp\":\"long\"}]}');");
    }
    DbService db;
    auto& sql = db.database();
    EXPECT_EQ(jsonString(*sql.queryFirst("SELECT list_data FROM chats WHERE id = 'g'"), "list_data"),
              R"({"title":"Group","is_group_chat":true,"roles":[{"avatar":"a"}]})");
    sql.execute("INSERT INTO chats (id, updated_at, data) VALUES ('raw', '2023-01-01T00:00:00.000', '{\"title\":\"Raw\",\"is_pinned\":true}')");
    const auto& rows = ChatMetaManager::instance().refreshChatRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->title, QString("Group"));
    EXPECT_EQ(rows[0]->stackAvatars, QStringList{"a"});
    EXPECT_EQ(rows[1]->title, QString("Raw"));
    EXPECT_TRUE(rows[1]->pinned);
}
