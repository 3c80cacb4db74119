#include "ui/framework/FocusCycle.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

void FocusCycle::markTrap(QWidget* w)
{
    if (w) w->setProperty("kivelFocusTrap", true);
}

QWidget* FocusCycle::trapOf(const QWidget* w)
{
    for (const QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (p->property("kivelFocusTrap").toBool()) return const_cast<QWidget*>(p);
    return nullptr;
}

QList<QWidget*> FocusCycle::stops(const QWidget* container)
{
    QList<QWidget*> out;
    if (!container) return out;
    // The window's own focus chain keeps the order the page set with setTabOrder.
    QWidget* start = const_cast<QWidget*>(container);
    for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        if (!container->isAncestorOf(w)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(container->window())) continue;
        if (w->focusProxy()) continue; // its proxy is the stop
        if (!out.contains(w)) out.append(w);
    }
    return out;
}

void FocusCycle::step(QWidget* trap, bool next)
{
    const QList<QWidget*> list = stops(trap);
    if (list.isEmpty()) return;
    QWidget* focus = trap->window()->focusWidget();
    int at = -1;
    for (int i = 0; i < list.size(); ++i)
        if (list[i] == focus || (focus && list[i]->isAncestorOf(focus))) at = i;
    const int n = int(list.size());
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : -1) + n) % n;
    list[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

QWidget* FocusCycle::firstStop(const QWidget* container)
{
    const QList<QWidget*> list = stops(container);
    for (QWidget* w : list) {
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->isReadOnly()) return w;
        if (auto* e = qobject_cast<QPlainTextEdit*>(w); e && !e->isReadOnly()) return w;
        if (auto* e = qobject_cast<QTextEdit*>(w); e && !e->isReadOnly()) return w;
    }
    return list.value(0);
}

bool FocusCycle::returnTo(const QPointer<QWidget>& opener)
{
    QWidget* w = opener.data();
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    w->setFocus(Qt::OtherFocusReason);
    return true;
}

namespace {
void collectLaidOut(QWidget* w, QList<QWidget*>& out);

void collectLayout(const QLayout* l, QList<QWidget*>& out)
{
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem* item = l->itemAt(i);
        if (QWidget* w = item->widget()) collectLaidOut(w, out);
        else if (QLayout* inner = item->layout()) collectLayout(inner, out);
    }
}

void collectLaidOut(QWidget* w, QList<QWidget*>& out)
{
    if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && !out.contains(w)) out.append(w);
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
        if (area->widget()) collectLaidOut(area->widget(), out);
        return;
    }
    if (const QLayout* l = w->layout()) collectLayout(l, out);
}
}

void FocusCycle::orderAsLaidOut(QWidget* root)
{
    if (!root) return;
    QList<QWidget*> order;
    collectLaidOut(root, order);
    order.removeAll(root);
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}
