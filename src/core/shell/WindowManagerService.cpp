#include "core/shell/WindowManagerService.h"

#include "core/platform/Platform.h"
#include "core/store/Preferences.h"

#include <QDebug>
#include <cmath>
#include <exception>

namespace {
const QString kWidth = QStringLiteral("window_width");
const QString kHeight = QStringLiteral("window_height");
const QString kX = QStringLiteral("window_x");
const QString kY = QStringLiteral("window_y");
const QString kOnTop = QStringLiteral("window_always_on_top");
}

bool WindowManagerService::isPositionOnScreen(double x, double y, double width, double height)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    return x >= -width && y >= -height && x <= 5000 && y <= 5000;
}

void WindowManagerService::initialize()
{
    try {
        const Preferences& p = Preferences::instance();
        const double width = p.number(kWidth, 400);
        const double height = p.number(kHeight, 800);
        const auto x = p.getDouble(kX);
        const auto y = p.getDouble(kY);
        const bool onTop = p.boolean(kOnTop, false);
        WindowBackend& w = Platform::window();
        w.setSize(QSize(int(std::lround(width)), int(std::lround(height))));
        w.setAlwaysOnTop(onTop);
        if (x && y && isPositionOnScreen(*x, *y, width, height))
            w.setPosition(QPoint(int(std::lround(*x)), int(std::lround(*y))));
        else
            w.center();
        w.showAndFocus();
    } catch (const std::exception& e) {
        qWarning() << "Window restore failed:" << e.what();
    }
}

void WindowManagerService::saveWindowBounds()
{
    try {
        WindowBackend& w = Platform::window();
        const QSize size = w.size();
        const QPoint pos = w.position();
        Preferences& p = Preferences::instance();
        p.setDouble(kWidth, size.width());
        p.setDouble(kHeight, size.height());
        p.setDouble(kX, pos.x());
        p.setDouble(kY, pos.y());
    } catch (const std::exception& e) {
        qWarning() << "Saving the window bounds failed:" << e.what();
    }
}

void WindowManagerService::toggleAlwaysOnTop()
{
    try {
        const bool next = !Preferences::instance().boolean(kOnTop, false);
        Platform::window().setAlwaysOnTop(next);
        Preferences::instance().setBool(kOnTop, next);
    } catch (const std::exception& e) {
        qWarning() << "Toggling always-on-top failed:" << e.what();
    }
}

bool WindowManagerService::isAlwaysOnTop()
{
    try {
        return Preferences::instance().boolean(kOnTop, false);
    } catch (const std::exception&) {
        return false;
    }
}

AppWindowListener::AppWindowListener(QObject* parent) : QObject(parent)
{
    WindowBackend* w = &Platform::window();
    connect(w, &WindowBackend::closing, this, [] { WindowManagerService::saveWindowBounds(); });
    connect(w, &WindowBackend::resizeEnded, this, [] { WindowManagerService::saveWindowBounds(); });
    connect(w, &WindowBackend::moveEnded, this, [] { WindowManagerService::saveWindowBounds(); });
}
