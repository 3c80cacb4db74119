#pragma once
// Keyboard and screen-reader checks over a shown page: every control Tab reaches has a name
// for assistive technology (its text, a label tied to it, or a name of its own), and nothing
// without a size takes a Tab stop (an invisible container the focus would vanish into).
#include <QAbstractButton>
#include <QAccessible>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

namespace focusaudit {
inline QString describe(const QWidget* w)
{
    QString s = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
    for (const QWidget* p = w->parentWidget(); p && p->objectName().isEmpty() && !p->isWindow(); p = p->parentWidget())
        if (p->parentWidget() && !p->parentWidget()->objectName().isEmpty()) {
            s += QStringLiteral(" in ") + p->parentWidget()->objectName();
            break;
        }
    return s;
}

inline bool isTabStop(const QWidget* w, const QWidget* root)
{
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->focusProxy() && w->isVisibleTo(root->window())
           && w->isVisible();
}

inline QString accessibleName(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).trimmed() : QString();
}
}

// The Tab stops under `root` that assistive technology would announce without a name.
inline QStringList unnamedTabStops(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!focusaudit::isTabStop(w, root)) continue;
        // A scrolling container is announced by what it holds.
        if (w->metaObject() == &QScrollArea::staticMetaObject) continue;
        if (focusaudit::accessibleName(w).isEmpty()) out << focusaudit::describe(w);
    }
    return out;
}

// Shown widgets with no area, or inside a container with none, that still take a Tab stop.
inline QStringList zeroSizeTabStops(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!focusaudit::isTabStop(w, root)) continue;
        bool empty = false;
        for (const QWidget* p = w; p && p != root->window(); p = p->parentWidget())
            empty = empty || p->width() <= 0 || p->height() <= 0;
        if (empty) out << focusaudit::describe(w);
    }
    return out;
}
