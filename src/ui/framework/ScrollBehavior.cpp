#include "ui/framework/ScrollBehavior.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScroller>
#include <QScrollerProperties>

void ScrollBehavior::install()
{
    static ScrollBehavior* filter = nullptr;
    if (filter || !qApp) return;
    filter = new ScrollBehavior;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

void ScrollBehavior::enableDragScroll(QAbstractScrollArea* area)
{
    if (!area || hasDragScroll(area) || area->property("kivelNoDragScroll").toBool()) return;
    QWidget* viewport = area->viewport();
    QScroller::grabGesture(viewport, QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(viewport);
    QScrollerProperties props = scroller->scrollerProperties();
    // Presses reach the list at once; a drag past the threshold then scrolls.
    props.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0.0);
    props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.3);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.1);
    scroller->setScrollerProperties(props);
    area->setProperty("kivelDragScroll", true);
}

bool ScrollBehavior::hasDragScroll(const QAbstractScrollArea* area)
{
    return area && area->property("kivelDragScroll").toBool();
}

namespace {
// A press that opens a popup (a drop-down, a menu) belongs to the popup: its release goes to
// the popup, so the list under the press never learns that the button is up. Left pressed, its
// drag gesture would take every wheel turn until the next click on it.
void endPressUnder(QWidget* popup)
{
    for (QWidget* w = popup->parentWidget(); w; w = w->parentWidget())
        if (QScroller::hasScroller(w) && QScroller::scroller(w)->state() == QScroller::Pressed) QScroller::scroller(w)->stop();
}
}

bool ScrollBehavior::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::Show) {
        if (auto* view = qobject_cast<QAbstractItemView*>(o)) enableDragScroll(view);
        else if (auto* area = qobject_cast<QScrollArea*>(o)) enableDragScroll(area);
        if (auto* w = qobject_cast<QWidget*>(o); w && w->windowType() == Qt::Popup) endPressUnder(w);
    }
    return QObject::eventFilter(o, e);
}
