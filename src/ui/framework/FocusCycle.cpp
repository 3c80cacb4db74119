#include "ui/framework/FocusCycle.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHash>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSet>
#include <QTextEdit>
#include <algorithm>
#include <functional>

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

QWidget* FocusCycle::scopeOf(const QWidget* w)
{
    if (!w) return nullptr;
    if (QWidget* trap = trapOf(w)) return trap;
    return w->window();
}

namespace {
const char* const kReadsIn = "kivelReadsIn";     // on a floating widget: the place it is read at
const char* const kReadHere = "kivelReadHere";   // on that place: the floating widget

QWidget* pointed(const QWidget* w, const char* property) { return w->property(property).value<QPointer<QWidget>>(); }

bool takesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); }


// Widgets side by side in the order they are read: line by line from the top, each line from
// the left. Two widgets are on one line when they share at least half the smaller one's height.
void sortInLines(QList<QWidget*>& ws)
{
    std::stable_sort(ws.begin(), ws.end(), [](const QWidget* a, const QWidget* b) {
        const QRect ra = a->geometry(), rb = b->geometry();
        return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });
    QList<QWidget*> out;
    QList<QWidget*> rest = ws;
    while (!rest.isEmpty()) {
        const QRect seed = rest.first()->geometry();
        QList<QWidget*> line{rest.takeFirst()};
        QList<QWidget*> later;
        for (QWidget* w : std::as_const(rest)) {
            const QRect r = w->geometry();
            const int shared = std::min(seed.bottom(), r.bottom()) - std::max(seed.top(), r.top()) + 1;
            (shared > 0 && shared >= std::min(seed.height(), r.height()) / 2 ? line : later).append(w);
        }
        std::stable_sort(line.begin(), line.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        out += line;
        rest = later;
    }
    ws = out;
}

qint64 area(const QRect& r) { return r.isEmpty() ? 0 : qint64(r.width()) * r.height(); }

// Widgets placed by hand, in the order they are read. A widget laid over a bigger one (a bar
// over a list, a round button in its corner) is read with it: before it when it lies in its
// upper half, after it otherwise.
void sortAsRead(QList<QWidget*>& ws)
{
    QHash<QWidget*, QWidget*> over;
    for (QWidget* w : std::as_const(ws)) {
        const qint64 own = area(w->geometry());
        QWidget* base = nullptr;
        for (QWidget* b : std::as_const(ws)) {
            const qint64 big = area(b->geometry());
            if (b == w || big <= own || own == 0 || area(b->geometry() & w->geometry()) * 2 < own) continue;
            if (!base || big < area(base->geometry())) base = b;
        }
        if (base) over.insert(w, base);
    }
    QList<QWidget*> ground;
    for (QWidget* w : std::as_const(ws))
        if (!over.contains(w)) ground.append(w);
    sortInLines(ground);
    QList<QWidget*> out;
    std::function<void(QWidget*)> place = [&](QWidget* b) {
        QList<QWidget*> above, below;
        for (auto it = over.cbegin(); it != over.cend(); ++it)
            if (it.value() == b) (it.key()->geometry().center().y() < b->geometry().center().y() ? above : below).append(it.key());
        sortInLines(above);
        sortInLines(below);
        for (QWidget* f : std::as_const(above)) place(f);
        out.append(b);
        for (QWidget* f : std::as_const(below)) place(f);
    };
    for (QWidget* w : std::as_const(ground)) place(w);
    ws = out;
}

// Every widget under a root in the order the screen shows it: the widget, then what it holds.
struct Walk {
    const QWidget* root;
    bool shownOnly;
    QList<QWidget*> out;
    QSet<const QWidget*> seen; // a look-up in `out` made every Tab on a long form quadratic

    void visit(QWidget* w)
    {
        if (seen.contains(w)) return;
        seen.insert(w);
        out.append(w);
        visitContent(w);
        // What is read here though placed elsewhere.
        if (QWidget* floating = pointed(w, kReadHere); floating && pointed(floating, kReadsIn) == w && !floating->isWindow()
            && root->isAncestorOf(floating) && wanted(floating->parentWidget(), floating))
            visit(floating);
    }

    // Read at a place of its own under the root, not where it is placed.
    bool readsElsewhere(const QWidget* w) const
    {
        const QWidget* place = pointed(w, kReadsIn);
        return place && pointed(place, kReadHere) == w && root->isAncestorOf(place);
    }

    void visitContent(QWidget* w)
    {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (area->widget()) visit(area->widget());
            return;
        }
        QSet<QWidget*> placed;
        if (const QLayout* l = w->layout()) visitLayout(w, l, placed);
        // Children the layouts leave out are placed by hand (floating buttons, pages of a
        // stack, the parts of a screen that lays itself out): by their position.
        QList<QWidget*> free;
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (!c || c->isWindow() || placed.contains(c) || !wanted(w, c) || readsElsewhere(c)) continue;
            if (shownOnly && beyondView(w, c)) continue;
            free.append(c);
        }
        sortAsRead(free);
        for (QWidget* c : std::as_const(free)) visit(c);
    }

    // Shown once its window is: a question looks for its first field as it opens.
    bool wanted(const QWidget* parent, const QWidget* w) const { return !shownOnly || w->isVisibleTo(parent); }

    // A row of a list view that lies wholly outside the view: made ahead for scrolling.
    static bool beyondView(const QWidget* parent, const QWidget* child)
    {
        auto* view = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (!view || view->viewport() != parent || qobject_cast<const QScrollArea*>(view)) return false;
        return !parent->rect().intersects(child->geometry());
    }

    void visitLayout(const QWidget* owner, const QLayout* l, QSet<QWidget*>& placed)
    {
        QList<QLayoutItem*> items;
        for (int i = 0; i < l->count(); ++i) items.append(l->itemAt(i));
        if (auto* g = qobject_cast<const QGridLayout*>(l)) {
            // A grid keeps its items in the order they were added: read it by rows.
            std::stable_sort(items.begin(), items.end(), [g](QLayoutItem* a, QLayoutItem* b) {
                int ra, ca, rb, cb, span;
                g->getItemPosition(g->indexOf(a), &ra, &ca, &span, &span);
                g->getItemPosition(g->indexOf(b), &rb, &cb, &span, &span);
                return ra != rb ? ra < rb : ca < cb;
            });
        } else if (auto* b = qobject_cast<const QBoxLayout*>(l);
                   b && (b->direction() == QBoxLayout::RightToLeft || b->direction() == QBoxLayout::BottomToTop)) {
            std::reverse(items.begin(), items.end());
        }
        for (QLayoutItem* item : std::as_const(items)) {
            if (QWidget* c = item->widget()) {
                placed.insert(c);
                if (!c->isWindow() && wanted(owner, c) && !readsElsewhere(c)) visit(c);
            } else if (const QLayout* inner = item->layout()) {
                visitLayout(owner, inner, placed);
            }
        }
    }
};

QList<QWidget*> walk(const QWidget* root, bool shownOnly)
{
    Walk w{root, shownOnly, {}, {}};
    w.visit(const_cast<QWidget*>(root));
    return w.out;
}

bool isStopNow(const QWidget* w) { return takesTab(w) && w->isEnabled() && w->isVisibleTo(w->window()); }

void focusInView(QWidget* scope, QWidget* to, bool next)
{
    // Into view first: the focus frame of a control out of view stays hidden when it scrolls in.
    for (QWidget* p = to->parentWidget(); p && p != scope; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(to);
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

// The last stop of `scope` after `from` and before `until`, going round, or null.
QWidget* lastStopBetween(const QWidget* scope, const QWidget* from, const QWidget* until)
{
    const QList<QWidget*> all = walk(scope, true);
    const int a = int(all.indexOf(const_cast<QWidget*>(from))), b = int(all.indexOf(const_cast<QWidget*>(until)));
    if (a < 0 || b < 0) return nullptr;
    const int n = int(all.size());
    QWidget* last = nullptr;
    for (int k = (a + 1) % n; k != b; k = (k + 1) % n)
        if (all[k] != scope && isStopNow(all[k])) last = all[k];
    return last;
}
}

QList<QWidget*> FocusCycle::stops(const QWidget* container)
{
    QList<QWidget*> out;
    if (!container) return out;
    for (QWidget* w : walk(container, true))
        if (w != container && isStopNow(w)) out.append(w);
    return out;
}

bool FocusCycle::step(QWidget* scope, bool next)
{
    if (!scope) return false;
    const QList<QWidget*> all = walk(scope, true);
    QWidget* focus = scope->window()->focusWidget();
    // The focused widget's place; a widget that is no stop (a text view taking clicks) or
    // lies out of the walk counts by its nearest shown ancestor.
    int at = -1;
    for (const QWidget* f = focus; f && at < 0 && f != scope; f = f->parentWidget()) at = int(all.indexOf(const_cast<QWidget*>(f)));
    const int n = int(all.size());
    QWidget* to = nullptr;
    for (int i = 1; i <= n && !to; ++i) {
        const int k = at < 0 ? (next ? i - 1 : n - i) : ((at + (next ? i : -i)) % n + n) % n;
        if (all[k] != scope && isStopNow(all[k])) to = all[k];
    }
    if (!to) return false;
    focusInView(scope, to, next);
    if (next || at < 0) return true;
    // Back onto a control that shows another with its focus (a text area's Fullscreen link under
    // it): the one shown lies between, and Shift+Tab lands there, as Tab went the other way.
    if (QWidget* shown = lastStopBetween(scope, to, all[at])) focusInView(scope, shown, false);
    return true;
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

void FocusCycle::readWith(QWidget* floating, QWidget* place)
{
    if (!floating) return;
    if (QWidget* old = pointed(floating, kReadsIn); old && old != place && pointed(old, kReadHere) == floating)
        old->setProperty(kReadHere, QVariant());
    floating->setProperty(kReadsIn, place ? QVariant::fromValue(QPointer<QWidget>(place)) : QVariant());
    if (place) place->setProperty(kReadHere, QVariant::fromValue(QPointer<QWidget>(floating)));
}

void FocusCycle::orderAsLaidOut(QWidget* root)
{
    if (!root) return;
    QList<QWidget*> order;
    for (QWidget* w : walk(root, false))
        if (w != root && takesTab(w)) order.append(w);
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}
