#pragma once
// Keyboard and screen-reader checks over a shown page: every control Tab reaches has a name
// for assistive technology that says what it is (its text, a label tied to it, its tooltip),
// not a glyph ("☰", "−"), not its placeholder where a label stands over it, and with every "&"
// its tooltip or placeholder shows (a scroll area left a stop as well); and nothing without a size takes a Tab stop (an invisible
// container the focus would vanish into).
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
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
    return a ? a->text(QAccessible::Name).trimmed() : QString();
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
    if (name.isEmpty()) return QStringLiteral("no name");
    if (namesNothing(name)) return QStringLiteral("named by its glyph \"%1\"").arg(name);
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
