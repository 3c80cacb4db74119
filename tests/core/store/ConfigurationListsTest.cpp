/*
 * Exercises the configuration lists that StorageService keeps as JSON text under keys in
 * Preferences: API, role and mask configurations, prompts, common texts and favorites. Tests
 * either save through the service or plant raw text, then read it back through the getters, which
 * decode it or raise KivelError. Preferences, the UI language, the clock and the recycle bin are
 * reached through shared instances or static calls, so a change made by one step is seen by the
 * steps after it.
 */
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
// The flag is a text, "true" or "false", not a JSON boolean, as in the stored records.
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
    // The default has the shape of a stored record, whose values are all texts, so the flag above
    // is "true" in quotes.
    EXPECT_EQ(c.size(), 23u);
    for (auto it = c.begin(); it != c.end(); ++it) EXPECT_TRUE(it->is_string()) << it.key();
    // Reading the default must not store it. The key stays absent, and that absence is what brings
    // the default up.
    EXPECT_FALSE(Preferences::instance().contains("api_configs"));
    EXPECT_EQ(s.getActiveApiConfig(), c);
    EXPECT_EQ(s.getDefaultApiConfig(), c);
}

TEST(ConfigurationLists, PickersOnStoredLists)
{
    StorageService s;
    // A stored empty list is not the same as no list: the built-in default is given only while the
    // key is missing, so here the getter returns nothing.
    Preferences::instance().setString("api_configs", "[]");
    EXPECT_TRUE(s.getApiConfigs().empty());
    // With nothing to pick, the active configuration is an empty object, while asking for the
    // default one raises.
    EXPECT_EQ(s.getActiveApiConfig(), Json::object());
    try {
        s.getDefaultApiConfig();
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "No API configs");
    }
    // The message follows the language set at the time of the call, so the same failure now reads
    // in Chinese.
    UiLanguage::setChinese(true);
    try {
        s.getDefaultApiConfig();
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("暂无API配置"));
    }
    UiLanguage::setChinese(false);

    // No entry is flagged: the active one is then an empty object, but the default one falls back
    // to the first entry, a. Once b is flagged, the default is b.
    s.saveApiConfigs(Json::array({cfg("a", "false"), cfg("b", "false")}));
    EXPECT_EQ(s.getActiveApiConfig(), Json::object());
    EXPECT_EQ(s.getDefaultApiConfig()["id"], "a");
    s.saveApiConfigs(Json::array({cfg("a", "false"), cfg("b", "true")}));
    EXPECT_EQ(s.getDefaultApiConfig()["id"], "b");

    // An id that matches no stored configuration falls back to b, the flagged one. An id that does
    // match wins over the flag, so a is taken although it is not active.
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
    // Each text is wrong in its own way: broken JSON, a number inside a record, an object where a
    // list belongs, and a number where a prompt's text belongs.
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
    // These two lists do not raise: text that cannot be decoded reads as an empty list.
    Preferences::instance().setString("injected_prompts", "nope");
    EXPECT_TRUE(s.getInjectedPrompts().empty());
    Preferences::instance().setString("common_texts", R"([{"a":1}])");
    EXPECT_TRUE(s.getCommonTexts().empty());
}

// The stored text decides what a list read gives: every text that read before reads to the same
// records, in the same key order, and every text refused before is still refused.
TEST(ConfigurationLists, StoredListTextsReadAsTheyAlwaysHave)
{
    StorageService s;
    struct Case {
        const char* name;
        std::string text;
        std::optional<Json> expected; // none: the read raises
    };
    // The explicit length 3 keeps the NUL inside the text. Built from the bare literal, the string
    // would end after "a".
    const Json decoded = Json::array({Json{{"q", "\"\\/\b\f\n\r\t"}, {"u", "é中😀"}, {"z", std::string("a\0b", 3)}}});
    // A repeated key keeps its first place with its last value: a=1, b=2, a=3 reads as a=3, b=2.
    // In the NUL case the 17 bytes are 11 of list, the NUL and the 5 of " more". Whatever follows
    // the NUL is ignored, though the same kind of trailing text without a NUL before it is
    // refused.
    const std::vector<Case> cases = {
        {"escapes and \\u forms", R"([{"q":"\"\\\/\b\f\n\r\t","u":"\u00e9\u4e2d\ud83d\ude00","z":"a\u0000b"}])", decoded},
        {"UTF-8 as written", "[{\"q\":\"\\\"\\\\/\\b\\f\\n\\r\\t\",\"u\":\"é中😀\",\"z\":\"a\\u0000b\"}]", decoded},
        {"a key written twice keeps its place and its last value", R"([{"a":"1","b":"2","a":"3"}])",
         Json::array({Json{{"a", "3"}, {"b", "2"}}})},
        {"key order as stored", R"([{"z":"1","a":"2","m":"3"}])", Json::array({Json{{"z", "1"}, {"a", "2"}, {"m", "3"}}})},
        {"empty list", "[]", Json::array()},
        {"empty records and empty texts", R"([{},{"":""}])", Json::array({Json::object(), Json{{"", ""}}})},
        {"whitespace between every token", " \r\n\t[ {\n\"a\" :\t\"b\" } ,{ } ]\n ", Json::array({Json{{"a", "b"}}, Json::object()})},
        {"a leading byte order mark", "\xEF\xBB\xBF[{\"a\":\"b\"}]", Json::array({Json{{"a", "b"}}})},
        {"a NUL ends the text", std::string("[{\"a\":\"b\"}]\0 more", 17), Json::array({Json{{"a", "b"}}})},
        {"a number value", R"([{"a":"b","n":1}])", std::nullopt},
        {"a null value", R"([{"a":null}])", std::nullopt},
        {"a nested record", R"([{"a":{"b":"c"}}])", std::nullopt},
        {"a list of texts", R"(["a","b"])", std::nullopt},
        {"a record, not a list", R"({"a":"b"})", std::nullopt},
        {"a lone surrogate", R"([{"a":"\ud800"}])", std::nullopt},
        {"a lone low surrogate", R"([{"a":"\udc00x"}])", std::nullopt},
        {"an unknown escape", R"([{"a":"\x41"}])", std::nullopt},
        {"a raw control character", "[{\"a\":\"b\x01\"}]", std::nullopt},
        {"a trailing comma", R"([{"a":"b"},])", std::nullopt},
        {"text after the list", R"([{"a":"b"}] [])", std::nullopt},
        {"cut short", R"([{"a":"b")", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // Written into the file as it may stand there: a text set through a QString would lose
        // its byte order mark on the way.
        QFile file(Preferences::instance().filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The list text becomes a string value inside the file's own JSON, so it is escaped once
        // more. That is how a NUL or a raw control character gets into the file and back out
        // unchanged.
        const std::string stored = Json{{"role_configs", c.text}}.dump();
        file.write(stored.data(), qint64(stored.size()));
        file.close();
        // The file was replaced without going through Preferences, and the getter reads through
        // Preferences, so it has to load the file again first.
        Preferences::instance().reload();
        if (!c.expected) {
            EXPECT_THROW(s.getRoleConfigs(), KivelError) << c.name;
            continue;
        }
        try {
            const Json got = s.getRoleConfigs();
            // dump() shows the key order too, which == on ordered JSON also compares.
            EXPECT_EQ(got.dump(), c.expected->dump()) << c.name;
        } catch (const KivelError& e) {
            // A non-fatal failure, so the remaining cases still run when one text that should be
            // readable is refused.
            ADD_FAILURE() << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST(ConfigurationLists, ThousandsOfRolesReadBackAsSaved)
{
    StorageService s;
    Json roles = Json::array();
    // Every third name has quotes, a line break and characters outside ASCII, so escaped and plain
    // texts alternate. Descriptions run from empty (i = 0, 400, ...) to 399 characters.
    for (int i = 0; i < 3000; ++i)
        roles.push_back(Json{{"id", "role-" + std::to_string(i)},
                             {"name", i % 3 ? "Role " + std::to_string(i) : "角色 \"" + std::to_string(i) + "\"\n😀"},
                             {"description", std::string(size_t(i % 400), char('a' + i % 26))}});
    s.saveRoleConfigs(roles);
    EXPECT_EQ(s.getRoleConfigs(), roles);
}

TEST(ConfigurationLists, InjectedPromptsGetUniqueIdsEvenWithinOneMillisecond)
{
    // The clock stands still, so the time alone cannot tell the three new ids apart.
    const qint64 T = 1700000000000LL;
    Clock::setNow([T] { return QDateTime::fromMSecsSinceEpoch(T); });
    StorageService s;
    Json a{{"id", "old"}, {"name", "A"}};
    Json b{{"name", "B"}};
    Json c{{"name", "C"}};
    // The prompt a arrives with the id "old" and still gets a new one, taken from the clock. The
    // next two are added in the same millisecond and must end up with different ids.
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

    // The stored text is compared before and after, because an update that finds no entry with the
    // id must leave it as it was.
    const QString before = Preferences::instance().string("injected_prompts");
    EXPECT_FALSE(s.updateInjectedPrompt(Json{{"id", "missing"}, {"name", "X"}}));
    EXPECT_EQ(Preferences::instance().string("injected_prompts"), before);
    // The copy carries the id given on adding, and by that id the update finds the entry to
    // replace.
    Json edited = list[1];
    edited["name"] = "B2";
    EXPECT_TRUE(s.updateInjectedPrompt(edited));
    EXPECT_EQ(s.getInjectedPrompts()[1]["name"], "B2");
    EXPECT_TRUE(s.deleteInjectedPrompt(jsonString(list[0], "id")));
    EXPECT_EQ(s.getInjectedPrompts().size(), 2);
    // After the deletion B2 and C are left. Passing them in reverse order stores C first.
    EXPECT_TRUE(s.reorderInjectedPrompts(Json::array({s.getInjectedPrompts()[1], s.getInjectedPrompts()[0]})));
    EXPECT_EQ(s.getInjectedPrompts()[0]["name"], "C");
}

TEST(ConfigurationLists, DeleteRoleGoesThroughTheRecycleBin)
{
    StorageService s;
    s.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Alice"}}, Json{{"id", "r2"}, {"name", "Bob"}}}));
    // An unknown id is no error: the list keeps both roles and nothing is put into the bin.
    EXPECT_NO_THROW(s.deleteRoleConfig("nobody"));
    EXPECT_EQ(s.getRoleConfigs().size(), 2);
    EXPECT_TRUE(RecycleBinService::instance().getDeletedRoles().empty());

    // The role must leave the list and turn up in the bin with its data, so it can still be found
    // there by name.
    s.deleteRoleConfig("r1");
    ASSERT_EQ(s.getRoleConfigs().size(), 1);
    EXPECT_EQ(s.getRoleConfigs()[0]["id"], "r2");
    const auto bin = RecycleBinService::instance().getDeletedRoles();
    ASSERT_EQ(bin.size(), 1);
    EXPECT_EQ(bin[0]["name"], "Alice");
    EXPECT_EQ(s.getRoleConfig(QString("r2")).value()["name"], "Bob");
    // Having no id is an ordinary case and gives no role instead of raising.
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
        // Only the start of the message is fixed. What follows depends on how the move failed.
        EXPECT_TRUE(e.message().startsWith("Delete role failed: ")) << e.message().toStdString();
    }
    // The role must still be listed. Had the list been saved without it before the bin took it,
    // the role would be in neither place.
    EXPECT_EQ(s.getRoleConfigs().size(), 1);
}

TEST(ConfigurationLists, OtherListsRoundTrip)
{
    StorageService s;
    s.saveMaskConfigs(Json::array({Json{{"id", "m1"}, {"name", "Me"}}}));
    EXPECT_EQ(s.getMaskConfigs()[0]["name"], "Me");
    // Custom prompts are one object from name to text, unlike the mask and common text lists,
    // which are arrays of records.
    s.saveCustomPrompts(Json{{"summary", "Short"}});
    EXPECT_EQ(s.getCustomPrompts(), (Json{{"summary", "Short"}}));
    s.saveCommonTexts(Json::array({Json{{"title", "t"}, {"content", "c"}}}));
    EXPECT_EQ(s.getCommonTexts().size(), 1);
    // The comparison is on the ordered list, so the favorites must come back in the order they
    // were saved.
    s.saveShortcutFavorites({"masks", "mcp"});
    EXPECT_EQ(s.getShortcutFavorites(), (QStringList{"masks", "mcp"}));
}
