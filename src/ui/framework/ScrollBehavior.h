#pragma once
#include <QObject>

class QAbstractScrollArea;

// Lists and scroll areas scroll by dragging with the mouse (as with a finger), not only with
// the wheel and the scroll bar. Installed once by the root view; it applies to every list view
// and scroll area shown afterwards (text editors keep mouse selection). A widget opts out with
// the property "kivelNoDragScroll" = true. A press that opens a popup (a drop-down's list, a
// menu) ends there: the popup takes its release, and the wheel keeps scrolling the area.
class ScrollBehavior : public QObject {
    Q_OBJECT
public:
    static void install();
    static void enableDragScroll(QAbstractScrollArea* area);
    static bool hasDragScroll(const QAbstractScrollArea* area);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};
