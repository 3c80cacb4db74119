#pragma once
#include <QObject>
#include <functional>

class Navigator;
struct RouteInfo;

// Keeps the creator panel out of the way of dialogs: while any pop-up is open on the root
// navigator the panel is closed, and it opens again after the last one when this observer
// was the one that closed it. The panel is FloatingBallController's; tests may replace the
// two hooks.
class FloatingLayerObserver : public QObject {
    Q_OBJECT
public:
    explicit FloatingLayerObserver(Navigator* nav);

    static void setPanelHooks(std::function<bool()> panelOpen, std::function<void(bool)> setPanelOpen);

    int openPopupCount() const { return count_; }
    bool panelHidden() const { return panelHidden_; }

    void didPush(const RouteInfo& route);
    void didPop(const RouteInfo& route);

private:
    int count_ = 0;
    bool panelHidden_ = false;
};
