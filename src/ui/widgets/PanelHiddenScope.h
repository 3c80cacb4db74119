#pragma once
#include "core/shell/FloatingBallController.h"

// Hides an open creator panel for as long as a window-modal dialog of this folder is open,
// and shows it again afterwards (dialogs that do not go through the navigator's pop-ups).
class PanelHiddenScope {
public:
    PanelHiddenScope() : wasOpen_(FloatingBallController::instance().panelOpen())
    {
        if (wasOpen_) FloatingBallController::instance().setPanelOpen(false);
    }
    ~PanelHiddenScope()
    {
        if (wasOpen_) FloatingBallController::instance().setPanelOpen(true);
    }
    PanelHiddenScope(const PanelHiddenScope&) = delete;
    PanelHiddenScope& operator=(const PanelHiddenScope&) = delete;

private:
    bool wasOpen_;
};
