/*
 * Exercises the saved snapshots of one chat, from listing and renaming to deleting them and
 * loading one back into the conversation. The tests store chat c1, let the storage write snapshot
 * files under a clock that moves by minutes, then drive ChatHistoryModel and compare its list, the
 * database rows and the toasts. The list is read with loadChatHistories, which is called again
 * after a snapshot is added outside the model. Failures are expected as a false result with an
 * error toast, not as an exception.
 */
#include "../group/GroupChatFixture.h"
#include "SidePagesFixture.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/sidepages/ChatHistoryModel.h"
#include "core/store/ChatHistoryFiles.h"
#include "core/store/MessageManager.h"
#include "core/store/StoreFiles.h"

using namespace sidetest;

namespace {
class HistoryTest : public SideTest {
protected:
    QString snapshot(const Json& messages, const QString& title)
    {
        // Each reading of the clock is a minute later than the one before, the first being 10:21,
        // so two snapshots never share a time and their order is fixed. The lambda keeps the
        // fixture's address and may be called only while the fixture lives.
        Clock::setNow([this] { return QDateTime(QDate(2025, 2, 3), QTime(10, 20)).addSecs(60 * ++minutes); });
        return storage.saveChatHistory("c1", messages, title);
    }
    // Not reset between snapshots: a later call to snapshot goes on from the minute the previous
    // one reached.
    int minutes = 0;
    QString path(const QString& id) { return ChatHistoryFiles::historyDirectory("c1") + "/" + id + ".json"; }
};
}

TEST_F(HistoryTest, EntriesAreListedNewestFirstWithTheirTexts)
{
    storeChat(Json{{"id", "c1"}});
    const QString older = snapshot(Json::array({msg("user", "a")}), "First");
    const QString newer = snapshot(Json::array({msg("user", "b"), msg("assistant", "c")}), "");
    ChatHistoryModel model("c1", toasts);
    model.loadChatHistories();
    ASSERT_EQ(model.histories().size(), 2u);
    EXPECT_EQ(jsonString(model.histories()[0], "id"), newer);
    EXPECT_EQ(jsonString(model.histories()[1], "id"), older);

    // A missing title falls back to "History record", but an empty one stays empty. A missing
    // count leaves nothing after the dot, while a count of 0 is still shown.
    struct Case {
        Json snapshot;
        QString title, subtitle;
    } cases[] = {
        {Json{{"title", "T"}, {"created_at", "2025-02-03T10:21:00.000"}, {"message_count", 4}}, "T", "2025-02-03 10:21 · Message count: 4"},
        {Json{{"created_at", "2025-02-03T10:21:00.000"}}, "History record", "2025-02-03 10:21 · "},
        {Json{{"title", ""}, {"created_at", "2025-12-31T23:59:59.000"}, {"message_count", 0}}, "", "2025-12-31 23:59 · Message count: 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatHistoryModel::entryTitle(c.snapshot), c.title);
        EXPECT_EQ(ChatHistoryModel::entrySubtitle(c.snapshot), c.subtitle);
    }
}

TEST_F(HistoryTest, RenameDeleteAndClear)
{
    storeChat(Json{{"id", "c1"}});
    const QString a = snapshot(Json::array({msg("user", "a")}), "A");
    const QString b = snapshot(Json::array({msg("user", "b")}), "B");
    ChatHistoryModel model("c1", toasts);
    model.loadChatHistories();
    // The older snapshot sits at index 1, and the list shows its new title without being loaded
    // again.
    EXPECT_TRUE(model.updateTitle(a, "  spaced  "));
    EXPECT_EQ(jsonString(model.histories()[1], "title"), "  spaced  "); // kept as typed
    EXPECT_TRUE(model.updateTitle(a, ""));
    EXPECT_EQ(ChatHistoryModel::entryTitle(model.histories()[1]), "");

    // The file goes while the model still lists the entry, so the rename has to notice the loss on
    // disk.
    QFile::remove(path(a));
    EXPECT_FALSE(model.updateTitle(a, "gone"));
    EXPECT_EQ(toasts->errors.last(), "Update title failed: History record not found");

    EXPECT_TRUE(model.deleteHistory(b));
    EXPECT_EQ(toasts->infos.last(), "History record deleted");
    // With the file of the first snapshot removed and the second deleted, this one is all the
    // reload can find.
    snapshot(Json::array(), "C");
    model.loadChatHistories();
    EXPECT_EQ(model.histories().size(), 1u);
    EXPECT_TRUE(model.clearAll());
    EXPECT_EQ(toasts->infos.last(), "All history records cleared");
    EXPECT_TRUE(model.histories().empty());
}

TEST_F(HistoryTest, ReloadingPutsExactlyTheSnapshotBackAndIndexesIt)
{
    auto indexer = std::make_shared<grouptest::IndexCalls>();
    MessageIndexer::setInstance(indexer);
    Json list = Json::array({msg("user", "old one"), msg("assistant", "old two")});
    // Set before the chat is stored, so that the row and the snapshot taken from it carry the same
    // uuid and the reload can match them.
    list[0]["uuid"] = "u-1";
    storeChat(Json{{"id", "c1"}, {"persistent_memory_enabled", true}}, list);
    const QString id = snapshot(storage.getChatMessages("c1"), "T");
    // The conversation moved on: the first message was edited, others added.
    auto m = MessageManager::obtain("c1");
    // The edit below goes by message id, which is read from the stored list here.
    const Json now = m->refreshMessages();
    m->updateMessageContentById(jsonString(now[0], "id"), "edited");
    m->addMessage(msg("user", "new"));
    MessageManager::releaseInstance("c1");

    EXPECT_TRUE(ChatHistoryModel::reloadSnapshot("c1", id, *toasts));
    // The edit to the first message is undone and the added "new" is gone: the reload replaces the
    // conversation and does not merge into it.
    EXPECT_EQ(contents(storage.getChatMessages("c1")), (QStringList{"old one", "old two"}));
    // The message with the snapshot's uuid was overwritten, not copied.
    int withUuid = 0;
    for (const Json& row : DbService().database().query("SELECT uuid FROM messages WHERE chat_id = 'c1'", {}))
        withUuid += jsonString(row, "uuid") == "u-1" ? 1 : 0;
    EXPECT_EQ(withUuid, 1);
    EXPECT_TRUE(indexer->calls.contains("clear"));
    EXPECT_TRUE(toasts->errors.isEmpty());
    // Takes the recording indexer out again, so that later tests do not report to it.
    MessageIndexer::setInstance(nullptr);
}

TEST_F(HistoryTest, ABrokenOrMissingSnapshotLeavesTheConversationAlone)
{
    storeChat(Json{{"id", "c1"}}, Json::array({msg("user", "keep me")}));
    const QString id = snapshot(Json::array({msg("user", "x")}), "T");
    // The cases run in order on the same snapshot file: the first removes it and the next three
    // write it anew with other damage. A null error marks the unsafe id, for which one toast is
    // required but its text is left open.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* error;
    } cases[] = {
        {"missing", [&] { QFile::remove(path(id)); }, "Load history record failed: History file not found"},
        {"not JSON", [&] { StoreFiles::writeFile(path(id), "{broken"); }, "Load history record failed: The history record is damaged"},
        {"messages not a list", [&] { StoreFiles::writeJson(path(id), Json{{"id", ss(id)}, {"messages", "x"}}); },
         "Load history record failed: The history record is damaged"},
        {"a message without role", [&] { StoreFiles::writeJson(path(id), Json{{"messages", Json::array({Json{{"content", "x"}}})}}); },
         "Load history record failed: The history record is damaged"},
        {"unsafe id", [] {}, nullptr},
    };
    for (const Case& c : cases) {
        c.spoil();
        toasts->errors.clear();
        const QString which = c.error ? id : QString("../../x");
        EXPECT_FALSE(ChatHistoryModel::reloadSnapshot("c1", which, *toasts)) << c.name;
        ASSERT_EQ(toasts->errors.size(), 1) << c.name;
        if (c.error) {
            EXPECT_EQ(toasts->errors[0], c.error) << c.name;
        }
        // Checked after every case, since a reload that emptied the chat before it had validated
        // the snapshot would lose "keep me".
        EXPECT_EQ(contents(storage.getChatMessages("c1")), QStringList{"keep me"}) << c.name;
    }
}
