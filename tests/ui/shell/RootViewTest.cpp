/*
 * Starts the real window and checks its top level: which child lies above which, how the creator
 * panel gives way to dialogs, and when a colour or language change rebuilds the views. The tests
 * store has_accepted_privacy before start(), act through the navigator or through services reached
 * by instance(), and read the result from the window. Some effects arrive through the event loop,
 * so their checks come after processEvents() or waitUntil().
 */
#include "ShellFixture.h"

#include "core/shell/FloatingBallController.h"
#include "core/l10n/LocaleService.h"
#include "core/shell/ThemeService.h"
#include "core/store/Preferences.h"
#include "ui/creator/FloatingBallWidget.h"
#include "ui/framework/OverlayLayer.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/FloatingLayerObserver.h"

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include "ui/framework/ScrollBehavior.h"
#include <QPalette>
#include <functional>
#include <vector>

namespace {
// The dialog stays open after t goes out of scope; the caller ends it with dismiss() on the
// returned pointer.
PopupDialog* openDialog(Navigator* nav)
{
    auto* d = new PopupDialog("d", true);
    auto t = nav->showPopup(d);
    return d;
}
}

TEST_F(ShellFixture, CreatorPanelHidesWhileDialogsAreOpenAndReturnsAfterTheLast)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    auto& ball = FloatingBallController::instance();
    ball.setPanelOpen(true);
    PopupDialog* first = openDialog(nav());
    EXPECT_FALSE(ball.panelOpen());
    PopupDialog* second = openDialog(nav());
    // The dialog opened first closes first, so the panel's return has to depend on no dialog being
    // left, not on one particular dialog closing.
    first->dismiss();
    EXPECT_FALSE(ball.panelOpen()) << "one dialog is still open";
    second->dismiss();
    EXPECT_TRUE(ball.panelOpen());

    // The panel is closed before the dialog opens, so there is nothing to bring back when it ends.
    ball.setPanelOpen(false);
    PopupDialog* third = openDialog(nav());
    third->dismiss();
    EXPECT_FALSE(ball.panelOpen()) << "a panel that was closed stays closed";
    auto t = nav()->push(new QLabel("a page is no pop-up"));
    nav()->pop();
    EXPECT_FALSE(ball.panelOpen());
}

TEST_F(ShellFixture, ThemeColourChangeRecoloursWithoutLosingTheSelectedTab)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::color(ColorScheme::darkFromSeed(0xFFD4AF37).surface));
    // Tab 2 and a pushed page are set up before the colour changes, because a rebuild that made
    // the views from scratch would lose both.
    home()->onItemTapped(2);
    auto t = nav()->push(new QLabel("open page"));
    ThemeService(Preferences::instance()).notifyThemeColorChanged(0xFF6750A4);
    ASSERT_TRUE(waitUntil([] { return AppTheme::seed() == 0xFF6750A4; }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), AppTheme::color(ColorScheme::darkFromSeed(0xFF6750A4).primary));
    EXPECT_EQ(home()->selectedTab(), 2);
    EXPECT_EQ(nav()->depth(), 2) << "open pages survive";
    EXPECT_NE(app->findChild<QLabel*>("themeFade"), nullptr) << "the change animates";
    // The fade label must go away by itself; 2000 ms leaves a slow machine ten times the length of
    // the fade.
    EXPECT_TRUE(waitUntil([&] { return app->findChild<QLabel*>("themeFade") == nullptr; }, 2000)) << "over 200 ms";
}

// Start-up announces the stored colour and language after the root view is built with them;
// restyling the whole window for that would only delay its first paint.
TEST_F(ShellFixture, NoticesOfTheLookAlreadyShownRebuildNothingAndRealChangesStillDo)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    // Fixes what "system" stands for, so the texts are English whatever the machine's language.
    LocaleService::instance().setSystemLanguageForTesting("en_US");
    LocaleService::instance().initialize(); // queues a notice of the language
    ThemeService(Preferences::instance()).notifyThemeColorChanged(0xFFD4AF37);
    start();
    // The queued notices must be delivered before the count is read, or 0 would prove nothing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(app->rebuildCount(), 0);
    // "en" chosen on an English system shows the same texts but is another choice: rebuilt.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool rebuilds;
    };
    // Each step starts from the look the one before it left, so the order matters: 0xFF6750A4
    // rebuilds when it replaces 0xFFD4AF37 and does nothing the second time. The seven steps add
    // up to three rebuilds.
    const std::vector<Step> steps{
        {"same colour again", [] { ThemeService(Preferences::instance()).notifyThemeColorChanged(0xFFD4AF37); }, false},
        {"another colour", [] { ThemeService(Preferences::instance()).notifyThemeColorChanged(0xFF6750A4); }, true},
        {"that colour again", [] { ThemeService(Preferences::instance()).notifyThemeColorChanged(0xFF6750A4); }, false},
        {"the system language again", [] { LocaleService::instance().setLocale("system"); }, false},
        {"Chinese", [] { LocaleService::instance().setLocale("zh"); }, true},
        {"Chinese again", [] { LocaleService::instance().setLocale("zh"); }, false},
        {"back to the system", [] { LocaleService::instance().setLocale("system"); }, true},
    };
    for (const Step& step : steps) {
        const int before = app->rebuildCount();
        step.act();
        // Steps that should rebuild nothing need these rounds too: a late rebuild would otherwise
        // be counted in the next step.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(app->rebuildCount(), before + (step.rebuilds ? 1 : 0)) << step.what;
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), AppTheme::color(ColorScheme::darkFromSeed(0xFF6750A4).primary));
    EXPECT_TRUE(visibleText().contains("Discovery")) << "the texts follow the language shown";
}

TEST_F(ShellFixture, OverlayStaysAboveEveryRouteAndTheDragStripMovesTheWindow)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    auto* ball = new QLabel("ball");
    // QRect::right() is left + width - 1, so in the 400 by 800 window the ball lands at x = 399 -
    // 60 = 339 and y = 799 - 60 = 739.
    OverlayLayer::root()->add(ball, [](QWidget* w, const QRect& r) { w->setGeometry(r.right() - 60, r.bottom() - 60, 50, 50); });
    auto t = nav()->push(new QLabel("page"));
    openDialog(nav());
    OverlayLayer::root()->relayout();
    // Qt paints siblings in the order of the children list, so a higher index lies nearer the
    // viewer. The page and the dialog were opened after the ball was added and still must not
    // cover it.
    const QList<QObject*> kids = app->children();
    EXPECT_GT(kids.indexOf(ball), kids.indexOf(nav())) << "drawn after (above) the navigator";
    EXPECT_EQ(ball->geometry(), QRect(400 - 1 - 60, 800 - 1 - 60, 50, 50));

    auto* strip = app->findChild<DragStrip*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->height(), 30);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &press);
    EXPECT_EQ(RecordingPlatform::window().drags, 1);
}

TEST_F(ShellFixture, TheCreatorBallLiesAboveThePagesAndShowsInCreatorMode)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    auto* ball = app->findChild<FloatingBallWidget*>();
    ASSERT_NE(ball, nullptr);
    EXPECT_FALSE(ball->isVisible());
    FloatingBallController::instance().setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return ball->isVisible(); }));
    const QList<QObject*> kids = app->children();
    EXPECT_GT(kids.indexOf(ball), kids.indexOf(nav()));
}

TEST_F(ShellFixture, ListsAndScrollAreasShownInTheRootScrollByDragging)
{
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    auto* page = new QWidget;
    auto* list = new QListWidget(page);
    auto* area = new QScrollArea(page);
    auto* editor = new QPlainTextEdit(page);
    auto* optOut = new QListWidget(page);
    // Set before the push, so the property is already there when the list is first shown.
    optOut->setProperty("kivelNoDragScroll", true);
    auto t = nav()->push(page);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ScrollBehavior::hasDragScroll(list));
    EXPECT_TRUE(ScrollBehavior::hasDragScroll(area));
    // QPlainTextEdit shares the base QAbstractScrollArea with the list and the scroll area, so
    // picking widgets by that base alone would catch the editor as well.
    EXPECT_FALSE(ScrollBehavior::hasDragScroll(editor)) << "text editors keep mouse selection";
    EXPECT_FALSE(ScrollBehavior::hasDragScroll(optOut));
}
