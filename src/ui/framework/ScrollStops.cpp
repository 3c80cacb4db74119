#include "ui/framework/ScrollStops.h"

#include "ui/framework/AccessibleNames.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>

namespace {
const char* const kDropped = "kivelTabStopDropped"; // the policy this rule set, as an int
const char* const kPending = "kivelScrollStopPending";

bool anyTabStop(const QWidget* w)
{
    for (QObject* o : w->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        if (!c || c->isWindow() || c->isHidden()) continue;
        if ((c->focusPolicy() & Qt::TabFocus) && c->isEnabled() && !c->focusProxy()) return true;
        if (anyTabStop(c)) return true;
    }
    return false;
}

// The scroll area whose content holds `w`, or null.
QScrollArea* enclosingArea(QWidget* w)
{
    for (QWidget* p = w->isWindow() ? nullptr : w->parentWidget(); p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget()
            && (area->widget() == w || area->widget()->isAncestorOf(w)))
            return area;
    return nullptr;
}
}

bool ScrollStops::holdsTabStops(const QScrollArea* area)
{
    const QWidget* content = area->widget();
    if (!content) return false;
    if ((content->focusPolicy() & Qt::TabFocus) && content->isEnabled() && !content->focusProxy()) return true;
    return anyTabStop(content);
}

void ScrollStops::settle(QScrollArea* area)
{
    if (!area) return;
    const Qt::FocusPolicy policy = area->focusPolicy();
    const QVariant dropped = area->property(kDropped);
    if (holdsTabStops(area)) {
        if (policy & Qt::TabFocus) {
            const auto without = Qt::FocusPolicy(policy & ~Qt::TabFocus);
            area->setFocusPolicy(without);
            area->setProperty(kDropped, int(without));
        }
    } else if (dropped.isValid() && dropped.toInt() == int(policy)) {
        // Only the stop this rule took is given back; a policy the page set since stays.
        area->setFocusPolicy(Qt::FocusPolicy(policy | Qt::TabFocus));
        area->setProperty(kDropped, QVariant());
    }
    AccessibleNames::derive(area);
}

void ScrollStops::settleAround(QWidget* w)
{
    // Deferred and once per area: a list filled row by row would otherwise walk its content
    // for every row.
    for (QScrollArea* area = qobject_cast<QScrollArea*>(w) ? static_cast<QScrollArea*>(w) : enclosingArea(w); area;
         area = enclosingArea(area)) {
        if (area->property(kPending).toBool()) continue;
        area->setProperty(kPending, true);
        QTimer::singleShot(0, area, [a = QPointer<QScrollArea>(area)] {
            if (!a) return;
            a->setProperty(kPending, QVariant());
            settle(a);
        });
    }
}

void ScrollStops::reveal(QWidget* w)
{
    for (QScrollArea* area = enclosingArea(w); area; area = enclosingArea(area)) area->ensureWidgetVisible(w);
}
