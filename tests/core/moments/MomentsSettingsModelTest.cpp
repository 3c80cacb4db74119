#include "MomentsFixture.h"

#include "core/moments/MomentsSettingsModel.h"

using namespace momtest;

namespace {
class SettingsTest : public MomentsTest {
protected:
    std::unique_ptr<MomentsSettingsModel> open(MomentsSettingsModel::Values v = {}, const QString& roleId = "r1", const QString& roleName = "Alice")
    {
        auto m = std::make_unique<MomentsSettingsModel>(v, roleId, roleName, toasts);
        m->load();
        return m;
    }
    Json stored(const QString& key = "r1") { return storage.getMomentsAutoConfig(key); }
    static Json groups(std::vector<std::tuple<double, bool, const char*>> list)
    {
        Json out = Json::array();
        for (auto& [h, on, last] : list) out.push_back(Json{{"hour", h}, {"enabled", on}, {"notify", true}, {"lastRunDate", last ? Json(last) : Json()}});
        return out;
    }
};
}

TEST(MomentsSettingsText, HoursShowAsClockTimes)
{
    struct Case {
        double hour;
        const char* text;
    } cases[] = {{9.0, "09:00"}, {9.5, "09:30"}, {9.25, "09:15"}, {13.5, "13:30"}, {24.0, "24:00"}, {0.0, "00:00"}, {7.999, "08:00"}};
    for (const Case& c : cases) EXPECT_EQ(MomentsSettingsModel::formatHour(c.hour), c.text) << c.hour;
}

TEST_F(SettingsTest, TheDefaultAccountIsPreselectedAndOnlyTheRolesChatsByNameAreOffered)
{
    storeApi();
    storeChat("c1", Json{{"id", "r1"}, {"name", "Alice"}}, Json::array());
    storeChat("c2", Json{{"id", "other-id"}, {"name", "Alice"}}, Json::array()); // same name: offered
    storeChat("c3", Json{{"id", "r2"}, {"name", "Bob"}}, Json::array());
    MomentsSettingsModel::Values v;
    v.selectedChatId = "c3"; // not the role's: dropped
    auto m = open(v);
    EXPECT_EQ(m->values().selectedApiId, std::optional<QString>("api-1"));
    QStringList offered;
    for (const Json& c : m->roleChats()) offered << jsonString(c, "id");
    offered.sort();
    EXPECT_EQ(offered, QStringList({"c1", "c2"}));
    EXPECT_FALSE(m->values().selectedChatId.has_value());
}

TEST_F(SettingsTest, ALegacyNameKeyedPlanIsShownAndMovedToTheIdOnSave)
{
    storage.saveMomentsAutoConfig("Alice", Json{{"enabled", true}, {"groups", groups({{8.5, true, nullptr}, {13, false, nullptr}, {20, false, nullptr}})}});
    auto m = open();
    EXPECT_TRUE(m->autoEnabled());
    EXPECT_EQ(m->groups()[0].hour, 8.5);
    EXPECT_TRUE(m->groups()[0].enabled);
    ASSERT_TRUE(m->submit("").has_value());
    EXPECT_EQ(stored()["groups"][0]["hour"], 8.5);
    EXPECT_FALSE(storage.preferences().contains("moments_auto_config_Alice"));
}

// The plan under the role's name moves to the id only while the id has none: a plan another
// process stored under the id after the page opened stays, with only the page's change on it.
TEST_F(SettingsTest, MovingANameKeyedPlanKeepsAPlanStoredUnderTheIdMeanwhile)
{
    storage.saveMomentsAutoConfig("Alice", Json{{"enabled", true}, {"groups", groups({{8.5, true, nullptr}, {13, false, nullptr}, {20, false, nullptr}})}});
    auto m = open();
    ASSERT_EQ(m->groups()[0].hour, 8.5) << "the page shows the plan under the name";
    const Json meanwhile{{"enabled", false}, {"groups", groups({{6, true, "2025-06-10"}, {11, false, nullptr}, {23, true, nullptr}})}};
    storage.saveMomentsAutoConfig("r1", meanwhile);
    m->setGroupNotify(2, false);
    Json expected = meanwhile;
    expected["groups"][2]["notify"] = false;
    EXPECT_EQ(stored(), expected);
    EXPECT_FALSE(storage.preferences().contains("moments_auto_config_Alice")) << "the name's plan is gone once moved";
}

// A plan with every switch off is still the user's plan: its hours and notifications are shown,
// whatever lies under the role's name, and a switch stores only itself onto it.
TEST_F(SettingsTest, ARolesOwnPlanWithEverySwitchOffIsShownAndASwitchChangesOnlyItself)
{
    Json own = Json::array();
    for (double h : {7.5, 15.0, 22.0}) own.push_back(Json{{"hour", h}, {"enabled", false}, {"notify", false}, {"lastRunDate", "2025-06-09"}});
    const Json legacyOn{{"enabled", true}, {"groups", groups({{8, true, nullptr}, {12, true, nullptr}, {18, false, nullptr}})}};
    struct Case {
        const char* name;
        bool withLegacy;
        std::function<void(MomentsSettingsModel&)> flip;
        std::function<void(Json& expected)> changes;
    } cases[] = {
        {"a group's switch", false, [](MomentsSettingsModel& m) { m.setGroupEnabled(1, true); },
         [](Json& e) { e["groups"][1]["enabled"] = true; }},
        {"a group's switch, a plan under the name beside it", true, [](MomentsSettingsModel& m) { m.setGroupEnabled(1, true); },
         [](Json& e) { e["groups"][1]["enabled"] = true; }},
        {"a notification", true, [](MomentsSettingsModel& m) { m.setGroupNotify(2, true); }, [](Json& e) { e["groups"][2]["notify"] = true; }},
        {"the plan's switch", true, [](MomentsSettingsModel& m) { m.setAutoEnabled(true); }, [](Json& e) { e["enabled"] = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage.preferences().remove("moments_auto_config_Alice");
        if (c.withLegacy) storage.saveMomentsAutoConfig("Alice", legacyOn);
        const Json plan{{"enabled", false}, {"groups", own}};
        storage.saveMomentsAutoConfig("r1", plan);
        auto m = open();
        EXPECT_FALSE(m->autoEnabled());
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m->groups()[i].hour, own[i]["hour"].get<double>()) << i;
            EXPECT_FALSE(m->groups()[i].enabled) << i;
            EXPECT_FALSE(m->groups()[i].notify) << i;
        }
        c.flip(*m);
        Json expected = plan;
        c.changes(expected);
        EXPECT_EQ(stored(), expected) << "hours, notifications and the days they ran stay as they were";
    }
}

TEST_F(SettingsTest, APlanWithoutThreeGroupsKeepsTheInitialOnes)
{
    for (int n : {2, 4}) {
        Json g = Json::array();
        for (int i = 0; i < n; ++i) g.push_back(Json{{"hour", 5}, {"enabled", true}});
        storage.saveMomentsAutoConfig("r1", Json{{"enabled", true}, {"groups", g}});
        auto m = open();
        EXPECT_TRUE(m->autoEnabled()) << n;
        EXPECT_EQ(m->groups()[0].hour, 9.0) << n;
        EXPECT_EQ(m->groups()[1].hour, 13.0) << n;
        EXPECT_FALSE(m->groups()[2].enabled) << n;
    }
}

TEST_F(SettingsTest, SavingKeepsTheLastRunOfGroupsWhoseHourStayed)
{
    storage.saveMomentsAutoConfig("r1", Json{{"enabled", true}, {"groups", groups({{9, true, "2025-06-10"}, {13, true, "2025-06-10"}, {20, false, nullptr}})}});
    auto m = open();
    m->setGroupNotify(2, false); // saves at once
    Json g = stored()["groups"];
    EXPECT_EQ(g[0]["lastRunDate"], "2025-06-10"); // unchanged hours: they already ran today
    EXPECT_EQ(g[1]["lastRunDate"], "2025-06-10");
    EXPECT_EQ(g[2]["notify"], false);
    m->setGroupHour(1, 14.5);
    ASSERT_TRUE(m->submit("").has_value());
    g = stored()["groups"];
    EXPECT_EQ(g[0]["lastRunDate"], "2025-06-10");
    EXPECT_EQ(g[1]["hour"], 14.5);
    EXPECT_TRUE(g[1]["lastRunDate"].is_null()); // a new hour may run today
}

TEST_F(SettingsTest, DraggingAnHourStoresItOnceAfterThePause)
{
    auto m = open();
    m->setDebounceMs(60);
    m->setGroupHour(0, 10);
    m->setGroupHour(0, 13.5);
    EXPECT_TRUE(m->hasPendingSave());
    EXPECT_EQ(stored()["groups"][0]["hour"], 9.0);
    EXPECT_TRUE(waitUntil([&] { return !m->hasPendingSave(); }));
    EXPECT_EQ(stored()["groups"][0]["hour"], 13.5);
    EXPECT_EQ(toasts->infos.count("Settings saved"), 1);

    m->setGroupHour(0, 15); // the page closes before the pause ends: nothing stored
    m.reset();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(stored()["groups"][0]["hour"], 13.5);
}

TEST_F(SettingsTest, SaveChecksTheKeyAndHandsBackTheFiveValues)
{
    MomentsSettingsModel::Values v;
    v.enableImageGeneration = true;
    v.selectedApiId = "gone"; // matches nothing: handed back unchanged
    auto m = open(v);
    EXPECT_FALSE(m->submit("   ").has_value());
    EXPECT_EQ(m->keyError(" "), std::optional<QString>("Unsplash access key cannot be empty"));
    m->setMaxChatRecords(37.5);
    const auto out = m->submit("  abc  ");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->maxChatRecords, 37);
    EXPECT_EQ(out->unsplashAccessKey, "abc");
    EXPECT_EQ(out->selectedApiId, std::optional<QString>("gone"));
    EXPECT_EQ(toasts->infos.last(), "Configuration saved successfully");
    m->setEnableImageGeneration(false);
    EXPECT_TRUE(m->submit("").has_value());
}

TEST_F(SettingsTest, ClearingNeedsTheExactWord)
{
    auto m = open();
    for (const char* wrong : {"Clear", " clear", "clear ", "delete", ""}) {
        EXPECT_FALSE(m->confirmClear(wrong)) << wrong;
        EXPECT_EQ(toasts->warnings.last(), "Incorrect confirm word");
    }
    EXPECT_TRUE(m->confirmClear("clear"));
}
