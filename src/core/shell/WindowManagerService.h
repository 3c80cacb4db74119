#pragma once
#include <QObject>

// Restores the window's saved size, position and always-on-top state at start-up and keeps
// them up to date. Works on Platform::window(); never throws.
class WindowManagerService {
public:
    static void initialize();
    static void saveWindowBounds();
    static void toggleAlwaysOnTop();
    static bool isAlwaysOnTop();
    // A saved position is trusted only within these loose bounds; the attached screens are
    // not asked, so a window lying just off every screen is still placed where it was.
    static bool isPositionOnScreen(double x, double y, double width, double height);
};

// Saves the window's bounds when a move or a resize has ended and when the window closes.
class AppWindowListener : public QObject {
    Q_OBJECT
public:
    explicit AppWindowListener(QObject* parent = nullptr);
};
