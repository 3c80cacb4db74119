#include "core/discovery/DiscoveryLoader.h"
#include "core/discovery/HubFetch.h"
#include "core/l10n/Tx.h"
#include "core/shell/DiscoveryUrlList.h"
#include "core/store/Preferences.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <gtest/gtest.h>

namespace {
Json card(const std::string& id, const std::string& name, const std::string& gender = "male")
{
    return Json{{"id", id},         {"name", name},       {"fileName", "f"},   {"filePath", id + ".png"},
                {"coverPath", ""},   {"fileType", "png"},  {"uploadTime", "2024-01-02"}, {"gender", gender},
                {"intro", ""},       {"description", ""},  {"personality", ""}};
}

FakeResponse index(std::vector<Json> cards)
{
    Json doc{{"version", "1.0"}, {"build", "7"}, {"cards", Json::array()}};
    for (auto& c : cards) doc["cards"].push_back(c);
    return FakeResponse{200, "application/json", doc.dump()};
}

void setHubs(const QStringList& bases)
{
    Json arr = Json::array();
    for (int i = 0; i < bases.size(); ++i) arr.push_back(Json{{"id", std::to_string(i)}, {"url", ss(bases[i])}, {"order", i}});
    Preferences::instance().setString(QString::fromLatin1(DiscoveryUrlList::kKey), qs(arr.dump()));
}

QStringList names(const std::vector<CharacterCard>& cards)
{
    QStringList out;
    for (const auto& c : cards) out << c.name;
    return out;
}
}

TEST(DiscoveryLoader, MergesHubsInOrderByIdAndSkipsAFailingHub)
{
    FakeHttpServer a, bad, c;
    a.reply("GET", "/a/cards.json", index({card("1", "Anna"), card("2", "Bob"), card("1", "Anna v2")}));
    bad.reply("GET", "/cards.json", FakeResponse{200, "application/json", R"({"cards":[{"id":"x"}]})"});
    c.reply("GET", "/cards.json", index({card("2", "Bob from c"), card("3", "Cleo", "other")}));
    setHubs({a.url("/a"), bad.baseUrl(), c.baseUrl()});

    DiscoveryLoader loader;
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(names(loader.cards()), (QStringList{"Anna v2", "Bob from c", "Cleo"}));
    EXPECT_FALSE(loader.loading());
    EXPECT_FALSE(loader.errorMessage().has_value()) << "a middle hub failing shows nothing";
    EXPECT_EQ(loader.cards()[2].url, c.baseUrl());
    EXPECT_EQ(bad.requestCount(), 1u);
}

TEST(DiscoveryLoader, EmptyListAndAllFailingHubsSayWhy)
{
    FakeHttpServer s, good; // outlive the loader's connections
    Preferences::instance().setString(QString::fromLatin1(DiscoveryUrlList::kKey), "[]");
    DiscoveryLoader loader;
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(loader.errorMessage().value_or(""), "No API URL added");

    s.reply("GET", "/cards.json", FakeResponse{200, "application/json", ""});
    setHubs({s.baseUrl()});
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(loader.errorMessage().value_or("").toStdString(), "Get all API get role data failed: empty answer");
    EXPECT_FALSE(loader.loading());

    // Every hub failing: the message says why after its usual text, each cause once.
    FakeHttpServer down;
    down.reply("GET", "/cards.json", FakeResponse{500, "text/plain", "no"});
    setHubs({"http://127.0.0.1:9", down.baseUrl(), "http://127.0.0.1:9"});
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(loader.errorMessage().value_or("").toStdString(), "Get all API get role data failed: Connection refused; The server answered with status 500");

    // The last hub failing after an earlier one delivered: its cards, no message.
    good.reply("GET", "/cards.json", index({card("1", "Anna")}));
    s.reply("GET", "/cards.json", FakeResponse{500, "text/plain", "no"});
    setHubs({good.baseUrl(), s.baseUrl()});
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(names(loader.cards()), QStringList{"Anna"});
    EXPECT_FALSE(loader.errorMessage().has_value());
}

TEST(DiscoveryLoader, ASilentHubTimesOutAndTheNextLoads)
{
    HubFetch::setTimeoutMsForTests(300);
    FakeHttpServer silent, next;
    FakeResponse slow = index({card("9", "Never")});
    slow.delayMs = 1500;
    silent.reply("GET", "/cards.json", slow);
    next.reply("GET", "/cards.json", index({card("1", "Anna")}));
    setHubs({silent.baseUrl(), next.baseUrl()});
    DiscoveryLoader loader;
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(names(loader.cards()), QStringList{"Anna"});
    EXPECT_FALSE(loader.loading());
}

TEST(DiscoveryLoader, ANewerLoadDropsWhatTheSupersededOneStillReceives)
{
    FakeHttpServer slow, fresh;
    FakeResponse late = index({card("old", "Stale")});
    late.delayMs = 400;
    slow.reply("GET", "/cards.json", late);
    fresh.reply("GET", "/cards.json", index({card("new", "Fresh")}));
    setHubs({slow.baseUrl()});
    DiscoveryLoader loader;
    auto first = loader.fetchCharactersFromAllApis();
    EXPECT_TRUE(loader.loading());
    setHubs({fresh.baseUrl()});
    runTask(loader.fetchCharactersFromAllApis());
    runTask(std::move(first));
    EXPECT_EQ(names(loader.cards()), QStringList{"Fresh"});
    EXPECT_FALSE(loader.loading());
}

TEST(DiscoveryLoader, ProgressTextsAndFilters)
{
    FakeHttpServer a, b;
    a.reply("GET", "/cards.json", index({card("1", "Anna", "female"), card("2", "JOANNE", "Female"), card("3", "Bob", "Male")}));
    FakeResponse held = index({});
    held.delayMs = 300;
    b.reply("GET", "/cards.json", held);
    setHubs({a.baseUrl(), b.baseUrl(), b.baseUrl()});
    DiscoveryLoader loader;
    QString seen;
    QObject::connect(&loader, &DiscoveryLoader::changed, [&] {
        if (loader.loading() && loader.currentHubIndex() == 1) seen = loader.progressText() + " " + loader.loadedText();
    });
    runTask(loader.fetchCharactersFromAllApis());
    EXPECT_EQ(seen, "Loading data (2/3) Loaded 3 roles");

    const auto& cards = loader.cards();
    EXPECT_EQ(names(DiscoveryLoader::filtered(cards, 0, "ann")), (QStringList{"Anna", "JOANNE"}));
    EXPECT_EQ(names(DiscoveryLoader::filtered(cards, 1, "")), QStringList{"Bob"});
    EXPECT_EQ(names(DiscoveryLoader::filtered(cards, 2, "   ")), (QStringList{"Anna", "JOANNE"}));
    EXPECT_TRUE(DiscoveryLoader::filtered(cards, 3, "").empty());
    UiLanguage::setChinese(true);
    EXPECT_EQ(DiscoveryLoader::tabLabels(), (QStringList{"全部", "男性角色", "女性角色", "其他"}));
    EXPECT_EQ(loader.progressText(), "正在加载数据 (3/3)");
}

TEST(DiscoveryLoader, ALoaderGoneMidLoadEndsItsLoadInsteadOfLeavingItWaiting)
{
    FakeHttpServer silent;
    FakeResponse late = index({card("9", "Never")});
    late.delayMs = 3000;
    silent.reply("GET", "/cards.json", late);
    setHubs({silent.baseUrl(), silent.baseUrl()});
    auto loader = std::make_unique<DiscoveryLoader>();
    auto load = loader->fetchCharactersFromAllApis();
    ASSERT_TRUE(waitUntil([&] { return silent.requestCount() == 1; }));
    loader.reset();
    // It goes on at the next turn of the event loop, never inside the reply's destruction.
    EXPECT_TRUE(waitUntil([&] { return load.isReady(); }, 1000)) << "the load still waits for a reply that was deleted with its loader";
    EXPECT_EQ(silent.requestCount(), 1u) << "the next hub is not asked once the loader is gone";
}
