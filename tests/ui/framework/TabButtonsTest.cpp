// A row of exclusive buttons that switches pages reads and behaves as a tab strip: page tabs
// for a screen reader, one Tab stop on the current tab, the arrows going from tab to tab with the
// focus frame.
#include "NavFixture.h"
#include "support/QtPrinters.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/DesktopInput.h"
#include "ui/framework/FocusRing.h"
#include "ui/framework/TabButtons.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct Strip : QWidget {
    Strip()
    {
        auto* v = new QVBoxLayout(this);
        above = new QPushButton("Above", this);
        v->addWidget(above);
        bar = new QWidget(this);
        auto* row = new QHBoxLayout(bar);
        group = new QButtonGroup(bar);
        for (const char* name : {"Discovery", "Roles", "Chat"}) {
            auto* b = new QToolButton(bar);
            b->setText(name);
            b->setCheckable(true);
            group->addButton(b);
            row->addWidget(b);
            tabs << b;
        }
        tabs[0]->setChecked(true);
        v->addWidget(bar);
        TabButtons::install(bar, group);
        // What the tabs switch: the Roles page takes the focus as it shows, as some pages do.
        connect(group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
            if (b == tabs[1]) above->setFocus(Qt::OtherFocusReason);
        });
    }
    QPushButton* above;
    QWidget* bar;
    QButtonGroup* group;
    QList<QToolButton*> tabs;
};

struct TabStripFixture : NavFixture {
    Strip* strip = nullptr;
    void SetUp() override
    {
        NavFixture::SetUp();
        DesktopInput::install();
        QApplication::setActiveWindow(&window);
        strip = new Strip;
        auto t = nav->push(strip);
        settle();
    }
    QList<QToolButton*> stops() const
    {
        QList<QToolButton*> out;
        for (QToolButton* b : strip->tabs)
            if (b->focusPolicy() & Qt::TabFocus) out << b;
        return out;
    }
};
}

TEST_F(TabStripFixture, AScreenReaderReadsPageTabsTheCurrentOneSelected)
{
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(strip->bar);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->role(), QAccessible::PageTabList);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(strip->tabs[i]);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::PageTab);
        EXPECT_EQ(a->text(QAccessible::Name), strip->tabs[i]->text());
        EXPECT_TRUE(a->state().selectable);
        EXPECT_EQ(bool(a->state().selected), i == 0);
        EXPECT_FALSE(a->state().checkable) << "a tab is selected, not checked";
        EXPECT_EQ(bar->indexOfChild(a), i);
    }
    QAccessibleInterface* chat = QAccessible::queryAccessibleInterface(strip->tabs[2]);
    ASSERT_TRUE(chat->actionInterface());
    ASSERT_TRUE(chat->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    chat->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(strip->tabs[2]->isChecked());
    EXPECT_TRUE(chat->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(strip->tabs[0])->state().selected);
}

// A name the page gave a tab is read in place of its caption, and its caption is its name only:
// its description stays its own.
TEST_F(TabStripFixture, ATabIsReadByTheNameThePageGaveIt)
{
    strip->tabs[1]->setAccessibleName("Roles, 3 new");
    strip->tabs[2]->setToolTip("Your conversations");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(strip->tabs[1])->text(QAccessible::Name), "Roles, 3 new");
    QAccessibleInterface* chat = QAccessible::queryAccessibleInterface(strip->tabs[2]);
    EXPECT_EQ(chat->text(QAccessible::Name), "Chat");
    EXPECT_EQ(chat->text(QAccessible::Description), "Your conversations");
}

// One Tab stop, on the current tab: a click on another tab moves it there, whichever tab had the
// focus before.
TEST_F(TabStripFixture, TheStripsTabStopIsTheCurrentTab)
{
    EXPECT_EQ(stops(), QList<QToolButton*>{strip->tabs[0]});
    strip->tabs[0]->setFocus(Qt::TabFocusReason);
    pressKey(strip->tabs[0], Qt::Key_Right);
    ASSERT_EQ(stops(), QList<QToolButton*>{strip->tabs[1]});
    strip->tabs[2]->click(); // the mouse takes no focus
    EXPECT_EQ(stops(), QList<QToolButton*>{strip->tabs[2]});
    strip->above->setFocus(Qt::TabFocusReason);
    pressKey(strip->above, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), strip->tabs[2]) << "Tab enters the strip at the current tab";
}

// The arrows go round the tabs, choosing each, and the focus (with its frame) stays on the tab
// they reach, also where choosing a tab shows a page that takes the focus.
TEST_F(TabStripFixture, TheArrowsChooseTheNextTabAndKeepTheFocusFrameOnIt)
{
    const struct {
        int key;
        int to;
    } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 0}, {Qt::Key_Left, 2}, {Qt::Key_Up, 1}, {Qt::Key_Down, 2}};
    strip->tabs[0]->setFocus(Qt::TabFocusReason);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.to);
        pressKey(QApplication::focusWidget(), s.key);
        settle();
        EXPECT_TRUE(strip->tabs[s.to]->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), strip->tabs[s.to]);
        EXPECT_EQ(FocusRing::current(), strip->tabs[s.to]) << "the focus frame went";
    }
}
