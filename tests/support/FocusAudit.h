#pragma once
// Keyboard and screen-reader checks over a shown page: every control Tab reaches has a name
// for assistive technology that says what it is (its text, a label tied to it, its tooltip),
// not a glyph ("☰", "−"), not its placeholder where a label stands over it, and with every "&"
// its tooltip or placeholder shows (a scroll area left a stop as well); nothing without a size takes a Tab stop (an invisible
// container the focus would vanish into); every switch is read with its state; and every shown control is reached by Tab.
#include "ui/widgets/SwitchTile.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>
#include <functional>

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
    if (!a) return QString();
    // A drop-down's name on this desktop is the item it shows; it is read by the label tied to
    // it beside it (the relation a screen reader follows), else by that item alone.
    if (qobject_cast<QComboBox*>(w)) {
        for (const auto& [label, relation] : a->relations(QAccessible::Label))
            if (label && !label->text(QAccessible::Name).trimmed().isEmpty()) return label->text(QAccessible::Name).trimmed();
        return QString();
    }
    return a->text(QAccessible::Name).trimmed();
}

// Says nothing read aloud: empty, or glyphs and punctuation alone.
inline bool namesNothing(const QString& name)
{
    for (QChar c : name)
        if (c.isLetterOrNumber()) return false;
    return true;
}

inline QString placeholderOf(const QWidget* w)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->placeholderText();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return e->placeholderText();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return e->placeholderText();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->placeholderText();
    return {};
}

// The label a sighted user reads over a field: the widget just before it in its layout, or
// just before the row (a layout or widget) that holds it.
inline const QLabel* labelAbove(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    if (!parent || !parent->layout()) return nullptr;
    std::function<const QLabel*(QLayout*)> search = [&](QLayout* layout) -> const QLabel* {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            const bool here = item->widget() == w
                              || (item->layout() && item->layout()->indexOf(const_cast<QWidget*>(w)) >= 0);
            if (here) {
                for (int j = i - 1; j >= 0; --j) {
                    QLayoutItem* before = layout->itemAt(j);
                    if (before->spacerItem()) continue;
                    auto* l = qobject_cast<const QLabel*>(before->widget());
                    return l && !l->isHidden() && !l->text().trimmed().isEmpty() && l->pixmap().isNull() ? l : nullptr;
                }
                return nullptr;
            }
            if (item->layout())
                if (const QLabel* l = search(item->layout())) return l;
        }
        return nullptr;
    };
    return search(parent->layout());
}

// What is wrong with the name of the Tab stop `w`, or nothing.
inline QString nameFault(QWidget* w)
{
    const QString name = accessibleName(w);
    if (name.isEmpty() && qobject_cast<QComboBox*>(w))
        return QStringLiteral("read by the item it shows (\"%1\"): no label tied beside it").arg(qobject_cast<QComboBox*>(w)->currentText());
    if (name.isEmpty()) return QStringLiteral("no name");
    if (namesNothing(name)) return QStringLiteral("named by its glyph \"%1\"").arg(name);
    // A slider's tip shows its value ("50 lines"): as its name it says what it is set to, not what it sets.
    if (qobject_cast<QAbstractSlider*>(w) && name == w->toolTip().trimmed() && name.contains(QRegularExpression(QStringLiteral("\\d"))))
        return QStringLiteral("named by the value its tip shows (\"%1\")").arg(name);
    for (const QString& shown : {w->toolTip(), placeholderOf(w)}) {
        QString lost = shown;
        lost.remove(QLatin1Char('&'));
        if (shown.contains(QLatin1Char('&')) && name == lost.trimmed())
            return QStringLiteral("\"&\" dropped from \"%1\"").arg(shown);
    }
    const QString placeholder = placeholderOf(w).trimmed();
    if (!placeholder.isEmpty() && name == placeholder)
        if (const QLabel* l = labelAbove(w))
            return QStringLiteral("named by its placeholder \"%1\", not by its label \"%2\"").arg(placeholder, l->text());
    return {};
}
}

// The Tab stops under `root` that assistive technology would announce without a name that says
// what they are, each with what is wrong.
inline QStringList unnamedTabStops(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!focusaudit::isTabStop(w, root)) continue;
        const QString fault = focusaudit::nameFault(w);
        if (!fault.isEmpty()) out << focusaudit::describe(w) + QStringLiteral(": ") + fault;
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

namespace focusaudit {
// Shown on the screen: some of it is not clipped away by what holds it.
inline bool onScreen(const QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty(); }

// A field reads as itself alone: the buttons it shows inside (Show/Hide) are not parts of it.
inline bool isField(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

// The Tab stop a screen reader is on when it reads `w`: `w` itself, what it hands its focus to,
// or the control it is part of (a tile, a row); null when Tab never reaches it.
inline QWidget* landingOf(QWidget* w, const QWidget* root);

// A button of an exclusive group (tabs, radio buttons) is reached by the arrows from the group's
// stop, its checked button: the button itself when that one is reached.
inline QAbstractButton* arrowedTo(QWidget* w, const QWidget* root)
{
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!b || !b->isCheckable()) return nullptr;
    QList<QAbstractButton*> mates;
    if (b->group() && b->group()->exclusive()) mates = b->group()->buttons();
    else if (b->autoExclusive() && b->parentWidget()) mates = b->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
    for (QAbstractButton* m : mates)
        if (m != b && m->isChecked() && isTabStop(m, root)) return b;
    return nullptr;
}

inline QWidget* landingOf(QWidget* w, const QWidget* root)
{
    if (QWidget* proxy = w->focusProxy(); proxy && isTabStop(proxy, root)) return proxy;
    if (isTabStop(w, root)) return w;
    if (QAbstractButton* b = arrowedTo(w, root)) return b;
    for (QWidget* p = w->parentWidget(); p && p != root->window(); p = p->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p)) return isTabStop(p, root) ? p : nullptr;
        if (isTabStop(p, root)) return isField(p) ? nullptr : p;
    }
    return nullptr;
}

// A picture a field shows inside itself (a search glyph before the text), named by nothing: no
// control.
inline bool isFieldPicture(const QWidget* w)
{
    auto* b = qobject_cast<const QToolButton*>(w);
    if (!b || !qobject_cast<const QLineEdit*>(b->parentWidget()) || !b->defaultAction()) return false;
    return b->defaultAction()->text().trimmed().isEmpty() && b->defaultAction()->toolTip().trimmed().isEmpty();
}

// What the user operates: buttons, fields, choices, sliders, tab bars and switch tiles.
inline bool isControl(const QWidget* w)
{
    if (qobject_cast<const QScrollBar*>(w) || isFieldPicture(w)) return false;
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
           || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w)
           || qobject_cast<const SwitchTile*>(w);
}

inline bool isSwitch(const QWidget* w)
{
    if (qobject_cast<const SwitchTile*>(w)) return true;
    auto* b = qobject_cast<const QAbstractButton*>(w);
    return b && b->isCheckable();
}

inline bool isChecked(const QWidget* w)
{
    if (auto* t = qobject_cast<const SwitchTile*>(w)) return t->isChecked();
    auto* b = qobject_cast<const QAbstractButton*>(w);
    return b && b->isChecked();
}
}

// Shown controls under `root` that Tab never reaches: neither a Tab stop themselves nor a part
// of one (a field's own buttons are no part of the field).
inline QStringList controlsWithoutTabStop(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (focusaudit::isControl(w) && w->isEnabled() && focusaudit::onScreen(w) && !focusaudit::landingOf(w, root))
            out << focusaudit::describe(w) + (w->toolTip().isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(w->toolTip()));
    return out;
}

// Shown switches under `root` that a screen reader, on the stop it reaches them by, does not read
// with their state: not checkable (a page tab: not selectable), a state other than the switch's,
// or no action to flip it.
inline QStringList switchesWithoutState(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!focusaudit::isSwitch(w) || !focusaudit::onScreen(w)) continue;
        QWidget* stop = focusaudit::landingOf(w, root);
        if (!stop) continue; // controlsWithoutTabStop says so
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(stop);
        if (!a) {
            out << focusaudit::describe(w) + QStringLiteral(": not exposed");
            continue;
        }
        const QAccessible::State st = a->state();
        const bool tab = a->role() == QAccessible::PageTab;
        const bool known = tab ? st.selectable : st.checkable;
        const bool shown = tab ? st.selected : st.checked;
        QStringList actions;
        if (QAccessibleActionInterface* act = a->actionInterface()) actions = act->actionNames();
        const bool flips = actions.contains(QAccessibleActionInterface::toggleAction())
                           || actions.contains(QAccessibleActionInterface::pressAction());
        if (!known) out << focusaudit::describe(w) + QStringLiteral(": read without a state");
        else if (shown != focusaudit::isChecked(w)) out << focusaudit::describe(w) + QStringLiteral(": read with the other state");
        else if (!flips) out << focusaudit::describe(w) + QStringLiteral(": no action to flip it");
    }
    return out;
}
