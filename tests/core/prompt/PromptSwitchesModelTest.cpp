#include "core/prompt/PromptSwitchesModel.h"

#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
Json prompt(const char* id, const char* status, const char* group = "")
{
    return Json{{"id", id}, {"name", id}, {"content", "c"}, {"role", "system"}, {"position", "relative"}, {"depth", 1},
                {"enableStatus", status}, {"group", group}};
}

QString ids(const Json& list)
{
    QStringList out;
    for (const Json& p : list) out << jsonString(p, "id");
    return out.join(',');
}
}

TEST(PromptSwitchesModel, OnlyManualPromptsAndTheirGroups)
{
    StorageService s;
    Json legacy = prompt("L", "manual");
    legacy["enableStatus"] = "手动启用";
    s.saveInjectedPrompts(Json::array({prompt("g", "global", "G1"), prompt("m1", "manual", "B"), prompt("d", "disabled", "Only"),
                                       legacy, prompt("m2", "manual", "A"), prompt("m3", "manual", "B")}));
    PromptSwitchesModel m({"gone", "m3"});
    m.load(s);
    EXPECT_EQ(ids(m.prompts()), "m1,L,m2,m3");
    EXPECT_EQ(s.getInjectedPrompts()[3]["enableStatus"], "manual") << "the legacy word is rewritten once";
    EXPECT_EQ(m.groups(), (QStringList{"All", "B", "A"})) << "no chip for groups of other statuses";
    m.switchGroup("B");
    EXPECT_EQ(ids(m.currentGroupPrompts()), "m1,m3");
    m.switchWholeGroup(true);
    EXPECT_EQ(m.enabledIds(), (QStringList{"gone", "m3", "m1"})) << "an id of no manual prompt stays";
    m.switchGroup("All");
    m.switchWholeGroup(false);
    EXPECT_EQ(m.enabledIds(), (QStringList{"gone"}));
    m.switchWholeGroup(true);
    EXPECT_EQ(m.enabledIds(), (QStringList{"gone", "m1", "L", "m2", "m3"}));
    m.setEnabled("m2", false);
    EXPECT_FALSE(m.isEnabled("m2"));
}

TEST(PromptSwitchesModel, CardTexts)
{
    EXPECT_EQ(PromptSwitchesModel::title(Json{{"title", "T"}}), "T");
    EXPECT_EQ(PromptSwitchesModel::title(Json::object()), "Unnamed Prompt");
    EXPECT_EQ(PromptSwitchesModel::tags(Json{{"position", "chat_history"}, {"group", "G"}}),
              (QStringList{"system", "chat_history", "Depth: 0", "G"}));
    EXPECT_EQ(PromptSwitchesModel::tags(Json{{"role", "user"}, {"position", "relative"}, {"depth", 4}}), (QStringList{"user", "relative"}));
    UiLanguage::setChinese(true);
    EXPECT_EQ(PromptSwitchesModel::title(Json::object()), QString::fromUtf8("未命名提示词"));
}

TEST(PromptSwitchesModel, NoManualPromptsNoGroups)
{
    StorageService s;
    s.saveInjectedPrompts(Json::array({prompt("g", "global", "G")}));
    PromptSwitchesModel m({});
    m.load(s);
    EXPECT_TRUE(m.prompts().empty());
    EXPECT_EQ(m.groups(), (QStringList{"All"}));
}
