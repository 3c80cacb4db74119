#include "core/chat/ChatListModel.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/store/TimeStamp.h"

#include <gtest/gtest.h>

namespace {
const QDateTime kNow(QDate(2024, 6, 10), QTime(12, 0));

Json summary(const char* id, const char* title, int minutesAgo, bool pinned = false)
{
    Json s{{"id", id}, {"updated_at", ss(TimeStamp::format(kNow.addSecs(-60 * minutesAgo)))}, {"is_pinned", pinned},
           {"is_group_chat", false}, {"last_message", nullptr}};
    if (title) s["title"] = title;
    return s;
}
QVariant at(const ChatListModel& m, int row, int role) { return m.data(m.index(row), role); }
} // namespace

TEST(ChatListModel, PinnedFirstThenNewest)
{
    ChatListModel m;
    Json list = Json::array({summary("old", "Old", 300), summary("new", "New", 1), summary("pinOld", "P1", 900, true),
                             summary("pinNew", "P2", 5, true), summary("mid", "Mid", 60)});
    list.push_back(Json{{"id", "noTime"}, {"title", "T"}, {"updated_at", "garbage"}});
    list.push_back(Json{{"id", "textPin"}, {"title", "T"}, {"updated_at", ss(TimeStamp::format(kNow))}, {"is_pinned", "true"}});
    m.setSummaries(list);
    EXPECT_EQ(m.shownIds(), (QStringList{"pinNew", "pinOld", "textPin", "new", "mid", "old", "noTime"}));
    EXPECT_EQ(m.rowCount(), 7);
    EXPECT_EQ(at(m, 0, ChatListModel::PinnedRole).toBool(), true);
    EXPECT_EQ(at(m, 2, ChatListModel::PinnedRole).toBool(), false) << "only the boolean true pins";
}

TEST(ChatListModel, SearchByTitle)
{
    ChatListModel m;
    m.setSummaries(Json::array({summary("1", "Alpha beta", 1), summary("2", "GAMMA", 2), summary("3", nullptr, 3),
                                summary("4", "ab", 4)}));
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
        Json last;
        QString shown;
    };
    const QString thirty = QString(30, QLatin1Char('x'));
    const Case cases[] = {
        {Json(), "No message"},
        {Json(ss(thirty)), thirty},
        {Json(ss(thirty + "y")), thirty + "..."},
        {Json("<think>only reasoning</think>"), ""},
        {Json("<think>a</think>\n Line one\nLine two "), "Line one Line two"},
        {Json(42), "42"},
    };
    for (const Case& c : cases) {
        Json s = summary("1", "T", 1);
        s["last_message"] = c.last;
        ChatListModel m;
        m.setSummaries(Json::array({s}));
        EXPECT_EQ(at(m, 0, ChatListModel::PreviewRole).toString(), c.shown) << c.last.dump();
    }
    UiLanguage::setChinese(true);
    ChatListModel m;
    m.setSummaries(Json::array({summary("1", "T", 1)}));
    EXPECT_EQ(at(m, 0, ChatListModel::PreviewRole).toString(), "无消息");
    UiLanguage::setChinese(false);
}

TEST(ChatListModel, AvatarRule)
{
    struct Case {
        const char* summary;
        QStringList stack;
        QString role;
    };
    const Case cases[] = {
        {R"({"id":"g","is_group_chat":true,"roles":[{"avatar":"a1"},{"name":"no avatar"},{"avatar":"a3"},{"avatar":null}],
             "role":{"avatar":"r"}})", {"a1", "a3"}, "r"},
        {R"({"id":"g","is_group_chat":true,"roles":[{"name":"x"}],"role":{"avatar":"r"}})", {}, "r"},
        {R"({"id":"g","is_group_chat":true,"roles":"bad"})", {}, ""},
        {R"({"id":"s","is_group_chat":false,"roles":[{"avatar":"a1"}],"role":{"avatar":"rel://me.png"}})", {}, "rel://me.png"},
        {R"({"id":"s","role":{}})", {}, ""},
        {R"({"id":"s","role":null})", {}, ""},
    };
    for (const Case& c : cases) {
        ChatListModel m;
        m.setSummaries(Json::array({Json::parse(c.summary)}));
        EXPECT_EQ(at(m, 0, ChatListModel::StackAvatarsRole).toStringList(), c.stack) << c.summary;
        EXPECT_EQ(at(m, 0, ChatListModel::RoleAvatarRole).toString(), c.role) << c.summary;
    }
}

TEST(ChatListModel, RelativeTimeFollowsTheClockAndLanguage)
{
    Clock::setNow([] { return kNow; });
    ChatListModel m;
    m.setSummaries(Json::array({summary("1", "T", 5)}));
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "5 minutes ago");
    Clock::setNow([] { return kNow.addSecs(3 * 3600); });
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "3 hours ago");
    UiLanguage::setChinese(true);
    EXPECT_EQ(at(m, 0, ChatListModel::TimeAgoRole).toString(), "约 3 小时 前");
    UiLanguage::setChinese(false);
    Clock::setNow({});
}
