#pragma once
#include <QObject>
#include <QPointer>

// The process-wide creator-mode state: whether the floating ball may show, whether the
// creator panel is open, and the panel itself once made (kept for the life of the process).
class FloatingBallController : public QObject {
    Q_OBJECT
public:
    static FloatingBallController& instance();

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    bool panelOpen() const { return panelOpen_; }
    void setPanelOpen(bool open);
    QObject* panelEntry() const { return panelEntry_; }
    void setPanelEntry(QObject* entry) { panelEntry_ = entry; }

    // Ring transparency steps of the ball, cycled by a long press.
    static constexpr double kAlphaSteps[5] = {1.0, 0.8, 0.6, 0.4, 0.2};
    static int alphaStepIndex(double alpha);
    // The fill is one step more transparent than the ring (both 0.2 at the last step).
    static double fillAlpha(double alpha);
    static double nextAlpha(double alpha);

Q_SIGNALS:
    void changed();

private:
    FloatingBallController() = default;
    bool enabled_ = false;
    bool panelOpen_ = false;
    QPointer<QObject> panelEntry_;
};
