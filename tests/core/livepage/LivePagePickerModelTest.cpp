#include "core/chat/ChatEngine.h"
#include "core/common/Clock.h"
#include "core/livepage/LivePageManager.h"
#include "core/livepage/LivePagePickerModel.h"
#include "core/livepage/LivePageTempFile.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

Json storedChat(const char* id)
{
    Json record = {{"id", id}, {"title", "Chat"}, {"role", {{"name", "Alice"}, {"avatar", ""}}}, {"mask", {{"name", "Me"}}},
                   {"api", {{"id", "acc"}, {"chatModel", "m"}}}};
    StorageService().saveChatRecord(record);
    return record;
}

LivePageManager::NewPage page(const QString& slug, const QString& name, std::optional<QString> icon, std::optional<QString> demo = std::nullopt)
{
    return LivePageManager::NewPage{name, slug, QStringLiteral("<p/>"), icon, true, std::nullopt, demo, std::nullopt};
}

QStringList slugs(const QList<LivePageConfig>& pages)
{
    QStringList out;
    for (const auto& p : pages) out << p.slug;
    return out;
}
}

TEST(LivePagePickerModel, FilterByNameOrSlugIgnoringCase)
{
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(page("status-panel", "Status", QStringLiteral("📊"))));
    ASSERT_TRUE(m.createLivePage(page("dice", "Dice Roller", std::nullopt)));
    ChatEngine engine(storedChat("c1"));
    LivePagePickerModel model(&engine);
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"", {"dice", "status-panel"}},   {"   ", {"dice", "status-panel"}}, {"PANEL", {"status-panel"}},
        {"roll", {"dice"}},               {"  dice ", {"dice"}},            {"nothing", {}},
    };
    for (const auto& [filter, expected] : cases) {
        QStringList got = slugs(model.filtered(filter));
        got.sort();
        EXPECT_EQ(got, expected) << filter.toStdString();
    }
}

TEST(LivePagePickerModel, PinsAreStoredInTheRecordInPinOrder)
{
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(page("a", "A", QStringLiteral("🅰"))));
    ASSERT_TRUE(m.createLivePage(page("b", "B", QStringLiteral("🅱"))));
    storedChat("c1");
    ChatEngine engine(StorageService().getChatRecord("c1"));
    LivePagePickerModel model(&engine);
    const auto a = *m.getLivePageBySlug("a");
    const auto b = *m.getLivePageBySlug("b");

    Clock::setNow([] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0)); });
    model.togglePin(b);
    model.togglePin(a);
    EXPECT_TRUE(model.isPinned("a"));
    Json stored = StorageService().getChatRecord("c1");
    EXPECT_EQ(stored["livepage_pinned_slugs"], (Json{"b", "a"}));
    QStringList entries;
    for (const auto& e : model.pinnedEntries()) entries << e.page.slug + ":" + e.icon;
    EXPECT_EQ(entries, (QStringList{"b:🅱", "a:🅰"}));

    Clock::setNow([] { return QDateTime(QDate(2024, 5, 2), QTime(10, 0)); });
    model.togglePin(b);
    model.togglePin(a);
    stored = StorageService().getChatRecord("c1");
    EXPECT_EQ(stored["livepage_pinned_slugs"], Json::array());
    EXPECT_TRUE(jsonString(stored, "updated_at").startsWith("2024-05-02"));
    EXPECT_TRUE(model.pinnedEntries().isEmpty());
}

TEST(LivePagePickerModel, TheBarSkipsDeletedPagesAndBlankIcons)
{
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(page("kept", "Kept", QStringLiteral(" 🎲 "))));
    ASSERT_TRUE(m.createLivePage(page("blank", "Blank", QStringLiteral("   "))));
    ASSERT_TRUE(m.createLivePage(page("gone", "Gone", QStringLiteral("👻"))));
    Json record = storedChat("c1");
    record["livepage_pinned_slugs"] = Json{"gone", "blank", "kept"};
    StorageService().saveChatRecord(record);
    m.deleteLivePage(m.getLivePageBySlug("gone")->id);
    ChatEngine engine(StorageService().getChatRecord("c1"));
    engine.setPinnedLivePageSlugs({"gone", "blank", "kept"});
    LivePagePickerModel model(&engine);
    ASSERT_EQ(model.pinnedEntries().size(), 1);
    EXPECT_EQ(model.pinnedEntries()[0].page.slug, "kept");
    EXPECT_EQ(model.pinnedEntries()[0].icon, "🎲");
}

TEST(LivePagePickerModel, DataIsTheLastTappedElseTheSampleElsePreview)
{
    LivePageManager m;
    struct Case {
        const char* slug;
        std::optional<QString> demo;
        Json expected;
    };
    const Json preview = {{"preview", true}};
    const std::vector<Case> cases = {
        {"object", QStringLiteral("{\"hp\": 3}"), Json{{"hp", 3}}},
        {"list", QStringLiteral("[1, 2]"), preview},
        {"broken", QStringLiteral("{nope"), preview},
        {"blank", QStringLiteral("  "), preview},
        {"none", std::nullopt, preview},
    };
    for (const Case& c : cases) ASSERT_TRUE(m.createLivePage(page(c.slug, c.slug, std::nullopt, c.demo)));
    ChatEngine here(storedChat("here"));
    ChatEngine there(storedChat("there"));
    LivePagePickerModel model(&here), other(&there);
    for (const Case& c : cases) {
        const auto p = *m.getLivePageBySlug(c.slug);
        EXPECT_EQ(model.lastLivePageDataOrDemo(p), c.expected) << c.slug;
    }
    // A card tapped in this conversation left its data behind: only this conversation sees it.
    LivePageTempFile::saveToTempFile("here", "object", Json{{"hp", 9}});
    const auto obj = *m.getLivePageBySlug("object");
    EXPECT_EQ(model.lastLivePageDataOrDemo(obj), (Json{{"hp", 9}}));
    EXPECT_EQ(other.lastLivePageDataOrDemo(obj), (Json{{"hp", 3}}));

    const LivePageBridge::Options o = model.openOptions(obj);
    EXPECT_EQ(o.chatId, QStringLiteral("here"));
    EXPECT_EQ(o.page.data, (Json{{"hp", 9}}));
    EXPECT_EQ(o.page.htmlCode, "<p/>");
    ASSERT_TRUE(o.chatEnvironment);
    EXPECT_EQ((*o.chatEnvironment)["role"]["name"], "Alice");
    ASSERT_TRUE(o.api);
    EXPECT_EQ(jsonString(*o.api, "id"), "acc");
}
