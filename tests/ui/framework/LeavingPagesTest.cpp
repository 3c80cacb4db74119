// Every page above the first can be left the desktop ways, and a page that asks first is asked.
#include "support/TaskRunner.h"
#include "NavFixture.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// A page with a text field (where the focus sits while the user works on it).
class FormPage : public QWidget {
public:
    FormPage()
    {
        auto* v = new QVBoxLayout(this);
        field = new QLineEdit(this);
        v->addWidget(field);
    }
    // The keys in leaveBy are sent here, so they have to get past a line edit before they can
    // count as a request to leave.
    QLineEdit* field;
};

// A page that asks before it is left; it answers through a dialog, as a real page does.
class GuardedPage : public FormPage, public LeaveGuard {
public:
    // asked rises before the dialog opens and answered only once its result is in, so asked 1 with
    // answered 0 means the question is still open.
    int asked = 0, answered = 0;
    QCoro::Task<bool> canLeave() override
    {
        ++asked;
        auto ask = Dialogs::confirm(this, "Leave?", "Unsaved edits are lost.", "Leave", "Stay");
        const bool yes = co_await std::move(ask);
        ++answered;
        co_return yes;
    }
};

// Sends a press and a release to the middle of the widget, since a button reports a click on
// release. A failed assertion only returns from this helper; the caller carries on.
void clickWithMouse(QWidget* w)
{
    ASSERT_TRUE(w);
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // The left button caused this event but is no longer held, so the set of held buttons is
    // empty.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

enum class Way { backBar, escapeInField, altLeft, mouseBack };
const char* name(Way w)
{
    switch (w) {
    case Way::backBar: return "back bar";
    case Way::escapeInField: return "Escape in a text field";
    case Way::altLeft: return "Alt+Left";
    case Way::mouseBack: return "mouse back button";
    }
    return "";
}

struct LeaveFixture : NavFixture {
    // Makes one request to leave and lets the event loop run once. It does not check the outcome,
    // because a guarded page may still be waiting for its answer; that is up to the calling test.
    void leaveBy(Way way, FormPage* page)
    {
        switch (way) {
        case Way::backBar: {
            QWidget* bar = nav->backBar(page);
            ASSERT_TRUE(bar);
            ASSERT_TRUE(bar->isVisible());
            // The button is found by its object name. If there is none, the null pointer is caught
            // by the assertion in clickWithMouse.
            clickWithMouse(bar->findChild<QToolButton*>("navBack"));
            break;
        }
        case Way::escapeInField: {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent delivers straight to the field, whether or not it has the focus. Qt passes
            // a key the field ignores on to its parent widgets.
            QApplication::sendEvent(page->field, &esc);
            break;
        }
        case Way::altLeft: {
            QKeyEvent back(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
            QApplication::sendEvent(page->field, &back);
            break;
        }
        case Way::mouseBack: {
            // This goes to the page itself, not the field. The position is given twice, local to
            // the page and mapped to the screen.
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), page->mapToGlobal(QPointF(5, 5)), Qt::BackButton,
                              Qt::BackButton, Qt::NoModifier);
            QApplication::sendEvent(page, &press);
            break;
        }
        }
        QCoreApplication::processEvents();
    }
};
}

TEST_F(LeaveFixture, EveryWayLeavesAPlainPage)
{
    // Each pass must end with home alone on the stack, or the depth check of the next pass fails.
    for (Way way : {Way::backBar, Way::escapeInField, Way::altLeft, Way::mouseBack}) {
        SCOPED_TRACE(name(way));
        auto* page = new FormPage;
        auto t = nav->push(page);
        // Becomes null when the page is deleted, so it can be tested after the page is gone, which
        // the raw pointer cannot.
        QPointer<FormPage> alive(page);
        ASSERT_EQ(nav->depth(), 2);
        leaveBy(way, page);
        EXPECT_EQ(nav->depth(), 1);
        // The depth is expected to have dropped already, but the deletion may come later, so it is
        // polled.
        EXPECT_TRUE(waitUntil([&] { return !alive; })) << "the page goes away";
    }
}

TEST_F(LeaveFixture, EveryWayAsksAGuardedPageAndHonoursTheAnswer)
{
    for (Way way : {Way::backBar, Way::escapeInField, Way::altLeft, Way::mouseBack}) {
        // Four ways times two answers give eight passes, each with a new page whose counters start
        // at 0.
        for (bool leave : {false, true}) {
            SCOPED_TRACE(std::string(name(way)) + (leave ? ", leave" : ", stay"));
            auto* page = new GuardedPage;
            auto t = nav->push(page);
            leaveBy(way, page);
            ASSERT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; })) << "the page asks";
            EXPECT_EQ(page->asked, 1);
            EXPECT_EQ(nav->currentPage(), page) << "nothing leaves before the answer";
            // A second request while the question is open asks nothing more.
            nav->back(); // dismisses the question (a tap outside): the page stays
            // The dismissed question counts as a no: canLeave runs to its end, answered becomes 1
            // and the page is kept.
            ASSERT_TRUE(waitUntil([&] { return page->answered == 1; }));
            EXPECT_EQ(nav->currentPage(), page);
            leaveBy(way, page);
            ASSERT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }));
            // One question from the first request and one from this one make 2. A higher count
            // would mean that back() had asked again, a lower one that an earlier refusal blocks
            // later requests.
            EXPECT_EQ(page->asked, 2);
            ASSERT_TRUE(nav->topDialog()->press(leave ? "Leave" : "Stay"));
            ASSERT_TRUE(waitUntil([&] { return nav->topDialog() == nullptr; }));
            // The dialog can be gone before the coroutine waiting for it has acted on the answer,
            // so the loop runs once more before the depth is read.
            QCoreApplication::processEvents();
            EXPECT_EQ(nav->depth(), leave ? 1 : 2);
            // A page that stayed is taken off here, because the depths 1 and 2 expected above
            // count from home alone.
            if (!leave) nav->pop();
        }
    }
}

TEST_F(LeaveFixture, TheFirstPageHasNoBackAndStays)
{
    QWidget* home = nav->currentPage();
    QWidget* bar = nav->backBar(home);
    // Either no bar or a hidden one will do for the first page.
    EXPECT_TRUE(!bar || !bar->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(home, &esc);
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(nav->currentPage(), home);
}

TEST_F(LeaveFixture, PagesWithoutABackOfTheirOwnGetABackBarAndPagesWithTheirOwnBackDoNot)
{
    auto* plain = new QLabel(QStringLiteral("New chat · Alice"));
    auto t = nav->push(plain);
    ASSERT_TRUE(nav->backBar(plain));
    EXPECT_TRUE(nav->backBar(plain)->isVisible());
    // A bar can count as visible and still have no height, which would leave the user nothing to
    // press.
    EXPECT_GT(nav->backBar(plain)->height(), 0);

    auto* own = new QWidget;
    auto* close = new QToolButton(own);
    // Marking the button tells the navigator that the page brings its own back control, which is
    // why backBar gives null below.
    Navigator::markBackControl(close);
    // With own as the context object, Qt drops the connection when the page is destroyed.
    QObject::connect(close, &QToolButton::clicked, own, [own] { Navigator::leave(own); });
    auto t2 = nav->push(own);
    EXPECT_EQ(nav->backBar(own), nullptr) << "one way back, not two";
    close->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->currentPage(), plain);
}

TEST_F(LeaveFixture, BackClosesADismissibleDialogFirstAndKeepsTheOtherKind)
{
    auto* page = new FormPage;
    auto t = nav->push(page);
    for (bool dismissible : {true, false}) {
        SCOPED_TRACE(dismissible);
        auto* d = new PopupDialog("Question", dismissible);
        auto shown = nav->showPopup(d);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), d->mapToGlobal(QPointF(5, 5)), Qt::BackButton,
                          Qt::BackButton, Qt::NoModifier);
        QApplication::sendEvent(d, &press);
        QCoreApplication::processEvents();
        // The dialog must be gone exactly when it is dismissible, so one comparison covers both
        // passes.
        EXPECT_EQ(nav->topDialog() == nullptr, dismissible);
        EXPECT_EQ(nav->currentPage(), page) << "the page under the dialog stays";
        // closeWith ends even a dialog that the back button cannot close, so none is left open
        // when the test ends.
        if (!dismissible) d->closeWith(QVariant());
        QCoreApplication::processEvents();
    }
}

TEST_F(LeaveFixture, ABackOfAnInnerNavigatorLeavesOnlyItsPage)
{
    auto* inner = new Navigator;
    auto t = nav->push(inner);
    auto t1 = inner->push(new QLabel("inner home"));
    auto* page = new FormPage;
    auto t2 = inner->push(page);
    leaveBy(Way::escapeInField, page);
    // Both navigators stood at depth 2, the outer with home and inner, the inner with its label
    // and the form. Only the inner one drops to 1.
    EXPECT_EQ(inner->depth(), 1);
    EXPECT_EQ(nav->depth(), 2) << "the outer page stays";
    // At the inner navigator's first page Escape goes no further.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(inner->currentPage(), &esc);
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->depth(), 2);
}

// Pages are left one after another with Escape alone: the page beneath takes the keys.
TEST_F(LeaveFixture, EscapeLeavesPageAfterPage)
{
    // Qt gives the keyboard focus only within the active window, so without this the wait for
    // hasFocus below could not succeed.
    QApplication::setActiveWindow(&window);
    auto* first = new FormPage;
    auto t1 = nav->push(first);
    auto* second = new FormPage;
    auto t2 = nav->push(second);
    second->field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return second->field->hasFocus(); }));
    // These are the depths before each Escape: home, first and second make 3, then 2, and 1 is
    // left after the loop.
    for (int depth : {3, 2}) {
        ASSERT_EQ(nav->depth(), depth);
        // The test sets the focus only once, on the second page. In the next pass it must have
        // moved to the first page by itself, or Escape would have no receiver.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "a widget of the top page holds the focus at depth " << depth;
        // isAncestorOf is false for the widget itself, so a page that holds the focus directly
        // needs its own comparison.
        EXPECT_TRUE(focus == nav->currentPage() || nav->currentPage()->isAncestorOf(focus)) << depth;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(focus, &esc);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(nav->depth(), 1);
}
