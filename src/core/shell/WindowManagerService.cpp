#include "core/shell/WindowManagerService.h"

#include "core/common/TestReset.h"
#include "core/platform/Platform.h"
#include "core/store/PreferenceBatch.h"
#include "core/store/Preferences.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace {
const QString kWidth = QStringLiteral("window_width");
const QString kHeight = QStringLiteral("window_height");
const QString kX = QStringLiteral("window_x");
const QString kY = QStringLiteral("window_y");
const QString kOnTop = QStringLiteral("window_always_on_top");
}

namespace {
std::function<QList<QRect>()>& givenScreens()
{
    static std::function<QList<QRect>()> f;
    return f;
}
const bool registered = (TestReset::add([] { givenScreens() = nullptr; }), true);
}

void WindowManagerService::setScreenAreas(std::function<QList<QRect>()> areas) { givenScreens() = std::move(areas); }

QList<QRect> WindowManagerService::screenAreas()
{
    if (givenScreens()) return givenScreens()();
    QList<QRect> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) out << primary->availableGeometry();
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary) out << s->availableGeometry();
    return out;
}

WindowManagerService::Placement WindowManagerService::placement(double width, double height, std::optional<double> x,
                                                                std::optional<double> y, const QList<QRect>& screenAreas,
                                                                const QMargins& frame)
{
    auto whole = [](double v, int fallback) { return std::isfinite(v) && v >= 1 && v <= 100000 ? int(std::lround(v)) : fallback; };
    Placement out;
    out.size = QSize(whole(width, 400), whole(height, 800));
    const bool known = x && y && std::isfinite(*x) && std::isfinite(*y) && std::abs(*x) <= 1e6 && std::abs(*y) <= 1e6;
    const QPoint at = known ? QPoint(int(std::lround(*x)), int(std::lround(*y))) : QPoint();
    if (screenAreas.isEmpty()) {
        const QSize s = out.size;
        if (known && at.x() >= -s.width() && at.y() >= -s.height() && at.x() <= 5000 && at.y() <= 5000) out.position = at;
        return out;
    }
    const QRect bounds(at, out.size.grownBy(frame));
    if (known && std::any_of(screenAreas.begin(), screenAreas.end(), [&](const QRect& area) { return area.contains(bounds); })) {
        out.position = at;
        return out;
    }
    out.size = out.size.boundedTo(screenAreas.first().size().shrunkBy(frame)).expandedTo(QSize(1, 1));
    return out;
}

void WindowManagerService::initialize()
{
    try {
        const Preferences& p = Preferences::instance();
        WindowBackend& w = Platform::window();
        const Placement place = placement(p.number(kWidth, 400), p.number(kHeight, 800), p.getDouble(kX), p.getDouble(kY), screenAreas());
        w.setSize(place.size);
        w.setAlwaysOnTop(p.boolean(kOnTop, false));
        if (place.position) w.setPosition(*place.position);
        else w.center();
        // The frame is known only once the window is shown: the first one is fitted then.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&w, &WindowBackend::frameChanged, &w, [once, backend = &w] {
            if (backend->frameMargins().isNull()) return;
            QObject::disconnect(*once);
            fitFrame();
        });
        w.showAndFocus();
    } catch (const std::exception& e) {
        qWarning() << "Window restore failed:" << e.what();
    }
}

void WindowManagerService::fitFrame()
{
    try {
        WindowBackend& w = Platform::window();
        const QSize size = w.size();
        const QPoint pos = w.position();
        const Placement place = placement(size.width(), size.height(), pos.x(), pos.y(), screenAreas(), w.frameMargins());
        if (place.size != size) w.setSize(place.size);
        if (!place.position) w.center();
    } catch (const std::exception& e) {
        qWarning() << "Fitting the window's frame failed:" << e.what();
    }
}

void WindowManagerService::saveWindowBounds()
{
    try {
        WindowBackend& w = Platform::window();
        const QSize size = w.size();
        const QPoint pos = w.position();
        // One replacement of the file, not four: it runs at the end of every move and resize.
        PreferenceBatch::setValues({{kWidth, Json(double(size.width()))},
                                    {kHeight, Json(double(size.height()))},
                                    {kX, Json(double(pos.x()))},
                                    {kY, Json(double(pos.y()))}});
    } catch (const std::exception& e) {
        qWarning() << "Saving the window bounds failed:" << e.what();
    }
}

bool WindowManagerService::toggleAlwaysOnTop()
{
    try {
        const bool now = Preferences::instance().boolean(kOnTop, false);
        if (!Preferences::instance().setBool(kOnTop, !now)) return now;
        Platform::window().setAlwaysOnTop(!now);
        return !now;
    } catch (const std::exception& e) {
        qWarning() << "Toggling always-on-top failed:" << e.what();
        return isAlwaysOnTop();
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
