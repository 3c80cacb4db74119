#pragma once
// Walks the keyboard's Tab cycle as a user does, key by key, and checks it against where the
// controls stand on the screen.
#include "support/FocusAudit.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/FocusRing.h"

#include <QApplication>
#include <QFocusFrame>
#include <QImage>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>

namespace tabwalk {
inline QRect onScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Where `w` stands in its page with every scrolled form at its top: the walk scrolls the form
// as it goes, and the order is the form's, not that of one scroll position.
inline QRect laidOut(const QWidget* w)
{
    QPoint at;
    for (const QWidget* x = w; x && !x->isWindow(); x = x->parentWidget()) {
        const QWidget* viewport = x->parentWidget();
        auto* area = viewport ? qobject_cast<const QScrollArea*>(viewport->parentWidget()) : nullptr;
        if (!(area && area->widget() == x)) at += x->pos();
    }
    return QRect(at, w->size());
}

inline bool inside(const QWidget* root, const QWidget* w) { return w && (w == root || root->isAncestorOf(w)); }

// True when `b` is read before `a`: it lies wholly above it, or on the same line wholly to its
// left.
inline bool readBefore(const QWidget* a, const QWidget* b)
{
    const QRect ra = laidOut(a), rb = laidOut(b);
    if (rb.bottom() < ra.top()) return true;
    const int shared = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top()) + 1;
    const bool sameLine = shared > 0 && shared >= std::min(ra.height(), rb.height()) / 2;
    return sameLine && rb.right() < ra.left();
}
}

// The controls under `root` that Tab reaches, in the order it reaches them: Tab (or Shift+Tab)
// pressed on the focused widget until the focus is back where it started. Stops outside `root`
// (other parts of the window) are passed over but not listed. Empty when the focus left the
// window or never came back within `limit` presses.
inline QList<QWidget*> tabCycle(QWidget* root, bool forward, int limit = 300)
{
    QList<QWidget*> out;
    QWidget* start = QApplication::focusWidget();
    if (!start) return out;
    for (int i = 0; i < limit; ++i) {
        pressKey(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
        QWidget* now = QApplication::focusWidget();
        if (!now) return {};
        if (tabwalk::inside(root, now)) {
            if (out.contains(now) && now != start) return {}; // a loop that never reaches the start
            out.append(now);
        }
        if (now == start) return out;
    }
    return {};
}

// Pairs of the cycle where the next stop is read before the one it follows. Going round, a
// cycle in the order of the screen has one such pair, its wrap from the last stop back to the
// first; none is listed then.
inline QStringList outOfScreenOrder(const QList<QWidget*>& cycle)
{
    QStringList out;
    for (int i = 0; i < cycle.size(); ++i) {
        QWidget* from = cycle[i];
        QWidget* to = cycle[(i + 1) % cycle.size()];
        if (tabwalk::readBefore(from, to)) out << focusaudit::describe(from) + QStringLiteral(" -> ") + focusaudit::describe(to);
    }
    if (out.size() <= 1) out.clear();
    return out;
}

// Tab stops under `root` that show on the screen (some of them is not clipped away) and that
// the cycle does not reach.
inline QStringList missedStops(QWidget* root, const QList<QWidget*>& cycle)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (focusaudit::isTabStop(w, root) && !w->visibleRegion().isEmpty() && !cycle.contains(w)) out << focusaudit::describe(w);
    return out;
}

// Stops of the cycle that, reached by Tab, do not show the focus frame in `ring` on all four
// sides of what shows of it as the window draws them (a frame drawn under the control, or cut
// by the strip or the list the control lies in). Text fields mark their focus themselves.
inline QStringList unframedStops(const QList<QWidget*>& cycle, const QColor& ring)
{
    QStringList out;
    for (QWidget* w : cycle) {
        // As Tab brings it: into view, then the focus, one stop after the other (a control that
        // shows with the focus of a field before it, a text area's link, is there then).
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w);
        w->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        if (FocusRing::marksItself(w)) continue;
        QWidget* window = w->window();
        const QImage shot = window->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        // Around what shows of the control: a tab bar wider than its strip is framed where the
        // strip cuts it.
        const QRect vis = w->visibleRegion().isEmpty() ? w->rect() : w->visibleRegion().boundingRect();
        const QRect r(w->mapTo(window, vis.topLeft()), vis.size());
        auto shows = [&](QRect band) {
            band &= window->rect();
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x) {
                    const QColor c = shot.pixelColor(int(x * dpr), int(y * dpr));
                    if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 90)
                        return true;
                }
            return false;
        };
        const int m = 3;
        const bool whole = FocusRing::current() == w && shows(QRect(r.left(), r.top() - m, r.width(), 2 * m))
                           && shows(QRect(r.left(), r.bottom() - m + 1, r.width(), 2 * m))
                           && shows(QRect(r.left() - m, r.top(), 2 * m, r.height()))
                           && shows(QRect(r.right() - m + 1, r.top(), 2 * m, r.height()));
        if (!whole) out << focusaudit::describe(w);
    }
    return out;
}

// Walks the Tab cycle of `root` from the focused stop both ways and checks it: the order of the
// screen, every shown stop reached, Shift+Tab the same way back. Returns the forward cycle,
// ending at the stop it started from (empty when it never came back).
inline QList<QWidget*> checkTabCycle(QWidget* root)
{
    QWidget* start = QApplication::focusWidget();
    const QList<QWidget*> forward = tabCycle(root, true);
    EXPECT_FALSE(forward.isEmpty()) << "the Tab cycle never came back";
    if (forward.isEmpty()) return forward;
    EXPECT_TRUE(outOfScreenOrder(forward).isEmpty()) << outOfScreenOrder(forward).join("; ").toStdString();
    EXPECT_TRUE(missedStops(root, forward).isEmpty()) << missedStops(root, forward).join(", ").toStdString();
    QList<QWidget*> backward = tabCycle(root, false);
    if (!backward.isEmpty()) {
        backward.removeLast();
        std::reverse(backward.begin(), backward.end());
        backward.append(start);
    }
    EXPECT_EQ(backward, forward) << "Shift+Tab goes the same way back";
    return forward;
}
