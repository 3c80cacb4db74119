/*
 * Checks the model behind the list of chats: its order, search, previews, relative times and the
 * signals a view depends on. Rows arrive as a whole list through setRows or singly through setRow
 * and removeRow, and the model does the sorting and filtering itself. The later tests hold the two
 * routes against each other by comparing a model changed row by row with a fresh one given the
 * full list. The last test feeds the model from the chat cache, whose listeners deliver both kinds
 * of change.
 */
#include "core/chat/ChatListModel.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/TimeStamp.h"

#include <gtest/gtest.h>

namespace {
// A fixed moment from which the rows' ages count back, so the order and the relative times do not
// depend on when the tests run.
const QDateTime kNow(QDate(2024, 6, 10), QTime(12, 0));

// Builds a row dated a number of minutes before kNow: 5 gives 11:55. A null title leaves the field
// unset, which is not the same as an empty title. The sort key is derived from the date text, so a
// test that spoils one has to clear the other as well.
ChatListRow row(const char* id, const char* title, int minutesAgo, bool pinned = false)
{
    ChatListRow r;
    r.id = id;
    if (title) r.title = title;
    r.updatedAt = TimeStamp::format(kNow.addSecs(-60 * minutesAgo));
    r.sortKey = TimeStamp::sortKey(r.updatedAt);
    r.pinned = pinned;
    return r;
}
QVariant at(const ChatListModel& m, int row, int role) { return m.data(m.index(row), role); }
} // namespace

TEST(ChatListModel, PinnedFirstThenNewest)
{
    ChatListModel m;
    // Made with age 0 this would be the newest row, so its place at the end shows that the missing
    // sort key decides.
    ChatListRow noTime = row("noTime", "T", 0);
    noTime.updatedAt = "garbage";
    noTime.sortKey.reset();
    ChatListRow pinNoTime = noTime;
    pinNoTime.id = "pinNoTime";
    pinNoTime.pinned = true;
    // Handed over in any order: the model puts them in display order.
    m.setRows(shareChatListRows({row("old", "Old", 300), noTime, row("new", "New", 1), row("pinOld", "P1", 900, true),
                                 pinNoTime, row("pinNew", "P2", 5, true), row("mid", "Mid", 60)}));
    // The pinned group comes first even with an old date: "pinOld" at 900 minutes stands before
    // "new" at 1 minute. Within each group the newest leads and the row without a time closes.
    EXPECT_EQ(m.shownIds(), (QStringList{"pinNew", "pinOld", "pinNoTime", "new", "mid", "old", "noTime"}));
    EXPECT_EQ(m.rowCount(), 7);
    EXPECT_EQ(at(m, 0, ChatListModel::PinnedRole).toBool(), true);
    EXPECT_EQ(at(m, 3, ChatListModel::PinnedRole).toBool(), false);
    // An unreadable date gives an invalid time and an empty age text, not a made-up age.
    EXPECT_FALSE(at(m, 6, ChatListModel::UpdatedAtRole).toDateTime().isValid());
    EXPECT_EQ(at(m, 6, ChatListModel::TimeAgoRole).toString(), "");
}

TEST(ChatListModel, SearchByTitle)
{
    ChatListModel m;
    m.setRows(shareChatListRows({row("1", "Alpha beta", 1), row("2", "GAMMA", 2), row("3", nullptr, 3), row("4", "ab", 4)}));
    struct Case {
        const char* query;
        QStringList shown;
    };
    // Only the truly empty query shows row 3, which has no title. Every other query is matched
    // against titles, without regard to case: "a" finds "Alpha beta", "GAMMA" and "ab".
    const Case cases[] = {
        {"", {"1", "2", "3", "4"}},
        {"  Ab ", {"4"}},            // trimmed and lower-cased: "ab"
        {"a", {"1", "2", "4"}},
        {"gam", {"2"}},
        {"   ", {"1", "2", "4"}},    // blanks only: every entry with a title
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        m.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(m.shownIds(), c.shown) << c.query;
    }
    EXPECT_EQ(m.totalCount(), 4);
    EXPECT_TRUE(m.containsId("3")) << "the whole list, whatever the query";
    // The last query, "zzz", is still in force. rowOfId counts shown rows only, so a chat that is
    // in the list but filtered out gives -1.
    EXPECT_EQ(m.rowOfId("1"), -1);
}

TEST(ChatListModel, LastMessagePreview)
{
    struct Case {
        std::optional<QString> last;
        QString shown;
    };
    const QString thirty = QString(30, QLatin1Char('x'));
    // No last message at all gives the notice, while an empty one gives an empty preview. Thirty
    // characters are shown whole and the thirty-first brings the cut and the dots. In the last
    // case the reasoning goes, the inner line break becomes a space and the ends are trimmed.
    const Case cases[] = {
        {std::nullopt, "No message"},
        {QString(), ""},
        {thirty, thirty},
        {thirty + "y", thirty + "..."},
        {"<think>only reasoning</think>", ""},
        {"<think>a</think>\n Line one\nLine two ", "Line one Line two"},
    };
    for (const Case& c : cases) {
        ChatListRow r = row("1", "T", 1);
        r.lastMessage = c.last;
        ChatListModel m;
        m.setRows(shareChatListRows({r}));
        EXPECT_EQ(at(m, 0, ChatListModel::PreviewRole).toString(), c.shown) << c.last.value_or("(none)").toStdString();
    }
    UiLanguage::setChinese(true);
    ChatListModel m;
    m.setRows(shareChatListRows({row("1", "T", 1)}));
    EXPECT_EQ(at(m, 0, ChatListModel::PreviewRole).toString(), "无消息");
    UiLanguage::setChinese(false);
}

TEST(ChatListModel, RelativeTimeFollowsTheClockAndLanguage)
{
    Clock::setNow([] { return kNow; });
    ChatListModel m;
    m.setRows(shareChatListRows({row("1", "T", 5)}));
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "5 minutes ago");
    // The rows are not handed over again: the age is worked out when it is asked for. The row is
    // now 3 hours and 5 minutes old, which reads as 3 hours.
    Clock::setNow([] { return kNow.addSecs(3 * 3600); });
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "3 hours ago");
    UiLanguage::setChinese(true);
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "约 3 小时 前");
    UiLanguage::setChinese(false);
    Clock::setNow({});
}

// One row changed at a time ends where a whole new list would put it, and the views hear
// exactly the rows that came and went.
TEST(ChatListModel, OneRowChangedEndsWhereAWholeListPutsIt)
{
    // Shown without a query this is p, a, b, c, d. With "ta" only "Beta" and "Delta" match, which
    // leaves b, d.
    const std::vector<ChatListRow> start{row("a", "Alpha", 1), row("b", "Beta", 2), row("p", "Pinned", 50, true),
                                         row("c", "Gamma", 3), row("d", "Delta", 4)};
    struct Step {
        const char* name;
        const char* query;
        std::optional<ChatListRow> set; // none: remove `id`
        const char* id;
    };
    ChatListRow noTime = row("b", "Beta", 0);
    noTime.updatedAt = "garbage";
    noTime.sortKey.reset();
    // The steps of one query run in sequence on the same model, each starting from the result of
    // the one before. Without a query the order becomes p d a b c, then c p d a b, c p d a b n, c
    // p d a n b and finally c p d n b. With "ta" it goes from b, d to b, then n, b, and removing
    // the hidden p leaves it so.
    const Step steps[] = {
        {"an old chat updated goes first after the pinned", "", row("d", "Delta", 0), "d"},
        {"pinned", "", row("c", "Gamma", 10, true), "c"},
        {"a new chat", "", row("n", "New", 5), "n"},
        {"no readable time: last", "", noTime, "b"},
        {"removed", "", std::nullopt, "a"},
        {"unknown id removed", "", std::nullopt, "zzz"},
        {"renamed out of the query", "ta", row("d", "Dee", 0), "d"},
        {"renamed into the query", "ta", row("n", "Theta", 0), "n"},
        {"a hidden row removed", "ta", std::nullopt, "p"},
    };
    for (const char* query : {"", "ta"}) {
        ChatListModel m;
        m.setRows(shareChatListRows(start));
        std::vector<ChatListRow> all = start;
        // The ids a view would hold, kept by the signals alone.
        QStringList seen = m.shownIds();
        // Only resets, insertions and removals are followed here, so a change announced in another
        // way would leave `seen` behind the model and fail the comparison.
        QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { seen = m.shownIds(); });
        // This signal comes after the insertion, so idAt already answers for the new rows.
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r) seen.insert(r, m.idAt(r));
        });
        // Removal is heard beforehand, while the model can still name the rows that go. Walking
        // from last to first keeps the remaining indexes valid as entries leave `seen`.
        QObject::connect(&m, &QAbstractItemModel::rowsAboutToBeRemoved, [&](const QModelIndex&, int first, int last) {
            for (int r = last; r >= first; --r) {
                ASSERT_LT(r, seen.size());
                EXPECT_EQ(seen[r], m.idAt(r));
                seen.removeAt(r);
            }
        });
        m.setQuery(query);
        for (const Step& s : steps) {
            // Wrapping one side in QByteArray compares the characters; two plain pointers would be
            // compared by address.
            if (QByteArray(s.query) != query) continue;
            SCOPED_TRACE(s.name);
            // The plain list gets the same change by dropping the old entry and appending the new
            // one. Its order is of no concern, because the comparison model sorts what it is
            // given.
            all.erase(std::remove_if(all.begin(), all.end(), [&](const ChatListRow& r) { return r.id == s.id; }), all.end());
            if (s.set) {
                m.setRow(std::make_shared<const ChatListRow>(*s.set));
                all.push_back(*s.set);
            } else {
                m.removeRow(s.id);
            }
            ChatListModel whole;
            whole.setRows(shareChatListRows(all));
            whole.setQuery(query);
            EXPECT_EQ(m.shownIds(), whole.shownIds());
            EXPECT_EQ(seen, m.shownIds());
            EXPECT_EQ(m.totalCount(), int(all.size()));
            // Equal ids do not prove equal contents: a row that keeps its place could still show
            // an old title.
            for (int r = 0; r < m.rowCount(); ++r)
                EXPECT_EQ(at(m, r, ChatListModel::TitleRole), at(whole, r, ChatListModel::TitleRole)) << r;
        }
    }
}

// Fed by the cache's listeners, the list ends as a whole reload would show it, and the rows it
// was handed before a change stay as they were: the cache and the list share rows, so a
// change must bring a new row, never rewrite one the list holds.
TEST(ChatListModel, FedByTheCacheItEndsAsAReloadAndHandedRowsStayAsTheyWere)
{
    // The chats lie one day apart with c0 the newest, and c2 is pinned, which gives c2, c0, c1,
    // c3, c4.
    for (int i = 0; i < 5; ++i) {
        Json r{{"id", ss(QStringLiteral("c%1").arg(i))}, {"title", ss(QStringLiteral("T%1").arg(i))},
               {"updated_at", ss(TimeStamp::format(kNow.addDays(-i)))}};
        if (i == 2) r["is_pinned"] = true;
        // This writes to the database directly, so the cache has to read the rows with
        // refreshChatRows below.
        DbService().saveChatMetaDataFromRecord(r);
    }
    auto& mgr = ChatMetaManager::instance();
    ChatListModel m;
    ChatListRows handed;
    mgr.setOnChatsChanged([&](const ChatListRows& rows) {
        handed = rows;
        m.setRows(rows);
    });
    // An empty row reference means that the chat is gone; otherwise it is the new state of one
    // chat.
    mgr.setOnChatChanged([&](const QString& id, const ChatListRowRef& row) {
        if (row) m.setRow(row);
        else m.removeRow(id);
    });
    // The listeners must be set by now, since this call hands out the first full list.
    mgr.refreshChatRows();
    const auto titles = [](const ChatListRows& rows) {
        QStringList out;
        for (const auto& r : rows) out << r->id + "=" + r->title.value_or("<none>") + "@" + r->updatedAt;
        return out;
    };
    // The texts are copied out now. Had only the shared rows been kept, one rewritten in place
    // would be compared with itself.
    const QStringList before = titles(handed);
    ASSERT_EQ(m.shownIds(), (QStringList{"c2", "c0", "c1", "c3", "c4"}));

    Clock::setNow([] { return kNow.addSecs(60); });
    Json c3 = mgr.getChatRecord("c3");
    c3.erase("messages");
    c3["title"] = "renamed";
    // Thirty seconds past kNow is enough to move c3 ahead of c0, though the pinned c2 still leads.
    c3["updated_at"] = ss(TimeStamp::format(kNow.addSecs(30)));
    mgr.updateChatRecord(c3);
    mgr.deleteChatRecord("c1");
    Clock::setNow([] { return kNow.addSecs(120); });
    // The new chat carries no time of its own and goes ahead of c3 because the clock has moved on
    // to two minutes past kNow.
    Json added{{"id", "n"}, {"title", "New"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
    mgr.addChatRecord(added);
    Clock::setNow({});

    EXPECT_EQ(titles(handed), before) << "a row the list was handed is never rewritten";
    EXPECT_EQ(m.shownIds(), (QStringList{"c2", "n", "c3", "c0", "c4"}));
    ChatListModel whole;
    // With the single-row listener off and the list listener replaced, the reload reaches only
    // `whole`, and `m` stays as the separate changes left it.
    mgr.setOnChatChanged({});
    mgr.setOnChatsChanged([&](const ChatListRows& rows) { whole.setRows(rows); });
    mgr.refreshChatRows();
    // The manager outlives this test and the listener refers to a local model, so it has to be
    // taken off before the test returns.
    mgr.setOnChatsChanged({});
    ASSERT_EQ(m.shownIds(), whole.shownIds());
    for (int r = 0; r < m.rowCount(); ++r) {
        EXPECT_EQ(at(m, r, ChatListModel::TitleRole), at(whole, r, ChatListModel::TitleRole)) << r;
        EXPECT_EQ(at(m, r, ChatListModel::PreviewRole), at(whole, r, ChatListModel::PreviewRole)) << r;
    }
    // The preview comes from the message passed in with the new record; the model received it as
    // part of that single row.
    EXPECT_EQ(at(m, 1, ChatListModel::PreviewRole).toString(), "hi");
}
