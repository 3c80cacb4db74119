/*
 * Checks how the message list model turns a conversation into rows and how it reports changes to a
 * view. Extra entries (a closing hint, a load-more entry or a topics button) come ahead of the
 * messages, so row numbers are offset from message positions. Whole lists given to setMessages are
 * compared with the current rows and applied as inserts and removals where possible. Text changes
 * take a slower path: they are held back and reported together, at most once per frame, unless
 * flushPendingChanges reports them at once.
 */
#include "core/chatview/ChatMessageListModel.h"

#include "support/TaskRunner.h"

#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {
Json msg(int id, const char* role, const char* content)
{
    return Json{{"id", std::to_string(id)}, {"role", role}, {"content", content}, {"timestamp", "2024-01-01T10:00:00"}};
}

// Both ends are included, and odd ids are the user's. A given id always yields an identical
// message, so two overlapping ranges differ only in the rows added or removed, not in content.
Json conversation(int from, int to)
{
    Json list = Json::array();
    for (int i = from; i <= to; ++i) list.push_back(msg(i, i % 2 ? "user" : "assistant", "text"));
    return list;
}

// Row signals of a model, as (first, last) pairs.
struct RowLog {
    QList<std::pair<int, int>> inserted, removed, changed;
    int resets = 0;
    // The lambdas capture this and the connections have no context object, so they last as long as
    // the model. The log must stay in place, uncopied, while the model can still emit; in the
    // tests it is declared after the model.
    explicit RowLog(QAbstractItemModel& m)
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) { inserted << std::pair{a, b}; });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) { removed << std::pair{a, b}; });
        QObject::connect(&m, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) { changed << std::pair{a.row(), b.row()}; });
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
};

// The entries top to bottom: H hint, L load more, T topics, a message id otherwise.
QString layout(const ChatMessageListModel& m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) {
        switch (m.entryAt(r)) {
        case ChatMessageListModel::Entry::closingHint: out << "H"; break;
        case ChatMessageListModel::Entry::loadMore: out << "L"; break;
        case ChatMessageListModel::Entry::topics: out << "T"; break;
        // messageAt takes a row of the model, extra entries included, not an index into the
        // message array.
        case ChatMessageListModel::Entry::message: out << ChatMessageListModel::idOf(m.messageAt(r)); break;
        }
    }
    return out.join(' ');
}
}

TEST(ChatMessageListModel, EntriesFollowMessagesAndFlags)
{
    struct Case {
        int messages;
        bool histories;
        bool hasMore;
        const char* layout;
    };
    // The topics button needs all three conditions: no messages, existing histories and nothing
    // more to load. Once there are messages, the histories flag changes nothing.
    const Case cases[] = {
        {0, false, false, "H"},
        {0, true, false, "H T"},
        // With more to load the load-more entry takes the topics button's place.
        {0, true, true, "H L"},
        {0, false, true, "H L"},
        {2, false, false, "H 1 2"},
        {2, true, false, "H 1 2"},
        {2, false, true, "H L 1 2"},
    };
    for (const Case& c : cases) {
        ChatMessageListModel m;
        m.setHasChatHistories(c.histories);
        m.setHasMore(c.hasMore);
        m.setMessages(c.messages ? conversation(1, c.messages) : Json::array());
        EXPECT_EQ(layout(m), QString::fromUtf8(c.layout)) << c.messages << c.histories << c.hasMore;
        // The same state reached in the other order gives the same entries.
        ChatMessageListModel other;
        other.setMessages(c.messages ? conversation(1, c.messages) : Json::array());
        other.setHasMore(c.hasMore);
        other.setHasChatHistories(c.histories);
        EXPECT_EQ(layout(other), QString::fromUtf8(c.layout));
    }
}

TEST(ChatMessageListModel, NewListsAreAppliedRowByRow)
{
    ChatMessageListModel m;
    m.setMessages(conversation(5, 7));
    // Attached after the first list, so its insertion is not counted.
    RowLog log(m);

    // An older page arrives in front.
    m.setHasMore(true);
    m.setMessages(conversation(2, 7));
    EXPECT_EQ(layout(m), "H L 2 3 4 5 6 7");
    ASSERT_EQ(log.inserted.size(), 2); // the load-more entry, then the page
    EXPECT_EQ(log.inserted[0], (std::pair{1, 1}));
    // The hint is row 0 and the load-more entry row 1, so the new ids 2, 3 and 4 take rows 2 to 4.
    EXPECT_EQ(log.inserted[1], (std::pair{2, 4}));

    // A message in the middle is deleted, a new one is sent.
    Json list = conversation(2, 7);
    // Position 2 of the ids 2 to 7 is id 4. With two entries ahead of the messages, that is row 4.
    list.erase(list.begin() + 2);
    list.push_back(msg(8, "user", "new"));
    m.setMessages(list);
    EXPECT_EQ(layout(m), "H L 2 3 5 6 7 8");
    ASSERT_EQ(log.removed.size(), 1);
    EXPECT_EQ(log.removed[0], (std::pair{4, 4}));
    // After the removal seven rows remain, 0 to 6, so the new message goes in at row 7.
    EXPECT_EQ(log.inserted.last(), (std::pair{7, 7}));
    // A reset would make a view drop its scroll position and selection, so ordinary edits have to
    // do without one.
    EXPECT_EQ(log.resets, 0);
    EXPECT_EQ(m.rowOfId("8"), 7);
    EXPECT_EQ(m.rowOfId("4"), -1);

    // Rows in another order start the list over.
    Json swapped = Json::array({msg(3, "user", "a"), msg(2, "user", "b")});
    // Ids 2 and 3 are both kept but change places, which inserts and removals around kept rows
    // cannot express. The load-more flag survives the reset.
    m.setMessages(swapped);
    EXPECT_EQ(log.resets, 1);
    EXPECT_EQ(layout(m), "H L 3 2");
}

TEST(ChatMessageListModel, TextChangesReachTheViewOncePerFrame)
{
    ChatMessageListModel m;
    m.setMessages(Json::array({msg(1, "user", "hi"), msg(2, "assistant", "")}));
    // An assistant message with no text yet counts as pending.
    EXPECT_TRUE(m.data(m.index(m.rowOfId("2")), ChatMessageListModel::IsPendingRole).toBool());
    RowLog log(m);
    // Imitates a streamed reply: fifty complete lists, each one character longer. The event loop
    // does not run in between, so no report can be delivered during the loop.
    for (int i = 1; i <= 50; ++i) {
        Json list = Json::array({msg(1, "user", "hi"), msg(2, "assistant", "")});
        list[1]["content"] = std::string(size_t(i), 'x');
        m.setMessages(list);
    }
    EXPECT_TRUE(log.changed.isEmpty()); // nothing before the frame
    EXPECT_TRUE(m.hasPendingChanges());
    ASSERT_TRUE(waitUntil([&] { return !log.changed.isEmpty(); }, 500));
    // All fifty changes arrive as one signal, and the text read afterwards is the last one.
    EXPECT_EQ(log.changed.size(), 1);
    EXPECT_EQ(log.changed[0].first, m.rowOfId("2"));
    EXPECT_EQ(m.data(m.index(m.rowOfId("2")), ChatMessageListModel::ContentRole).toString(), QString(50, 'x'));
    EXPECT_FALSE(m.data(m.index(m.rowOfId("2")), ChatMessageListModel::IsPendingRole).toBool());
}

TEST(ChatMessageListModel, ATextAfterAQuietSpellIsReportedAtOnceTheNextAFrameLater)
{
    ChatMessageListModel m;
    m.setMessages(Json::array({msg(1, "user", "hi"), msg(2, "assistant", "")}));
    RowLog log(m);
    m.setMessageContent("2", "a");
    EXPECT_TRUE(log.changed.isEmpty()) << "reported in the event loop, not from inside the call";
    // No waiting: the events already due report it.
    for (int i = 0; i < 5 && log.changed.isEmpty(); ++i) QCoreApplication::processEvents();
    ASSERT_EQ(log.changed.size(), 1);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    m.setMessageContent("2", "ab");
    ASSERT_TRUE(waitUntil([&] { return log.changed.size() == 2; }, 1000));
    // The clock starts after the first report has arrived and counts whole milliseconds, so it can
    // read slightly under a full frame. The one millisecond of slack covers that.
    EXPECT_GE(sinceFirst.elapsed(), ChatMessageListModel::kFrameMs - 1) << "two reports within one frame";
    EXPECT_EQ(m.textAt(m.rowOfId("2")), "ab");
}

TEST(ChatMessageListModel, AStreamedTextKeepsTheRevisionAndReachesTheMessageWhenRead)
{
    ChatMessageListModel m;
    m.setMessages(Json::array({msg(1, "user", "hi"), msg(2, "assistant", "")}));
    const int row = m.rowOfId("2");
    // Revisions are non-zero and differ between messages. They stand for everything in a message
    // except its streamed text, so code that caches by revision has to follow the text separately.
    const quint64 first = m.revisionAt(row);
    EXPECT_NE(first, 0u);
    EXPECT_NE(m.revisionAt(m.rowOfId("1")), first);
    EXPECT_TRUE(m.isPendingAt(row));
    RowLog log(m);

    m.setMessageContent("2", "Once");
    // textAt gives the text as last reported, so it agrees with what the view has been told.
    EXPECT_EQ(m.textAt(row), "") << "not before the frame";
    m.flushPendingChanges();
    EXPECT_EQ(log.changed.size(), 1);
    EXPECT_EQ(m.textAt(row), "Once");
    EXPECT_FALSE(m.isPendingAt(row));
    EXPECT_EQ(m.revisionAt(row), first) << "a new text alone keeps the revision";
    EXPECT_EQ(m.data(m.index(row), ChatMessageListModel::ContentRole).toString(), "Once");

    // The same text again is no change; a text read whole is the newest one, reported or not.
    m.setMessageContent("2", "Once");
    m.flushPendingChanges();
    EXPECT_EQ(log.changed.size(), 1);
    m.setMessageContent("2", "Once upon");
    // Reading the whole message writes the waiting text into it. That must not cancel the report,
    // or the view would keep showing "Once".
    EXPECT_EQ(jsonString(m.messageAt(row), "content"), "Once upon");
    m.flushPendingChanges();
    EXPECT_EQ(log.changed.size(), 2) << "a text written into its message when read is still reported";
    EXPECT_EQ(m.textAt(row), "Once upon");
    EXPECT_EQ(m.revisionAt(row), first);

    // The list comes back with the streamed text: nothing changed. With another field: a new revision.
    Json list = Json::array({msg(1, "user", "hi"), msg(2, "assistant", "Once upon")});
    // The list repeats what was already streamed, so it must cause neither a signal nor a new
    // revision.
    m.setMessages(list);
    m.flushPendingChanges();
    EXPECT_EQ(log.changed.size(), 2);
    EXPECT_EQ(m.revisionAt(row), first);
    // A field other than the text changes, so the row is reported and gets a new revision.
    list[1]["is_synced"] = true;
    m.setMessages(list);
    m.flushPendingChanges();
    EXPECT_EQ(log.changed.size(), 3);
    EXPECT_NE(m.revisionAt(row), first);
    EXPECT_EQ(m.idAt(row), "2");
    EXPECT_EQ(m.idAt(0), "") << "the closing hint is no message";
}

TEST(ChatMessageListModel, KindsOfMessages)
{
    struct Case {
        const char* role;
        const char* content;
        bool user, system, pending;
    };
    // Pending means empty content in a message that is not the user's, so an empty system message
    // is pending and an empty user message is not.
    const Case cases[] = {
        {"user", "", true, false, false},
        {"assistant", "", false, false, true},
        {"assistant", "ok", false, false, false},
        {"system", "note", false, true, false},
        {"system", "", false, true, true},
    };
    for (const Case& c : cases) {
        const Json m = msg(1, c.role, c.content);
        EXPECT_EQ(ChatMessageListModel::isUser(m), c.user) << c.role << c.content;
        EXPECT_EQ(ChatMessageListModel::isSystem(m), c.system) << c.role << c.content;
        EXPECT_EQ(ChatMessageListModel::isPending(m), c.pending) << c.role << c.content;
    }
}
