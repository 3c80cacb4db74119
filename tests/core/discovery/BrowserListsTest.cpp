#include "core/discovery/BrowserBookmarks.h"
#include "core/discovery/BrowserHistory.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {
QStringList field(const std::vector<Json>& items, const char* key)
{
    QStringList out;
    for (const Json& e : items) out << jsonString(e, key);
    return out;
}
Json stored(const char* key) { return Json::parse(ss(Preferences::instance().string(QString::fromLatin1(key)))); }
qint64 at(int y, int m, int d, int h = 12, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch(); }
}

TEST(BrowserBookmarks, FirstStartWritesTheDefaultSetAndAnEmptyListStaysEmpty)
{
    BrowserBookmarks b;
    b.load(1000);
    ASSERT_EQ(b.items.size(), 10u);
    EXPECT_EQ(jsonString(b.items[0], "title"), "Pixiv Illustrations");
    EXPECT_EQ(jsonString(b.items[9], "title"), "Risuai");
    EXPECT_EQ(stored(BrowserBookmarks::kKey).size(), 10u) << "written right away";

    Preferences::instance().setString(QString::fromLatin1(BrowserBookmarks::kKey), "[]");
    b.load(2000);
    EXPECT_TRUE(b.items.empty());
    b.importSet(3000);
    const QStringList titles = field(b.items, "title");
    EXPECT_EQ(titles.size(), 8);
    EXPECT_EQ(titles[6], "Pygmalion");
    EXPECT_FALSE(titles.contains("JanitorAI"));
    EXPECT_FALSE(titles.contains("Risuai"));

    Preferences::instance().setString(QString::fromLatin1(BrowserBookmarks::kKey), "{broken");
    b.load(4000);
    EXPECT_TRUE(b.items.empty());
    EXPECT_EQ(Preferences::instance().string(QString::fromLatin1(BrowserBookmarks::kKey)), "{broken") << "left as it is";
}

TEST(BrowserBookmarks, AddingEditingMovingAndDeleting)
{
    Preferences::instance().setString(QString::fromLatin1(BrowserBookmarks::kKey), "[]");
    BrowserBookmarks b;
    b.load(0);
    EXPECT_EQ(b.addPage("https://a", "", 1), BrowserBookmarks::AddResult::ignored);
    EXPECT_EQ(b.addPage("https://a", "A", 1), BrowserBookmarks::AddResult::added);
    EXPECT_EQ(b.addPage("https://a", "A again", 2), BrowserBookmarks::AddResult::alreadyThere);
    EXPECT_EQ(b.items.size(), 1u);

    EXPECT_EQ(b.add("  ", "x", 3), "Please fill in all information");
    EXPECT_EQ(b.add("B", "b.example", 3), "");
    EXPECT_EQ(b.add("C", "http://c", 4), "");
    EXPECT_EQ(field(b.items, "url"), (QStringList{"http://c", "https://b.example", "https://a"}));

    EXPECT_EQ(b.edit(1, "B2", "b2.example"), "");
    EXPECT_EQ(jsonString(b.items[1], "title"), "B2");
    EXPECT_EQ(jsonInt(b.items[1], "timestamp"), 3) << "an edit keeps the added time";

    b.move(0, 3); // the first of three to the end
    EXPECT_EQ(field(b.items, "title"), (QStringList{"B2", "A", "C"}));
    EXPECT_EQ(field(stored(BrowserBookmarks::kKey).get<std::vector<Json>>(), "title"), (QStringList{"B2", "A", "C"}));
    b.remove(2);
    EXPECT_EQ(b.items.size(), 2u);
    EXPECT_EQ(BrowserBookmarks::addedAtText(at(2024, 3, 7, 9, 5)), "Added at 3/7 9:05");
}

TEST(BrowserHistory, OneEntryPerAddressNewestFirstAtMostAHundred)
{
    BrowserHistory h;
    h.load();
    EXPECT_TRUE(h.items.empty());
    h.addVisit("https://a", "", 1);
    EXPECT_EQ(jsonString(h.items[0], "title"), "https://a") << "no title: the address";
    h.addVisit("https://b", "B", 2);
    h.addVisit("https://a", "A", 3);
    EXPECT_EQ(field(h.items, "title"), (QStringList{"A", "B"}));
    for (int i = 0; i < 120; ++i) h.addVisit(QStringLiteral("https://n/%1").arg(i), "n", 10 + i);
    EXPECT_EQ(h.items.size(), 100u);
    EXPECT_EQ(stored(BrowserHistory::kKey).size(), 100u);
    EXPECT_EQ(jsonString(h.items[0], "url"), "https://n/119");
    h.clear();
    EXPECT_EQ(Preferences::instance().string(QString::fromLatin1(BrowserHistory::kKey)), "[]");
}

TEST(BrowserHistory, FilterAndDayGroupsByDateNewestFirst)
{
    BrowserHistory h;
    const QDate today(2024, 12, 1);
    h.items = {Json{{"url", "https://x/Today"}, {"title", "Cats"}, {"timestamp", at(2024, 12, 1)}},
               Json{{"url", "https://y"}, {"title", "dogs and CATS"}, {"timestamp", at(2024, 11, 30)}},
               Json{{"url", "https://z"}, {"title", "Birds"}, {"timestamp", at(2024, 10, 2)}},
               Json{{"url", "https://w"}, {"timestamp", at(2024, 9, 5)}}};
    EXPECT_EQ(h.filter("CATS"), (std::vector<int>{0, 1}));
    EXPECT_EQ(h.filter(" and"), (std::vector<int>{1})) << "a leading blank is searched as it stands";
    EXPECT_EQ(h.filter("").size(), 4u);

    const auto groups = h.groupByDate(h.filter(""), today);
    QStringList labels;
    for (const auto& g : groups) labels << g.label;
    // Text order would put 2024/9/5 above 2024/10/2; dates put it below.
    EXPECT_EQ(labels, (QStringList{"Today", "Yesterday", "2024/10/2", "2024/9/5"}));
    EXPECT_EQ(BrowserHistory::dayLabel(QDate(2024, 2, 29), QDate(2024, 3, 1)), "Yesterday");
    UiLanguage::setChinese(true);
    EXPECT_EQ(BrowserHistory::dayLabel(QDate(2024, 3, 5), today), "2024年3月5日");
    EXPECT_EQ(BrowserHistory::titleOf(h.items[3]), "无标题");
    EXPECT_EQ(BrowserHistory::timeText(at(2024, 1, 1, 9, 5)), "9:05");
}
