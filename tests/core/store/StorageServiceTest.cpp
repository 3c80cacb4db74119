/*
 * Drives chat storage end to end on real files and a real database: a test writes through
 * StorageService or plants files by hand, then reads the result back through the service, a
 * separate DbService, the file system or the recycle bin. Ids such as c1 recur across tests with
 * exact counts, so each test needs a store that starts empty. The clock and the UI language are
 * shared state that tests set explicitly before checking stamps or error texts. Failures are
 * compared by message text, which begins with the name of the failed operation in the current
 * language.
 */
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StorageService.h"
#include "core/store/ImportedPaths.h"
#include "core/store/StoreFiles.h"
#include "core/store/TimeStamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {
// Makes Clock return one fixed instant, so a stamp can be compared exactly and stays the same
// until the test calls this again. The parse result is dereferenced unchecked, so iso must be a
// valid time text.
void fixClock(const char* iso)
{
    const QDateTime t = *TimeStamp::parse(QString::fromLatin1(iso));
    Clock::setNow([t] { return t; });
}

// Leaves the timestamp key out altogether when ts is null, so the message reaches storage without
// a time instead of with a null one.
Json message(const char* role, const char* content, const char* ts = nullptr)
{
    Json m{{"role", role}, {"content", content}};
    if (ts) m["timestamp"] = ts;
    return m;
}

// Creates the parent folders first, because QFile::open does not. ASSERT_TRUE leaves only this
// helper, not the calling test, so a failed open marks the test as failed while its remaining
// lines still run. The file is closed when f goes out of scope, so the data is written before the
// test goes on.
void put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QString chatsDir() { return AppPaths::documentsDir() + "/chats"; }

// Raw stored record, as the database layer holds it.
Json storedRow(const QString& id)
{
    // A separate DbService shows what is really stored, since StorageService may convert a record
    // while reading it. The messages are removed so that two rows compare by the chat's own fields
    // alone.
    DbService db;
    Json r = db.getChatRecord(id);
    r.erase("messages");
    return r;
}

// Turns a failure into its text so that a test can check the wording. Only KivelError is caught;
// another exception type escapes and fails the test. The fallback text matches none of the
// expected prefixes, so an operation that wrongly succeeds is noticed too.
QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const KivelError& e) {
        return e.message();
    }
    return "<no error>";
}
}

// An unknown id yields a record built on the spot, with the id and an empty message list. The two
// checks after it show that this read left no row behind.
TEST(StorageService, UnknownChatReadsAsBareRecordAndWritesNothing)
{
    StorageService s;
    EXPECT_EQ(s.getChatRecord("nope"), (Json{{"id", "nope"}, {"messages", Json::array()}}));
    EXPECT_TRUE(s.getChatConfigs().empty());
    EXPECT_FALSE(s.getChatMetaData("nope").has_value());
}

// The old fullscreen_chat flag becomes chat_display_ratio when a record is read: true gives 100,
// false or null gives 50. A ratio that already exists wins, and then the old flag stays where it
// is.
TEST(StorageService, LegacyDisplayKeyMigration)
{
    StorageService s;
    struct Case {
        const char* id;
        Json fullscreen;
        bool withRatio;
        Json expectedRatio;
    };
    const std::vector<Case> cases = {
        {"t", true, false, 100.0},
        {"f", false, false, 50.0},
        {"n", nullptr, false, 50.0},
        {"both", true, true, 75.0},
    };
    // The old rows are written through DbService directly, so they arrive in the old shape and the
    // first read through s is what converts them.
    DbService db;
    for (const auto& c : cases) {
        Json r{{"id", c.id}, {"updated_at", "2024-01-01T00:00:00.000"}, {"fullscreen_chat", c.fullscreen}};
        if (c.withRatio) r["chat_display_ratio"] = 75.0;
        db.saveChatMetaDataFromRecord(r);
    }
    for (const auto& c : cases) {
        const Json r = s.getChatRecord(c.id);
        EXPECT_EQ(r["chat_display_ratio"], c.expectedRatio) << c.id;
        // The flag disappears only when it was converted. The case "both" had its own ratio of 75,
        // so nothing was converted and the flag is still there.
        EXPECT_EQ(r.contains("fullscreen_chat"), c.withRatio) << c.id;
        const Json row = storedRow(c.id);
        EXPECT_EQ(row["chat_display_ratio"], c.expectedRatio) << "the migrated row is stored: " << c.id;
        // Converting is no edit by the user: a new stamp here would move old chats to the top of a
        // list sorted by time.
        EXPECT_EQ(row["updated_at"], "2024-01-01T00:00:00.000") << "the record keeps its own time";
    }
    // A flag that is neither a boolean nor null has no ratio to become, so the read throws instead
    // of picking a default.
    db.saveChatMetaDataFromRecord(Json{{"id", "bad"}, {"fullscreen_chat", "yes"}});
    EXPECT_THROW(s.getChatRecord("bad"), std::exception);
}

// The save writes the stamp into the record passed by reference, so the caller holds the same
// updated_at as the store. The message is dated 09:00 and the clock 10:00, so the check also shows
// that the stamp comes from the clock.
TEST(StorageService, SaveStampsTheCallersRecordAndStoresMessages)
{
    StorageService s;
    fixClock("2024-05-01T10:00:00.000");
    Json r{{"id", "c1"}, {"title", "Hi"}, {"messages", Json::array({message("user", "one", "2024-05-01T09:00:00.000")})}};
    s.saveChatRecord(r);
    EXPECT_EQ(r["updated_at"], "2024-05-01T10:00:00.000");
    EXPECT_EQ(s.getChatMessagesCount("c1"), 1);
    EXPECT_FALSE(storedRow("c1").contains("messages"));

    // An empty message list still creates the chat row; it just adds no messages.
    Json rowOnly{{"id", "c2"}, {"messages", Json::array()}};
    s.saveChatRecord(rowOnly);
    EXPECT_EQ(s.getChatMessagesCount("c2"), 0);
    EXPECT_TRUE(s.getChatMetaData("c2").has_value());

    // A number as id makes both kinds of save fail, which is the way to reach their error texts.
    // The prefix is chosen when the error occurs, so the same bad record gives Chinese or English
    // depending on the language set just before.
    Json bad{{"id", 7}};
    EXPECT_TRUE(messageOf([&] { s.saveChatRecord(bad); }).startsWith("Save chat record failed: "));
    UiLanguage::setChinese(true);
    EXPECT_TRUE(messageOf([&] { s.saveChatRecord(bad); }).startsWith(QString::fromUtf8("保存聊天记录失败: ")));
    EXPECT_TRUE(messageOf([&] { s.saveChatMetaData(bad); }).startsWith(QString::fromUtf8("保存聊天元数据失败: ")));
    // The language is global, and the next check expects the English prefix.
    UiLanguage::setChinese(false);
    EXPECT_TRUE(messageOf([&] { s.saveChatMetaData(bad); }).startsWith("Save chat metadata failed: "));

    Json ghost{{"id", "ghost"}};
    s.updateChatConfig(ghost);
    EXPECT_FALSE(s.getChatMetaData("ghost").has_value()) << "an update creates no row";
}

// Appending stores the message and then updates the chat row beside it: updated_at moves to the
// current time, and last_message follows unless the message is a system one.
TEST(StorageService, AppendRefreshesTheChatRecord)
{
    StorageService s;
    fixClock("2024-05-01T10:00:00.000");
    Json r{{"id", "c1"}, {"last_message", "old"}};
    s.saveChatMetaData(r);

    // The clock moves on an hour between the save and the append, so the stamp tells which of the
    // two wrote it.
    fixClock("2024-05-01T11:00:00.000");
    s.appendChatMessage("c1", message("system", "rules"));
    auto row = storedRow("c1");
    EXPECT_EQ(row["updated_at"], "2024-05-01T11:00:00.000");
    EXPECT_EQ(row["last_message"], "old") << "a system message is no last message";

    // last_message is a preview without reasoning: a closed think block is cut out, and an
    // unclosed one takes the rest of the text with it. The space before the cut stays, as in
    // "Visible part ", whereas ThinkTagFilter::filter trims it.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"<think>Let me see\nhmm</think>Hello there!", "Hello there!"},
        {"Visible part <think>unfinished", "Visible part "},
        {"plain", "plain"},
    };
    for (const auto& [content, last] : cases) {
        s.appendChatMessage("c1", message("assistant", content));
        EXPECT_EQ(storedRow("c1")["last_message"], last) << content;
    }

    // A message can be stored for a chat that has no row. The append returns its id as usual and
    // skips the row update instead of creating a row.
    const qint64 id = s.appendChatMessage("norow", message("user", "hi"));
    EXPECT_GT(id, 0);
    EXPECT_EQ(s.getChatMessagesCount("norow"), 1);
    EXPECT_FALSE(s.getChatMetaData("norow").has_value()) << "no chat row is created";
}

// Three updates run against one snapshot of the row. Only the one that changes the content of the
// newest message may alter the preview and the stamp.
TEST(StorageService, UpdateRefreshesOnlyForTheLastMessagesContent)
{
    StorageService s;
    fixClock("2024-05-01T10:00:00.000");
    Json r{{"id", "c1"}};
    s.saveChatMetaData(r);
    const qint64 first = s.appendChatMessage("c1", message("user", "first", "2024-05-01T09:00:00.000"));
    const qint64 last = s.appendChatMessage("c1", message("assistant", "second", "2024-05-01T09:01:00.000"));
    const Json before = storedRow("c1");

    // With the clock moved from 10:00 to 12:00, an unwanted refresh would show up as a changed
    // updated_at even if the preview text stayed the same.
    fixClock("2024-05-01T12:00:00.000");
    s.updateChatMessage("c1", QString::number(last), Json{{"is_synced", 1}});
    EXPECT_EQ(storedRow("c1"), before) << "no content change";
    s.updateChatMessage("c1", QString::number(first), Json{{"content", "edited first"}});
    EXPECT_EQ(storedRow("c1"), before) << "an earlier message";
    s.updateChatMessage("c1", QString::number(last), Json{{"content", "<think>x</think>final"}});
    const Json after = storedRow("c1");
    EXPECT_EQ(after["last_message"], "final");
    EXPECT_EQ(after["updated_at"], "2024-05-01T12:00:00.000");
    // Only the preview in the row loses the think block; the message itself keeps its full text.
    EXPECT_EQ(s.getLastChatMessage("c1").value()["content"], "<think>x</think>final");
    EXPECT_FALSE(s.getLastChatMessage("empty").has_value());
}

// Deleting removes the row, the messages and the chat's JSON file, but first puts a copy with the
// messages into the recycle bin. The file is planted by hand so that its removal can be seen as
// well.
TEST(StorageService, DeleteChatGoesThroughTheRecycleBin)
{
    StorageService s;
    fixClock("2024-05-01T10:00:00.000");
    Json r{{"id", "c1"}, {"title", "Doomed"}};
    s.saveChatMetaData(r);
    s.appendChatMessage("c1", message("user", "hello"));
    put(chatsDir() + "/c1.json", R"({"id":"c1"})");

    s.deleteChatRecord("c1");
    EXPECT_FALSE(s.getChatMetaData("c1").has_value());
    EXPECT_EQ(s.getChatMessagesCount("c1"), 0);
    EXPECT_FALSE(QFileInfo::exists(chatsDir() + "/c1.json"));
    const Json bin = RecycleBinService::instance().getDeletedConversations();
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0]["title"], "Doomed");
    EXPECT_EQ(bin[0]["messages"][0]["content"], "hello");
}

// The copy in the bin has to succeed before anything is removed. If the order were turned round, a
// full disk or a blocked folder would lose the chat for good.
TEST(StorageService, DeleteChatKeepsEverythingWhenTheBinFails)
{
    StorageService s;
    Json r{{"id", "c1"}};
    s.saveChatMetaData(r);
    s.appendChatMessage("c1", message("user", "hello"));
    put(chatsDir() + "/c1.json", R"({"id":"c1"})");
    // A plain file under the folder's name keeps the bin from creating its folder, which forces
    // the write to fail.
    put(AppPaths::documentsDir() + "/recycle_bin", "a file where the folder should be");

    EXPECT_TRUE(messageOf([&] { s.deleteChatRecord("c1"); }).startsWith("Delete chat record failed: "));
    EXPECT_TRUE(s.getChatMetaData("c1").has_value());
    EXPECT_EQ(s.getChatMessagesCount("c1"), 1);
    EXPECT_TRUE(QFileInfo::exists(chatsDir() + "/c1.json"));
}

// Imports chats kept as one JSON file each. The count of 3 is made up of a, b and row-id:
// broken.json cannot be parsed and is skipped, and the file under a/history lies deeper than the
// folder that is read.
TEST(StorageService, LegacyImport)
{
    StorageService s;
    EXPECT_EQ(s.loadChatMetaAndMessagesFromFiles(), 0);
    put(chatsDir() + "/a.json", R"({"id":"a","title":"A","updated_at":"2024-01-02T00:00:00.000","messages":[{"role":"user","content":"hi","timestamp":"2024-01-01T00:00:00.000"}]})");
    // Messages that are not a list do not spoil the chat: its row is imported without them.
    put(chatsDir() + "/b.json", R"({"id":"b","messages":{"not":"a list"}})");
    put(chatsDir() + "/broken.json", "{oops");
    // File name and inner id differ on purpose. The id inside the record decides where the
    // messages go; using the file name would leave them without a chat row.
    put(chatsDir() + "/file-name.json", R"({"id":"row-id","messages":[{"role":"user","content":"mine","timestamp":"2024-01-01T00:00:00.000"}]})");
    put(chatsDir() + "/a/history/1.json", R"({"id":"1"})");
    EXPECT_EQ(s.loadChatMetaAndMessagesFromFiles(), 3);
    EXPECT_EQ(storedRow("a")["updated_at"], "2024-01-02T00:00:00.000");
    EXPECT_EQ(s.getChatMessagesCount("a"), 1);
    EXPECT_TRUE(s.getChatMetaData("b").has_value());
    EXPECT_EQ(s.getChatMessagesCount("row-id"), 1) << "messages belong to the chat row's id";
    EXPECT_EQ(s.getChatMessagesCount("file-name"), 0);

    // A second run reports the same 3 chats, so the number counts files taken in, not rows that
    // are new.
    EXPECT_EQ(s.loadChatMetaAndMessagesFromFiles(), 3);
    EXPECT_EQ(s.getChatMessagesCount("a"), 1) << "importing again matches the same messages";
}

TEST(ImportedPaths, OnlyFilesOfTheDocumentsFolderAndWebAddressesMayStay)
{
    // A value passes when it is empty, relative to the documents folder, a web address or inline
    // data. Local paths are refused in each spelling listed: a file scheme in either case, leading
    // blanks, a home shortcut, and drive letters with either slash.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"rel://avatar_1.png", true},
        {"https://example.com/a.png", true},
        {"data:image/png;base64,AAAA", true},
        {"file:///home/other/.ssh/id_rsa", false},
        {"FILE:///etc/passwd", false},
        {"/etc/passwd", false},
        {"  /etc/passwd", false},
        {"~/secret.png", false},
        {"C:\\Users\\x\\a.png", false},
        {"c:/x.png", false},
    };
    for (const auto& [value, allowed] : cases) EXPECT_EQ(ImportedPaths::allowed(QString::fromUtf8(value)), allowed) << value;
}

// A refused path is replaced by an empty string and the rest of the chat is still imported. Each
// replacement adds one note that names the chat by its title and the field by its position, as in
// roles[0].background.
TEST(StorageService, LegacyImportDropsLocalPathsOutsideTheDocumentsFolderWithANote)
{
    StorageService s;
    put(chatsDir() + "/g.json", R"({"id":"g","title":"Team","is_group_chat":true,
        "role":{"name":"Ann","avatar":"file:///etc/passwd","background":"rel://bg.png"},
        "roles":[{"name":"Bob","background":"/home/other/secret.jpg","avatar":"https://x.test/b.png"}],
        "mask":{"name":"Me","avatar":"/root/me.png"},
        "messages":[{"role":"assistant","content":"hi","sender_avatar":"file:///tmp/x.png","timestamp":"2024-01-01T00:00:00.000"}]})");
    QStringList notes;
    EXPECT_EQ(s.loadChatMetaAndMessagesFromFiles(&notes), 1);
    const Json row = *s.getChatMetaData("g");
    EXPECT_EQ(row["role"]["avatar"], "");
    EXPECT_EQ(row["role"]["background"], "rel://bg.png");
    EXPECT_EQ(row["roles"][0]["background"], "");
    EXPECT_EQ(row["roles"][0]["avatar"], "https://x.test/b.png");
    EXPECT_EQ(row["mask"]["avatar"], "");
    EXPECT_EQ(s.getChatMessages("g")[0]["sender_avatar"], "");
    // Four of the seven paths are refused: role.avatar, roles[0].background, mask.avatar and the
    // message's sender_avatar, noted in that order. The size is asserted because the lines below
    // index the list.
    ASSERT_EQ(notes.size(), 4) << notes.join("\n").toStdString();
    EXPECT_TRUE(notes[0].startsWith("Team: role.avatar \"file:///etc/passwd\" names a file outside the documents folder"))
        << notes[0].toStdString();
    EXPECT_TRUE(notes[1].contains("roles[0].background")) << notes[1].toStdString();
    EXPECT_TRUE(notes[2].contains("mask.avatar"));
    EXPECT_TRUE(notes[3].contains("messages[0].sender_avatar"));
}

// A chat carries copies of its role, API and mask, which go stale when the originals are edited.
// This read swaps each copy for the stored configuration with the same id and leaves the chat row
// as it was.
TEST(StorageService, LatestChatRecordRefreshesEmbeddedConfigurations)
{
    StorageService s;
    s.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Stored"}}}));
    s.saveApiConfigs(Json::array({Json{{"id", "a1"}, {"name", "API"}, {"isActive", "true"}}}));
    // Each entry is a different case: r1 is stored and gets replaced whole, so onlyEmbedded
    // vanishes; gone and r404 are not stored and keep their copies; null and a plain text have no
    // id to look up and pass through unchanged.
    Json r{{"id", "c1"},
           {"role", {{"id", "r1"}, {"name", "Old"}, {"onlyEmbedded", "x"}}},
           {"api", {{"id", "gone"}, {"name", "Kept"}}},
           {"mask", nullptr},
           {"is_group_chat", true},
           {"roles", Json::array({Json{{"id", "r1"}}, "text entry", Json{{"id", "r404"}, {"name", "Ghost"}}})}};
    s.saveChatMetaData(r);
    const Json latest = s.getLatestChatRecordById("c1");
    EXPECT_EQ(latest["role"], (Json{{"id", "r1"}, {"name", "Stored"}})) << "stored keys only";
    EXPECT_EQ(latest["api"]["name"], "Kept");
    EXPECT_TRUE(latest["mask"].is_null());
    EXPECT_EQ(latest["roles"][0]["name"], "Stored");
    EXPECT_EQ(latest["roles"][1], "text entry");
    EXPECT_EQ(latest["roles"][2]["name"], "Ghost");
    EXPECT_EQ(storedRow("c1")["role"]["name"], "Old") << "nothing is written back";

    // Without is_group_chat the roles list is left alone, even though r1 could be found.
    Json single{{"id", "c2"}, {"roles", Json::array({Json{{"id", "r1"}}})}};
    s.saveChatMetaData(single);
    EXPECT_EQ(s.getLatestChatRecordById("c2")["roles"][0], (Json{{"id", "r1"}})) << "not a group chat";

    // Unreadable configurations must raise an error. Treating them as an empty list would hand
    // back the stale copies as if they were current.
    Preferences::instance().setString("role_configs", "{broken");
    EXPECT_THROW(s.getLatestChatRecordById("c1"), KivelError) << "never a plausible empty record";
}

// Loading a history merges its messages into the chat by timestamp, so loading it twice leaves one
// message. An unknown history id is reported with the bare text, without an operation prefix.
TEST(StorageService, ChatHistoryWrittenBackIntoTheChat)
{
    StorageService s;
    const QString id = s.saveChatHistory("c1", Json::array({message("user", "archived", "2024-01-01T00:00:00.000")}), "Topic");
    s.loadChatHistory("c1", id);
    EXPECT_EQ(s.getChatMessages("c1")[0]["content"], "archived");
    s.loadChatHistory("c1", id);
    EXPECT_EQ(s.getChatMessagesCount("c1"), 1) << "matched by time, not added twice";
    EXPECT_EQ(messageOf([&] { s.loadChatHistory("c1", "404"); }), "History file not found");
}

TEST(StorageService, DatabaseFailuresCarryTheOperationsMessage)
{
    // A plain file where the database folder belongs makes every database call below fail. It has
    // to be in place before the service first needs the database.
    put(AppPaths::documentsDir() + "/database", "not a folder");
    StorageService s;
    // Listing the chats gives an empty list on failure, whereas the operations below report
    // theirs.
    EXPECT_TRUE(s.getChatConfigs().empty());
    UiLanguage::setChinese(true);
    struct Case {
        const char* prefix;
        std::function<void()> op;
    };
    // Each operation must name itself in its error, so the prefixes differ from case to case. The
    // calls are wrapped in lambdas and run one by one inside messageOf.
    const std::vector<Case> cases = {
        {"添加单条聊天消息失败: ", [&] { s.appendChatMessage("c", message("user", "x")); }},
        {"更新单条聊天消息失败: ", [&] { s.updateChatMessage("c", "1", Json{{"content", "x"}}); }},
        {"删除单条聊天消息失败: ", [&] { s.deleteChatMessage("c", "1"); }},
        {"删除所有聊天消息失败: ", [&] { s.deleteAllChatMessages("c"); }},
        {"删除指定ID之后的消息失败: ", [&] { s.deleteChatMessagesSince("c", "1"); }},
        {"更新聊天配置失败: ", [&] { Json r{{"id", "c"}}; s.updateChatConfig(r); }},
        {"删除聊天记录失败: ", [&] { s.deleteChatRecord("c"); }},
    };
    for (const auto& c : cases) EXPECT_TRUE(messageOf(c.op).startsWith(QString::fromUtf8(c.prefix))) << c.prefix;
}

// Joined to the chats folder, the id "../victim" would give chats/../victim.json, which is
// victim.json in the documents folder. That file must survive, while the row is still deleted and
// copied to the bin like that of any other chat.
TEST(StorageService, DeletingAChatWithAPathLikeIdTouchesNoOutsideFile)
{
    StorageService s;
    put(AppPaths::documentsDir() + "/victim.json", "keep me");
    Json r{{"id", "../victim"}};
    s.saveChatMetaData(r);
    s.deleteChatRecord("../victim");
    EXPECT_FALSE(s.getChatMetaData("../victim").has_value());
    EXPECT_TRUE(QFileInfo::exists(AppPaths::documentsDir() + "/victim.json"));
    EXPECT_EQ(RecycleBinService::instance().getDeletedConversations().size(), 1u);
}
