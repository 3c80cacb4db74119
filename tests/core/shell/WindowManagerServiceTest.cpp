#include "core/shell/WindowManagerService.h"
#include "core/store/Preferences.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

TEST(WindowManagerService, PositionPlausibilityRule)
{
    struct Case { double x, y, w, h; bool ok; };
    const Case cases[] = {
        {-500, 0, 400, 800, false}, {-400, 0, 400, 800, true}, {5000, 0, 400, 800, true},
        {5000.5, 0, 400, 800, false}, {0, -800, 400, 800, true}, {0, -801, 400, 800, false},
        {0, 5000, 400, 800, true}, {0, 5001, 400, 800, false}, {100, 100, 400, 800, true},
        {std::nan(""), 0, 400, 800, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowManagerService::isPositionOnScreen(c.x, c.y, c.w, c.h), c.ok) << c.x << "," << c.y;
}

TEST(WindowManagerService, FirstStartIsA400By800CentredWindowNotOnTop)
{
    WindowManagerService::initialize();
    RecordingWindow& w = RecordingPlatform::window();
    EXPECT_EQ(w.size(), QSize(400, 800));
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.onTop);
    EXPECT_TRUE(w.shown);
    EXPECT_EQ(w.calls.last(), "showAndFocus");
}

TEST(WindowManagerService, SavedBoundsAreRestoredUnlessThePositionIsImplausible)
{
    struct Case { std::optional<double> x, y; bool centred; };
    const Case cases[] = {{120, 80, false}, {-500, 80, true}, {120, std::nullopt, true}, {std::nullopt, 80, true}};
    for (const Case& c : cases) {
        Preferences& p = Preferences::instance();
        for (const char* k : {"window_x", "window_y"}) p.remove(k);
        p.setDouble("window_width", 400);
        p.setDouble("window_height", 700);
        if (c.x) p.setDouble("window_x", *c.x);
        if (c.y) p.setDouble("window_y", *c.y);
        RecordingPlatform::install();
        WindowManagerService::initialize();
        RecordingWindow& w = RecordingPlatform::window();
        EXPECT_EQ(w.size(), QSize(400, 700)) << "size is kept either way";
        EXPECT_EQ(w.centered, c.centred);
        if (!c.centred) EXPECT_EQ(w.position(), QPoint(120, 80));
    }
}

TEST(WindowManagerService, ListenerSavesAfterMovesResizesAndOnCloseSoBoundsSurviveARestart)
{
    AppWindowListener listener;
    RecordingWindow& w = RecordingPlatform::window();
    w.userMoves(QPoint(300, 200));
    EXPECT_EQ(Preferences::instance().getDouble("window_x"), 300.0);
    w.userResizes(QSize(500, 900));
    EXPECT_EQ(Preferences::instance().getDouble("window_width"), 500.0);
    w.size_ = QSize(510, 910);
    w.pos_ = QPoint(310, 210);
    w.userCloses();
    Preferences::instance().reload();

    RecordingPlatform::install(); // the next start
    WindowManagerService::initialize();
    EXPECT_EQ(RecordingPlatform::window().size(), QSize(510, 910));
    EXPECT_EQ(RecordingPlatform::window().position(), QPoint(310, 210));
    EXPECT_FALSE(RecordingPlatform::window().centered);
}

TEST(WindowManagerService, ToggleAlwaysOnTopTwiceRestoresTheFirstState)
{
    EXPECT_FALSE(WindowManagerService::isAlwaysOnTop());
    WindowManagerService::toggleAlwaysOnTop();
    EXPECT_TRUE(RecordingPlatform::window().onTop);
    EXPECT_TRUE(WindowManagerService::isAlwaysOnTop());
    WindowManagerService::toggleAlwaysOnTop();
    EXPECT_FALSE(RecordingPlatform::window().onTop);
    EXPECT_EQ(Preferences::instance().getBool("window_always_on_top"), false);

    Preferences::instance().setBool("window_always_on_top", true);
    WindowManagerService::initialize();
    EXPECT_TRUE(RecordingPlatform::window().onTop) << "restored at start-up";
}
