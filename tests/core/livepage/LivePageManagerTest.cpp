#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/livepage/LivePageManager.h"
#include "core/store/StorageService.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {
Json row(const char* id, const char* slug)
{
    return Json{{"id", id}, {"name", "N"}, {"slug", slug}, {"icon", nullptr}, {"show_icon", 1}, {"html_code", "<p/>"},
                {"data_define", nullptr}, {"data_demo", nullptr}, {"note", nullptr}, {"created_at", 1000}, {"updated_at", 2000}};
}

void setNow(int day, int hour = 10)
{
    Clock::setNow([day, hour] { return QDateTime(QDate(2024, 3, day), QTime(hour, 0, 0, 123), Qt::LocalTime); });
}

LivePageManager::NewPage page(const QString& slug, const QString& name = QStringLiteral("Page"))
{
    LivePageManager::NewPage p;
    p.name = name;
    p.slug = slug;
    p.htmlCode = QStringLiteral("<html></html>");
    return p;
}
}

TEST(LivePageConfig, ShowIconReadsOnlyTheIntegerOneAsTrueAmongIntegers)
{
    struct Case {
        const char* what;
        Json value;
        bool missing;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"1", 1, false, true},        {"0", 0, false, false},         {"2", 2, false, false},
        {"-1", -1, false, false},     {"true", true, false, true},    {"false", false, false, false},
        {"text 0", "0", false, true}, {"null", nullptr, false, true}, {"missing", Json(), true, true},
    };
    for (const Case& c : cases) {
        Json r = row("a", "s");
        if (c.missing) r.erase("show_icon");
        else r["show_icon"] = c.value;
        EXPECT_EQ(LivePageConfig::fromJson(r).showIcon, c.expected) << c.what;
    }
}

TEST(LivePageConfig, ReadingRefusesRowsWithWrongTypes)
{
    const std::vector<std::pair<const char*, Json>> bad = {
        {"id", 5},          {"name", nullptr},        {"slug", Json::array()}, {"html_code", nullptr},
        {"icon", 3},        {"note", true},           {"created_at", "1000"},  {"updated_at", 1.5},
        {"created_at", nullptr},
    };
    for (const auto& [key, value] : bad) {
        Json r = row("a", "s");
        r[key] = value;
        EXPECT_THROW(LivePageConfig::fromJson(r), KivelError) << key;
    }
    Json noName = row("a", "s");
    noName.erase("name");
    EXPECT_THROW(LivePageConfig::fromJson(noName), KivelError);
}

TEST(LivePageConfig, RowFormRoundTripsWithKeysInOrderAndMilliseconds)
{
    LivePageConfig c;
    c.id = QStringLiteral("id-1");
    c.name = QStringLiteral("名");
    c.slug = QStringLiteral("s");
    c.icon = QStringLiteral("📊");
    c.showIcon = false;
    c.htmlCode = QStringLiteral("<b>x</b>");
    c.dataDemo = QStringLiteral("{\"a\":1}");
    c.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
    c.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000009999);
    const Json j = c.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "slug", "icon", "show_icon", "html_code", "data_define",
                                              "data_demo", "note", "created_at", "updated_at"}));
    EXPECT_EQ(j["show_icon"], 0);
    EXPECT_TRUE(j["data_define"].is_null());
    EXPECT_EQ(j["created_at"], 1700000000123LL);
    const LivePageConfig back = LivePageConfig::fromJson(j);
    EXPECT_EQ(back.icon, c.icon);
    EXPECT_FALSE(back.note.has_value());
    EXPECT_EQ(back.updatedAt.toMSecsSinceEpoch(), 1700000009999LL);
    EXPECT_EQ(c.toString(), QStringLiteral("LivePageConfig(id: id-1, name: 名, slug: s, showIcon: false)"));
}

TEST(LivePageConfig, EqualityIsByIdAndCopyWithKeepsWhatIsNotGiven)
{
    LivePageConfig a = LivePageConfig::fromJson(row("same", "x"));
    LivePageConfig b = a;
    b.name = QStringLiteral("other");
    EXPECT_TRUE(a == b);
    LivePageConfig c = LivePageConfig::fromJson(row("different", "x"));
    EXPECT_FALSE(a == c);

    a.note = QStringLiteral("keep me");
    LivePageConfig::Changes ch;
    ch.name = QStringLiteral("renamed");
    ch.note = std::nullopt;
    const LivePageConfig d = a.copyWith(ch);
    EXPECT_EQ(d.note, QStringLiteral("keep me"));
    EXPECT_EQ(d.name, QStringLiteral("renamed"));
    EXPECT_EQ(d.id, a.id);
    EXPECT_EQ(d.createdAt, a.createdAt);
}

TEST(LivePageManager, SlugPatternIsLowerAsciiDigitsUnderscoreAndHyphen)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {"", false},      {"My-Page", false}, {"page.one", false}, {"page one", false}, {"页面", false},
        {"a\n", false},   {"a", true},        {"my_page-2", true}, {"-", true},
    };
    for (const auto& [slug, ok] : cases) EXPECT_EQ(LivePageManager::isValidSlug(slug), ok) << slug.toStdString();
}

TEST(LivePageManager, CreateUpdateAndSlugUniqueness)
{
    LivePageManager m;
    setNow(1);
    ASSERT_TRUE(m.createLivePage(page("one")));
    ASSERT_TRUE(m.createLivePage(page("two", "Second")));
    EXPECT_FALSE(m.createLivePage(page("one", "Clash")));
    ASSERT_EQ(m.getAllLivePages().size(), 2);

    auto one = m.getLivePageBySlug("one");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, "Page");
    EXPECT_EQ(QUuid::fromString(one->id).version(), QUuid::Random);
    EXPECT_EQ(one->createdAt, one->updatedAt);
    EXPECT_EQ(one->createdAt, Clock::now());
    EXPECT_TRUE(m.getLivePageById(one->id) == *one);

    setNow(5);
    LivePageConfig::Changes ch;
    ch.name = QStringLiteral("Renamed");
    ASSERT_TRUE(m.updateLivePage(one->copyWith(ch)));
    auto updated = m.getLivePageById(one->id);
    EXPECT_EQ(updated->name, "Renamed");
    EXPECT_EQ(updated->createdAt.date(), QDate(2024, 3, 1));
    EXPECT_EQ(updated->updatedAt.date(), QDate(2024, 3, 5));
    // Most recently updated first.
    EXPECT_EQ(m.getAllLivePages().first().slug, "one");

    ch = {};
    ch.slug = QStringLiteral("two");
    EXPECT_FALSE(m.updateLivePage(updated->copyWith(ch)));
    EXPECT_EQ(m.getLivePageById(one->id)->slug, "one");

    EXPECT_TRUE(m.isSlugAvailable("three"));
    EXPECT_FALSE(m.isSlugAvailable("one"));
    EXPECT_TRUE(m.isSlugAvailable("one", one->id));
    EXPECT_FALSE(m.isSlugAvailable("One", one->id));
}

TEST(LivePageManager, UpdatingARecordWithoutARowCreatesIt)
{
    LivePageManager m;
    LivePageConfig c = LivePageConfig::fromJson(row("ghost", "ghost"));
    ASSERT_TRUE(m.updateLivePage(c));
    EXPECT_TRUE(m.getLivePageById("ghost").has_value());
}

TEST(LivePageManager, DeleteOfAnUnknownIdIsTrue)
{
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(page("p")));
    EXPECT_TRUE(m.deleteLivePage("nobody"));
    EXPECT_EQ(m.getAllLivePages().size(), 1);
    EXPECT_TRUE(m.deleteLivePage(m.getAllLivePages().first().id));
    EXPECT_TRUE(m.getAllLivePages().isEmpty());
}

TEST(LivePageManager, OneUnreadableRowEmptiesTheWholeList)
{
    auto storage = std::make_shared<StorageService>();
    LivePageManager m(storage);
    ASSERT_TRUE(m.createLivePage(page("good")));
    storage->dbService().database().execute(
        QStringLiteral("INSERT INTO live_pages (id, name, slug, html_code, created_at, updated_at) VALUES ('b', 'n', 'bad', '<p/>', 'soon', 1)"));
    EXPECT_TRUE(m.getAllLivePages().isEmpty());
    EXPECT_FALSE(m.getLivePageBySlug("bad").has_value());
    EXPECT_TRUE(m.getLivePageBySlug("good").has_value());
}

TEST(LivePageManager, ABrokenStoreGivesTheFailureValues)
{
    auto storage = std::make_shared<StorageService>();
    LivePageManager m(storage);
    ASSERT_TRUE(m.createLivePage(page("p")));
    storage->dbService().database().execute(QStringLiteral("DROP TABLE live_pages"));
    EXPECT_TRUE(m.getAllLivePages().isEmpty());
    EXPECT_FALSE(m.getLivePageBySlug("p").has_value());
    EXPECT_FALSE(m.createLivePage(page("q")));
    EXPECT_FALSE(m.deleteLivePage("x"));
    EXPECT_FALSE(m.isSlugAvailable("q"));
}
