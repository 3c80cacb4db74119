// The order Tab goes in: the screen's, whatever order the widgets were made in; what counts as
// a stop; the question's first stop and its going round at both ends.
#include "NavFixture.h"
#include "support/TabWalk.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/DesktopInput.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/PopupDialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct CycleFixture : NavFixture {
    void SetUp() override
    {
        NavFixture::SetUp();
        DesktopInput::install();
        QApplication::setActiveWindow(&window);
    }
    QWidget* open(QWidget* page)
    {
        auto t = nav->push(page);
        settle();
        return page;
    }
    static QStringList names(const QList<QWidget*>& ws)
    {
        QStringList out;
        for (QWidget* w : ws) out << w->objectName();
        return out;
    }
    template<typename T>
    static T* make(QWidget* parent, const char* name)
    {
        auto* w = new T(parent);
        w->setObjectName(QString::fromLatin1(name));
        if constexpr (std::is_base_of_v<QAbstractButton, T>) w->setText(QString::fromLatin1(name));
        return w;
    }
};

// Pages whose widgets are made in another order than they are shown.
struct Layout {
    const char* name;
    std::function<void(QWidget*)> build;
    QStringList order;
};

const Layout kLayouts[] = {
    {"a button made last but laid out first",
     [](QWidget* p) {
         auto* v = new QVBoxLayout(p);
         auto* field = CycleFixture::make<QLineEdit>(p, "field");
         auto* save = CycleFixture::make<QPushButton>(p, "save");
         auto* add = CycleFixture::make<QToolButton>(p, "add");
         v->addWidget(add);
         v->addWidget(field);
         v->addWidget(save);
     },
     {"add", "field", "save"}},
    {"a button inserted before the row's others",
     [](QWidget* p) {
         auto* h = new QHBoxLayout(p);
         h->addWidget(CycleFixture::make<QPushButton>(p, "search"));
         h->addWidget(CycleFixture::make<QPushButton>(p, "new"));
         h->insertWidget(0, CycleFixture::make<QPushButton>(p, "import"));
     },
     {"import", "search", "new"}},
    {"a grid filled column by column",
     [](QWidget* p) {
         auto* g = new QGridLayout(p);
         g->addWidget(CycleFixture::make<QPushButton>(p, "a1"), 0, 0);
         g->addWidget(CycleFixture::make<QPushButton>(p, "b1"), 1, 0);
         g->addWidget(CycleFixture::make<QPushButton>(p, "a2"), 0, 1);
         g->addWidget(CycleFixture::make<QPushButton>(p, "b2"), 1, 1);
     },
     {"a1", "a2", "b1", "b2"}},
    {"parts placed by hand, the bar made after the list",
     [](QWidget* p) {
         p->resize(400, 600);
         auto* list = CycleFixture::make<QPushButton>(p, "list");
         list->setGeometry(0, 0, 400, 500);
         auto* field = CycleFixture::make<QPlainTextEdit>(p, "input");
         field->setGeometry(60, 500, 280, 100);
         auto* send = CycleFixture::make<QToolButton>(p, "send");
         send->setGeometry(350, 560, 40, 40);
         auto* topic = CycleFixture::make<QToolButton>(p, "topic");
         topic->setGeometry(10, 560, 40, 40);
         auto* back = CycleFixture::make<QToolButton>(p, "back");
         back->setGeometry(4, 8, 40, 40);
         auto* more = CycleFixture::make<QToolButton>(p, "more");
         more->setGeometry(356, 8, 40, 40);
         back->raise();
         more->raise();
     },
     {"back", "more", "list", "topic", "input", "send"}},
};
}

// Tab and Shift+Tab follow the screen on any page, not the order of making.
TEST_F(CycleFixture, TabFollowsTheScreenWhateverOrderTheWidgetsWereMadeIn)
{
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        auto* page = new QWidget;
        l.build(page);
        open(page);
        page->findChild<QWidget*>(l.order.first())->setFocus(Qt::TabFocusReason);
        QStringList forward = names(tabCycle(page, true));
        ASSERT_FALSE(forward.isEmpty()) << "the Tab cycle never came back";
        forward.prepend(forward.takeLast());
        EXPECT_EQ(forward, l.order);
        QStringList backward = names(tabCycle(page, false));
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, l.order);
        nav->pop();
        settle();
    }
}

// Disabled or hidden controls and those that take no Tab are passed over.
TEST_F(CycleFixture, DisabledAndHiddenControlsAreNoStops)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* first = make<QPushButton>(page, "first");
    auto* off = make<QPushButton>(page, "off");
    off->setEnabled(false);
    auto* hidden = make<QPushButton>(page, "hidden");
    auto* clickOnly = make<QPushButton>(page, "clickOnly");
    clickOnly->setFocusPolicy(Qt::ClickFocus);
    auto* last = make<QPushButton>(page, "last");
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(off), static_cast<QWidget*>(hidden),
                       static_cast<QWidget*>(clickOnly), static_cast<QWidget*>(last)})
        v->addWidget(w);
    open(page);
    hidden->hide();
    EXPECT_EQ(names(FocusCycle::stops(page)), (QStringList{"first", "last"}));
    first->setFocus(Qt::TabFocusReason);
    pressKey(first, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), last);
    pressKey(last, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), first);
}

// A question goes round at both ends and never reaches the page behind it.
TEST_F(CycleFixture, AQuestionGoesRoundAtBothEnds)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* behind = make<QPushButton>(page, "behind");
    v->addWidget(behind);
    open(page);
    behind->setFocus(Qt::TabFocusReason);
    auto ask = Dialogs::askText(page, "Title", QString(), "Name");
    settle();
    PopupDialog* d = nav->topDialog();
    ASSERT_TRUE(d);
    const QList<QWidget*> stops = FocusCycle::stops(d);
    ASSERT_GE(stops.size(), 3);
    stops.last()->setFocus(Qt::TabFocusReason);
    pressKey(stops.last(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), stops.first()) << "Tab on the last stop goes to the first";
    pressKey(stops.first(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), stops.last()) << "Shift+Tab on the first stop goes to the last";
    d->dismiss();
    settle();
}

// A question's first stop is the line to type in, even below a button, never a read-only one.
TEST_F(CycleFixture, AQuestionsFirstStopIsItsEditableLine)
{
    auto* sheet = new QWidget;
    auto* v = new QVBoxLayout(sheet);
    auto* help = make<QPushButton>(sheet, "help");
    auto* shown = make<QLineEdit>(sheet, "shown");
    shown->setReadOnly(true);
    auto* line = make<QLineEdit>(sheet, "line");
    v->addWidget(help);
    v->addWidget(shown);
    v->addWidget(line);
    open(sheet);
    EXPECT_EQ(FocusCycle::firstStop(sheet), line);
    line->setEnabled(false);
    EXPECT_EQ(FocusCycle::firstStop(sheet), help) << "no line to type in: the first control";
}

// The focus chain Qt follows when the focused control goes away is the screen's too, from its
// first pair on: the page's first control is followed by its second, not by a control outside
// the page.
TEST_F(CycleFixture, TheLaidOutOrderChainsEveryPairFromTheFirst)
{
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    auto* page = new QWidget(&window);
    outer->addWidget(page);
    auto* v = new QVBoxLayout(page);
    QPushButton* made[4];
    for (const char* name : {"b", "a", "c", "d"}) made[name[0] - 'a'] = make<QPushButton>(page, name);
    for (QPushButton* b : made) v->addWidget(b);
    outer->addWidget(make<QPushButton>(&window, "outside"));
    FocusCycle::orderAsLaidOut(page);
    QStringList chain;
    for (QWidget* w = made[0]; chain.size() < 5; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) chain << w->objectName();
    EXPECT_EQ(chain, (QStringList{"a", "b", "c", "d", "outside"}));
}

// A page opened while another window was active (a file chooser that just closed) gives the
// focus back to the control that opened it.
TEST_F(CycleFixture, FocusReturnsToTheOpenerOfAPageOpenedWhileAnotherWindowWasActive)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* gallery = make<QPushButton>(page, "gallery");
    v->addWidget(make<QPushButton>(page, "other"));
    v->addWidget(gallery);
    open(page);
    gallery->setFocus(Qt::TabFocusReason);
    QWidget chooser;
    chooser.show();
    QApplication::setActiveWindow(&chooser);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    auto sub = nav->push(new QWidget);
    chooser.hide();
    QApplication::setActiveWindow(&window);
    settle();
    nav->pop();
    settle();
    EXPECT_EQ(QApplication::focusWidget(), gallery);
}

// Enter on a focused tool or push button outside a dialog presses it, as Space does.
TEST_F(CycleFixture, EnterPressesTheFocusedButtonAsSpaceDoes)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* plus = make<QToolButton>(page, "+");
    auto* card = make<QPushButton>(page, "Create");
    v->addWidget(plus);
    v->addWidget(card);
    open(page);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(plus), static_cast<QAbstractButton*>(card)}) {
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(b->text().toStdString() + " key " + std::to_string(key));
            int pressed = 0;
            auto c = QObject::connect(b, &QAbstractButton::clicked, [&pressed] { ++pressed; });
            b->setFocus(Qt::TabFocusReason);
            pressKey(b, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(pressed, 1);
            QObject::disconnect(c);
        }
    }
}
