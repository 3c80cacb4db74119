#include "PromptPageFixture.h"

#include "core/store/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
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
    EXPECT_EQ(f.manager->emptyText()->text(), "No manual prompts: set a prompt to Manual in Settings → Advanced Settings → Prompt Injection");
}

// The chat screen hands the record's ids to the page and stores every report in the record's
// `config` map, creating it, keeping its other entries, and reopening with the stored ids.
TEST(InjectedPromptsManager, TheChatScreensPromptsPageStoresTheSwitchesInTheRecord)
{
    InjectedPromptsManager::install();
    PageWindow w;
    StorageService s;
    s.saveInjectedPrompts(Json::array({prompt("a", "manual"), prompt("b", "manual")}));
    struct Case {
        Json record;
        QStringList shownOn;     // the switches on when the page opens
        QStringList afterSwitch; // the stored list after the first card's switch
    };
    const std::vector<Case> cases{
        {Json{{"id", "c1"}, {"title", "no config"}}, {}, {"a"}},
        {Json{{"id", "c2"}, {"config", {{"keep", 7}}}}, {}, {"a"}},
        {Json{{"id", "c3"}, {"config", {{"keep", 7}, {"enabledPromptIds", Json::array({"a", "gone", 5})}}}}, {"a", "gone", "5"}, {"gone", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        const std::string id = c.record["id"];
        Json row = c.record;
        s.saveChatMetaData(row);
        ChatDetailPage* screen = ChatDetailPage::open(c.record, w.nav);
        PageWindow::settle();
        ASSERT_NE(screen, nullptr);
        QWidget* opened = nullptr;
        QObject::connect(screen, &ChatDetailPage::sidePageOpened, [&](const QString& page, QWidget* p) {
            if (page == "prompts") opened = p;
        });
        screen->runAction("prompts");
        PageWindow::settle();
        ASSERT_NE(opened, nullptr);
        auto* manager = opened->findChild<InjectedPromptsManager*>();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->model().enabledIds(), c.shownOn);
        clickRow(manager->list(), 0, "switch");
        const Json stored = *s.getChatMetaData(QString::fromStdString(id));
        ASSERT_TRUE(stored.contains("config"));
        Json expected = Json::array();
        for (const QString& x : c.afterSwitch) expected.push_back(x.toStdString());
        EXPECT_EQ(stored["config"]["enabledPromptIds"], expected) << stored.dump();
        if (c.record.contains("config")) {
            EXPECT_EQ(stored["config"]["keep"], 7);
        }
        EXPECT_EQ(screen->enabledPromptIds(), c.afterSwitch);
        w.nav->popRoute(opened);
        PageWindow::settle();
        // Reopened, the page shows what was stored.
        opened = nullptr;
        screen->runAction("prompts");
        PageWindow::settle();
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->findChild<InjectedPromptsManager*>()->model().enabledIds(), c.afterSwitch);
        w.nav->popRoute(opened);
        w.nav->popRoute(screen);
        PageWindow::settle();
    }
}
