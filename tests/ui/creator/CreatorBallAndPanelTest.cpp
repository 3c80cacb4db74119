/*
 * Tests the floating ball and the panel it opens, from stored state and geometry to navigation and
 * painting. A shared controller links the two: setEnabled() shows or hides the ball, and the
 * panel-open flag decides which of them is on screen. Ball state is kept in Preferences and read
 * when a ball is built, so tests write it first. The panel carries its own CreatorNavigator, whose
 * pages stay inside it while their dialogs go to the root navigator. The controller, the root
 * navigator, the theme and the panel's static hooks outlive a test, so several tests put them back
 * at their end.
 */
#include "core/shell/FloatingBallController.h"
#include "core/store/Preferences.h"
#include "core/shell/ThemeService.h"
#include "support/CoveredControls.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/shell/AppTheme.h"
#include "ui/cloud/CloudServiceSettingsPage.h"

#include <QAbstractButton>
#include "ui/creator/FloatingBallWidget.h"
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/prompt/ShortcutPage.h"

#include "ui/framework/Dialogs.h"
#include "ui/framework/PopupDialog.h"
#include "ui/widgets/WrapButton.h"

#include <QApplication>
#include <QKeyEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>

namespace {
// A shown parent of known size. Without show() a child's isVisible() would stay false, whatever
// the ball or panel did.
struct Window {
    QWidget host;
    Window()
    {
        host.resize(1000, 800);
        host.show();
    }
};

// A page behind the panel painted in one loud colour.
class Backdrop : public QWidget {
public:
    // Changed between two grabs of the same scene; a grab paints anew, so no update() is needed.
    QColor colour = Qt::magenta;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};
}

TEST(FloatingBall, FirstStartHiddenThenShownAtTheDefaultPlace)
{
    Window w;
    FloatingBallWidget ball(&w.host);
    EXPECT_FALSE(ball.isVisible());
    // The ball is not called here: it follows the change in the controller by itself.
    FloatingBallController::instance().setEnabled(true);
    EXPECT_TRUE(ball.isVisible());
    EXPECT_EQ(ball.pos(), QPoint(300, 300));
    EXPECT_DOUBLE_EQ(ball.alpha(), 0.3);
    // The fill is fainter than the ball's alpha: 0.3 gives 0.2.
    EXPECT_DOUBLE_EQ(FloatingBallController::fillAlpha(ball.alpha()), 0.2);
}

TEST(FloatingBall, StoredStateAlphaCycleAndDrag)
{
    // All three values are written before the ball is built, as that is when it reads them. The
    // negative x is kept, not moved back into the window.
    Preferences::instance().setBool("floating_ball_enabled", true);
    Preferences::instance().setString("floating_ball_position", R"({"x":-20.5,"y":700})");
    Preferences::instance().setDouble("floating_ball_alpha", 0.58);
    Window w;
    FloatingBallWidget ball(&w.host);
    EXPECT_TRUE(ball.isVisible());
    EXPECT_EQ(ball.position(), QPointF(-20.5, 700));
    // The stored 0.58 goes to 0.4, and the new value is written at once, unlike a drag.
    ball.cycleAlpha();
    EXPECT_DOUBLE_EQ(ball.alpha(), 0.4);
    EXPECT_DOUBLE_EQ(Preferences::instance().number("floating_ball_alpha"), 0.4);

    ball.dragBy(QPointF(-100, 200)); // past the edges is allowed
    EXPECT_EQ(Preferences::instance().string("floating_ball_position"), R"({"x":-20.5,"y":700})") << "nothing during the drag";
    // The drag adds to the old position: -20.5 - 100 = -120.5 and 700 + 200 = 900, which is below
    // a window 800 high. The whole number is written as 900.0.
    ball.savePos();
    EXPECT_EQ(Preferences::instance().string("floating_ball_position"), R"({"x":-120.5,"y":900.0})");

    // Text that cannot be read as a position falls back to the default place. It takes a second
    // ball to see this, since the first has already read its position.
    Preferences::instance().setString("floating_ball_position", "garbage");
    FloatingBallWidget fresh(&w.host);
    EXPECT_EQ(fresh.position(), QPointF(300, 300));
}

TEST(FloatingBall, TapOpensOnePanelThatMinimizeHidesAndTheNextTapShowsAgain)
{
    Window w;
    auto& c = FloatingBallController::instance();
    FloatingBallWidget ball(&w.host);
    c.setEnabled(true);
    ball.openPanel();
    auto* panel = qobject_cast<FloatingPanelDialog*>(c.panelEntry());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(c.panelOpen());
    EXPECT_FALSE(ball.isVisible());
    EXPECT_TRUE(panel->isVisible());
    // Leaves the start page, so that the route found after reopening tells a kept panel from one
    // that was reset.
    panel->navigator()->open("/creator/masks");
    panel->minimize();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(ball.isVisible());
    ball.openPanel();
    EXPECT_EQ(c.panelEntry(), panel) << "the same panel, not a new one";
    EXPECT_EQ(panel->navigator()->currentRoute(), "/creator/masks");
    EXPECT_TRUE(panel->isVisible());
    // Turning creator mode off keeps an open panel until it is minimised.
    c.setEnabled(false);
    EXPECT_TRUE(panel->isVisible());
    panel->minimize();
    EXPECT_FALSE(panel->isVisible());
    // With creator mode off, minimising the panel does not bring the ball back.
    EXPECT_FALSE(ball.isVisible());
}

TEST(FloatingPanel, FirstPlacementDragAndResizeInTheWindow)
{
    Window w;
    FloatingBallController::instance().setPanelOpen(true);
    FloatingPanelDialog panel(&w.host);
    QCoreApplication::processEvents();
    // The model's position is 30 above the widget's top: y 160 in the model is 190 on screen, as
    // the next geometry check shows.
    EXPECT_EQ(panel.geometryModel().position, QPointF(100, 160));
    EXPECT_EQ(panel.geometry().size(), QSize(800, 450));
    // The handle changes the size and leaves the top left corner in place: 800 - 200 = 600 wide
    // and 450 + 100 = 550 high.
    panel.dragHandle(QPointF(-200, 100));
    EXPECT_EQ(panel.geometry(), QRect(100, 190, 600, 550));
    // A drag far past the corner stops at the window's edge. The model's y ends at 0, which is 30
    // on screen.
    panel.dragHeader(QPointF(-5000, -5000));
    EXPECT_EQ(panel.geometry().topLeft(), QPoint(0, 30));
}

TEST(FloatingPanel, RoutesShortcutAndUnknownNames)
{
    Window w;
    FloatingPanelDialog panel(&w.host);
    auto* nav = panel.navigator();
    EXPECT_EQ(nav->currentRoute(), "/creator/shortcut");
    // Every route opens the page of the feature it names.
    const std::map<QString, const char*> pages{
        {"/creator/shortcut", "ShortcutPage"},
        {"/creator/settings", "ApiSettingsPage"},
        {"/creator/notebook", "NotebookManagementPage"},
        {"/creator/eventbook", "EventBookSettingsPage"},
        {"/creator/livepage", "LivePageListPage"},
        {"/creator/masks", "MaskSettingsPage"},
        {"/creator/knowledge", "KnowledgeBookSettingsPage"},
        {"/creator/custom_prompts", "PromptSettingsPage"},
        {"/creator/common_texts", "CommonTextsPage"},
        {"/creator/injected_prompts", "InjectedPromptsPage"},
        {"/creator/mcp", "McpServerPage"},
        {"/creator/cloud", "CloudServiceSettingsPage"},
    };
    // Equal sizes here and the lookup of each name in the loop mean that a route added without an
    // entry in the map fails the test.
    EXPECT_EQ(CreatorNavigator::routeNames().size(), qsizetype(pages.size()));
    for (const QString& name : CreatorNavigator::routeNames()) {
        SCOPED_TRACE(name.toStdString());
        nav->open(name);
        EXPECT_EQ(nav->currentRoute(), name);
        // Checked first because at() throws for a name that is not in the map.
        ASSERT_TRUE(pages.count(name));
        ASSERT_NE(nav->currentPage(), nullptr);
        EXPECT_STREQ(nav->currentPage()->metaObject()->className(), pages.at(name));
    }
    nav->open("/creator/settings");
    EXPECT_NE(qobject_cast<ApiSettingsPage*>(nav->currentPage()), nullptr) << "the Settings tab's page";
    nav->open("/creator/whatever");
    EXPECT_EQ(nav->currentRoute(), "/creator/shortcut");
    EXPECT_NE(qobject_cast<ShortcutPage*>(nav->currentPage()), nullptr) << "the shortcut page for any other name";
    // Back at the root one page is left, and its route is the one remembered in Preferences.
    panel.goRoot();
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(Preferences::instance().string("floating_ball_last_route"), "/creator/shortcut");
}

TEST(FloatingPanel, MinimizeAsksTheChatScreensOnlyWhileOneIsRequesting)
{
    Window w;
    FloatingBallController::instance().setPanelOpen(true);
    FloatingPanelDialog panel(&w.host);
    int asked = 0, refreshed = 0;
    bool answer = true;
    bool requesting = false;
    // The hooks are static and these lambdas refer to locals, so the end of the test replaces them
    // before the locals are gone.
    FloatingPanelDialog::anyRequesting() = [&] { return requesting; };
    FloatingPanelDialog::confirmRefreshIfRequesting() = [&](QWidget*) {
        ++asked;
        EXPECT_FALSE(FloatingBallController::instance().panelOpen()) << "hidden before the question";
        return answer;
    };
    FloatingPanelDialog::refreshActive() = [&] { ++refreshed; };
    // With no request running the panel hides without a question.
    panel.minimize();
    EXPECT_EQ(asked, 0);
    requesting = true;
    // minimize() has cleared the flag, so it is set again before the panel is minimised once more.
    FloatingBallController::instance().setPanelOpen(true);
    panel.minimize();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(refreshed, 1);
    // A refused question must leave the refresh count at 1.
    answer = false;
    FloatingBallController::instance().setPanelOpen(true);
    panel.minimize();
    EXPECT_EQ(refreshed, 1);
    FloatingPanelDialog::anyRequesting() = [] { return false; };
    FloatingPanelDialog::confirmRefreshIfRequesting() = [](QWidget*) { return false; };
    FloatingPanelDialog::refreshActive() = [] {};
}

TEST(FloatingPanel, PagesInsideStayInsideAndLeaveByEscapeWhileTheirDialogsCoverTheWindow)
{
    Window w;
    Navigator root(&w.host);
    root.resize(1000, 770);
    // Dialogs opened from inside the panel look for this navigator. It is a local, so the root is
    // set back to null before the test ends.
    Navigator::setRoot(&root);
    auto home = root.push(new QLabel("home"));
    FloatingBallController::instance().setPanelOpen(true);
    FloatingPanelDialog panel(&w.host);
    CreatorNavigator* nav = panel.navigator();
    nav->open("/creator/cloud");
    QWidget* page = nav->currentPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(Navigator::of(page), nav) << "a page pushes onto the panel's own stack";
    EXPECT_NE(qobject_cast<CloudServiceSettingsPage*>(page), nullptr) << "the route opens the cloud service page";
    // Its way back: the panel's bar, or the page's own marked back button.
    QAbstractButton* ownBack = nullptr;
    // A page may bring its own back button, marked by a property; it counts when the panel shows
    // no bar for that page.
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->property("kivelBackControl").toBool()) ownBack = b;
    ASSERT_TRUE(nav->backBar(page) || ownBack);
    EXPECT_TRUE(nav->backBar(page) ? nav->backBar(page)->isVisible() : ownBack->isVisible());

    auto shown = Dialogs::confirm(page, "Question", "");
    EXPECT_NE(root.topDialog(), nullptr) << "the dialog covers the window, not the panel";
    EXPECT_EQ(nav->topDialog(), nullptr);
    root.topDialog()->dismiss();
    QCoreApplication::processEvents();

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and be used twice. A key the page does not accept goes on to its parents, which is how it
    // can reach the navigator.
    QApplication::sendEvent(page, &esc);
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->currentRoute(), "/creator/shortcut");
    // The same key must not go on to close a page of the window behind the panel.
    EXPECT_EQ(root.depth(), 1);
    QApplication::sendEvent(nav->currentPage(), &esc);
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->depth(), 1) << "the panel's home stays";
    Navigator::setRoot(nullptr);
}

TEST(FloatingPanel, ShortcutPageShowsTheNineTilesAndClaimsNothingIsMissing)
{
    Window w;
    // A narrow window, half as wide as it is high, in which the tiles and the grip have to share
    // little room.
    w.host.resize(400, 800);
    FloatingBallController::instance().setPanelOpen(true);
    FloatingPanelDialog panel(&w.host);
    QCoreApplication::processEvents();
    panel.relayout();
    auto* page = qobject_cast<ShortcutPage*>(panel.navigator()->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->findChild<QLabel*>("placeholderNote"), nullptr);
    EXPECT_EQ(page->tiles(true).size() + page->tiles(false).size(), 9);
    // The resize grip has a strip of its own: it lies over no page of the panel.
    auto* grip = panel.findChild<QLabel*>("resizeHandle");
    ASSERT_TRUE(grip && grip->isVisible());
    EXPECT_FALSE(grip->geometry().intersects(panel.navigator()->geometry()));
    EXPECT_TRUE(panel.rect().contains(grip->geometry())) << "the grip stays inside the panel";
    const QList<CoveredControl> covered = coveredControls(&panel);
    EXPECT_TRUE(covered.isEmpty()) << describeCovered(covered).toStdString();
    // A tile opens its page inside the panel.
    page->onTap("masks");
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.navigator()->currentRoute(), "/creator/masks");
    EXPECT_EQ(Navigator::of(panel.navigator()->currentPage()), panel.navigator());
}

TEST(FloatingPanel, PagesInsideHaveAnOpaqueGroundInTheThemesSurface)
{
    // Two seeds show that the ground follows the theme and is not one fixed colour.
    for (const quint32 seed : {ThemeService::defaultColor, quint32(0xFF0EA5E9)}) {
        AppTheme::apply(seed);
        const QColor surface = AppTheme::color(AppTheme::scheme().surface);
        Backdrop host;
        host.resize(1000, 800);
        host.show();
        FloatingBallController::instance().setPanelOpen(true);
        FloatingPanelDialog panel(&host);
        // While the opening effect is on, the panel is blended with the backdrop, and that would
        // count as see-through pixels.
        ASSERT_TRUE(waitUntil([&] { return panel.graphicsEffect() == nullptr; })) << "the opening fade ends";
        CreatorNavigator* nav = panel.navigator();
        // Mapped into the host's coordinates, because the images below are grabs of the host.
        const QRect pages(nav->mapTo(&host, QPoint(0, 0)), nav->size());
        // A flat area would leave the pixel loop with nothing to compare, and it would pass
        // without a check.
        ASSERT_GT(pages.height(), 200);
        struct Case {
            const char* route;
            bool emptyBelow; // a title only: the lower part of the page is bare ground
        };
        for (const Case& c : {Case{"/creator/shortcut", false}, Case{"/creator/mcp", false}, Case{"/creator/masks", false},
                              Case{"/creator/cloud", true}}) {
            const QString route = QString::fromLatin1(c.route);
            SCOPED_TRACE(route.toStdString() + " seed " + QString::number(seed, 16).toStdString());
            // Resetting replaces the stack, so pages from the earlier cases do not pile up under
            // this one.
            nav->resetTo(route);
            QCoreApplication::processEvents();
            host.colour = Qt::magenta;
            const QImage overMagenta = host.grab().toImage();
            host.colour = Qt::green;
            const QImage overGreen = host.grab().toImage();
            // Proves that the backdrop is in the picture at all; without it two equal images would
            // say nothing.
            ASSERT_EQ(overMagenta.pixelColor(5, 5), QColor(Qt::magenta)) << "the backdrop shows outside the panel";
            // Whatever a page draws, nothing of the page behind may reach it: the same pixels
            // over either colour.
            int seeThrough = 0;
            // Samples one pixel in three both ways, starting 12 in from the left and right edges.
            // A single differing sample fails the case.
            for (int y = pages.top(); y <= pages.bottom(); y += 3)
                for (int x = pages.left() + 12; x <= pages.right() - 12; x += 3)
                    if (overMagenta.pixel(x, y) != overGreen.pixel(x, y)) ++seeThrough;
            EXPECT_EQ(seeThrough, 0);
            if (!c.emptyBelow) continue;
            // Bare ground is the theme's surface.
            const QPoint empty(pages.left() + 40, pages.bottom() - 40);
            EXPECT_EQ(overMagenta.pixelColor(empty).name().toStdString(), surface.name().toStdString());
        }
        // Cleared before this round's panel and host go, so the next round starts from a closed
        // panel.
        FloatingBallController::instance().setPanelOpen(false);
    }
    // The theme is shared by the whole process, so the default is put back for later tests.
    AppTheme::apply(ThemeService::defaultColor);
}
