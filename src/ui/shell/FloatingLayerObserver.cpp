/*
 * Counts the pop-ups on one navigator from its push and pop signals and closes or reopens the
 * panel through two replaceable hooks. The count and the hidden flag belong to each observer,
 * while the hooks are shared by all of them.
 */
#include "ui/shell/FloatingLayerObserver.h"

#include "core/common/TestReset.h"
#include "core/shell/FloatingBallController.h"
#include "ui/framework/Navigator.h"

namespace {
struct Hooks {
    std::function<bool()> panelOpen;
    std::function<void(bool)> setPanelOpen;
};
Hooks defaultHooks()
{
    return Hooks{[] { return FloatingBallController::instance().panelOpen(); },
                 [](bool open) { FloatingBallController::instance().setPanelOpen(open); }};
}
Hooks& hooks()
{
    static Hooks h = defaultHooks();
    return h;
}
// Registers at program start, so a test reset restores the default hooks.
const bool registered = (TestReset::add([] { hooks() = defaultHooks(); }), true);
}

FloatingLayerObserver::FloatingLayerObserver(Navigator* nav) : QObject(nav)
{
    connect(nav, &Navigator::didPush, this, [this](const RouteInfo& r, const RouteInfo&) { didPush(r); });
    connect(nav, &Navigator::didPop, this, [this](const RouteInfo& r, const RouteInfo&) { didPop(r); });
}

void FloatingLayerObserver::setPanelHooks(std::function<bool()> panelOpen, std::function<void(bool)> setPanelOpen)
{
    hooks() = Hooks{std::move(panelOpen), std::move(setPanelOpen)};
}

void FloatingLayerObserver::didPush(const RouteInfo& route)
{
    if (!route.isPopup) return;
    if (hooks().panelOpen && hooks().panelOpen()) {
        // With the panel open, pushing A then B and popping both closes it at A and reopens it at
        // count 0.
        panelHidden_ = true;
        if (hooks().setPanelOpen) hooks().setPanelOpen(false);
    }
    ++count_;
}

void FloatingLayerObserver::didPop(const RouteInfo& route)
{
    if (!route.isPopup) return;
    // Stays at zero for a pop-up opened before this observer was connected.
    count_ = std::max(0, count_ - 1);
    if (count_ == 0 && panelHidden_) {
        panelHidden_ = false;
        if (hooks().setPanelOpen) hooks().setPanelOpen(true);
    }
}
