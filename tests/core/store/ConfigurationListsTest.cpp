#include "core/ai/ApiProvider.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StorageService.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
Json cfg(const char* id, const char* active)
{
    return Json{{"id", id}, {"name", id}, {"isActive", active}};
}
}

TEST(ConfigurationLists, DefaultApiConfigurationWhileNoneIsStored)
{
    StorageService s;
    const auto list = s.getApiConfigs();
    ASSERT_EQ(list.size(), 1);
    const Json& c = list.front();
    EXPECT_EQ(c["id"], "siliconflow");
    EXPECT_EQ(c["name"], "Swipe left to edit name and key");
    EXPECT_EQ(c["apiKey"], "");
    EXPECT_EQ(c["isActive"], "true");
    EXPECT_EQ(c["apiSpec"], "openai");
    EXPECT_EQ(c["apiBaseUrl"], ApiProvider::byId("siliconflow")->at("apiBaseUrl"));
    EXPECT_EQ(c["chatModel"], "deepseek-ai/DeepSeek-V3");
    EXPECT_EQ(c.size(), 23u);
    for (auto it = c.begin(); it != c.end(); ++it) EXPECT_TRUE(it->is_string()) << it.key();
    EXPECT_FALSE(Preferences::instance().contains("api_configs"));
    EXPECT_EQ(s.getActiveApiConfig(), c);
    EXPECT_EQ(s.getDefaultApiConfig(), c);
}

TEST(ConfigurationLists, PickersOnStoredLists)
{
    StorageService s;
    Preferences::instance().setString("api_configs", "[]");
    EXPECT_TRUE(s.getApiConfigs().empty());
    EXPECT_EQ(s.getActiveApiConfig(), Json::object());
    try {
        s.getDefaultApiConfig();
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "No API configs");
    }
    UiLanguage::setChinese(true);
    try {
        s.getDefaultApiConfig();
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("暂无API配置"));
    }
    UiLanguage::setChinese(false);

    s.saveApiConfigs(Json::array({cfg("a", "false"), cfg("b", "false")}));
    EXPECT_EQ(s.getActiveApiConfig(), Json::object());
    EXPECT_EQ(s.getDefaultApiConfig()["id"], "a");
    s.saveApiConfigs(Json::array({cfg("a", "false"), cfg("b", "true")}));
    EXPECT_EQ(s.getDefaultApiConfig()["id"], "b");

    Preferences::instance().setString("livepage_api_config_id", "deleted");
    EXPECT_EQ(s.getLivePageApiConfig()["id"], "b");
    Preferences::instance().setString("livepage_api_config_id", "a");
    EXPECT_EQ(s.getLivePageApiConfig()["id"], "a");
}

TEST(ConfigurationLists, UndecodableListsRaiseWhereTheyMust)
{
    StorageService s;
    struct Case {
        const char* key;
        const char* text;
        std::function<void()> read;
    };
    const std::vector<Case> raising = {
        {"api_configs", "{not", [&] { s.getApiConfigs(); }},
        {"role_configs", R"([{"id":"r","n":1}])", [&] { s.getRoleConfigs(); }},
        {"mask_configs", R"({"id":"m"})", [&] { s.getMaskConfigs(); }},
        {"custom_prompts", R"({"a":1})", [&] { s.getCustomPrompts(); }},
    };
    for (const auto& c : raising) {
        Preferences::instance().setString(c.key, c.text);
        EXPECT_THROW(c.read(), KivelError) << c.key;
    }
    Preferences::instance().setString("injected_prompts", "nope");
    EXPECT_TRUE(s.getInjectedPrompts().empty());
    Preferences::instance().setString("common_texts", R"([{"a":1}])");
    EXPECT_TRUE(s.getCommonTexts().empty());
}

TEST(ConfigurationLists, InjectedPromptsGetUniqueIdsEvenWithinOneMillisecond)
{
    const qint64 T = 1700000000000LL;
    Clock::setNow([T] { return QDateTime::fromMSecsSinceEpoch(T); });
    StorageService s;
    Json a{{"id", "old"}, {"name", "A"}};
    Json b{{"name", "B"}};
    Json c{{"name", "C"}};
    ASSERT_TRUE(s.addInjectedPrompt(a));
    ASSERT_TRUE(s.addInjectedPrompt(b));
    ASSERT_TRUE(s.addInjectedPrompt(c));
    const auto list = s.getInjectedPrompts();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0]["id"], std::to_string(T)) << "replaces the id it had";
    QSet<QString> ids;
    for (const Json& e : list) ids.insert(jsonString(e, "id"));
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(list[2]["name"], "C");

    const QString before = Preferences::instance().string("injected_prompts");
    EXPECT_FALSE(s.updateInjectedPrompt(Json{{"id", "missing"}, {"name", "X"}}));
    EXPECT_EQ(Preferences::instance().string("injected_prompts"), before);
    Json edited = list[1];
    edited["name"] = "B2";
    EXPECT_TRUE(s.updateInjectedPrompt(edited));
    EXPECT_EQ(s.getInjectedPrompts()[1]["name"], "B2");
    EXPECT_TRUE(s.deleteInjectedPrompt(jsonString(list[0], "id")));
    EXPECT_EQ(s.getInjectedPrompts().size(), 2);
    EXPECT_TRUE(s.reorderInjectedPrompts(Json::array({s.getInjectedPrompts()[1], s.getInjectedPrompts()[0]})));
    EXPECT_EQ(s.getInjectedPrompts()[0]["name"], "C");
}

TEST(ConfigurationLists, DeleteRoleGoesThroughTheRecycleBin)
{
    StorageService s;
    s.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Alice"}}, Json{{"id", "r2"}, {"name", "Bob"}}}));
    EXPECT_NO_THROW(s.deleteRoleConfig("nobody"));
    EXPECT_EQ(s.getRoleConfigs().size(), 2);
    EXPECT_TRUE(RecycleBinService::instance().getDeletedRoles().empty());

    s.deleteRoleConfig("r1");
    ASSERT_EQ(s.getRoleConfigs().size(), 1);
    EXPECT_EQ(s.getRoleConfigs()[0]["id"], "r2");
    const auto bin = RecycleBinService::instance().getDeletedRoles();
    ASSERT_EQ(bin.size(), 1);
    EXPECT_EQ(bin[0]["name"], "Alice");
    EXPECT_EQ(s.getRoleConfig(QString("r2")).value()["name"], "Bob");
    EXPECT_FALSE(s.getRoleConfig(std::nullopt).has_value());
}

TEST(ConfigurationLists, DeleteRoleKeepsTheRoleWhenTheBinCannotTakeIt)
{
    StorageService s;
    s.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Alice"}}}));
    // A plain file where the bin's folder should be makes the move fail.
    QFile blocker(AppPaths::documentsDir() + "/recycle_bin");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        s.deleteRoleConfig("r1");
        FAIL() << "a failed move must be reported";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Delete role failed: ")) << e.message().toStdString();
    }
    EXPECT_EQ(s.getRoleConfigs().size(), 1);
}

TEST(ConfigurationLists, OtherListsRoundTrip)
{
    StorageService s;
    s.saveMaskConfigs(Json::array({Json{{"id", "m1"}, {"name", "Me"}}}));
    EXPECT_EQ(s.getMaskConfigs()[0]["name"], "Me");
    s.saveCustomPrompts(Json{{"summary", "Short"}});
    EXPECT_EQ(s.getCustomPrompts(), (Json{{"summary", "Short"}}));
    s.saveCommonTexts(Json::array({Json{{"title", "t"}, {"content", "c"}}}));
    EXPECT_EQ(s.getCommonTexts().size(), 1);
    s.saveShortcutFavorites({"masks", "mcp"});
    EXPECT_EQ(s.getShortcutFavorites(), (QStringList{"masks", "mcp"}));
}
