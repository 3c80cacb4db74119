#include "core/chat/ChatListModel.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/store/TimeStamp.h"

#include <gtest/gtest.h>

namespace {
const QDateTime kNow(QDate(2024, 6, 10), QTime(12, 0));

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
    ChatListRow noTime = row("noTime", "T", 0);
    noTime.updatedAt = "garbage";
    noTime.sortKey.reset();
    ChatListRow pinNoTime = noTime;
    pinNoTime.id = "pinNoTime";
    pinNoTime.pinned = true;
    // Handed over in any order: the model puts them in display order.
    m.setRows({row("old", "Old", 300), noTime, row("new", "New", 1), row("pinOld", "P1", 900, true), pinNoTime,
               row("pinNew", "P2", 5, true), row("mid", "Mid", 60)});
    EXPECT_EQ(m.shownIds(), (QStringList{"pinNew", "pinOld", "pinNoTime", "new", "mid", "old", "noTime"}));
    EXPECT_EQ(m.rowCount(), 7);
    EXPECT_EQ(at(m, 0, ChatListModel::PinnedRole).toBool(), true);
    EXPECT_EQ(at(m, 3, ChatListModel::PinnedRole).toBool(), false);
    EXPECT_FALSE(at(m, 6, ChatListModel::UpdatedAtRole).toDateTime().isValid());
    EXPECT_EQ(at(m, 6, ChatListModel::TimeAgoRole).toString(), "");
}

TEST(ChatListModel, SearchByTitle)
{
    ChatListModel m;
    m.setRows({row("1", "Alpha beta", 1), row("2", "GAMMA", 2), row("3", nullptr, 3), row("4", "ab", 4)});
    struct Case {
        const char* query;
        QStringList shown;
    };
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
    EXPECT_EQ(m.rowOfId("1"), -1);
}

TEST(ChatListModel, LastMessagePreview)
{
    struct Case {
        std::optional<QString> last;
        QString shown;
    };
    const QString thirty = QString(30, QLatin1Char('x'));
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
        m.setRows({r});
        EXPECT_EQ(at(m, 0, ChatListModel::PreviewRole).toString(), c.shown) << c.last.value_or("(none)").toStdString();
    }
    UiLanguage::setChinese(true);
    ChatListModel m;
    m.setRows({row("1", "T", 1)});
    EXPECT_EQ(at(m, 0, ChatListModel::PreviewRole).toString(), "无消息");
    UiLanguage::setChinese(false);
}

TEST(ChatListModel, RelativeTimeFollowsTheClockAndLanguage)
{
    Clock::setNow([] { return kNow; });
    ChatListModel m;
    m.setRows({row("1", "T", 5)});
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "5 minutes ago");
    Clock::setNow([] { return kNow.addSecs(3 * 3600); });
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "3 hours ago");
    UiLanguage::setChinese(true);
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "约 3 小时 前");
    UiLanguage::setChinese(false);
    Clock::setNow({});
}
