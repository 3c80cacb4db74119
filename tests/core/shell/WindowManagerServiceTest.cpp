#include "core/shell/WindowManagerService.h"
#include "core/store/Preferences.h"
#include "support/RecordingPlatform.h"
#include "core/store/FileLock.h"
#include "core/store/StoreNotices.h"
#include "support/FileSizeLimit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

namespace {
// A monitor the saved bounds of these tests fit on.
void largeScreen() { WindowManagerService::setScreenAreas([] { return QList<QRect>{QRect(0, 0, 1920, 1200)}; }); }
}

// Without a screen to ask, only a position no screen could have is refused.
TEST(WindowManagerService, WithoutAKnownScreenOnlyAnImplausiblePositionIsRefused)
{
    struct Case { double x, y, w, h; bool ok; };
    const Case cases[] = {
        {-500, 0, 400, 800, false}, {-400, 0, 400, 800, true}, {5000, 0, 400, 800, true},
        {5000.5, 0, 400, 800, false}, {0, -800, 400, 800, true}, {0, -801, 400, 800, false},
        {0, 5000, 400, 800, true}, {0, 5001, 400, 800, false}, {100, 100, 400, 800, true},
        {std::nan(""), 0, 400, 800, false},
    };
    for (const Case& c : cases) {
        const auto place = WindowManagerService::placement(c.w, c.h, c.x, c.y, {});
        EXPECT_EQ(place.position.has_value(), c.ok) << c.x << "," << c.y;
        EXPECT_EQ(place.size, QSize(int(c.w), int(c.h)));
    }
}

// The saved bounds are taken only where all of the window lies on one screen; otherwise it is
// centred, no larger than the primary screen (a start at scale 2 halves the screen's size).
TEST(WindowManagerService, SavedBoundsAreTakenOnlyWhereTheyFitAScreen)
{
    const QRect wide(0, 0, 1280, 1000);
    const QRect halved(0, 0, 640, 500);                 // the same monitor at scale 2
    const QRect beside(1280, 0, 1920, 1080);            // a second monitor to the right
    struct Case {
        const char* name;
        QList<QRect> screens;
        QRect saved;
        std::optional<QPoint> position;
        QSize size;
    } cases[] = {
        {"on the screen", {wide}, QRect(100, 100, 400, 800), QPoint(100, 100), QSize(400, 800)},
        {"filling it", {wide}, QRect(0, 0, 1280, 1000), QPoint(0, 0), QSize(1280, 1000)},
        {"at scale 2", {halved}, QRect(100, 100, 400, 800), std::nullopt, QSize(400, 500)},
        {"its bottom below the screen", {wide}, QRect(100, 300, 400, 800), std::nullopt, QSize(400, 800)},
        {"left of the screen", {wide}, QRect(-200, 100, 400, 800), std::nullopt, QSize(400, 800)},
        {"on the second monitor", {wide, beside}, QRect(1500, 100, 400, 800), QPoint(1500, 100), QSize(400, 800)},
        {"across both monitors", {wide, beside}, QRect(1100, 100, 400, 800), std::nullopt, QSize(400, 800)},
        {"the second monitor gone", {wide}, QRect(1500, 100, 400, 800), std::nullopt, QSize(400, 800)},
        {"larger than the screen", {halved}, QRect(0, 0, 800, 900), std::nullopt, QSize(640, 500)},
    };
    for (const Case& c : cases) {
        const auto place = WindowManagerService::placement(c.saved.width(), c.saved.height(), c.saved.x(), c.saved.y(), c.screens);
        EXPECT_EQ(place.position, c.position) << c.name;
        EXPECT_EQ(place.size, c.size) << c.name;
    }

    // A start at scale 2: the window comes up centred, no taller than the screen.
    Preferences& p = Preferences::instance();
    p.setDouble("window_width", 400);
    p.setDouble("window_height", 800);
    p.setDouble("window_x", 100);
    p.setDouble("window_y", 100);
    WindowManagerService::setScreenAreas([&] { return QList<QRect>{halved}; });
    WindowManagerService::initialize();
    EXPECT_TRUE(RecordingPlatform::window().centered);
    EXPECT_EQ(RecordingPlatform::window().size(), QSize(400, 500));
}

TEST(WindowManagerService, FirstStartIsA400By800CentredWindowNotOnTop)
{
    largeScreen();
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
    largeScreen();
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
        if (!c.centred) { EXPECT_EQ(w.position(), QPoint(120, 80)); }
    }
}

TEST(WindowManagerService, ListenerSavesAfterMovesResizesAndOnCloseSoBoundsSurviveARestart)
{
    largeScreen();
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

// A stored size that no window could have counts as the first start's 400 x 800, each side on
// its own; a whole number from 1 to 100000 is taken.
TEST(WindowManagerService, AStoredSizeOutsideOneTo100000CountsAsTheFirstStarts)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double stored; bool taken; } cases[] = {
        {1, true}, {0.4, false}, {0, false}, {-0.5, false}, {-300, false}, {100000, true}, {100000.6, false},
        {std::nan(""), false}, {inf, false}, {-inf, false}, {523.4, true},
    };
    for (const Case& c : cases) {
        const auto wide = WindowManagerService::placement(c.stored, 700, std::nullopt, std::nullopt, {});
        EXPECT_EQ(wide.size, QSize(c.taken ? int(std::lround(c.stored)) : 400, 700)) << "width " << c.stored;
        const auto tall = WindowManagerService::placement(500, c.stored, std::nullopt, std::nullopt, {});
        EXPECT_EQ(tall.size, QSize(500, c.taken ? int(std::lround(c.stored)) : 800)) << "height " << c.stored;
    }
}

// The screens are asked of the window system when no test gives its own: the primary one first.
TEST(WindowManagerService, TheScreenListStartsWithThePrimaryScreen)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_TRUE(primary);
    const QList<QRect> areas = WindowManagerService::screenAreas();
    ASSERT_EQ(areas.size(), QGuiApplication::screens().size());
    EXPECT_EQ(areas.first(), primary->availableGeometry());
}

// The window manager's frame (title bar and borders) counts: a restored window whose frame
// would leave the screen is fitted again, frame and all, once the frame is known; a window
// whose frame fits stays where it was.
TEST(WindowManagerService, TheRestoredWindowIsFittedWithItsFrameOnceTheFrameIsKnown)
{
    struct Case {
        const char* name;
        QRect screen;
        QRect saved;
        QMargins frame;
        QSize size;
        bool centred;
    } cases[] = {
        {"as tall as the screen", QRect(0, 0, 1280, 1000), QRect(100, 0, 400, 1000), QMargins(1, 24, 1, 1), QSize(400, 975), true},
        {"taller than a screen at scale 2", QRect(0, 0, 960, 540), QRect(100, 100, 400, 800), QMargins(0, 18, 0, 0), QSize(400, 522), true},
        {"wider than the screen", QRect(0, 0, 640, 1000), QRect(0, 0, 640, 600), QMargins(4, 24, 4, 4), QSize(632, 600), true},
        {"frame and all on the screen", QRect(0, 0, 1280, 1000), QRect(100, 100, 400, 700), QMargins(1, 24, 1, 1), QSize(400, 700), false},
        {"a frame ending on the screen's last row", QRect(0, 0, 1280, 1000), QRect(0, 0, 400, 975), QMargins(0, 24, 0, 1), QSize(400, 975), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPlatform::install();
        Preferences& p = Preferences::instance();
        p.setDouble("window_width", c.saved.width());
        p.setDouble("window_height", c.saved.height());
        p.setDouble("window_x", c.saved.x());
        p.setDouble("window_y", c.saved.y());
        WindowManagerService::setScreenAreas([&] { return QList<QRect>{c.screen}; });
        WindowManagerService::initialize();
        RecordingWindow& w = RecordingPlatform::window();
        w.centered = false;
        w.framed(QMargins()); // shown, not framed yet: nothing to fit
        EXPECT_FALSE(w.centered);
        w.framed(c.frame);
        EXPECT_EQ(w.size(), c.size);
        EXPECT_EQ(w.centered, c.centred);
        if (!c.centred) {
            EXPECT_EQ(w.position(), c.saved.topLeft());
        }
        // Later frames are the user's business: the window is not moved again.
        w.centered = false;
        w.size_ = QSize(300, 2000);
        w.framed(QMargins(2, 30, 2, 2));
        EXPECT_EQ(w.size(), QSize(300, 2000));
        EXPECT_FALSE(w.centered);
    }
}

// A switch the store cannot keep is not put on the window either: the window, the stored value
// and what the call answers agree, and the cause is told.
TEST(WindowManagerService, AnAlwaysOnTopThatCannotBeStoredChangesNothing)
{
    ASSERT_TRUE(Preferences::instance().setBool("window_always_on_top", false));
    StoreNotices::takeWriteFailure();
    bool answer = true;
    {
        const FileSizeLimit full(8);
        answer = WindowManagerService::toggleAlwaysOnTop();
    }
    EXPECT_FALSE(answer);
    EXPECT_FALSE(RecordingPlatform::window().onTop);
    EXPECT_FALSE(WindowManagerService::isAlwaysOnTop());
    EXPECT_TRUE(StoreNotices::takeWriteFailure().startsWith("The setting was not saved: Cannot write file: "));
    EXPECT_TRUE(WindowManagerService::toggleAlwaysOnTop());
    EXPECT_TRUE(RecordingPlatform::window().onTop);
}

// The end of a move or a resize stores the four values in one replacement of the file.
TEST(WindowManagerService, TheBoundsAreStoredInOneWrite)
{
    largeScreen();
    ASSERT_TRUE(Preferences::instance().setString("role_configs", "[]"));
    RecordingWindow& w = RecordingPlatform::window();
    w.size_ = QSize(520, 880);
    w.pos_ = QPoint(30, 40);
    int told = 0;
    QObject::connect(&Preferences::instance(), &Preferences::changed, [&] { ++told; });
    const FileStamp before = FileStamp::of(Preferences::instance().filePath());
    WindowManagerService::saveWindowBounds();
    EXPECT_EQ(told, 4) << "each key is told changed";
    EXPECT_NE(FileStamp::of(Preferences::instance().filePath()), before);
    Preferences::instance().reload();
    EXPECT_EQ(Preferences::instance().getDouble("window_width"), 520.0);
    EXPECT_EQ(Preferences::instance().getDouble("window_height"), 880.0);
    EXPECT_EQ(Preferences::instance().getDouble("window_x"), 30.0);
    EXPECT_EQ(Preferences::instance().getDouble("window_y"), 40.0);
    EXPECT_EQ(Preferences::instance().getString("role_configs"), "[]");
}
