#include "core/shell/FloatingBallController.h"

#include "core/common/TestReset.h"

#include <cmath>

FloatingBallController& FloatingBallController::instance()
{
    static FloatingBallController* c = [] {
        auto* made = new FloatingBallController;
        TestReset::add([made] {
            made->enabled_ = false;
            made->panelOpen_ = false;
            made->panelEntry_ = nullptr;
        });
        return made;
    }();
    return *c;
}

void FloatingBallController::setEnabled(bool on)
{
    if (enabled_ == on) return;
    enabled_ = on;
    Q_EMIT changed();
}

void FloatingBallController::setPanelOpen(bool open)
{
    if (panelOpen_ == open) return;
    panelOpen_ = open;
    Q_EMIT changed();
}

int FloatingBallController::alphaStepIndex(double alpha)
{
    for (int i = 0; i < 5; ++i)
        if (std::fabs(kAlphaSteps[i] - alpha) < 0.05) return i;
    int best = 0;
    for (int i = 1; i < 5; ++i)
        if (std::fabs(kAlphaSteps[i] - alpha) < std::fabs(kAlphaSteps[best] - alpha)) best = i;
    return best;
}

double FloatingBallController::fillAlpha(double alpha)
{
    const int i = alphaStepIndex(alpha);
    return kAlphaSteps[i == 4 ? 4 : i + 1];
}

double FloatingBallController::nextAlpha(double alpha)
{
    return kAlphaSteps[(alphaStepIndex(alpha) + 1) % 5];
}
