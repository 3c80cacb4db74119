#include "core/l10n/Tx.h"
#include "ui/widgets/GroupSelector.h"

#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
QStringList chipTexts(const GroupSelector& g)
{
    QStringList out;
    for (QPushButton* c : g.chips()) out << c->text();
    return out;
}
}

TEST(GroupSelector, NothingForOneGroupEvenWithAMenu)
{
    GroupSelector::Params p;
    p.groups = {"only"};
    p.onExport = [] {};
    GroupSelector g(p);
    EXPECT_TRUE(g.chips().isEmpty());
    EXPECT_EQ(g.ownMenuButton(), nullptr);
    EXPECT_EQ(g.maximumSize(), QSize(0, 0));
}

TEST(GroupSelector, ChipOrderAndSelection)
{
    QStringList chosen;
    GroupSelector::Params p;
    p.groups = {"b", "All", "A"};
    p.selectedGroup = "A";
    p.onSelected = [&](const QString& s) { chosen << s; };
    GroupSelector g(p);
    EXPECT_EQ(chipTexts(g), (QStringList{"All", "A", "b"}));
    g.chips()[1]->click(); // the selected one: nothing
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(g.chips()[1]->isChecked());
    g.chips()[2]->click();
    EXPECT_EQ(chosen, QStringList{"b"});

    UiLanguage::setChinese(true);
    GroupSelector zh(p);
    EXPECT_EQ(chipTexts(zh), (QStringList{"A", "All", "b"}));
}

TEST(GroupSelector, MenuOffersOnlyTheGivenActions)
{
    int exported = 0;
    GroupSelector::Params p;
    p.groups = {"x", "y"};
    p.onExport = [&] { ++exported; };
    p.onImport = [] {};
    GroupSelector g(p);
    EXPECT_EQ(g.menuEntries(), (QStringList{"export", "import"}));
    g.triggerMenuEntry("export");
    EXPECT_EQ(exported, 1);

    p.menuButton = new QToolButton;
    p.menuButton->setObjectName("pageMenu");
    GroupSelector withOwn(p);
    EXPECT_EQ(withOwn.ownMenuButton(), nullptr);
    EXPECT_NE(withOwn.findChild<QToolButton*>("pageMenu"), nullptr);
}
