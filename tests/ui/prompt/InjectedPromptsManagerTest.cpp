#include "PromptPageFixture.h"

#include "core/store/StorageService.h"
#include "ui/prompt/InjectedPromptsManager.h"
#include "ui/widgets/GroupSelector.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {
Json prompt(const char* id, const char* status, const char* group = "")
{
    return Json{{"id", id}, {"name", id}, {"content", "content of " + std::string(id)}, {"role", "system"},
                {"position", "chat_history"}, {"depth", 3}, {"enableStatus", status}, {"group", group}};
}

struct Fixture : PageWindow {
    QList<QStringList> reports;
    InjectedPromptsManager* manager = nullptr;
    void openWith(const Json& prompts, QStringList enabled)
    {
        StorageService().saveInjectedPrompts(prompts);
        QWidget* page = InjectedPromptsManager::page(enabled, [this](const QStringList& ids) { reports << ids; });
        open(page);
        manager = page->findChild<InjectedPromptsManager*>();
    }
};
}

TEST(InjectedPromptsManager, SwitchesReportTheWholeSet)
{
    Fixture f;
    f.openWith(Json::array({prompt("g", "global"), prompt("a", "manual"), prompt("b", "manual")}), {"old"});
    ASSERT_TRUE(f.manager);
    EXPECT_EQ(f.manager->list()->model()->rowCount(), 2) << "only manual prompts";
    EXPECT_FALSE(f.manager->groupSelector()) << "no groups: no chips and no menu";
    clickRow(f.manager->list(), 1, "switch");
    clickRow(f.manager->list(), 0, "switch");
    clickRow(f.manager->list(), 1, "switch");
    ASSERT_EQ(f.reports.size(), 3);
    EXPECT_EQ(f.reports[0], (QStringList{"old", "b"}));
    EXPECT_EQ(f.reports[2], (QStringList{"old", "a"}));
    // A tap on the card shows its content.
    clickRow(f.manager->list(), 0);
    EXPECT_TRUE(f.manager->model().isExpanded("a"));
    bool tagged = false;
    for (const CardItem& it : f.manager->list()->rowAt(0).items) tagged = tagged || it.text == "Depth: 3";
    EXPECT_TRUE(tagged);
}

TEST(InjectedPromptsManager, WholeGroupFromTheChipRowMenu)
{
    Fixture f;
    f.openWith(Json::array({prompt("a", "manual", "G"), prompt("b", "manual", "H"), prompt("c", "manual", "G")}), {});
    ASSERT_TRUE(f.manager->groupSelector());
    QStringList chips;
    for (auto* c : f.manager->groupSelector()->chips()) chips << c->text();
    EXPECT_EQ(chips, (QStringList{"All", "G", "H"}));
    f.manager->switchGroup("G");
    EXPECT_EQ(f.manager->list()->model()->rowCount(), 2);
    auto* menuButton = f.manager->groupSelector()->findChild<QToolButton*>("groupMenu");
    ASSERT_TRUE(menuButton);
    QStringList entries;
    for (QAction* a : menuButton->menu()->actions()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Enable all", "Disable all"}));
    menuButton->menu()->actions()[0]->trigger();
    EXPECT_EQ(f.reports.last(), (QStringList{"a", "c"}));
    menuButton = f.manager->groupSelector()->findChild<QToolButton*>("groupMenu");
    f.manager->switchGroup("All");
    f.manager->switchWholeGroup(false);
    EXPECT_TRUE(f.reports.last().isEmpty());
}

TEST(InjectedPromptsManager, NoManualPromptShowsTheText)
{
    Fixture f;
    f.openWith(Json::array({prompt("g", "global", "G")}), {});
    EXPECT_TRUE(f.manager->emptyText()->isVisible());
    EXPECT_EQ(f.manager->emptyText()->text(), "No available manual prompts");
}
