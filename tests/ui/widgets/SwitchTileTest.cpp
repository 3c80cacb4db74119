// A switch tile as a screen reader meets it: one check box named by its title and described by
// its subtitle, read with its state and flipped by its toggle action.
#include "support/UiTestHelpers.h"
#include "ui/framework/AccessibleNames.h"
#include "ui/widgets/SwitchTile.h"

#include <QAccessible>
#include <QCheckBox>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(SwitchTile, IsReadAsACheckBoxWithItsStateAndFlippedByItsToggleAction)
{
    QWidget host;
    auto* v = new QVBoxLayout(&host);
    auto* tile = new SwitchTile("Enable long-term memory", "Remembers facts across chats", &host);
    v->addWidget(tile);
    host.show();
    QCoreApplication::processEvents();
    QList<bool> heardByUser;
    tile->onToggled = [&](bool on) { heardByUser << on; };

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tile);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_EQ(a->text(QAccessible::Name), "Enable long-term memory");
    EXPECT_EQ(a->text(QAccessible::Description), "Remembers facts across chats");
    EXPECT_EQ(a->childCount(), 0) << "its labels and drawn box are parts of the one check box";
    EXPECT_TRUE(a->state().checkable);
    EXPECT_TRUE(a->state().focusable);
    EXPECT_FALSE(a->state().checked);

    tile->setChecked(true);
    EXPECT_TRUE(a->state().checked);

    QAccessibleActionInterface* act = a->actionInterface();
    ASSERT_TRUE(act);
    ASSERT_TRUE(act->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    act->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(tile->isChecked());
    EXPECT_FALSE(a->state().checked);
    EXPECT_EQ(heardByUser, QList<bool>{false}) << "the action is the user's";

    pressKey(tile, Qt::Key_Space);
    EXPECT_TRUE(a->state().checked);

    tile->setTitle("Enable memory");
    EXPECT_EQ(a->text(QAccessible::Name), "Enable memory") << "renamed with its title";

    tile->setEnabled(false);
    EXPECT_TRUE(a->state().disabled);
    EXPECT_FALSE(act->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    act->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(tile->isChecked()) << "a disabled switch does not flip";
    tile->setEnabled(true);
    tile->checkBox()->setEnabled(false);
    EXPECT_TRUE(a->state().disabled) << "a switch whose box is disabled cannot be flipped";
}

// A name the page gives the tile stays, and is read in place of the title.
TEST(SwitchTile, KeepsANameThePageGaveIt)
{
    SwitchTile tile("Sync", "");
    tile.setAccessibleName("Chat history sync");
    tile.setTitle("Sync now");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&tile)->text(QAccessible::Name), "Chat history sync");
}

// A name derived from the title (as the desktop's input layer derives it on polish) follows a
// new title; it is not left saying the old one.
TEST(SwitchTile, ANameDerivedFromItsTitleFollowsANewTitle)
{
    SwitchTile tile("Sync", "");
    AccessibleNames::derive(&tile);
    ASSERT_EQ(tile.accessibleName(), "Sync");
    tile.setTitle("Sync now");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&tile)->text(QAccessible::Name), "Sync now");
}
