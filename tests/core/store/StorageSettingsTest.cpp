/*
 * Checks how settings are stored as preferences and read back: defaults, limits, and what a getter
 * returns when the stored text is broken. Values go in through the StorageService setters, or are
 * planted as raw text in Preferences where a setter would not write them. Several checks look at
 * the preference key itself, because a missing key and an empty value mean different things. The
 * tests share key names and expect an empty store at the start.
 */
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <functional>
#include <gtest/gtest.h>

// Defaults of every simple setting on an empty store.
TEST(StorageSettings, DefaultsOnAnEmptyStore)
{
    StorageService s;
    // Each setting is a named predicate, so a failure says which default is wrong and the others
    // are still checked.
    struct Case {
        const char* name;
        std::function<bool()> holds;
    };
    // Two kinds of unset value appear here: settings such as the system prompt report no value at
    // all, while others such as a draft give an empty text. Callers depend on which of the two
    // they get.
    const std::vector<Case> cases = {
        {"history_count 10", [&] { return s.getHistoryCount() == 10; }},
        {"max_tokens 10000", [&] { return s.getMaxTokens() == 10000; }},
        {"temperature 0.0", [&] { return s.getTemperature() == 0.0; }},
        {"enable_temperature false", [&] { return !s.getEnableTemperature(); }},
        {"system_prompt null", [&] { return !s.getSystemPrompt().has_value(); }},
        {"group history 20", [&] { return s.getGroupChatHistoryCount() == 20; }},
        {"group max tokens 20000", [&] { return s.getGroupChatMaxTokens() == 20000; }},
        {"page size 100", [&] { return s.getChatMessagePageSize() == 100; }},
        {"moments records 20", [&] { return s.getMomentsMaxChatRecords() == 20; }},
        {"unsplash key empty", [&] { return s.getMomentsUnsplashAccessKey() == QString(); }},
        {"moments image false", [&] { return !s.getMomentsEnableImageGeneration(); }},
        {"moments api null", [&] { return !s.getMomentsSelectedApiId().has_value(); }},
        {"moments chat null", [&] { return !s.getMomentsSelectedChatId().has_value(); }},
        {"floating alpha 0.3", [&] { return s.getFloatingBallAlpha() == 0.3; }},
        {"floating enabled false", [&] { return !s.isFloatingBallEnabled(); }},
        {"floating position null", [&] { return !s.getFloatingBallPosition().has_value(); }},
        {"floating route null", [&] { return !s.getFloatingBallLastRoute().has_value(); }},
        {"cloud sync false", [&] { return !s.getCloudChatSyncEnabled(); }},
        {"cloud url built in", [&] { return s.getCloudApiBaseUrl().startsWith("https://"); }},
        {"draft empty", [&] { return s.getDraftMessage("c1") == QString(); }},
        {"keywords empty", [&] { return s.getSearchKeywordHistory().isEmpty(); }},
        {"display null", [&] { return !s.getDefaultDisplaySettings().has_value(); }},
        {"notebook empty", [&] { return s.getNotebookAutoLoadCategories("c1").isEmpty(); }},
        {"livepage id null", [&] { return !s.getLivePageApiConfigId().has_value(); }},
        {"livepage vars empty", [&] { return s.getLivePageEnvVariables() == Json::object(); }},
        {"roles empty", [&] { return s.getRoleConfigs().empty(); }},
        {"masks empty", [&] { return s.getMaskConfigs().empty(); }},
        {"custom prompts empty", [&] { return s.getCustomPrompts() == Json::object(); }},
        {"injected empty", [&] { return s.getInjectedPrompts().empty(); }},
        {"common texts empty", [&] { return s.getCommonTexts().empty(); }},
        {"favourites empty", [&] { return s.getShortcutFavorites().isEmpty(); }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.name;
    // This has to follow the loop: after all the getters have run, a default written back by one
    // of them would show up as a key.
    EXPECT_TRUE(Preferences::instance().keys().isEmpty()) << "reading defaults writes nothing";
}

// Reading goes through a second service after a reload, so nothing held by s can answer in place
// of the store. The numbers all differ, so two settings swapped between argument and key would be
// noticed.
TEST(StorageSettings, SavedValuesReadBackAfterReload)
{
    StorageService s;
    s.saveSystemPrompt("Be kind", 7, 500, true, 0.7);
    s.saveGroupChatSettings(3, 4000);
    s.setChatMessagePageSize(50);
    Preferences::instance().reload();
    StorageService t;
    EXPECT_EQ(t.getSystemPrompt(), "Be kind");
    EXPECT_EQ(t.getHistoryCount(), 7);
    EXPECT_EQ(t.getMaxTokens(), 500);
    EXPECT_TRUE(t.getEnableTemperature());
    EXPECT_DOUBLE_EQ(t.getTemperature(), 0.7);
    EXPECT_EQ(t.getGroupChatHistoryCount(), 3);
    EXPECT_EQ(t.getGroupChatMaxTokens(), 4000);
    EXPECT_EQ(t.getChatMessagePageSize(), 50);
}

TEST(StorageSettings, SearchKeywordHistoryKeepsTwentyDistinctNewestFirst)
{
    StorageService s;
    // Counting down makes k20 the oldest and k1 the newest, so the list reads k1, k2 and so on,
    // with k5 at index 4.
    for (int i = 20; i >= 1; --i) s.saveSearchKeywordHistory(QString("k%1").arg(i));
    ASSERT_EQ(s.getSearchKeywordHistory().size(), 20);
    EXPECT_EQ(s.getSearchKeywordHistory().at(4), "k5");
    // A repeated keyword moves to the front instead of being added again, so the size stays 20 and
    // k20 is still last. That is why the next new keyword pushes out k20.
    s.saveSearchKeywordHistory("k5");
    auto list = s.getSearchKeywordHistory();
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "k5");
    EXPECT_EQ(list.count("k5"), 1);
    s.saveSearchKeywordHistory("new");
    list = s.getSearchKeywordHistory();
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "new");
    EXPECT_FALSE(list.contains("k20")) << "the oldest drops out";
    s.clearSearchKeywordHistory();
    // Clearing removes the key itself rather than storing an empty list.
    EXPECT_FALSE(Preferences::instance().contains("search_keyword_history"));
}

TEST(StorageSettings, MomentsSettings)
{
    StorageService s;
    // An empty id is treated differently for the two fields: the API id is stored as an empty
    // text, whereas an empty chat id removes its key. Passing no value removes the API key too, as
    // the next call shows.
    s.saveMomentsConfig(5, true, "key", QString(""), QString(""));
    EXPECT_EQ(Preferences::instance().getString("moments_selected_api_id"), QString(""));
    EXPECT_FALSE(Preferences::instance().contains("moments_selected_chat_id"));
    s.saveMomentsConfig(5, true, "key", std::nullopt, QString("c1"));
    EXPECT_FALSE(Preferences::instance().contains("moments_selected_api_id"));
    const Json c = s.getMomentsConfig();
    // Ids that are not set appear as null in the combined object, so its keys stay the same
    // whether or not something is selected.
    EXPECT_EQ(c, (Json{{"maxChatRecords", 5}, {"enableImageGeneration", true}, {"unsplashAccessKey", "key"}, {"selectedApiId", nullptr}, {"selectedChatId", "c1"}}));

    // The plan is kept per id, with the id at the end of the key. An empty text counts as no plan
    // and gives the default one.
    Preferences::instance().setString("moments_auto_config_r1", "");
    const Json plan = s.getMomentsAutoConfig("r1");
    EXPECT_EQ(plan, StorageService::defaultMomentsAutoConfig());
    ASSERT_EQ(plan["groups"].size(), 3u);
    EXPECT_EQ(plan["groups"][0]["hour"].get<double>(), 9.0);
    // JSON numbers compare by value, so 9 and 9.0 would pass the check above alike; the type needs
    // its own check.
    EXPECT_TRUE(plan["groups"][0]["hour"].is_number_float());
    EXPECT_EQ(plan["groups"][1]["hour"].get<double>(), 13.0);
    EXPECT_EQ(plan["groups"][2]["hour"].get<double>(), 20.0);
    // The default groups are switched off but would notify once enabled, and they have no last run
    // yet.
    for (const Json& g : plan["groups"]) {
        EXPECT_FALSE(g["enabled"].get<bool>());
        EXPECT_TRUE(g["notify"].get<bool>());
        EXPECT_TRUE(g["lastRunDate"].is_null());
    }
    Json mine = plan;
    mine["enabled"] = true;
    s.saveMomentsAutoConfig("r1", mine);
    EXPECT_EQ(s.getMomentsAutoConfig("r1"), mine);
    // Text that is not JSON falls back to the default plan instead of raising an error.
    Preferences::instance().setString("moments_auto_config_r2", "nope");
    EXPECT_EQ(s.getMomentsAutoConfig("r2"), StorageService::defaultMomentsAutoConfig());
}

TEST(StorageSettings, FloatingBall)
{
    StorageService s;
    // The alpha is limited to 0 through 1: 1.5 is stored as 1.0 and -0.2 as 0.0, while 0.55 stays
    // as it is.
    for (const auto& [in, stored] : std::vector<std::pair<double, double>>{{1.5, 1.0}, {-0.2, 0.0}, {0.55, 0.55}}) {
        s.setFloatingBallAlpha(in);
        EXPECT_DOUBLE_EQ(s.getFloatingBallAlpha(), stored) << in;
    }
    Preferences::instance().setString("floating_ball_position", R"({"x":10,"y":20})");
    EXPECT_EQ(s.getFloatingBallPosition(), QPointF(10.0, 20.0));
    // A position needs valid JSON with numbers for both coordinates. If either condition fails
    // there is no position at all, not a point at zero.
    Preferences::instance().setString("floating_ball_position", "not json");
    EXPECT_FALSE(s.getFloatingBallPosition().has_value());
    Preferences::instance().setString("floating_ball_position", R"({"x":"a","y":2})");
    EXPECT_FALSE(s.getFloatingBallPosition().has_value());
    s.saveFloatingBallPosition(1.5, 2);
    // Compared as parsed JSON, so the test does not depend on the key order or number format of
    // the stored text.
    EXPECT_EQ(parseJsonOr(Preferences::instance().string("floating_ball_position")), (Json{{"x", 1.5}, {"y", 2.0}}));
    // Called without an argument, the setter stores its default route, which the next line spells
    // out.
    s.setFloatingBallLastRoute();
    EXPECT_EQ(s.getFloatingBallLastRoute(), "/creator/shortcut");
}

TEST(StorageSettings, NotebookCategoriesLivePageAndDisplay)
{
    StorageService s;
    // Duplicates are dropped and the first occurrence keeps its place: b, a, b is stored as b, a.
    // The order is the caller's, not alphabetical.
    s.saveNotebookAutoLoadCategories("c1", {"b", "a", "b"});
    EXPECT_EQ(Preferences::instance().string("notebook_auto_load_categories_c1"), R"(["b","a"])");
    EXPECT_EQ(s.getNotebookAutoLoadCategories("c1"), (QStringList{"b", "a"}));
    // A broken list reads as empty, so a damaged preference does not stop the notebook from
    // loading.
    Preferences::instance().setString("notebook_auto_load_categories_c2", "{");
    EXPECT_TRUE(s.getNotebookAutoLoadCategories("c2").isEmpty());

    // Values are turned into text on reading, so the number 1 comes back as "1" and callers can
    // count on strings.
    Preferences::instance().setString("livepage_env_variables", R"({"a":1,"b":"x"})");
    EXPECT_EQ(s.getLivePageEnvVariables(), (Json{{"a", "1"}, {"b", "x"}}));
    Preferences::instance().setString("livepage_env_variables", "");
    EXPECT_EQ(s.getLivePageEnvVariables(), Json::object());

    s.setLivePageApiConfigId(QString("api1"));
    EXPECT_EQ(s.getLivePageApiConfigId(), "api1");
    // Passing no value clears the selection, so the getter reports none instead of an empty id.
    s.setLivePageApiConfigId(std::nullopt);
    EXPECT_FALSE(s.getLivePageApiConfigId().has_value());

    s.saveDefaultDisplaySettings(Json{{"fontSize", 14}});
    EXPECT_EQ(s.getDefaultDisplaySettings(), (Json{{"fontSize", 14}}));
    s.clearDefaultDisplaySettings();
    EXPECT_FALSE(s.getDefaultDisplaySettings().has_value());
}
