#pragma once

class QScrollArea;
class QWidget;

// Whether a scroll area is a Tab stop of its own. One that holds a control Tab reaches is not:
// Tab goes to its controls, and a control taking the focus is scrolled into view. One that holds
// no such control (a text, a picture) keeps its stop, so its content can be scrolled by key, and
// is read by the nearest title over it (AccessibleNames). A click still gives either the focus,
// so the arrows and Page Down scroll it afterwards. An area the page made no Tab stop stays one.
// DesktopInput keeps this current as controls are shown, hidden, enabled or removed.
class ScrollStops {
public:
    static void settle(QScrollArea* area);
    // Settles, once the events now queued are done, every scroll area `w` lies in.
    static void settleAround(QWidget* w);
    // Scrolls every scroll area `w` lies in so that `w` is seen.
    static void reveal(QWidget* w);
    // True when a control under the area's content takes a Tab stop.
    static bool holdsTabStops(const QScrollArea* area);
};
