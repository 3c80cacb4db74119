#pragma once
#include <QPointF>
#include <QRectF>

// Where the creator panel stands inside the application window, and how dragging its header
// and its corner handle move and size it. Sizes are fractions of the window, kept in 0.5..0.8.
class CreatorPanelGeometry {
public:
    static constexpr double kDragStrip = 30.0; // the window-drag strip above the page stack
    static constexpr double kMinFraction = 0.5;
    static constexpr double kMaxFraction = 0.8;

    QPointF position{0, 0};
    bool placed = false;
    double widthFraction = 0.8;
    double heightFraction = 0.6;

    // After the first frame: centre the panel in a W x H window.
    void place(double W, double H);
    // The panel's rectangle in window coordinates, with a keyboard of height k.
    QRectF panelRect(double W, double H, double k = 0) const;
    // One movement of a header drag.
    void move(double dx, double dy, double W, double H);
    // One movement of a corner-handle drag.
    void resize(double dx, double dy, double W, double H);

private:
    QPointF start(double W, double H) const;
};
