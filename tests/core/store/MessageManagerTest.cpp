/*
 * Exercises the manager that holds the loaded messages of one chat: sharing it between holders,
 * paging back through older messages, folding writes into the loaded pages, keeping the search
 * index in step and uploading to the cloud. The database is real, while RecordingIndexer and
 * FakeUploader take the place of the index and the cloud and are installed with setInstance before
 * the manager is obtained. Rows seeded through DbService go past the manager, so it learns of them
 * only by reading the store, and several tests use this to detect an unwanted re-read. The page
 * size preference is read when a manager is made, so it has to be set before obtain.
 */
#include "core/common/Clock.h"
#include "core/store/CloudUploader.h"
#include "core/store/DbService.h"
#include "core/store/MessageIndexer.h"
#include "core/store/MessageManager.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroTimer>
#include <QSet>
#include <chrono>
#include <gtest/gtest.h>

namespace {
// Writes each call down as one line of text, so that a test can compare the calls, their arguments
// and their order with a plain string list. Its answers are fixed: a search finds one row, and the
// count is whatever the test put into count.
class RecordingIndexer : public MessageIndexer {
public:
    QStringList calls;
    qint64 count = 0;

    void addMessageToIndex(const QString& chat, const QString& id, const QString& role, const QString& content, const QString&) override
    {
        calls << QString("add %1 %2 %3 %4").arg(chat, id, role, content);
    }
    // The last word of the entry tells the two kinds of update apart: "full" when the searchable
    // words are to be renewed as well, "content" when only the text is replaced.
    void updateMessageInIndex(const QString& chat, const QString& id, const QString& content, bool updateFts) override
    {
        calls << QString("update %1 %2 %3 %4").arg(chat, id, content, updateFts ? "full" : "content");
    }
    void deleteMessageFromIndex(const QString& chat, const QString& id) override { calls << QString("delete %1 %2").arg(chat, id); }
    void clearChatIndex(const QString& chat) override { calls << QString("clear %1").arg(chat); }
    void deleteChatIndexSince(const QString& chat, const QString& id) override { calls << QString("since %1 %2").arg(chat, id); }
    Json searchMessages(const QString& chat, const QString& q, int limit) override
    {
        calls << QString("search %1 %2 %3").arg(chat, q).arg(limit);
        return Json::array({Json{{"message_id", "1"}}});
    }
    qint64 getChatIndexCount(const QString& chat) override
    {
        calls << QString("count %1").arg(chat);
        return count;
    }
    // The callback may be empty, so it is tested before use. One report with done equal to total
    // stands for the whole rebuild.
    void rebuildChatIndexWithProgress(const QString& chat, const Json& messages, const Progress& p) override
    {
        calls << QString("rebuild %1 %2").arg(chat).arg(messages.size());
        if (p) p(int(messages.size()), int(messages.size()), "done");
    }
};

// Answers from its public fields, which a test may change between uploads, and counts the calls it
// gets. Since inits, checks and syncs are counted apart, they show how far an upload went before
// the manager gave up.
class FakeUploader : public CloudUploader {
public:
    bool ready = true;
    bool exists = true;
    int delayMs = 0;
    // How many messages the server says it took, by default the whole batch. A test replaces it to
    // imitate a server that took fewer.
    std::function<int(const Json&)> confirm = [](const Json& m) { return int(m.size()); };
    int inits = 0, checks = 0, syncs = 0, running = 0, maxRunning = 0;
    QList<QStringList> sent;

    QCoro::Task<void> init() override
    {
        ++inits;
        co_return;
    }
    bool isReady() const override { return ready; }
    QCoro::Task<bool> checkChatExists(const QString&) override
    {
        ++checks;
        co_return exists;
    }
    QCoro::Task<int> syncMessages(const QString&, const Json& messages) override
    {
        ++syncs;
        // Counted up before the pause and down after it, so maxRunning rises above 1 exactly when
        // a second upload starts while the first is still waiting.
        maxRunning = std::max(maxRunning, ++running);
        QStringList ids;
        for (const Json& m : messages) ids << jsonString(m, "id");
        sent << ids;
        // With no delay this task runs through without suspending. With one it hands control back
        // to the caller in the middle of the upload, which is what the tests of overlapping work
        // need.
        if (delayMs > 0) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            co_await std::move(pause);
        }
        --running;
        co_return confirm(messages);
    }
};

Json msg(const char* role, const QString& content, const QString& ts)
{
    return Json{{"role", role}, {"content", ss(content)}, {"timestamp", ss(ts)}};
}

// The text has a fixed width and runs from year to millisecond, so comparing two of them as
// strings compares their times. One more digit at the end, as in tsAt(2) + "5", therefore sorts
// after second 2 and before second 3, and a negative second falls on the day before.
QString tsAt(int second)
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(second).toString("yyyy-MM-ddTHH:mm:ss.zzz");
}

// Messages written straight into the database, oldest first; returns their row ids.
QList<qint64> seed(const QString& chatId, int n)
{
    DbService db;
    QList<qint64> ids;
    // Message i has the content "m" plus i and the time of second i, with the user speaking at
    // even numbers. Tests work out page borders from this numbering.
    for (int i = 0; i < n; ++i) ids << db.appendChatMessage(chatId, msg(i % 2 ? "assistant" : "user", QString("m%1").arg(i), tsAt(i)));
    return ids;
}

QStringList contents(const Json& list)
{
    QStringList out;
    for (const Json& m : list) out << jsonString(m, "content");
    return out;
}

QSet<QString> unsyncedIds(const QString& chatId)
{
    QSet<QString> out;
    DbService db;
    // The flag is read from the table itself, so the tests see what was stored and not what a
    // manager's copy says.
    for (const Json& row : db.database().query("SELECT id FROM messages WHERE chat_id = ? AND is_synced = 0", {chatId}))
        out.insert(jsonString(row, "id"));
    return out;
}

// The switch is part of the chat's metadata. Without it triggerAutoUpload does not even call init
// on the uploader.
void enableAutoSync(const QString& chatId)
{
    StorageService s;
    Json r{{"id", ss(chatId)}, {"auto_sync_enabled", true}};
    s.saveChatMetaData(r);
}
}

TEST(MessageManager, SharedPerChatAndReleasedByTheLastHolder)
{
    auto a = MessageManager::obtain("c1");
    auto b = MessageManager::obtain("c1");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, MessageManager::obtain("c2"));
    int calls = 0;
    a->setOnMessagesChanged([&](const Json&) { ++calls; });
    MessageManager::releaseInstance("c1");
    // This obtain adds a holder again, so two are left and it takes both releases below to reach
    // zero.
    EXPECT_EQ(MessageManager::obtain("c1"), a) << "one screen still holds it";
    MessageManager::releaseInstance("c1");
    MessageManager::releaseInstance("c1");
    // The variable a still keeps the object alive, so the call is valid, but a disposed manager no
    // longer reports to its callback.
    a->refreshMessages();
    EXPECT_EQ(calls, 0) << "the released manager was disposed";
    auto fresh = MessageManager::obtain("c1");
    EXPECT_NE(fresh, a);
    // A manager has its first page loaded from the start, even when the chat is empty.
    EXPECT_EQ(fresh->loadedPages(), 1);
    MessageManager::releaseInstance("unknown"); // nothing happens
}

TEST(MessageManager, PageSizeComesFromThePreferenceWhenPositive)
{
    struct Case {
        std::optional<int> stored;
        int expected;
    };
    int n = 0;
    for (const Case& c : {Case{std::nullopt, 100}, Case{0, 100}, Case{-5, 100}, Case{50, 50}}) {
        // The size is shared by all managers and outlives them. Unless it is put back to 100, the
        // rounds with no usable preference would show what an earlier round left.
        MessageManager::setGlobalPageSize(100);
        if (c.stored) Preferences::instance().setInt("chat_message_page_size", *c.stored);
        else Preferences::instance().remove("chat_message_page_size");
        // An existing manager would be shared and would not read the preference again, so each
        // round needs a chat that has not been obtained yet.
        auto m = MessageManager::obtain(QString("c%1").arg(++n));
        EXPECT_EQ(MessageManager::globalPageSize(), c.expected) << (c.stored ? *c.stored : -999);
    }
    MessageManager::setGlobalPageSize(30);
    EXPECT_EQ(MessageManager::globalPageSize(), 30);
}

TEST(MessageManager, Pages250MessagesAs100_100_50)
{
    seed("c1", 250);
    auto m = MessageManager::obtain("c1");
    int notified = 0;
    m->setOnMessagesChanged([&](const Json&) { ++notified; });
    ASSERT_EQ(m->messages().size(), 100u);
    // Of 250 messages the newest 100 are m150 to m249, held oldest first. Paging goes on from the
    // front of that list: m50 to m149, then m0 to m49.
    EXPECT_EQ(jsonString(m->messages()[0], "content"), "m150");
    EXPECT_EQ(jsonString(m->messages()[99], "content"), "m249");
    EXPECT_TRUE(m->hasMore());

    struct Step {
        size_t pageSize;
        const char* first;
        const char* last;
        bool hasMore;
    };
    // The last page brings 50 messages where 100 were asked for, and this short page is what turns
    // hasMore to false.
    for (const Step& s : {Step{100, "m50", "m149", true}, Step{50, "m0", "m49", false}}) {
        const Json page = m->loadMoreMessages();
        ASSERT_EQ(page.size(), s.pageSize);
        EXPECT_EQ(jsonString(page.front(), "content"), s.first);
        EXPECT_EQ(jsonString(page.back(), "content"), s.last);
        EXPECT_EQ(m->hasMore(), s.hasMore);
    }
    EXPECT_EQ(m->messages().size(), 250u);
    EXPECT_EQ(m->loadedPages(), 3);
    // The first page was loaded inside obtain, before the callback was set, so only the two later
    // pages are counted.
    EXPECT_EQ(notified, 2);

    // An older message appearing now would be found by any query: none is made.
    DbService().appendChatMessage("c1", msg("user", "ancient", "2000-01-01T00:00:00.000"));
    EXPECT_TRUE(m->loadMoreMessages().empty());
    EXPECT_EQ(notified, 2);

    // Three loaded pages have room for 300 messages, so the refresh takes in the ancient one as
    // well: 250 + 1 = 251.
    m->refreshMessages();
    EXPECT_EQ(m->messages().size(), 251u) << "a refresh reloads every loaded page";
}

TEST(MessageManager, PagingFollowsTimesEvenWhenRowIdsDisagree)
{
    // Downloaded messages: row ids in the reverse of their times, and runs of equal times.
    DbService db;
    const int n = 230;
    // Row i gets second (229 - i) / 3, so the first row written is the newest. The newest second
    // holds two rows and every other second three, which makes a page of 40 come out as 2 + 12 x 3
    // + 2: its border cuts through a run of equal times. A position kept as a time alone would
    // repeat or skip the rest of that run, and one kept as a row id alone would go the wrong way.
    for (int i = 0; i < n; ++i) db.appendChatMessage("c1", msg("user", QString("t%1").arg(n - 1 - i, 3, 10, QChar('0')), tsAt((n - 1 - i) / 3)));
    Preferences::instance().setInt("chat_message_page_size", 40);
    auto m = MessageManager::obtain("c1");
    while (!m->loadMoreMessages().empty()) {
    }
    const QStringList got = contents(m->messages());
    ASSERT_EQ(got.size(), n) << "no message repeated or skipped";
    EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), n);
    for (int i = 1; i < n; ++i) EXPECT_LE(jsonString(m->messages()[i - 1], "timestamp"), jsonString(m->messages()[i], "timestamp"));
}

// An add takes the new row into the loaded copy without reading the pages again, where a
// reload of the same pages would show it.
TEST(MessageManager, AnAddedMessageJoinsTheLoadedPagesAsAReloadWouldShowIt)
{
    struct Case {
        const char* name;
        int seeded;     // messages m0.. at seconds 0..
        int pageSize;
        Json timestamp; // of the added message
        bool loaded;    // whether the loaded copy holds it afterwards
    };
    // Five seeded messages at page size 3 leave m2 to m4 loaded, at seconds 2 to 4. A message at
    // second 1 belongs among the older ones not yet read, so it must stay out until paging reaches
    // it. With two seeded messages the chat is loaded to its beginning, and even one at second -5
    // is taken in.
    const Case cases[] = {
        {"newest", 5, 3, ss(tsAt(9)), true},
        {"same time as a loaded one: after it by row id", 5, 3, ss(tsAt(3)), true},
        {"between loaded ones", 5, 3, ss(tsAt(2) + "5"), true},
        {"older than every loaded one while older pages exist", 5, 3, ss(tsAt(1)), false},
        {"older than everything, all loaded", 2, 3, ss(tsAt(-5)), true},
        {"without a time: stamped now, the newest", 5, 3, Json(), true},
        {"into an empty chat", 0, 3, ss(tsAt(1)), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chat = QString("add-%1").arg(++n);
        seed(chat, c.seeded);
        Preferences::instance().setInt("chat_message_page_size", c.pageSize);
        auto m = MessageManager::obtain(chat);
        const size_t before = m->messages().size();
        int notified = 0;
        Json shown;
        m->setOnMessagesChanged([&](const Json& list) {
            ++notified;
            shown = list;
        });
        // Reading the preference again would have the add reload the pages at this size.
        Preferences::instance().setInt("chat_message_page_size", 1);
        Json added{{"role", "user"}, {"content", "added"}, {"timestamp", c.timestamp}};
        const qint64 id = m->addMessage(added);

        // In numbers, a full page stays at min(3 + 1, 3) = 3, the chat with two messages grows to
        // min(2 + 1, 3) = 3 and the empty chat to 1.
        const Json after = m->messages();
        // The loaded pages keep their size: a page that was full gives its oldest row up.
        ASSERT_EQ(after.size(), std::min(before + (c.loaded ? 1 : 0), size_t(c.pageSize)));
        // The same rows, in the same order and form, as the store's newest page of that size.
        EXPECT_EQ(after.dump(), [&] {
            // When the new message stays out, one row more is fetched and the oldest is dropped:
            // of the added message, m2, m3 and m4, the first goes.
            Json page = StorageService().getChatMessagesPaginated(chat, int(after.size()) + (c.loaded ? 0 : 1));
            if (!c.loaded) page.erase(page.begin());
            return page.dump();
        }());
        const bool holds = std::any_of(after.begin(), after.end(), [&](const Json& x) { return jsonString(x, "id") == QString::number(id); });
        EXPECT_EQ(holds, c.loaded);
        if (c.loaded) {
            EXPECT_EQ(notified, 1);
            EXPECT_EQ(shown, after);
        }
        // Paging on from the oldest loaded message neither repeats nor skips one.
        while (!m->loadMoreMessages().empty()) {
        }
        // Comparing the dumps takes in the order of the messages and the form of each field, not
        // just which ids are present.
        EXPECT_EQ(m->messages().dump(), StorageService().getChatMessages(chat).dump());
        MessageManager::releaseInstance(chat);
    }
}

// A chat left open through a long session holds its loaded pages, not the session: each
// new message pushes the oldest off, which paging reads back in order.
TEST(MessageManager, ALongSessionKeepsTheLoadedPagesAtTheirSize)
{
    seed("long", 15);
    Preferences::instance().setInt("chat_message_page_size", 10);
    auto m = MessageManager::obtain("long");
    Json shown;
    m->setOnMessagesChanged([&](const Json& list) { shown = list; });
    for (int i = 0; i < 60; ++i) m->addMessage(msg("user", QString("new%1").arg(i), tsAt(100 + i)));
    ASSERT_EQ(m->messages().size(), 10u);
    EXPECT_EQ(contents(m->messages()).front(), "new50");
    EXPECT_EQ(contents(m->messages()).back(), "new59");
    EXPECT_EQ(shown, m->messages()) << "the screen was told of the trimmed list";
    EXPECT_TRUE(m->hasMore());

    // Scrolling back reads what left the memory, in order; two loaded pages stay two.
    const Json page = m->loadMoreMessages();
    ASSERT_EQ(contents(page), (QStringList{"new40", "new41", "new42", "new43", "new44", "new45", "new46", "new47", "new48", "new49"}));
    // Two loaded pages hold new40 to new59. Five more messages push five off the front, so the 20
    // kept are new45 to new64.
    for (int i = 60; i < 65; ++i) m->addMessage(msg("user", QString("new%1").arg(i), tsAt(100 + i)));
    ASSERT_EQ(m->messages().size(), 20u);
    EXPECT_EQ(contents(m->messages()).front(), "new45");
    while (!m->loadMoreMessages().empty()) {
    }
    EXPECT_EQ(m->messages().dump(), StorageService().getChatMessages("long").dump()) << "nothing repeated or skipped";
    MessageManager::releaseInstance("long");
}

TEST(MessageManager, WritesKeepTheIndexInStepWhilePersistentMemoryIsOn)
{
    auto indexer = std::make_shared<RecordingIndexer>();
    MessageIndexer::setInstance(indexer);
    auto m = MessageManager::obtain("c1");
    const qint64 off = m->addMessage(msg("user", "before", tsAt(1)));
    EXPECT_TRUE(indexer->calls.isEmpty()) << "memory off: no index writes";

    m->setPersistentMemoryEnabled();
    const qint64 id = m->addMessage(msg("user", "hello", tsAt(2)));
    // A change of sender alone does not touch the indexed text, so no call for it appears in the
    // expected list.
    m->updateMessage(QString::number(id), Json{{"sender", "x"}});
    // The third argument holds back the upload. The fourth, false here, says that the text is
    // still growing, which reaches the indexer as a "content" update.
    m->updateMessageContentById(QString::number(id), "growing", true, false);
    m->deleteMessage(QString::number(off));
    // With false the messages go but the index is left alone; only the call with true produces the
    // "clear" entry.
    m->clearMessages(false);
    m->clearMessages(true);
    EXPECT_EQ(indexer->calls, (QStringList{
                                  QString("add c1 %1 user hello").arg(id),
                                  // A reply still growing is stored in the index without its words cut up.
                                  QString("update c1 %1 growing content").arg(id),
                                  QString("delete c1 %1").arg(off),
                                  "clear c1",
                              }));
    EXPECT_TRUE(m->messages().empty());
    EXPECT_FALSE(m->hasMore());
}

TEST(MessageManager, ClearSinceAlwaysTrimsTheIndex)
{
    auto indexer = std::make_shared<RecordingIndexer>();
    MessageIndexer::setInstance(indexer);
    const auto ids = seed("c1", 5);
    auto m = MessageManager::obtain("c1");
    // Memory is never switched on in this test, yet the index is trimmed, unlike with an add. The
    // message whose id is given stays: ids[2] is m2, and only m3 and m4 are removed.
    m->clearMessagesSince(QString::number(ids[2]));
    EXPECT_EQ(indexer->calls, (QStringList{QString("since c1 %1").arg(ids[2])}));
    EXPECT_EQ(contents(m->messages()), (QStringList{"m0", "m1", "m2"}));
}

TEST(MessageManager, PersistentMemoryQueries)
{
    auto indexer = std::make_shared<RecordingIndexer>();
    indexer->count = 7;
    MessageIndexer::setInstance(indexer);
    seed("c1", 3);
    auto m = MessageManager::obtain("c1");
    EXPECT_TRUE(m->searchPersistentMemory("q", 5).empty());
    // Counting works with memory off, while searching, rebuilding and clearing do not, so this
    // stays the single recorded call until memory is switched on.
    EXPECT_EQ(m->getPersistentMemoryStats(), (Json{{"indexed_messages", 7}}));
    EXPECT_EQ(indexer->calls, (QStringList{"count c1"})) << "search with memory off touches nothing";
    m->rebuildPersistentMemoryIndexWithProgress(nullptr);
    m->clearPersistentMemoryIndex();
    EXPECT_EQ(indexer->calls.size(), 1) << "rebuild and clear need memory on";

    m->setPersistentMemoryEnabled();
    EXPECT_EQ(m->searchPersistentMemory("q", 5).size(), 1u);
    QStringList progress;
    m->rebuildPersistentMemoryIndexWithProgress([&](int done, int total, const QString& text) { progress << QString("%1/%2 %3").arg(done).arg(total).arg(text); });
    // The first report comes from the manager before it knows how many messages there are, hence
    // 0/0. The second is sent by the indexer through the same callback.
    EXPECT_EQ(progress, (QStringList{QString::fromUtf8("0/0 Fetching all messages..."), "3/3 done"}));
    EXPECT_EQ(indexer->calls.last(), "rebuild c1 3");
}

TEST(MessageManager, LastUserMessagesToEnd)
{
    DbService db;
    db.appendChatMessage("c1", msg("assistant", "greeting", tsAt(0)));
    // Without a user message there is nothing to start from, so the result is empty and does not
    // fall back to the greeting.
    EXPECT_TRUE(MessageManager::obtain("c1")->getLastUserMessagesToEnd().empty());
    db.appendChatMessage("c1", msg("user", "q1", tsAt(1)));
    db.appendChatMessage("c1", msg("user", "q2", tsAt(2)));
    db.appendChatMessage("c1", msg("assistant", "a1", tsAt(3)));
    db.appendChatMessage("c1", msg("assistant", "a2", tsAt(4)));
    auto m = MessageManager::obtain("c1");
    // The check above already made the manager for this chat, with only the greeting loaded, and
    // obtain returns that same one. Without the refresh it would not know the four rows written
    // since.
    m->refreshMessages();
    EXPECT_EQ(contents(m->getLastUserMessagesToEnd()), (QStringList{"q2", "a1", "a2"}));
}

TEST(MessageManager, AutoUploadOnlyWhenTheChatAndTheCloudAreReady)
{
    auto up = std::make_shared<FakeUploader>();
    CloudUploader::setInstance(up);
    seed("c1", 2);
    auto m = MessageManager::obtain("c1");
    runTask(m->triggerAutoUpload());
    EXPECT_EQ(up->inits, 0) << "the chat does not ask for uploads";

    enableAutoSync("c1");
    up->ready = false;
    runTask(m->triggerAutoUpload());
    up->ready = true;
    up->exists = false;
    runTask(m->triggerAutoUpload());
    EXPECT_EQ(up->syncs, 0);
    // Only the second of the two runs got as far as asking for the chat: while the cloud is not
    // ready, an upload stops before that step.
    EXPECT_EQ(up->checks, 1);
    EXPECT_EQ(unsyncedIds("c1").size(), 2);
}

TEST(MessageManager, AutoUploadSendsTheOldestTenAndMarksWhatTheServerConfirmed)
{
    auto up = std::make_shared<FakeUploader>();
    CloudUploader::setInstance(up);
    const auto ids = seed("c1", 15);
    enableAutoSync("c1");
    auto m = MessageManager::obtain("c1");
    runTask(m->triggerAutoUpload());
    // One request sends one batch of ten and does not go on to the next, which leaves 15 - 10 = 5
    // unsynced.
    ASSERT_EQ(up->sent.size(), 1);
    QStringList oldest;
    for (int i = 0; i < 10; ++i) oldest << QString::number(ids[i]);
    EXPECT_EQ(up->sent[0], oldest);
    EXPECT_EQ(unsyncedIds("c1").size(), 5);

    // Five are sent and four confirmed. The answer is only a number and does not say which one is
    // missing, so none may be marked; marking all five would lose a message that never arrived.
    up->confirm = [](const Json& sent) { return int(sent.size()) - 1; };
    runTask(m->triggerAutoUpload());
    EXPECT_EQ(unsyncedIds("c1").size(), 5) << "a partial upload marks nothing";
}

TEST(MessageManager, MessagesEditedDuringTheUploadStayUnsynced)
{
    auto up = std::make_shared<FakeUploader>();
    up->delayMs = 50;
    CloudUploader::setInstance(up);
    const auto ids = seed("c1", 3);
    enableAutoSync("c1");
    auto m = MessageManager::obtain("c1");
    auto upload = m->triggerAutoUpload();
    // The task starts running as soon as it is called and returns at the pause of 50 ms, so the
    // edit below falls between sending and marking.
    ASSERT_EQ(up->running, 1) << "the upload waits for the server";
    // The last argument keeps this edit from asking for an upload of its own, which would run
    // after the first and could mark the message as synced before the check.
    m->updateMessageContentById(QString::number(ids[1]), "edited meanwhile", true);
    runTask(std::move(upload));
    // The server was sent the old text of ids[1]. Marking it with the others would leave the new
    // text out of later uploads.
    EXPECT_EQ(unsyncedIds("c1"), (QSet<QString>{QString::number(ids[1])}));
}

TEST(MessageManager, OneUploadPerChatAtATimeAndALaterRequestRunsAfterIt)
{
    auto up = std::make_shared<FakeUploader>();
    up->delayMs = 50;
    CloudUploader::setInstance(up);
    seed("c1", 3);
    enableAutoSync("c1");
    auto m = MessageManager::obtain("c1");
    auto first = m->triggerAutoUpload();
    m->addMessage(msg("user", "while uploading", tsAt(100)));   // asks for an upload
    runTask(m->triggerAutoUpload());                             // returns at once
    EXPECT_EQ(up->syncs, 1);
    runTask(std::move(first));
    EXPECT_EQ(up->maxRunning, 1);
    // Two requests came in during the first upload, one from the added message and one from the
    // direct call. They are merged into a single later run.
    EXPECT_EQ(up->syncs, 2) << "the request made meanwhile ran afterwards, once";
    // The first three messages were marked by then, so the second batch holds only the one added
    // meanwhile.
    EXPECT_EQ(up->sent[1].size(), 1);
    EXPECT_TRUE(unsyncedIds("c1").isEmpty());
}

TEST(MessageManager, WhichWritesStartAnUpload)
{
    auto up = std::make_shared<FakeUploader>();
    CloudUploader::setInstance(up);
    enableAutoSync("c1");
    auto m = MessageManager::obtain("c1");
    // Two spaces count as empty here, so a content of blanks alone is treated as a placeholder.
    const qint64 placeholder = m->addMessage(msg("assistant", "  ", tsAt(1)));
    EXPECT_EQ(up->inits, 0) << "an empty reply placeholder uploads nothing";
    m->updateMessage(QString::number(placeholder), Json{{"sender", "Bot"}});
    EXPECT_EQ(up->inits, 0) << "no content change";
    // The text does change here, unlike above, but the third argument holds the upload back until
    // the write that completes the reply.
    m->updateMessageContentById(QString::number(placeholder), "partial", true);
    EXPECT_EQ(up->inits, 0) << "streaming skips the upload";
    m->updateMessageContentById(QString::number(placeholder), "final");
    EXPECT_EQ(up->inits, 1);
    m->addMessage(msg("user", "next", tsAt(2)));
    EXPECT_EQ(up->inits, 2);
    m->clearMessagesSince(QString::number(placeholder));
    m->clearMessages();
    // Removing messages, from a point on or altogether, asks for no upload, so the count stays
    // where the last add left it.
    EXPECT_EQ(up->inits, 2);
}

TEST(MessageManager, ContentChangeResetsTheSyncFlag)
{
    const auto ids = seed("c1", 1);
    DbService().markMessagesAsSynced("c1", {QString::number(ids[0])});
    auto m = MessageManager::obtain("c1");
    m->updateMessage(QString::number(ids[0]), Json{{"sender", "x"}});
    EXPECT_TRUE(unsyncedIds("c1").isEmpty());
    // New content makes the uploaded copy out of date, so the message must be sent again. The
    // change of sender above left the flag as it was.
    m->updateMessage(QString::number(ids[0]), Json{{"content", "new"}});
    EXPECT_EQ(unsyncedIds("c1").size(), 1);
}

TEST(MessageManager, APageMayStraddleMessagesWithAndWithoutATime)
{
    // Messages without a time (restored from old files) are the oldest of the chat; the page
    // that reaches them takes the last timed messages and the first untimed ones together.
    DbService db;
    // Plain SQL is used so that the time really is NULL in the table; a message added through the
    // manager without a time is stamped with the current one.
    for (int i = 0; i < 5; ++i)
        db.database().execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('c1', 'user', ?, NULL)"),
                              {QString("untimed%1").arg(i)});
    for (int i = 0; i < 7; ++i) db.appendChatMessage("c1", msg("assistant", QString("timed%1").arg(i), tsAt(i)));
    Preferences::instance().setInt("chat_message_page_size", 4);
    auto m = MessageManager::obtain("c1");
    EXPECT_EQ(contents(m->messages()), (QStringList{"timed3", "timed4", "timed5", "timed6"}));
    // Seven timed messages at page size 4 split into 4 + 3, so this page has one place left and
    // fills it with the last untimed message. A position kept only as a time could not cross from
    // one group to the other.
    EXPECT_EQ(contents(m->loadMoreMessages()), (QStringList{"untimed4", "timed0", "timed1", "timed2"}));
    EXPECT_EQ(contents(m->loadMoreMessages()), (QStringList{"untimed0", "untimed1", "untimed2", "untimed3"}));
    // 12 messages make exactly three full pages, so no short page shows the end here; the next
    // load must simply come back empty.
    EXPECT_TRUE(m->loadMoreMessages().empty());
    EXPECT_EQ(m->messages().size(), 12u);
}

TEST(MessageManager, RewritesChangeTheLoadedCopyInPlace)
{
    seed("c1", 250);
    auto m = MessageManager::obtain("c1");
    ASSERT_EQ(m->messages().size(), 100u);
    // Older pages stay loaded through rewrites: nothing is read again from the store.
    ASSERT_EQ(m->loadMoreMessages().size(), 100u);
    int notified = 0;
    Json seen;
    m->setOnMessagesChanged([&](const Json& list) {
        ++notified;
        seen = list;
    });
    const QString newest = jsonString(m->messages().back(), "id");
    const QString oldest = jsonString(m->messages().front(), "id");
    // This row works as a detector: the manager is not told of it, so it can enter the loaded list
    // only if the pages are read again.
    DbService().appendChatMessage("c1", msg("user", "written elsewhere", tsAt(1000)));
    m->updateMessageContentById(newest, "rewritten", true, false);
    ASSERT_EQ(m->messages().size(), 200u) << "a re-read would have brought the new message or dropped a page";
    EXPECT_EQ(jsonString(m->messages().back(), "content"), "rewritten");
    // The loaded copy has its flag reset together with the stored row; otherwise it would show
    // rewritten text as already uploaded.
    EXPECT_EQ(m->messages().back()["is_synced"], 0);
    m->updateMessage(oldest, Json{{"sender", "Bob"}});
    EXPECT_EQ(jsonString(m->messages().front(), "sender"), "Bob");
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(seen, m->messages());
    // The store has both writes.
    const Json stored = DbService().getChatMessages("c1");
    bool rewritten = false, bob = false;
    for (const Json& s : stored) {
        rewritten |= jsonString(s, "id") == newest && jsonString(s, "content") == "rewritten";
        bob |= jsonString(s, "id") == oldest && jsonString(s, "sender") == "Bob";
    }
    EXPECT_TRUE(rewritten && bob);
    // A change that can move the message reads the pages again.
    m->updateMessage(newest, Json{{"timestamp", ss(tsAt(2000))}});
    // The re-read covers the same two pages, 200 rows. The moved message, now at second 2000,
    // comes last, the row from elsewhere at second 1000 comes just before it at index 198, and m50
    // drops off the front.
    EXPECT_EQ(jsonString(m->messages().back(), "id"), newest);
    EXPECT_EQ(m->messages().size(), 200u);
    EXPECT_EQ(jsonString(m->messages()[198], "content"), "written elsewhere");
}

TEST(MessageManager, AGrowingReplyLeavesTheChatRowToItsFinalWrite)
{
    DbService db;
    db.saveChatMetaDataFromRecord(Json{{"id", "c1"}, {"updated_at", "2024-01-01T00:00:00.000"}});
    auto m = MessageManager::obtain("c1");
    const qint64 id = m->addMessage(msg("assistant", "", tsAt(5)));
    // Reads the chat row afresh at each call, so the checks see what is stored at that moment. The
    // result is dereferenced unchecked, which relies on the row saved above.
    auto lastMessage = [&] { return jsonString(*StorageService().getChatMetaData("c1"), "last_message"); };
    m->updateMessageContentById(QString::number(id), "Hel", true, false);
    m->updateMessageContentById(QString::number(id), "Hello wor", true, false);
    // Both writes passed false as the last argument, so the chat row still gives the empty text
    // although the message itself has grown. The final write passes true and carries the full
    // reply into last_message.
    EXPECT_EQ(lastMessage(), "");
    m->updateMessageContentById(QString::number(id), "Hello world", false, true);
    EXPECT_EQ(lastMessage(), "Hello world");
}
