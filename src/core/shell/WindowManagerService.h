#pragma once
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

// Restores the window's saved size, position and always-on-top state at start-up and keeps
// them up to date. Works on Platform::window(); never throws.
class WindowManagerService {
public:
    static void initialize();
    // The size and place in one write of the store.
    static void saveWindowBounds();
    // Stores the flipped switch and then puts it on the window; gives the switch as stored (a
    // write that fails, told by the store, leaves the window and the switch as they were).
    static bool toggleAlwaysOnTop();
    static bool isAlwaysOnTop();
    // Where the saved bounds put the window on the screens' available areas (the primary one
    // first): where it was when all of it, its frame (`frame`, the title bar and borders round
    // the saved size) included, lies on one screen; otherwise no position (centred) and a size
    // whose frame fits the primary screen, so a start at another scale or on a smaller or
    // another monitor never leaves the window's edges out of reach. A stored size that is not
    // a whole number from 1 to 100000 counts as the first start's 400 x 800. Without a known
    // screen only a position beyond any plausible screen is refused.
    struct Placement {
        QSize size;
        std::optional<QPoint> position; // none: centred
    };
    // The available areas (without panels and docks) of the attached screens, the primary one
    // first; none without a display. Tests give screens of their own (reset with the singletons).
    static QList<QRect> screenAreas();
    static void setScreenAreas(std::function<QList<QRect>()> areas);
    static Placement placement(double width, double height, std::optional<double> x, std::optional<double> y,
                               const QList<QRect>& screenAreas, const QMargins& frame = QMargins());
    // Once the window manager has put its frame round the restored window, a window whose frame
    // leaves the screen is fitted again as placement() says, the frame counted. Later changes
    // of the frame (the user moving the window half off screen) are the user's.
    static void fitFrame();
};

// Saves the window's bounds when a move or a resize has ended and when the window closes.
class AppWindowListener : public QObject {
    Q_OBJECT
public:
    explicit AppWindowListener(QObject* parent = nullptr);
};
