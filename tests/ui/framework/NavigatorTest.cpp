/*
 * Checks how the navigator stacks pages and popups, hands results back, survives failing builders
 * and nests inside another navigator. Many tests start a coroutine that awaits a push or a dialog,
 * act on the navigator from outside it, and then poll with waitUntil until an optional in the test
 * is filled. An empty optional means the coroutine has not finished; one holding an invalid
 * QVariant means it finished without a result. Opening a page or dialog takes effect at once,
 * whereas results arrive through the event loop.
 */
#include "core/common/KivelError.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "NavFixture.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ErrorViewWidget.h"
#include "ui/shell/ToastUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <gtest/gtest.h>

namespace {
// Runs a capturing lambda coroutine; the lambda is copied into the frame, so its captures
// outlive the statement that started it.
template<typename F>
QCoro::Task<void> launch(F body)
{
    // A lambda coroutine reads its captures through the lambda object, so body has to live until
    // the awaited coroutine is done. Captures by reference still point at the test's locals.
    co_await body();
}

// The frame owns the task but only points at out, so the optional must outlive the coroutine. The
// tests declare it before the task for that reason.
QCoro::Task<void> storeResult(QCoro::Task<QVariant> t, std::optional<QVariant>* out)
{
    *out = co_await std::move(t);
}

QCoro::Task<QVariant> pushAndAwait(Navigator* nav, QString text)
{
    // This runs before the first suspension, so the page is already on top when the caller gets
    // its task back.
    auto task = nav->push([text] { return new QLabel(text); });
    QVariant v = co_await std::move(task);
    co_return v;
}
}

TEST_F(NavFixture, PushedPageHandsItsResultToTheAwaitingCoroutine)
{
    std::optional<QVariant> result;
    // The value travels from pop() through the push task and pushAndAwait into storeResult, which
    // fills result.
    auto driver = storeResult(pushAndAwait(nav, "picker"), &result);
    EXPECT_EQ(topText(), "picker");
    EXPECT_EQ(nav->depth(), 2);
    EXPECT_FALSE(result);
    EXPECT_TRUE(nav->pop(QVariant(42)));
    EXPECT_FALSE(result) << "resumed after the current event, not inside pop()";
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->toInt(), 42);
    EXPECT_EQ(topText(), "home");
    EXPECT_FALSE(nav->pop()) << "the last page stays";
}

TEST_F(NavFixture, LowerPagesStayAliveButHidden)
{
    // A QPointer tells a hidden page from a deleted one: it would be null if the push had
    // destroyed home.
    QPointer<QWidget> home = nav->currentPage();
    auto t = nav->push(new QLabel("second"));
    EXPECT_TRUE(home);
    EXPECT_FALSE(home->isVisible());
    nav->pop();
    EXPECT_TRUE(home->isVisible());
}

TEST_F(NavFixture, AThrowingBuilderShowsTheErrorScreenAndTheNavigatorGoesOn)
{
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void, not a widget.
    auto t = nav->push([]() -> QWidget* { throw KivelError("page exploded"); });
    auto* err = qobject_cast<ErrorViewWidget*>(nav->currentPage());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->error(), "page exploded");
    err->retry();
    // After retry() the error page is gone and only home is left; the push below shows that the
    // failed build left the navigator usable.
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(topText(), "home");
    auto t2 = nav->push(new QLabel("works"));
    EXPECT_EQ(topText(), "works");
}

TEST_F(NavFixture, UnknownNamedRouteShowsTheErrorScreen)
{
    // The fixture registers only "/", so this name has no builder.
    auto t = nav->pushNamed("/nowhere");
    EXPECT_NE(qobject_cast<ErrorViewWidget*>(nav->currentPage()), nullptr);
}

TEST_F(NavFixture, RemoveAllAndPushLeavesOnlyTheNewRoute)
{
    std::optional<QVariant> r1;
    // deep1 ends up between home and deep2, so this covers a page removed from the middle of the
    // stack, not just the top one.
    auto d = launch([&]() -> QCoro::Task<void> { r1 = co_await pushAndAwait(nav, "deep1"); });
    auto t2 = nav->push(new QLabel("deep2"));
    nav->removeAllAndPushNamed("/");
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(topText(), "home");
    ASSERT_TRUE(waitUntil([&] { return r1.has_value(); }));
    EXPECT_FALSE(r1->isValid()) << "a removed page resolves with nothing";
}

TEST_F(NavFixture, ObserversSeePopupsAndPages)
{
    QStringList events;
    // Connected after SetUp has pushed home, so that push is not in the list.
    QObject::connect(nav, &Navigator::didPush, nav, [&](const RouteInfo& r, const RouteInfo&) {
        events << QStringLiteral("push %1").arg(r.isPopup ? "popup" : "page");
    });
    QObject::connect(nav, &Navigator::didPop, nav, [&](const RouteInfo& r, const RouteInfo&) {
        events << QStringLiteral("pop %1").arg(r.isPopup ? "popup" : "page");
    });
    std::optional<bool> answer;
    auto d = launch([&]() -> QCoro::Task<void> { answer = co_await Dialogs::confirm(nullptr, "Delete?", "Really?"); });
    ASSERT_NE(nav->topDialog(), nullptr);
    EXPECT_TRUE(nav->currentPage()->isVisible()) << "the page under a dialog stays visible";
    auto t = nav->push(new QLabel("above the dialog"));
    // The page lies above the dialog, so pop() takes the page and leaves the dialog open for the
    // press that follows.
    nav->pop();
    ASSERT_TRUE(nav->topDialog()->press("Confirm"));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(events, (QStringList{"push popup", "push page", "pop page", "pop popup"}));
    EXPECT_EQ(nav->depth(), 1);
}

TEST_F(NavFixture, ConfirmIsFalseOnCancelAndOnATapOutside)
{
    for (int way = 0; way < 2; ++way) {
        std::optional<bool> answer;
        auto d = launch([&]() -> QCoro::Task<void> { answer = co_await Dialogs::confirm(nullptr, "T", "M"); });
        // The dialog is used without a wait, which relies on confirm opening it before launch
        // returns.
        if (way == 0) nav->topDialog()->press("Cancel");
        else nav->topDialog()->dismiss();
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(*answer);
        EXPECT_EQ(nav->topDialog(), nullptr);
    }
}

TEST_F(NavFixture, ConfirmWordNeedsTheExactWordAndWarnsOtherwise)
{
    ToastHost host(&window);
    ToastUtils::setHost(&host);
    struct Case { const char* typed; bool ok; };
    // Spaces around the word are ignored, so "  delete " passes, but case counts, so "Delete"
    // fails, as does an empty entry.
    for (const Case& c : {Case{"delete", true}, Case{"  delete ", true}, Case{"Delete", false}, Case{"", false}}) {
        std::optional<bool> answer;
        auto d = launch([&]() -> QCoro::Task<void> {
            answer = co_await Dialogs::confirmWord(nullptr, "Delete all", "Type delete", "delete", "Wrong word");
        });
        ASSERT_NE(nav->topDialog(), nullptr);
        nav->topDialog()->typeText(QString::fromUtf8(c.typed));
        nav->topDialog()->press("Confirm");
        // A wrong word also ends the dialog, with false and a toast; it does not stay open for
        // another try.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.ok) << c.typed;
        EXPECT_EQ(ToastUtils::currentText(), c.ok ? QString() : QStringLiteral("Wrong word")) << c.typed;
        // Without this the warning from "Delete" would still be there for the empty entry, whose
        // check could then pass on the old text.
        ToastUtils::clearSnackBars();
    }
}

TEST_F(NavFixture, NonDismissibleDialogIgnoresTapsOutside)
{
    auto* d = new PopupDialog("Consent", false);
    d->addButton("Agree", true);
    std::optional<QVariant> v;
    auto t = launch([&]() -> QCoro::Task<void> { v = co_await nav->showPopup(d); });
    d->dismiss();
    // A result would only arrive through the event loop, so it has to run before the check that v
    // is still empty means anything.
    QCoreApplication::processEvents();
    EXPECT_FALSE(v);
    EXPECT_EQ(nav->topDialog(), d);
    d->press("Agree");
    ASSERT_TRUE(waitUntil([&] { return v.has_value(); }));
    EXPECT_TRUE(v->toBool());
}

TEST_F(NavFixture, NavigatorOfFindsTheEnclosingNavigator)
{
    auto* inner = new Navigator;
    auto t = nav->push(inner);
    auto* page = new QLabel("inside");
    auto t2 = inner->push(page);
    EXPECT_EQ(Navigator::of(page), inner);
    // The search starts above the given widget: inner is itself a page of nav, so it gets nav and
    // not itself.
    EXPECT_EQ(Navigator::of(inner), nav);
    // With no widget to start from, the answer is the root that SetUp registered.
    EXPECT_EQ(Navigator::of(nullptr), nav);
}

TEST_F(NavFixture, EscapeClosesOnlyADismissibleDialog)
{
    for (bool dismissible : {true, false}) {
        auto* d = new PopupDialog("t", dismissible);
        std::optional<QVariant> v;
        auto t = storeResult(nav->showPopup(d), &v);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &esc);
        QCoreApplication::processEvents();
        EXPECT_EQ(v.has_value(), dismissible);
        // An empty QVariant still completes the task, so v gets a value in this pass too and the
        // wait below ends.
        if (!dismissible) d->closeWith(QVariant());
        ASSERT_TRUE(waitUntil([&] { return v.has_value(); }));
    }
}

// A builder may make its page inside the frame it will be shown in (then it is not moved in
// afterwards); a page made anywhere else, or a builder that itself pushes a route, works as
// before, and outside a build there is no such frame.
TEST_F(NavFixture, APageMadeInsideItsBuildingFrameIsShownInThatFrame)
{
    EXPECT_EQ(Navigator::buildingFrame(), nullptr);
    QPointer<QWidget> frameSeen;
    QPointer<QLabel> made;
    auto t = nav->push([&] {
        frameSeen = Navigator::buildingFrame();
        EXPECT_NE(frameSeen, nullptr);
        // Giving the frame as parent right away is what lets the page be shown without being
        // moved.
        made = new QLabel("inside", frameSeen);
        return made.data();
    });
    ASSERT_TRUE(made);
    EXPECT_EQ(nav->currentPage(), made.data());
    EXPECT_EQ(made->parentWidget(), frameSeen.data()) << "shown in the frame it was made in";
    EXPECT_EQ(frameSeen->parentWidget(), nav);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(Navigator::buildingFrame(), nullptr);

    // A builder that pushes a route of its own: each page in its own frame, the outer one's
    // frame is the outer page's again once the inner push is done.
    QPointer<QLabel> inner;
    QPointer<QWidget> outerFrame;
    QPointer<QLabel> outer;
    auto t2 = nav->push([&] {
        outerFrame = Navigator::buildingFrame();
        // The inner push finishes before the outer page exists, so the stack becomes home, inside,
        // inner, outer. t3 ends with this builder, yet the inner page stays on the stack.
        auto t3 = nav->push([&] {
            inner = new QLabel("inner", Navigator::buildingFrame());
            return inner.data();
        });
        // The inner build had a frame of its own; the outer one must be back afterwards, or the
        // outer page would be made in the wrong place.
        EXPECT_EQ(Navigator::buildingFrame(), outerFrame.data());
        outer = new QLabel("outer", Navigator::buildingFrame());
        return outer.data();
    });
    ASSERT_TRUE(inner && outer);
    EXPECT_EQ(outer->parentWidget(), outerFrame.data());
    EXPECT_NE(inner->parentWidget(), outer->parentWidget());
    EXPECT_EQ(topText(), "outer");
    // The pops uncover the pages in reverse order: inner, inside, then home.
    EXPECT_TRUE(nav->pop());
    EXPECT_EQ(topText(), "inner");
    EXPECT_TRUE(nav->pop());
    EXPECT_EQ(topText(), "inside");
    EXPECT_TRUE(nav->pop());
    EXPECT_EQ(topText(), "home");
}
