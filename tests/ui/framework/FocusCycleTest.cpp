// The order Tab goes in: the screen's, whatever order the widgets were made in; what counts as
// a stop; the question's first stop and its going round at both ends.
#include "NavFixture.h"
#include "support/TabWalk.h"
#include "support/QtPrinters.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/DesktopInput.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/PopupDialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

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
    {"a row laid out from the right",
     [](QWidget* p) {
         auto* row = new QBoxLayout(QBoxLayout::RightToLeft, p);
         row->addWidget(CycleFixture::make<QPushButton>(p, "right"));
         row->addWidget(CycleFixture::make<QPushButton>(p, "middle"));
         row->addWidget(CycleFixture::make<QPushButton>(p, "left"));
     },
     {"left", "middle", "right"}},
    {"a column laid out from the bottom",
     [](QWidget* p) {
         auto* col = new QBoxLayout(QBoxLayout::BottomToTop, p);
         col->addWidget(CycleFixture::make<QPushButton>(p, "bottom"));
         col->addWidget(CycleFixture::make<QPushButton>(p, "middle"));
         col->addWidget(CycleFixture::make<QPushButton>(p, "top"));
     },
     {"top", "middle", "bottom"}},
    {"a list keeps rows beyond its edges: Tab passes over them",
     [](QWidget* p) {
         auto* col = new QVBoxLayout(p);
         col->addWidget(CycleFixture::make<QPushButton>(p, "before"));
         auto* list = new QAbstractScrollArea(p);
         list->setObjectName("list");
         list->setFixedHeight(100);
         for (int i = 0; i < 6; ++i) {
             auto* row = CycleFixture::make<QPushButton>(list->viewport(), QString("r%1").arg(i).toLatin1().constData());
             row->setGeometry(0, i * 40, 200, 36);
         }
         col->addWidget(list);
         col->addWidget(CycleFixture::make<QPushButton>(p, "after"));
     },
     {"before", "list", "r0", "r1", "r2", "after"}},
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

// A question that holds the focus itself (its sheet, before a control took it) sends the first
// Tab to its first control and the first Shift+Tab to its last; one with no control at all keeps
// the focus: Tab never leaves it for the page behind.
TEST_F(CycleFixture, TabFromTheQuestionItselfStartsAtItsEndsAndNeverLeavesIt)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* behind = make<QPushButton>(page, "behind");
    auto* sheet = new QWidget(page);
    FocusCycle::markTrap(sheet);
    auto* sv = new QVBoxLayout(sheet);
    auto* first = make<QPushButton>(sheet, "first");
    auto* last = make<QPushButton>(sheet, "last");
    sv->addWidget(first);
    sv->addWidget(last);
    auto* empty = new QWidget(page);
    FocusCycle::markTrap(empty);
    (new QVBoxLayout(empty))->addWidget(new QLabel("Working…", empty));
    v->addWidget(behind);
    v->addWidget(sheet);
    v->addWidget(empty);
    open(page);
    for (auto [key, expected] : {std::pair{int(Qt::Key_Tab), first}, std::pair{int(Qt::Key_Backtab), last}}) {
        SCOPED_TRACE(key);
        sheet->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), sheet);
        pressKey(sheet, key);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    for (int key : {int(Qt::Key_Tab), int(Qt::Key_Backtab)}) {
        SCOPED_TRACE(key);
        empty->setFocus(Qt::OtherFocusReason);
        pressKey(empty, key);
        EXPECT_EQ(QApplication::focusWidget(), empty) << "the focus left a question with nothing to reach";
    }
}

// A view that goes from cell to cell with Tab keeps Tab for its cells.
TEST_F(CycleFixture, AViewThatUsesTabBetweenItsCellsKeepsIt)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(make<QPushButton>(page, "before"));
    auto* table = new QTableWidget(2, 2, page);
    table->setTabKeyNavigation(true);
    v->addWidget(table);
    v->addWidget(make<QPushButton>(page, "after"));
    open(page);
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentCell(0, 0);
    pressKey(table, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(table->currentColumn(), 1) << "Tab went to the next cell";
}

// A control Tab or Shift+Tab reaches in a scrolled form is in view when it takes the focus, so
// the focus frame drawn as it takes it is seen.
TEST_F(CycleFixture, TheControlTabReachesIsInViewBeforeItTakesTheFocus)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* before = make<QPushButton>(page, "before");
    auto* area = new QScrollArea(page);
    area->setWidgetResizable(true);
    area->setFixedHeight(120);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    QList<QPushButton*> rows;
    for (int i = 0; i < 20; ++i) col->addWidget(rows.emplace_back(make<QPushButton>(content, "row")));
    area->setWidget(content);
    auto* after = make<QPushButton>(page, "after");
    v->addWidget(before);
    v->addWidget(area);
    v->addWidget(after);
    open(page);
    // Installed last, it hears the focus first, before anything reacts to it.
    struct SeenAtFocus : QObject {
        QScrollArea* area;
        QWidget* target = nullptr;
        std::optional<bool> seen;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::FocusIn && o == target) {
                const QRect r(target->mapTo(area->viewport(), QPoint(0, 0)), target->size());
                seen = area->viewport()->rect().contains(r);
            }
            return false;
        }
    } watch;
    watch.area = area;
    qApp->installEventFilter(&watch);
    // Shift+Tab from below reaches the last row, far down the form.
    watch.target = rows.last();
    after->setFocus(Qt::TabFocusReason);
    pressKey(after, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), rows.last());
    EXPECT_EQ(watch.seen, std::optional<bool>(true)) << "Shift+Tab";
    // Tab from the top of the list, scrolled to its end, reaches its first row.
    watch.target = rows.first();
    watch.seen.reset();
    before->setFocus(Qt::TabFocusReason);
    pressKey(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), rows.first());
    EXPECT_EQ(watch.seen, std::optional<bool>(true)) << "Tab";
    qApp->removeEventFilter(&watch);
}

// Shift+Tab onto a control that shows only with the focus of the one before it (a text area's
// Fullscreen link) lands on it, as Tab went the other way.
TEST_F(CycleFixture, ShiftTabLandsOnAControlThatShowsWithTheFocus)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* field = make<QLineEdit>(page, "field");
    auto* link = make<QPushButton>(page, "link");
    auto* after = make<QPushButton>(page, "after");
    QSizePolicy keep = link->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    link->setSizePolicy(keep);
    v->addWidget(field);
    v->addWidget(link);
    v->addWidget(after);
    open(page);
    link->hide();
    struct ShowWithFocus : QObject {
        QWidget* link;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::FocusIn) link->show();
            return false;
        }
    } shows;
    shows.link = link;
    field->installEventFilter(&shows);
    after->setFocus(Qt::TabFocusReason);
    pressKey(after, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), link);
    pressKey(link, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), field);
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
            if (key != Qt::Key_Space) {
                // Held down, the key repeats: the button is pressed once.
                QKeyEvent repeat(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, QString(), true);
                for (int i = 0; i < 3; ++i) QApplication::sendEvent(b, &repeat);
                EXPECT_EQ(pressed, 1) << "a held key pressed the button again";
            }
            QObject::disconnect(c);
        }
    }
}

// A message laid over the page is read after the place it was tied to; when another message takes
// that place and the first moves on, each is read at its own place.
TEST_F(CycleFixture, AMessageIsReadAtThePlaceItWasTiedToLast)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* a = make<QPushButton>(page, "a");
    auto* b = make<QPushButton>(page, "b");
    auto* c = make<QPushButton>(page, "c");
    v->addWidget(a);
    v->addWidget(b);
    v->addWidget(c);
    auto* first = make<QPushButton>(page, "first");
    auto* second = make<QPushButton>(page, "second");
    open(page);
    // Both lie at the bottom, over the last control: read there unless tied elsewhere.
    for (QWidget* m : {first, second}) {
        m->setGeometry(c->geometry().translated(0, c->height() + 40));
        m->show();
        m->raise();
    }
    FocusCycle::readWith(first, a);
    EXPECT_EQ(names(FocusCycle::stops(page)), (QStringList{"a", "first", "b", "c", "second"}));
    FocusCycle::readWith(second, a);
    FocusCycle::readWith(first, b);
    EXPECT_EQ(names(FocusCycle::stops(page)), (QStringList{"a", "second", "b", "first", "c"}));
    FocusCycle::readWith(first, nullptr);
    EXPECT_EQ(names(FocusCycle::stops(page)), (QStringList{"a", "second", "b", "c", "first"}));
}
